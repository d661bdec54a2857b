// The configuration record: its table lists every switch and constant with the value the code
// uses, the two presets differ where they are meant to and gpdual's runs gpdual's report, the
// switches a solve derives and the diagnosis's options follow from the caller's, and the names of
// orders, methods and factorizations are read in one place.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "api/diagnose.hpp"
#include "gpdual/gpdual.hpp"
#include "pool/pool.hpp"
#include "support/report.hpp"

namespace {

namespace fs = std::filesystem;
const fs::path source_dir = GPD_SOURCE_DIR;

using gpdual::engine_method;
using gpdual::engine_order;
using gpdual::solve_configuration;

// The records' fields, counted by the compiler: a field added to either record without a row in
// the table below stops this file from compiling.
constexpr bool configuration_has_12_fields() {
  auto [a, b, c, d, e, f, g, h, i, j, k, l] = solve_configuration{};
  (void)a, (void)b, (void)c, (void)d, (void)e, (void)f, (void)g, (void)h, (void)i, (void)j, (void)k,
      (void)l;
  return true;
}
static_assert(configuration_has_12_fields());
constexpr bool tuning_has_52_fields() {
  auto [a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15, a16, a17, a18, a19, a20,
        a21, a22, a23, a24, a25, a26, a27, a28, a29, a30, a31, a32, a33, a34, a35, a36, a37, a38,
        a39, a40, a41, a42, a43, a44, a45, a46, a47, a48, a49, a50, a51, a52] =
      gpdual::solve_tuning{};
  (void)a1, (void)a2, (void)a3, (void)a4, (void)a5, (void)a6, (void)a7, (void)a8, (void)a9,
      (void)a10, (void)a11, (void)a12, (void)a13, (void)a14, (void)a15, (void)a16, (void)a17,
      (void)a18, (void)a19, (void)a20, (void)a21, (void)a22, (void)a23, (void)a24, (void)a25,
      (void)a26, (void)a27, (void)a28, (void)a29, (void)a30, (void)a31, (void)a32, (void)a33,
      (void)a34, (void)a35, (void)a36, (void)a37, (void)a38, (void)a39, (void)a40, (void)a41,
      (void)a42, (void)a43, (void)a44, (void)a45, (void)a46, (void)a47, (void)a48, (void)a49,
      (void)a50, (void)a51, (void)a52;
  return true;
}
static_assert(tuning_has_52_fields());

// Every entry of the record, in its order, with its default and its value in gpdual's run, as the
// documentation (gpdual.hpp, the help, the README) gives them.
struct entry {
  const char* name;
  const char* kind;
  const char* library_default;
  const char* gpdual_value;
};
const std::vector<entry> every_entry = {
    {"order", "switch", "auto", "natural"},
    {"method", "switch", "adaptive", "standard"},
    {"factor", "switch", "supernodal", "rows"},
    {"normalise", "switch", "on", "on"},  // the ordered modes' alone: gpdual never normalises
    {"rank_one", "switch", "on", "on"},
    {"fixed_limits", "switch", "off", "on"},
    {"pool_words", "switch", "0", "4000000"},
    {"max_memory", "switch", "0", "0"},
    {"threads", "switch", "1", "1"},
    {"time_limit", "switch", "0", "0"},
    {"diagnose", "switch", "on", "off"},
    {"diagnosis_seconds", "switch", "60", "60"},
    {"step_limit", "constant", "100", "100"},
    {"tol_inf", "constant", "1e-06", "1e-06"},
    {"tol_comp", "constant", "1e-09", "1e-09"},
    {"tol_gap", "constant", "1e-06", "1e-06"},
    {"tol_value", "constant", "1e-06", "1e-06"},
    {"tol_primal", "constant", "1e-06", "1e-06"},
    {"idle_limit", "constant", "5", "5"},
    {"refinements", "constant", "3", "3"},
    {"tol_direction", "constant", "1e-10", "1e-10"},
    // 0.9995 in single precision, exactly: the shortest double that reads back as it
    {"step_factor", "constant", "0.9994999766349792", "0.9994999766349792"},
    {"adaptive_step_factor", "constant", "0.99", "0.99"},
    {"least_target", "constant", "0.01", "0.01"},
    {"stall_limit", "constant", "3", "3"},
    {"least_fall", "constant", "0.2", "0.2"},
    {"pivot_tolerance", "constant", "1e-14", "1e-14"},
    {"rank_one_least_terms", "constant", "8", "8"},
    {"cg_tolerance", "constant", "1e-13", "1e-13"},
    {"cg_most_steps", "constant", "1000", "1000"},
    {"nd_least_madds", "constant", "2e+07", "2e+07"},
    {"nd_madds_per_entry", "constant", "100", "100"},
    {"nd_share", "constant", "0.8", "0.8"},
    {"camd_least_madds", "constant", "1e+06", "1e+06"},
    {"camd_madds_per_entry", "constant", "4", "4"},
    {"camd_share", "constant", "0.9", "0.9"},
    {"panel_width", "constant", "48", "48"},
    {"update_chunk", "constant", "256", "256"},
    {"loop_madds", "constant", "4096", "4096"},
    {"batch_width", "constant", "64", "64"},
    {"panel_columns", "constant", "64", "64"},
    {"wide_columns", "constant", "16", "16"},
    {"wide_share", "constant", "0.3", "0.3"},
    {"wide_least_madds", "constant", "1e+07", "1e+07"},
    {"least_part_madds", "constant", "200000", "200000"},
    {"leaf_columns", "constant", "8", "8"},
    {"row_block_most", "constant", "256", "256"},
    {"row_block_least", "constant", "32", "32"},
    {"blocks_per_thread", "constant", "1", "1"},
    {"row_updates", "constant", "8", "8"},
    {"columns_least", "constant", "65536", "65536"},
    {"parts_per_thread", "constant", "4", "4"},
    {"team_spins", "constant", "1024", "1024"},
    {"infeasible_margin", "constant", "1e-06", "1e-06"},
    {"bound_margin", "constant", "1e-08", "1e-08"},
    {"relaxed_margin", "constant", "1e-06", "1e-06"},
    {"vanishing_ratio", "constant", "100", "100"},
    {"lp_steps_per_line", "constant", "20", "20"},
    {"min_lp_steps", "constant", "10000", "10000"},
    {"box_log", "constant", "230", "230"},
    {"rise_tolerance", "constant", "1e-14", "1e-14"},
    {"fall_tolerance", "constant", "1e-14", "1e-14"},
    {"first_sizing_words", "constant", "65536", "65536"},
    {"most_threads", "constant", "1024", "1024"},
};

TEST(Configuration, TheTableListsEveryEntryWithItsDefaultAndReason) {
  const std::vector<gpdual::option_entry>& table = gpdual::options_table();
  ASSERT_EQ(table.size(), every_entry.size());
  ASSERT_EQ(every_entry.size(), 12u + 52u);  // the fields counted above
  const std::string text = gpdual::options_text();
  std::set<std::string> names;
  for (std::size_t k = 0; k < table.size(); ++k) {
    const gpdual::option_entry& e = table[k];
    const entry& want = every_entry[k];
    SCOPED_TRACE(want.name);
    EXPECT_EQ(e.name, want.name);
    EXPECT_EQ(e.kind, want.kind);
    EXPECT_EQ(e.library_default, want.library_default);
    EXPECT_EQ(e.gpdual_value, want.gpdual_value);
    EXPECT_FALSE(e.type.empty());
    EXPECT_FALSE(e.range.empty());
    EXPECT_GE(e.reason.size(), 20u);  // a reason, not a placeholder
    EXPECT_TRUE(names.insert(e.name).second) << "named twice";
    // The printed table: the entry's line, then its reason indented under it.
    EXPECT_NE(text.find("\n" + e.name + std::string(21 - e.name.size(), ' ') + " " + e.kind),
              std::string::npos);
    EXPECT_NE(text.find(e.range + "\n    " + e.reason + "\n"), std::string::npos);
  }
}

// The presets: the library's is solve_options' defaults; gpdual's differs in the order, the method,
// the factorization, the fixed limits and pool, and the diagnosis, nowhere else.
TEST(Configuration, ThePresetsDifferWhereTheyAreMeantTo) {
  const gpdual::solve_options defaults;
  const solve_configuration lib = gpdual::library_preset(), gp = gpdual::gpdual_preset();
  EXPECT_EQ(defaults.order, lib.order);
  EXPECT_EQ(defaults.method, lib.method);
  EXPECT_EQ(defaults.supernodal, lib.supernodal);
  EXPECT_EQ(defaults.diagnose, lib.diagnose);
  EXPECT_EQ(defaults.pool_words, lib.pool_words);
  std::vector<std::string> differ;
  for (const gpdual::option_entry& e : gpdual::options_table())
    if (e.library_default != e.gpdual_value) differ.push_back(e.name);
  EXPECT_EQ(differ, (std::vector<std::string>{"order", "method", "factor", "fixed_limits",
                                              "pool_words", "diagnose"}));
  EXPECT_EQ(gp.pool_words, gpdual::pool_words);  // the program's own pool
  // A context without a configuration is gpdual's run, with its fixed record sizes.
  const gpdual::solve_context cx;
  EXPECT_EQ(cx.cfg.order, engine_order::natural);
  EXPECT_EQ(cx.cfg.method, engine_method::standard);
  EXPECT_TRUE(cx.cfg.fixed_limits);
  EXPECT_EQ(cx.gp.size(), 5001);
  EXPECT_EQ(cx.gpd.size(), 25000);
  EXPECT_FALSE(cx.on.ordered);
  EXPECT_EQ(gpdual::solve_context(lib).gp.size(), 1);
}

// The library run with gpdual's preset is gpdual's run: the report of every end-to-end case that
// reads a folder, byte for byte (times masked), the reader's failures and the space cases included.
TEST(Configuration, GpdualPresetReproducesGpdualsReports) {
  int cases = 0;
  for (const fs::directory_entry& d : fs::directory_iterator(source_dir / "tests/e2e")) {
    const std::string name = d.path().filename().string();
    if (!d.is_directory() || !fs::exists(d.path() / "expected.txt") || name.starts_with("hostile"))
      continue;
    SCOPED_TRACE(name);
    std::string report;
    gpdual::solve_options o = gpdual::gpdual_preset();
    o.report_text = &report;
    (void)gpdual::solve_folder(d.path().string(), o);
    EXPECT_EQ(gpdual::testing::mask_times(report),
              gpdual::testing::slurp(d.path() / "expected.txt"));
    ++cases;
  }
  EXPECT_GE(cases, 40);
}

// The switches a solve derives, each from the caller's configuration and what the run finds.
TEST(Configuration, DerivedSwitchesFollowFromTheConfiguration) {
  struct row {
    const char* what;
    solve_configuration c;
    bool ordered;
    std::int64_t room, need;
    gpdual::engine_switches want;
  };
  solve_configuration rows_off = gpdual::library_preset();
  rows_off.rank_one = false;
  rows_off.normalise = false;
  rows_off.supernodal = false;
  rows_off.threads = 4;
  solve_configuration four = gpdual::library_preset();
  four.threads = 4;
  solve_configuration many = gpdual::library_preset();
  many.threads = 1 << 20;
  solve_configuration negative = gpdual::library_preset();
  negative.threads = -3;
  const gpdual::engine_switches none{};
  // clang-format off
  for (const row& r : {
           row{"gpdual's run", gpdual::gpdual_preset(), false, 0, -1, none},
           row{"natural order of the library", gpdual::library_preset(), false, 1000, 10, none},
           row{"amd, room unknown", gpdual::library_preset(), true, 0, -1, {true, true, true, true, 1}},
           row{"amd, room enough", gpdual::library_preset(), true, 10, 10, {true, true, true, true, 1}},
           row{"amd, pool short of the normalisation", gpdual::library_preset(), true, 9, 10,
               {true, true, false, true, 1}},
           row{"amd, switched off", rows_off, true, 10, 10, {true, false, false, false, 1}},
           row{"four threads", four, true, 0, -1, {true, true, true, true, 4}},
           row{"four threads, natural order", four, false, 0, -1, none},
           row{"threads capped", many, true, 0, -1, {true, true, true, true, 1024}},
           row{"threads below 0", negative, true, 0, -1, {true, true, true, true, 1}},
       }) {
    // clang-format on
    SCOPED_TRACE(r.what);
    const gpdual::engine_switches on = gpdual::derive_switches(r.c, r.ordered, r.room, r.need);
    EXPECT_EQ(on.ordered, r.want.ordered);
    EXPECT_EQ(on.rank_one, r.want.rank_one);
    EXPECT_EQ(on.normalise, r.want.normalise);
    EXPECT_EQ(on.supernodal, r.want.supernodal);
    EXPECT_EQ(on.threads, r.want.threads);
  }
  solve_configuration all_cores = gpdual::library_preset();
  all_cores.threads = 0;
  EXPECT_GE(gpdual::derive_switches(all_cores, true).threads, 1);
}

// The diagnosis's GP solves keep the caller's factorization, rank-one rows, normalisation and
// threads; they take an ordered order, the standard method, a sized pool without limits and the
// time that is left, and are not diagnosed again.
TEST(Configuration, DiagnosisOptionsKeepTheCallersChoices) {
  struct row {
    const char* what;
    solve_configuration caller;
    engine_order order;
  };
  solve_configuration rows = gpdual::library_preset();
  rows.supernodal = false;
  rows.rank_one = false;
  rows.normalise = false;
  rows.threads = 3;
  rows.order = engine_order::camd;
  rows.max_memory = 1e9;
  rows.time_limit = 5.0;
  for (const row& r : {row{"library", gpdual::library_preset(), engine_order::automatic},
                       row{"gpdual", gpdual::gpdual_preset(), engine_order::amd},
                       row{"camd, rows", rows, engine_order::camd}}) {
    SCOPED_TRACE(r.what);
    for (const double left : {0.0, 12.5, -1.0}) {
      const gpdual::solve_options o = gpdual::diagnosis_options(r.caller, left);
      EXPECT_EQ(o.order, r.order);
      EXPECT_EQ(o.method, engine_method::standard);
      EXPECT_EQ(o.supernodal, r.caller.supernodal);
      EXPECT_EQ(o.rank_one, r.caller.rank_one);
      EXPECT_EQ(o.normalise, r.caller.normalise);
      EXPECT_EQ(o.threads, r.caller.threads);
      EXPECT_FALSE(o.fixed_limits);
      EXPECT_EQ(o.pool_words, 0);
      EXPECT_EQ(o.max_memory, 0.0);
      EXPECT_FALSE(o.diagnose);
      EXPECT_EQ(o.time_limit, left);
      EXPECT_EQ(o.report, nullptr);
      EXPECT_EQ(o.report_text, nullptr);
      EXPECT_FALSE(o.on_estimate);
    }
  }
}

// One parser of the names: each accepted name sets its value and prints back as itself; every
// other is refused with a message that names it and what is taken, leaving the value as it was.
TEST(Configuration, NamesAreReadByOneParser) {
  struct row {
    std::string_view name;
    bool good;
    int value;  // the enum's or the flag's value when good
  };
  for (const row& r :
       {row{"natural", true, 0}, row{"amd", true, 1}, row{"camd", true, 2}, row{"nd", true, 3},
        row{"auto", true, 4}, row{"AMD", false, 0}, row{"metis", false, 0}, row{"ND", false, 0},
        row{"automatic", false, 0}, row{"", false, 0}, row{"amd ", false, 0}}) {
    SCOPED_TRACE(std::string(r.name));
    engine_order o = engine_order::camd;
    const std::string why = gpdual::parse_order(r.name, o);
    if (r.good) {
      EXPECT_EQ(why, "");
      EXPECT_EQ(static_cast<int>(o), r.value);
      EXPECT_EQ(gpdual::order_name(o), r.name);
    } else {
      EXPECT_EQ(why, "unknown order " + std::string(r.name) + " (natural, amd, camd, nd or auto)");
      EXPECT_EQ(o, engine_order::camd);
    }
  }
  for (const row& r : {row{"standard", true, 0}, row{"adaptive", true, 1},
                       row{"specified", false, 0}, row{"Standard", false, 0}}) {
    SCOPED_TRACE(std::string(r.name));
    engine_method m = engine_method::adaptive;
    const std::string why = gpdual::parse_method(r.name, m);
    if (r.good) {
      EXPECT_EQ(why, "");
      EXPECT_EQ(static_cast<int>(m), r.value);
      EXPECT_EQ(gpdual::method_name(m), r.name);
    } else {
      EXPECT_EQ(why, "unknown method " + std::string(r.name) + " (standard or adaptive)");
      EXPECT_EQ(m, engine_method::adaptive);
    }
  }
  for (const row& r : {row{"supernodal", true, 1}, row{"rows", true, 0}, row{"pull", false, 0},
                       row{"dense", false, 0}}) {
    SCOPED_TRACE(std::string(r.name));
    bool s = true;
    const std::string why = gpdual::parse_factor(r.name, s);
    if (r.good) {
      EXPECT_EQ(why, "");
      EXPECT_EQ(s, r.value == 1);
      EXPECT_EQ(gpdual::factor_name(s), r.name);
    } else {
      EXPECT_EQ(why, "unknown factor " + std::string(r.name) + " (supernodal or rows)");
      EXPECT_TRUE(s);
    }
  }
}

// A model of one variable: minimize t + 1/t (optimum 2 at t = 1) with a long constraint block
// (rank_one_least_terms terms) that the rank-one rows store by its diagonal.
gpdual::gp_model long_block_model() {
  gpdual::gp_model g;
  g.variables = 1;
  g.block_terms = {2, gpdual::rank_one_least_terms};
  g.coefficients = {1.0, 1.0};
  g.term_start = {0, 1, 2};
  g.term_variable = {1, 1};
  g.term_exponent = {1.0, -1.0};
  for (int k = 0; k < gpdual::rank_one_least_terms; ++k) {
    g.coefficients.push_back(0.01);
    g.term_variable.push_back(1);
    g.term_exponent.push_back(k % 2 == 0 ? 1.0 : -1.0);
    g.term_start.push_back(static_cast<std::int32_t>(g.term_variable.size()));
  }
  return g;
}

// rank_one off stores the long block as a dense triangle: a pool of other words, the same optimum.
TEST(Configuration, RankOneRowsAreASwitchOfTheOrderedModes) {
  gpdual::solve_options with = gpdual::library_preset();
  gpdual::solve_options without = with;
  without.rank_one = false;
  const gpdual::solve_result a = gpdual::solve(long_block_model(), with);
  const gpdual::solve_result b = gpdual::solve(long_block_model(), without);
  ASSERT_EQ(a.code, 0);
  ASSERT_EQ(b.code, 0);
  EXPECT_NE(a.factor_entries, b.factor_entries);
  EXPECT_NEAR(a.primal_objective, 2.0, 2e-6);
  EXPECT_NEAR(b.primal_objective, 2.0, 2e-6);
}

// max_memory: a sized solve past it ends with code 6 before the run, with the estimate.
TEST(Configuration, MaxMemoryBoundsTheSizedPool) {
  gpdual::solve_options o;
  o.max_memory = 1e3;  // bytes: no pool is that small
  const gpdual::solve_result r = gpdual::solve(long_block_model(), o);
  EXPECT_EQ(r.code, 6);
  EXPECT_EQ(r.iterations, 0);
  EXPECT_TRUE(r.message.starts_with(" xxx the solve needs about ")) << r.message;
  o.max_memory = 1e9;
  EXPECT_EQ(gpdual::solve(long_block_model(), o).code, 0);
}

}  // namespace
