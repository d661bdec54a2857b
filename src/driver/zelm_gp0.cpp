#include <array>
#include <cstdint>

#include "driver/run.hpp"
#include "solver/layout.hpp"
#include "solver/normalise.hpp"
#include "solver/solver.hpp"

namespace gpdual {

namespace {

constexpr std::string_view version = "0.1.0";

// Seven lines: an empty one, name and version, a rule, what the program does, an empty one.
void print_banner(solve_context& cx) {
  list_write(cx.io).end();
  list_write(cx.io).text("gpdual  version ").text(version).end();
  list_write(cx.io).text("---------------------").end();
  list_write(cx.io).text("geometric programming through the dual (reformulated) model").end();
  list_write(cx.io).text("primal-dual path-following method, sparse LDL' factorization").end();
  list_write(cx.io).text("reads acoef.dat arowidx.dat acolumn.dat ccoef.dat terms.dat").end();
  list_write(cx.io).end();
}

// " k=" and the report's words of code k (codes.hpp).
constexpr field code_text(int k) { return lay::text(code_names[k].words); }

// clang-format off
constexpr std::array termination_report{
    lay::newline, lay::blank(1), lay::text(" all done, termination code= "), lay::int_w(4),
    lay::newline, lay::blank(1), lay::text(" 0="), code_text(0), lay::text(", 1="), code_text(1),
                                 lay::text(", 2="), code_text(2),
    lay::newline, lay::blank(1), lay::text(" 3="), code_text(3), lay::text(", 4="), code_text(4),
    lay::newline, lay::blank(1), lay::text(" 5="), code_text(5), lay::text(", 6="), code_text(6),
    lay::newline, lay::blank(1), lay::text(" 7="), code_text(7),
};

constexpr std::array times_report{
    lay::newline, lay::blank(1), lay::text("----- time for readin = "), lay::fixed(10, 2),
    lay::newline, lay::blank(1), lay::text("              solving = "), lay::fixed(10, 2),
    lay::newline, lay::blank(1), lay::text("total time in seconds = "), lay::fixed(10, 2),
};
// clang-format on

}  // namespace

model_handover set_up_model(solve_context& cx, area pool, i32 size, bool ordered, int& status) {
  cx.spa(1) = ints_per_word;
  cx.error = stdout_channel;
  cx.spa(2) = size;
  cx.on = derive_switches(cx.cfg, ordered);

  model_handover h;
  i32 sia = 0, sja = 0, sa = 0, sb = 0, sg = 0, sih = 0, sjh = 0, shv = 0;
  xdrdata(cx, h.m, h.n, sia, sja, sa, sb, sg, sih, sjh, shv, h.c0, pool, status);
  if (status != 0) return h;
  const i32 m = h.m, n = h.n;
  h.ia = pool.ints(sia, m + 1);
  const i32 na = h.ia(m + 1) - 1;
  h.ih = pool.ints(sih, n + 1);
  const i32 nh = h.ih(n + 1) - 1;
  h.ja = pool.ints(sja, na);
  h.a = pool.reals(sa, na);
  h.b = pool.reals(sb, m);
  h.g = pool.reals(sg, n);
  h.jh = pool.ints(sjh, nh);
  h.hv = pool.reals(shv, nh);
  const i32 f = size - cx.spa(2) + 1;  // first double word not charged to the model
  h.x = pool.raw_reals(f, n);
  h.y = pool.raw_reals(f + n, m);
  h.z = pool.raw_reals(f + n + m, n);
  h.front = f + 2 * n + m;
  return h;
}

void solve_model(solve_context& cx, const model_handover& h, area pool, i32 size, int& status,
                 const elimination_order* order, engine_stats* stats) {
  cx.spa(2) = size - h.front + 1;
  cx.before_w = std::int64_t{h.front} - 1;
  drpdpf(cx, h.m, h.n, h.ia, h.ja, h.a, h.b, h.g, h.ih, h.jh, h.hv, h.c0, h.x, h.y, h.z,
         pool.from(h.front), status, order, stats);
  if (stats != nullptr && stats->factored) {
    const std::int64_t before_w = std::int64_t{h.front} - 1;
    stats->peak_words += before_w;
    stats->charged_words += before_w;
  }
}

void zelm_gp0(solve_context& cx, area pool, i32 size, const elimination_order* order,
              engine_stats* stats, run_outcome* outcome) {
  if (stats != nullptr) *stats = engine_stats{};
  if (outcome != nullptr) *outcome = run_outcome{};
  const float t0 = qtime() - cx.read_before;
  print_banner(cx);
  int status = 0;
  model_handover h = set_up_model(cx, pool, size, order != nullptr, status);
  const float t1 = qtime();

  int code = status;
  if (status == 0) {
    const i32 m = h.m, n = h.n;
    // The shift w and the user's ln c stand behind z for the whole solve; the steps that find w
    // work at the front of W, which the solver set-up has not laid out yet.
    cx.on = derive_switches(cx.cfg, order != nullptr, std::int64_t{size} - h.front + 1,
                            std::int64_t{m} + n + normalise_work_words(m, n));
    if (cx.on.normalise) {
      const rvec sw = pool.reals(h.front, m);
      const rvec lnc = pool.reals(h.front + m, n);
      h.front += m + n;
      if (!cx.setup_only) {
        normalise_model(cx, m, n, h.ia, h.ja, h.a, h.g, h.x, h.y, h.z, sw, lnc, pool.from(h.front));
        cx.norm = {sw, lnc};
        h.c0 += sw(1);  // F' + w(1) is F on A x = b: the printed values are in the user's units
      }
    }
    solve_model(cx, h, pool, size, status, order, stats);
    if (cx.norm.w.size() > 0) restore_units(cx, m, n, h.y, status != insufficient_space);
    code = status;
    if (outcome != nullptr && status != insufficient_space) {
      // A by columns stands at the front of W in both engine modes.
      const area w = pool.from(h.front);
      const i32 na = h.ia(m + 1) - 1;
      const solver_layout::front_layout wl = solver_layout::lay_out_front(m, n, na, 0);
      *outcome = {.code = status,
                  .m = m,
                  .n = n,
                  .x = h.x,
                  .y = h.y,
                  .z = h.z,
                  .iac = w.ints(narrow(wl.iac), n + 1),
                  .jac = w.ints(narrow(wl.jac), na),
                  .ac = w.reals(narrow(wl.ac), na)};
    }
  }
  const float t2 = qtime();
  if (outcome != nullptr) {
    outcome->code = code;
    outcome->read_seconds = t1 - t0;
    outcome->solve_seconds = t2 - t1;
  }

  laid_write(cx.io, termination_report).integer(code).end();
  const float t3 = qtime();
  laid_write(cx.io, times_report).real(t1 - t0).real(t2 - t1).real(t3 - t0).end();
}

}  // namespace gpdual
