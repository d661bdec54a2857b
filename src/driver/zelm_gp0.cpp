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

// clang-format off
constexpr std::array termination_report{
    lay::newline, lay::blank(1), lay::text(" all done, termination code= "), lay::int_w(4),
    lay::newline, lay::blank(1), lay::text(" 0=optimal, 1=unbounded, 2=infeasible"),
    lay::newline, lay::blank(1), lay::text(" 3=iteration limit, 4=numerical difficulties"),
    lay::newline, lay::blank(1), lay::text(" 5=primal or dual infeasible, 6=insufficient space"),
    lay::newline, lay::blank(1), lay::text(" 7=data file error"),
};

constexpr std::array times_report{
    lay::newline, lay::blank(1), lay::text("----- time for readin = "), lay::fixed(10, 2),
    lay::newline, lay::blank(1), lay::text("              solving = "), lay::fixed(10, 2),
    lay::newline, lay::blank(1), lay::text("total time in seconds = "), lay::fixed(10, 2),
};
// clang-format on

}  // namespace

void zelm_gp0(solve_context& cx, area pool, i32 size, const elimination_order* order,
              engine_stats* stats, run_outcome* outcome) {
  if (stats != nullptr) *stats = engine_stats{};
  if (outcome != nullptr) *outcome = run_outcome{};
  const float t0 = qtime();
  cx.spa(1) = 2;
  cx.error = stdout_channel;
  cx.spa(2) = size;
  cx.on = derive_switches(cx.cfg, order != nullptr);
  print_banner(cx);

  i32 m = 0, n = 0, sia = 0, sja = 0, sa = 0, sb = 0, sg = 0, sih = 0, sjh = 0, shv = 0;
  double c0 = 0.0;
  int status = 0;
  xdrdata(cx, m, n, sia, sja, sa, sb, sg, sih, sjh, shv, c0, pool, status);
  const float t1 = qtime();

  int code = status;
  if (status == 0) {
    const i32 f = size - cx.spa(2) + 1;  // first double word not charged to the model
    const civec ia = pool.ints(sia, m + 1);
    const i32 na = ia(m + 1) - 1;
    const civec ih = pool.ints(sih, n + 1);
    const i32 nh = ih(n + 1) - 1;
    // x, y, z and W may reach past the pool here; the solver set-up's first space test catches it
    // before anything is written there.
    const rvec x = pool.raw_reals(f, n);
    const rvec y = pool.raw_reals(f + n, m);
    const rvec z = pool.raw_reals(f + n + m, n);
    i32 front = f + 2 * n + m;  // the first word of W
    const civec ja = pool.ints(sja, na);
    const crvec a = pool.reals(sa, na);
    // The shift w and the user's ln c stand behind z for the whole solve; the steps that find w
    // work at the front of W, which the solver set-up has not laid out yet.
    cx.on = derive_switches(cx.cfg, order != nullptr, std::int64_t{size} - front + 1,
                            std::int64_t{m} + n + normalise_work_words(m, n));
    if (cx.on.normalise) {
      const rvec sw = pool.reals(front, m);
      const rvec lnc = pool.reals(front + m, n);
      front += m + n;
      if (!cx.setup_only) {
        normalise_model(cx, m, n, ia, ja, a, pool.reals(sg, n), x, y, z, sw, lnc, pool.from(front));
        cx.norm = {sw, lnc};
        c0 += sw(1);  // F' + w(1) is F on A x = b: the printed values are in the user's units
      }
    }
    const area w = pool.from(front);
    cx.spa(2) = size - front + 1;
    cx.before_w = std::int64_t{front} - 1;
    drpdpf(cx, m, n, ia, ja, a, pool.reals(sb, m), pool.reals(sg, n), ih, pool.ints(sjh, nh),
           pool.reals(shv, nh), c0, x, y, z, w, status, order, stats);
    if (cx.norm.w.size() > 0) restore_units(cx, m, n, y, status != insufficient_space);
    if (stats != nullptr && stats->factored) {
      const std::int64_t before_w = std::int64_t{front} - 1;
      stats->peak_words += before_w;
      stats->charged_words += before_w;
    }
    code = status;
    if (outcome != nullptr && status != insufficient_space) {
      // A by columns stands at the front of W in both engine modes.
      const solver_layout::front_layout wl = solver_layout::lay_out_front(m, n, na, 0);
      *outcome = {.code = status,
                  .m = m,
                  .n = n,
                  .x = x,
                  .y = y,
                  .z = z,
                  .iac = w.ints(static_cast<i32>(wl.iac), n + 1),
                  .jac = w.ints(static_cast<i32>(wl.jac), na),
                  .ac = w.reals(static_cast<i32>(wl.ac), na)};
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
