// The reduced system of one Newton step, factored by CHOLMOD's supernodal Cholesky, as the
// alternative to factoring the quasi-definite M = [ -G, Aᵀ ; A, 0 ], G = H + X⁻¹Z.
//
//   cholmod_reduced FOLDER [REPS [MAX_MIB]]
//
// FOLDER holds the five model files as bench/gpgen.py writes them (reals with a decimal point).
// At the point x = z = 1 (the solver's start) the term rows of M are eliminated, which leaves the
// positive definite R = A G⁻¹ Aᵀ of order m. G is block diagonal: the objective's block is
// diag(d) with d_i = (1 + z_i)/x_i, constraint block k is diag(d) - e eᵀ/S_k, whose inverse is
// (Sherman-Morrison) diag(v) + v vᵀ/γ_k with v_i = 1/d_i and γ_k = S_k - Σ v_i = Σ x_i z_i/(1 + z_i)
// > 0. So R = F Fᵀ with F = [ A diag(v)^½ , w_1 .. w_p ], w_k = A_k v_k / √γ_k, a column that is
// dense over the variables of block k; CHOLMOD is handed F (stype 0) and factors F Fᵀ.
//
// Prints "key value" lines: the sizes (m, columns and entries of F), the order CHOLMOD chose,
// entries of L (lnz, and stored: the supernodes' dense blocks), CHOLMOD's flop count, the
// processor seconds of cholmod_analyze and of cholmod_factorize (median of REPS, default 3),
// CHOLMOD's peak memory and the process's peak resident set, and status (0 when L is complete;
// else CHOLMOD's status, e.g. -2 out of memory, or 1 with minor < m when R is not positive
// definite; 2 when L's values would take more than MAX_MIB, default 8192, and the numeric
// factorization was not tried).
#include <sys/resource.h>
#include <suitesparse/cholmod.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

namespace {

using idx = SuiteSparse_long;

double cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// A by columns (0-based rows, row 0 the normality row) and the term blocks.
struct model_files {
  idx m = 0, n = 0;
  std::vector<idx> colp, row;  // n + 1 starts, na rows
  std::vector<double> val;
  std::vector<idx> block;  // p + 2 starts of the term blocks: objective, then constraints
  bool ok = false;
};

model_files read_files(const std::string& folder) {
  model_files f;
  std::ifstream acoef(folder + "/acoef.dat"), rows(folder + "/arowidx.dat"),
      cols(folder + "/acolumn.dat"), terms(folder + "/terms.dat");
  idx na = 0, p = 0;
  if (!(acoef >> f.m >> f.n >> na) || !(terms >> p)) return f;
  f.val.resize(static_cast<std::size_t>(na));
  f.row.resize(static_cast<std::size_t>(na));
  for (idx q = 0; q < na; ++q) {
    std::string text;
    if (!(acoef >> text) || !(rows >> f.row[static_cast<std::size_t>(q)])) return f;
    f.val[static_cast<std::size_t>(q)] = std::strtod(text.c_str(), nullptr);
    f.row[static_cast<std::size_t>(q)] -= 1;
  }
  f.colp.assign(1, 0);
  for (idx j = 0; j < f.n; ++j) {
    idx count = 0;
    if (!(cols >> count)) return f;
    f.colp.push_back(f.colp.back() + count);
  }
  f.block.assign(1, 0);
  for (idx k = 0; k <= p; ++k) {
    idx t = 0;
    if (!(terms >> t)) return f;
    f.block.push_back(f.block.back() + t);
  }
  f.ok = f.colp.back() == na && f.block.back() == f.n;
  return f;
}

// F = [ A diag(v)^½ , w_1 .. w_p ] at x = z = 1, in CHOLMOD's storage.
cholmod_sparse* reduced_factor_matrix(const model_files& f, cholmod_common& c) {
  const idx p = static_cast<idx>(f.block.size()) - 2;
  std::vector<double> x(static_cast<std::size_t>(f.n), 1.0), z(x);
  std::vector<idx> colp(1, 0), row;
  std::vector<double> val;
  for (idx j = 0; j < f.n; ++j) {
    const double v = x[static_cast<std::size_t>(j)] / (1.0 + z[static_cast<std::size_t>(j)]);
    for (idx q = f.colp[static_cast<std::size_t>(j)]; q < f.colp[static_cast<std::size_t>(j) + 1];
         ++q) {
      row.push_back(f.row[static_cast<std::size_t>(q)]);
      val.push_back(f.val[static_cast<std::size_t>(q)] * std::sqrt(v));
    }
    colp.push_back(static_cast<idx>(row.size()));
  }
  std::vector<double> acc(static_cast<std::size_t>(f.m), 0.0);
  std::vector<char> seen(static_cast<std::size_t>(f.m), 0);
  std::vector<idx> touched;
  for (idx k = 1; k <= p; ++k) {
    double s = 0.0, sv = 0.0;
    touched.clear();
    for (idx j = f.block[static_cast<std::size_t>(k)]; j < f.block[static_cast<std::size_t>(k) + 1];
         ++j) {
      const auto uj = static_cast<std::size_t>(j);
      const double v = x[uj] / (1.0 + z[uj]);
      s += x[uj];
      sv += v;
      for (idx q = f.colp[uj]; q < f.colp[uj + 1]; ++q) {
        const auto r = static_cast<std::size_t>(f.row[static_cast<std::size_t>(q)]);
        if (seen[r] == 0) touched.push_back(static_cast<idx>(r));
        seen[r] = 1;
        acc[r] += f.val[static_cast<std::size_t>(q)] * v;
      }
    }
    const double scale = 1.0 / std::sqrt(s - sv);  // γ_k = S_k - Σ v_i > 0
    std::sort(touched.begin(), touched.end());
    for (const idx r : touched) {
      const auto ur = static_cast<std::size_t>(r);
      if (acc[ur] != 0.0) {
        row.push_back(r);
        val.push_back(acc[ur] * scale);
      }
      acc[ur] = 0.0;
      seen[ur] = 0;
    }
    colp.push_back(static_cast<idx>(row.size()));
  }
  const auto ncol = static_cast<std::size_t>(colp.size() - 1);
  cholmod_sparse* a = cholmod_l_allocate_sparse(static_cast<std::size_t>(f.m), ncol, row.size(), 1,
                                                1, 0, CHOLMOD_REAL, &c);
  if (a == nullptr) return nullptr;
  std::copy(colp.begin(), colp.end(), static_cast<idx*>(a->p));
  std::copy(row.begin(), row.end(), static_cast<idx*>(a->i));
  std::copy(val.begin(), val.end(), static_cast<double*>(a->x));
  return a;
}

const char* ordering_name(int ordering) {
  switch (ordering) {
    case CHOLMOD_NATURAL: return "natural";
    case CHOLMOD_AMD: return "amd";
    case CHOLMOD_METIS: return "metis";
    case CHOLMOD_NESDIS: return "nesdis";
    case CHOLMOD_COLAMD: return "colamd";
    default: return "other";
  }
}

long peak_rss_kib() {
  rusage r{};
  getrusage(RUSAGE_SELF, &r);
  return r.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: cholmod_reduced FOLDER [REPS]\n");
    return 2;
  }
  const int reps = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  const double max_mib = argc > 3 ? std::atof(argv[3]) : 8192.0;
  const model_files f = read_files(argv[1]);
  if (!f.ok) {
    std::fprintf(stderr, "cholmod_reduced: cannot read the model files in %s\n", argv[1]);
    return 1;
  }
  cholmod_common c;
  cholmod_l_start(&c);
  c.supernodal = CHOLMOD_SUPERNODAL;
  c.print = 0;
  cholmod_sparse* a = reduced_factor_matrix(f, c);
  int status = a == nullptr ? c.status : 0;
  std::printf("m %ld\ncolumns %ld\nentries_F %ld\n", static_cast<long>(f.m),
              a ? static_cast<long>(a->ncol) : -1L,
              a ? static_cast<long>(static_cast<idx*>(a->p)[a->ncol]) : -1L);
  cholmod_factor* l = nullptr;
  if (a != nullptr) {
    const double t0 = cpu_seconds();
    l = cholmod_l_analyze(a, &c);
    const double analyze = cpu_seconds() - t0;
    if (l == nullptr) {
      status = c.status;
    } else {
      std::printf("ordering %s\nlnz %.0f\nstored_L %ld\nsupernodes %ld\nflops %.6g\n"
                  "analyze_seconds %.6g\n",
                  ordering_name(c.method[c.selected].ordering), c.lnz,
                  static_cast<long>(l->xsize), static_cast<long>(l->nsuper), c.fl, analyze);
      std::fflush(stdout);
      const double values_mib = 8.0 * static_cast<double>(l->xsize) / 1048576.0;
      std::printf("values_L_mib %.1f\n", values_mib);
      if (values_mib > max_mib) status = 2;
      std::vector<double> times;
      for (int r = 0; r < reps && status == 0; ++r) {
        const double t1 = cpu_seconds();
        cholmod_l_factorize(a, l, &c);
        times.push_back(cpu_seconds() - t1);
        if (c.status != CHOLMOD_OK) status = c.status != 0 ? c.status : 1;
        if (status == 0 && l->minor < l->n) status = 1;
      }
      std::sort(times.begin(), times.end());
      if (!times.empty()) std::printf("factorize_seconds %.6g\n", times[times.size() / 2]);
    }
  }
  std::printf("cholmod_peak_mib %.1f\npeak_rss_mib %.1f\nstatus %d\n",
              static_cast<double>(c.memory_usage) / 1048576.0,
              static_cast<double>(peak_rss_kib()) / 1024.0, status);
  cholmod_l_free_factor(&l, &c);
  cholmod_l_free_sparse(&a, &c);
  cholmod_l_finish(&c);
  return 0;
}
