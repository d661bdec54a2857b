// Nested dissection (METIS_NodeND) of the rows of M past the term rows, the counts of the factor
// an order gives, and the order that chooses between AMD and nested dissection by those counts.
//
// Every term row of an admissible order comes before the constraint rows it touches, so the
// constraint rows' part of U is at least the Cholesky factor of the graph that eliminating the
// term rows leaves on them (the pattern of A E⁻¹ Aᵀ with the rank-one rows): nested dissection is
// made on that graph, and the term rows go first, each row of U below a term holding the rows it
// touches. METIS takes its storage from the heap; the pattern's copy for it is made there too.
//
// METIS is loaded (dlopen) the first time nested dissection is tried, not linked: a process that
// never tries it (every small model under auto) starts without loading it. A program linked
// statically (gpdual-model) has METIS run in a program of its own beside it (gpdual-metis); its
// build of this file (GPD_METIS_BESIDE) has no reference to dlopen, which the C library's static
// archive warns of.
#ifndef GPD_METIS_BESIDE
#include <dlfcn.h>
#endif
#include <fcntl.h>
#include <metis.h>
#include <spawn.h>
#include <sys/auxv.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "order/fill.hpp"
#include "order/order.hpp"

namespace gpdual {

namespace {

constexpr double nd_least_madds = tuning.nd_least_madds;
constexpr double nd_madds_per_entry = tuning.nd_madds_per_entry;
constexpr double nd_share = tuning.nd_share;
constexpr double camd_least_madds = tuning.camd_least_madds;
constexpr double camd_madds_per_entry = tuning.camd_madds_per_entry;
constexpr double camd_share = tuning.camd_share;

// The next free word behind an array of k integers that begins at word s.
i32 behind(i32 s, i32 k) { return narrow(s + int_words(k)); }

i32 root(std::vector<i32>& up, i32 v) {
  while (up[static_cast<std::size_t>(v)] != v) {
    const std::size_t i = static_cast<std::size_t>(v);
    up[i] = up[static_cast<std::size_t>(up[i])];  // path halving
    v = up[i];
  }
  return v;
}

// The graph left on rows nterms+1..nn (vertex r - nterms - 1) once the term rows are eliminated:
// two rows are joined when a path through term rows links them in M (a term of both, terms of one
// Hessian block, a rank-one row and a term) or when M holds an entry of both. xadj/adj: METIS's
// compressed adjacency, without the diagonal and without repeats.
void reduced_graph(i32 nn, i32 nterms, civec im, civec jm, std::vector<idx_t>& xadj,
                   std::vector<idx_t>& adj) {
  using std::size_t;
  const i32 nc = nn - nterms;
  // The term rows in groups joined by term-term entries: each group's elimination joins all the
  // rows its terms touch (its element).
  std::vector<i32> up(static_cast<size_t>(nterms));
  for (i32 t = 0; t < nterms; ++t) up[static_cast<size_t>(t)] = t;
  for (i32 t = 1; t <= nterms; ++t) {
    for (i32 e = im(t); e < im(t + 1); ++e) {
      const i32 j = jm(e);
      if (j <= nterms && j != t) {
        const i32 a = root(up, t - 1), b = root(up, j - 1);
        if (a != b) up[static_cast<size_t>(std::max(a, b))] = std::min(a, b);
      }
    }
  }
  std::vector<i32> group(static_cast<size_t>(nterms));
  i32 groups = 0;
  for (i32 t = 0; t < nterms; ++t) {
    const i32 r = root(up, t);
    group[static_cast<size_t>(t)] = r == t ? groups++ : group[static_cast<size_t>(r)];
  }
  std::vector<i32> first(static_cast<size_t>(groups) + 1, 0), members(static_cast<size_t>(nterms));
  for (i32 t = 0; t < nterms; ++t) ++first[static_cast<size_t>(group[static_cast<size_t>(t)]) + 1];
  for (i32 g = 0; g < groups; ++g) first[static_cast<size_t>(g) + 1] += first[static_cast<size_t>(g)];
  {
    std::vector<i32> next(first.begin(), first.end() - 1);
    for (i32 t = 0; t < nterms; ++t)
      members[static_cast<size_t>(next[static_cast<size_t>(group[static_cast<size_t>(t)])]++)] = t;
  }
  // The elements: the rows (vertices) each group touches, once each.
  std::vector<i32> mark(static_cast<size_t>(nc), -1);
  std::vector<i32> elem_start(static_cast<size_t>(groups) + 1, 0), elem;
  for (i32 g = 0; g < groups; ++g) {
    for (i32 k = first[static_cast<size_t>(g)]; k < first[static_cast<size_t>(g) + 1]; ++k) {
      const i32 t = members[static_cast<size_t>(k)] + 1;
      for (i32 e = im(t); e < im(t + 1); ++e) {
        const i32 v = jm(e) - nterms - 1;
        if (v < 0 || mark[static_cast<size_t>(v)] == g) continue;
        mark[static_cast<size_t>(v)] = g;
        elem.push_back(v);
      }
    }
    elem_start[static_cast<size_t>(g) + 1] = static_cast<i32>(elem.size());
  }
  // Each vertex's elements.
  std::vector<i32> of_start(static_cast<size_t>(nc) + 1, 0), of(elem.size());
  for (const i32 v : elem) ++of_start[static_cast<size_t>(v) + 1];
  for (i32 v = 0; v < nc; ++v) of_start[static_cast<size_t>(v) + 1] += of_start[static_cast<size_t>(v)];
  {
    std::vector<i32> next(of_start.begin(), of_start.end() - 1);
    for (i32 g = 0; g < groups; ++g)
      for (i32 k = elem_start[static_cast<size_t>(g)]; k < elem_start[static_cast<size_t>(g) + 1]; ++k)
        of[static_cast<size_t>(next[static_cast<size_t>(elem[static_cast<size_t>(k)])]++)] = g;
  }
  // The adjacency: the union of a vertex's elements and its own entries past the term rows.
  std::fill(mark.begin(), mark.end(), -1);
  xadj.assign(static_cast<size_t>(nc) + 1, 0);
  adj.clear();
  for (i32 v = 0; v < nc; ++v) {
    mark[static_cast<size_t>(v)] = v;
    const auto add = [&](i32 w) {
      if (mark[static_cast<size_t>(w)] == v) return;
      mark[static_cast<size_t>(w)] = v;
      adj.push_back(w);
    };
    for (i32 k = of_start[static_cast<size_t>(v)]; k < of_start[static_cast<size_t>(v) + 1]; ++k) {
      const i32 g = of[static_cast<size_t>(k)];
      for (i32 p = elem_start[static_cast<size_t>(g)]; p < elem_start[static_cast<size_t>(g) + 1]; ++p)
        add(elem[static_cast<size_t>(p)]);
    }
    const i32 r = v + nterms + 1;
    for (i32 e = im(r); e < im(r + 1); ++e)
      if (jm(e) > nterms) add(jm(e) - nterms - 1);
    xadj[static_cast<size_t>(v) + 1] = static_cast<idx_t>(adj.size());
  }
}

// METIS's two entries, from its shared library loaded on the first call (nullptr when it cannot be
// loaded: nested dissection then fails as a METIS error does).
struct metis_entries {
  int (*set_default_options)(idx_t* options) = nullptr;
  int (*node_nd)(idx_t* n, idx_t* xadj, idx_t* adjncy, idx_t* vwgt, idx_t* options, idx_t* perm,
                 idx_t* iperm) = nullptr;
};

// The shared library of the METIS whose header this is compiled with.
constexpr const char* metis_library = "libmetis.so.5";
static_assert(METIS_VER_MAJOR == 5, "metis_library names another major version");
static_assert(sizeof(idx_t) == sizeof(std::int32_t), "METIS's indices are taken as 32-bit");

const metis_entries* metis() {
  static const metis_entries loaded = [] {
    metis_entries e;
#ifndef GPD_METIS_BESIDE  // else a static program's build of this file: it never loads METIS
    // Never closed: the library stays for the process, as a linked one would.
    void* lib = dlopen(metis_library, RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) return e;
    e.set_default_options =
        reinterpret_cast<decltype(e.set_default_options)>(dlsym(lib, "METIS_SetDefaultOptions"));
    e.node_nd = reinterpret_cast<decltype(e.node_nd)>(dlsym(lib, "METIS_NodeND"));
#endif
    return e;
  }();
  return loaded.set_default_options != nullptr && loaded.node_nd != nullptr ? &loaded : nullptr;
}

// Whether this program was linked statically: it has no dynamic loader (the auxiliary vector
// gives the loader's address, 0 without one). Such a program's dlopen cannot give METIS its
// thread-local storage (METIS_NodeND then crashes), so its nested dissection runs in a process of
// its own.
bool static_program() {
#ifdef GPD_METIS_BESIDE
  return true;
#else
  static const bool without_loader = getauxval(AT_BASE) == 0;
  return without_loader;
#endif
}

// The program beside this one that runs metis_node_nd on a graph sent to it (tools/gpdual_metis.cpp).
constexpr const char* metis_program = "gpdual-metis";

// metis_node_nd in the program beside this one, over a socket pair on its descriptor 3: n, xadj
// and adj go to it, perm comes back; its standard output and error are the null device's.
bool metis_node_nd_beside(std::int32_t n, const std::int32_t* xadj, const std::int32_t* adj,
                          std::int32_t* perm) {
  char self[4096];
  const ssize_t len = readlink("/proc/self/exe", self, sizeof self - 1);
  if (len <= 0) return false;
  std::string path(self, static_cast<std::size_t>(len));
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return false;
  path = path.substr(0, slash + 1) + metis_program;
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return false;
  posix_spawn_file_actions_t acts;
  posix_spawn_file_actions_init(&acts);
  posix_spawn_file_actions_adddup2(&acts, ends[1], 3);  // dup2 clears close-on-exec on 3
  posix_spawn_file_actions_addopen(&acts, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&acts, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&acts, 2, "/dev/null", O_WRONLY, 0);
  char* argv[] = {path.data(), nullptr};
  char* envp[] = {nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, path.c_str(), &acts, nullptr, argv, envp);
  posix_spawn_file_actions_destroy(&acts);
  close(ends[1]);
  bool ok = spawned == 0;
  if (ok) {
    const auto entries = static_cast<std::size_t>(xadj[n]);
    ok = send_all(ends[0], &n, sizeof n) &&
         send_all(ends[0], xadj, sizeof(std::int32_t) * (static_cast<std::size_t>(n) + 1)) &&
         send_all(ends[0], adj, sizeof(std::int32_t) * (entries > 0 ? entries : 1)) &&
         shutdown(ends[0], SHUT_WR) == 0 &&
         receive_all(ends[0], perm, sizeof(std::int32_t) * static_cast<std::size_t>(n));
  }
  close(ends[0]);
  if (spawned == 0) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  // What comes back indexes the factor's rows: taken only as a permutation of 0 .. n - 1.
  if (ok) {
    std::vector<char> seen(static_cast<std::size_t>(n), 0);
    for (std::int32_t k = 0; k < n && ok; ++k) {
      const std::int32_t v = perm[k];
      ok = v >= 0 && v < n && seen[static_cast<std::size_t>(v)] == 0;
      if (ok) seen[static_cast<std::size_t>(v)] = 1;
    }
  }
  return ok;
}

// The term rows in their own order, then the other rows by METIS_NodeND on the graph they are left
// with; false when METIS fails, cannot be had or the heap has no room (order is then unchanged).
bool nested_dissection(i32 nn, i32 nterms, civec im, civec jm, ivec order) {
  const i32 nc = nn - nterms;
  std::vector<idx_t> vertex(static_cast<std::size_t>(nc > 0 ? nc : 1));
  if (nc > 2) {
    try {
      std::vector<idx_t> xadj, adj;
      reduced_graph(nn, nterms, im, jm, xadj, adj);
      if (adj.empty()) adj.push_back(0);  // METIS reads the array even without edges
      const bool made = static_program()
                            ? metis_node_nd_beside(nc, xadj.data(), adj.data(), vertex.data())
                            : metis_node_nd(nc, xadj.data(), adj.data(), vertex.data());
      if (!made) return false;
    } catch (const std::bad_alloc&) {
      return false;
    }
  } else {
    for (i32 v = 0; v < nc; ++v) vertex[static_cast<std::size_t>(v)] = v;
  }
  for (i32 k = 1; k <= nterms; ++k) order(k) = k;
  for (i32 k = 0; k < nc; ++k) order(nterms + 1 + k) = nterms + 1 + vertex[static_cast<std::size_t>(k)];
  return true;
}

// Nested dissection, or AMD's order where METIS fails.
const char* nd_fill_order(i32 nn, i32 nterms, civec im, civec jm, ivec order, area work) {
  if (nested_dissection(nn, nterms, im, jm, order)) return "nd";
  return amd_fill_order(nn, nterms, im, jm, order, work);
}

// AMD's order as amd_fill_order makes it, unless another's factor takes clearly less work.
// AMD's is counted with every row past the term rows behind its terms (the solver leaves a
// rank-one row where AMD put it: a few entries apart), CAMD's and nested dissection's as they are
// (admissible as made). Where AMD's factor takes camd_least_madds multiply-adds or more, and
// camd_madds_per_entry or more a entry of U (it fills: the term rows first may keep the constraint
// rows' part light), CAMD's order is made too and taken when its factor takes at most camd_share
// of AMD's work. Where AMD's takes nd_least_madds or more, and nd_madds_per_entry or more a entry
// (METIS's time grows with the graph, about U's entries; what a step saves with the
// multiply-adds), nested dissection's is taken when it takes at most nd_share of the work of the
// order taken so far.
const char* automatic_fill_order(i32 nn, i32 nterms, civec im, civec jm, ivec order, area work) {
  amd_fill_order(nn, nterms, im, jm, order, work);
  const ivec other = work.ints(1, nn);
  const area rest = work.from(behind(1, nn));
  for (i32 k = 1; k <= nn; ++k) other(k) = order(k);
  terms_before_rows(nn, nterms, im, jm, other, rest);
  const factor_counts amd = count_factor(nn, im, jm, other, rest);
  const char* taken = "amd";
  factor_counts best = amd;
  if (amd.multiply_adds >= camd_least_madds &&
      amd.multiply_adds >= camd_madds_per_entry * amd.entries) {
    try {
      const std::vector<i32> amd_order(order.span().begin(), order.span().end());
      camd_elimination_order().order(nn, nterms, im, jm, order, work);
      const factor_counts camd = count_factor(nn, im, jm, order, work);
      if (camd.multiply_adds <= camd_share * amd.multiply_adds) {
        taken = "camd";
        best = camd;
      } else {
        std::copy(amd_order.begin(), amd_order.end(), order.span().begin());
      }
    } catch (const std::bad_alloc&) {  // no room for AMD's order aside: it stands untried
    }
  }
  if (!(amd.multiply_adds >= nd_least_madds && amd.multiply_adds >= nd_madds_per_entry * amd.entries))
    return taken;
  if (!nested_dissection(nn, nterms, im, jm, other)) return taken;
  const factor_counts nested = count_factor(nn, im, jm, other, rest);
  if (!(nested.multiply_adds <= nd_share * best.multiply_adds)) return taken;
  for (i32 k = 1; k <= nn; ++k) order(k) = other(k);
  return "nd";
}

constexpr elimination_order nd_mode{"nd", md_work_words, nd_fill_order};
constexpr elimination_order automatic_mode{"auto", md_work_words, automatic_fill_order};

}  // namespace

bool metis_node_nd(std::int32_t n, std::int32_t* xadj, std::int32_t* adj, std::int32_t* perm) {
  const metis_entries* lib = metis();
  if (lib == nullptr) return false;
  try {
    std::vector<idx_t> position(static_cast<std::size_t>(n > 0 ? n : 1));
    idx_t options[METIS_NOPTIONS];
    lib->set_default_options(options);
    options[METIS_OPTION_NUMBERING] = 0;
    options[METIS_OPTION_SEED] = 1;  // its random choices the same on every run
    idx_t nv = n;
    // METIS draws from one random generator for the whole process (GKlib's, not per thread),
    // seeded at each call: one call at a time, so that solves on several threads get the orders
    // they get alone.
    static std::mutex one_call;
    const std::lock_guard<std::mutex> hold(one_call);
    // perm lists the vertices in elimination order, iperm (position) their places.
    return lib->node_nd(&nv, xadj, adj, nullptr, options, perm, position.data()) == METIS_OK;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

factor_counts count_factor(i32 nn, civec im, civec jm, civec order, area work) {
  const ivec iperm = work.ints(1, nn);
  const ivec parent = work.ints(behind(1, nn), nn);
  const ivec mark = work.ints(behind(behind(1, nn), nn), nn);
  const ivec cnt = work.ints(behind(behind(behind(1, nn), nn), nn), nn);
  for (i32 k = 1; k <= nn; ++k) {
    iperm(order(k)) = k;
    parent(k) = 0;
    mark(k) = 0;
    cnt(k) = 0;
  }
  // Row k of L = Uᵀ is the union of the elimination tree's paths from each i < k with M(k, i) not
  // 0 up to k; a node without a parent yet is a root, whose parent k becomes.
  for (i32 k = 1; k <= nn; ++k) {
    mark(k) = k;
    const i32 r = order(k);
    for (i32 e = im(r); e < im(r + 1); ++e) {
      for (i32 i = iperm(jm(e)); i < k && mark(i) != k; i = parent(i)) {
        mark(i) = k;
        cnt(i) += 1;  // U(i, k) is an entry
        if (parent(i) == 0) parent(i) = k;
      }
    }
  }
  factor_counts c;
  for (i32 k = 1; k <= nn; ++k) {
    const double l = cnt(k);
    c.entries += l;
    c.multiply_adds += l * (l + 1.0) / 2.0;
  }
  return c;
}

void terms_before_rows(i32 nn, i32 nterms, civec im, civec jm, ivec order, area work) {
  const ivec cnt = work.ints(1, nn);  // a row's entries in term rows not yet placed
  const ivec held = work.ints(behind(1, nn), nn);
  const ivec out = work.ints(behind(behind(1, nn), nn), nn);
  for (i32 k = 1; k <= nn; ++k) cnt(k) = held(k) = 0;
  for (i32 t = 1; t <= nterms; ++t)
    for (i32 e = im(t); e < im(t + 1); ++e)
      if (jm(e) > nterms) cnt(jm(e)) += 1;
  i32 placed = 0;
  for (i32 k = 1; k <= nn; ++k) {
    const i32 v = order(k);
    if (v > nterms) {
      if (cnt(v) == 0) {
        out(++placed) = v;
      } else {
        held(v) = 1;
      }
      continue;
    }
    out(++placed) = v;
    for (i32 e = im(v); e < im(v + 1); ++e) {
      const i32 r = jm(e);
      if (r > nterms && --cnt(r) == 0 && held(r) != 0) out(++placed) = r;
    }
  }
  for (i32 k = 1; k <= nn; ++k) order(k) = out(k);
}

const elimination_order& nd_elimination_order() { return nd_mode; }
const elimination_order& automatic_elimination_order() { return automatic_mode; }

bool send_all(int fd, const void* data, std::size_t bytes) {
  const char* p = static_cast<const char*>(data);
  while (bytes > 0) {
    const ssize_t k = send(fd, p, bytes, MSG_NOSIGNAL);  // a helper gone gives EPIPE, no signal
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return false;
    p += k;
    bytes -= static_cast<std::size_t>(k);
  }
  return true;
}

bool receive_all(int fd, void* data, std::size_t bytes) {
  char* p = static_cast<char*>(data);
  while (bytes > 0) {
    const ssize_t k = recv(fd, p, bytes, 0);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return false;
    p += k;
    bytes -= static_cast<std::size_t>(k);
  }
  return true;
}

}  // namespace gpdual
