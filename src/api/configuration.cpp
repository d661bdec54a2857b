// The configuration record as a table: every switch of solve_configuration and every constant of
// solve_tuning with its type, its value in the two presets, its range and its reason; and the one
// parser of the order, method and factorization names.
#include <charconv>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <vector>

#include "gpdual/gpdual.hpp"

namespace gpdual {

namespace {

// The position of a name is the value of its enumerator: parse_order casts the index it finds to
// engine_order, and order_name indexes with the enumerator. A name must therefore sit where its
// enumerator counts; two names swapped would still compile and select each other's order.
constexpr std::string_view order_names[] = {"natural", "amd", "camd", "nd", "auto"};
// Indexed by engine_method in the same way, by parse_method and method_name.
constexpr std::string_view method_names[] = {"standard", "adaptive"};
// Both checks take the last enumerator's value plus one as the number of enumerators, so automatic
// and adaptive have to stay last in their enums. With five order names, automatic must be 4; an
// enumerator put in before it without a name here stops the build. Only the counts are compared,
// not which name stands where.
static_assert(std::size(order_names) == static_cast<std::size_t>(engine_order::automatic) + 1);
static_assert(std::size(method_names) == static_cast<std::size_t>(engine_method::adaptive) + 1);

// The shortest text that reads back as v.
std::string text_of(double v) {
  // Enough for every double: the longest shortest-form text, such as -2.2250738585072014e-308, has
  // 24 characters, so the conversion cannot run out of room.
  char buf[32];
  // Without a precision argument to_chars writes just the digits needed to read the same double
  // back, and general picks fixed or scientific form: 0.9995 stays 0.9995, while 1e-6 becomes
  // 1e-06.
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general);
  // to_chars writes no terminating zero, so the end of the text comes from r.ptr.
  return std::string(buf, r.ptr);
}
// The overloads are chosen by the exact type of the field. An integer type that matches none of
// them, such as an unsigned 64-bit one, would make the call ambiguous, so a field of a new type
// needs a cast or an overload of its own.
std::string text_of(std::int64_t v) { return std::to_string(v); }
std::string text_of(std::int32_t v) { return std::to_string(v); }
// Without this overload a bool would be promoted to int and a switch would show as 1 or 0 instead
// of the on and off its range names.
std::string text_of(bool v) { return v ? "on" : "off"; }

// One switch: its name, type, range and reason; `value` gives its text in a configuration.
struct switch_row {
  // Views of string literals, which live as long as the program. The range is text for the reader:
  // options_table copies it into the entry and compares no value with it.
  std::string_view name, type, range, reason;
  // A function instead of a stored text, because each row is evaluated once for each of the two
  // presets. It is a plain pointer, so the lambdas in the table may capture nothing and must take
  // all they show from their argument.
  std::string (*value)(const solve_configuration&);
};

// clang-format off
const switch_row switch_rows[] = {
    {"order", "choice", "natural|amd|camd|nd|auto",
     "the elimination order of M: auto is amd, or nd (nested dissection) where it takes clearly less work; natural is gpdual's own",
     [](const solve_configuration& c) { return std::string(order_name(c.order)); }},
    {"method", "choice", "standard|adaptive",
     "the iteration's centring and step: adaptive (Mehrotra's) takes fewer steps; standard is gpdual's",
     [](const solve_configuration& c) { return std::string(method_name(c.method)); }},
    {"factor", "choice", "supernodal|rows",
     "the ordered modes' factorization: dense supernodes on BLAS, or row by row as the natural order",
     [](const solve_configuration& c) { return std::string(factor_name(c.supernodal)); }},
    {"normalise", "bool", "on|off",
     "the ordered modes iterate in units of their own, so a change of units changes no step",
     [](const solve_configuration& c) { return text_of(c.normalise); }},
    {"rank_one", "bool", "on|off",
     "the ordered modes keep a long block's Hessian as its diagonal and one row of M, not a triangle",
     [](const solve_configuration& c) { return text_of(c.rank_one); }},
    {"fixed_limits", "bool", "on|off",
     "gpdual's limits: 19,999 terms, 4,999 rows of A, 4,998 constraints; off: 32-bit indices only",
     [](const solve_configuration& c) { return text_of(c.fixed_limits); }},
    {"pool_words", "int64", "0 | 1..2147483647",
     "double words of the pool; 0 sizes it to the model, found by sizing runs before the solve",
     [](const solve_configuration& c) { return text_of(c.pool_words); }},
    {"max_memory", "bytes", "0 | > 0",
     "the most the pool sized to the model may take (0: no bound); past it code 6 before the solve",
     [](const solve_configuration& c) { return text_of(c.max_memory); }},
    {"threads", "int", "0..1024",
     "threads of the supernodal factorization's dense products; 0: one per core; 1 for many solves",
     [](const solve_configuration& c) { return text_of(std::int32_t{c.threads}); }},
    {"time_limit", "seconds", "0 | > 0",
     "the iteration's wall-clock bound (0: none); past it code 3, as at the step limit",
     [](const solve_configuration& c) { return text_of(c.time_limit); }},
    {"diagnose", "bool", "on|off",
     "decide infeasible, unbounded or not attained with a certificate, by at most 3 more solves",
     [](const solve_configuration& c) { return text_of(c.diagnose); }},
    {"diagnosis_seconds", "seconds", "0 | > 0",
     "the diagnosis's wall-clock bound, all its steps (0: none); stopped there it says why",
     [](const solve_configuration& c) { return text_of(c.diagnosis_seconds); }},
};

// One constant: its name, range and reason; `value` gives its text.
struct constant_row {
  // These views are not copied until options_table makes its entries, so they must refer to text
  // that outlives the row, as the literals in constant_rows do.
  std::string_view name, range, reason;
  // The value is already text here, unlike in switch_row: a constant does not depend on a preset.
  // It is an owned string because text_of returns a temporary.
  std::string type, value;
};
// T is deduced from the field of solve_tuning that is passed, so the type shown and the formatting
// follow the field's declaration and need no second entry in the table.
template <class T>
constant_row constant(std::string_view name, T v, std::string_view range, std::string_view reason) {
  // Anything other than double is labelled int, whatever its width; a new real constant has to be
  // a double to be shown as real.
  const std::string_view type = std::is_same_v<T, double> ? "real" : "int";
  // The values follow the member order of constant_row, which differs from the parameter order:
  // range and reason come before type and value. Several members are text of the same type, so
  // exchanging two of them would compile.
  return {name, range, reason, std::string(type), text_of(v)};
}

// Builds the whole list anew at each call; options_table calls it once and keeps the result.
std::vector<constant_row> constant_rows() {
  const solve_tuning& t = tuning;
  return {
    constant("step_limit", t.step_limit, ">= 2", "steps of a run: gpdual's own bound; the rest ends with code 3 (an adaptive run that stalls uncertified is followed by a standard run of as many)"),
    constant("tol_inf", t.tol_inf, "> 0, <= 1e-6", "primal and dual infeasibility at the stop: gpdual's own"),
    constant("tol_comp", t.tol_comp, "> 0, <= 1e-9", "complementarity at the stop: gpdual's own"),
    constant("tol_gap", t.tol_gap, "> 0, <= 1e-6", "|F - D| at a certified optimum: 1e-6 relative on the value"),
    constant("tol_value", t.tol_value, "> 0, <= 1e-6", "the primal GP value agrees with the dual one to this, relative, to certify"),
    constant("tol_primal", t.tol_primal, "> 0, <= 1e-6", "the primal GP point's summed violations at a certified optimum"),
    constant("idle_limit", t.idle_limit, ">= 1", "converged points without a halving defect before the run stops: no step would certify"),
    constant("refinements", t.refinements, ">= 1", "solves of the correction to a dual-feasible point for the proved bound"),
    constant("tol_direction", t.tol_direction, "> 0", "a larger relative residual of a Newton direction is reported"),
    constant("step_factor", t.step_factor, "(0, 1)", "the standard method's step to the boundary: gpdual's single-precision 0.9995"),
    constant("adaptive_step_factor", t.adaptive_step_factor, "(0, 1)", "the adaptive method's: closer leaves a vanishing block's terms off their ratios"),
    constant("least_target", t.least_target, "(0, 1)", "the adaptive corrector aims at no less than this share of the x z the stop needs"),
    constant("stall_limit", t.stall_limit, ">= 1", "steps in a row without halving the stop's worst measure before that floor is dropped"),
    constant("least_fall", t.least_fall, "(0, 1]", "without the floor, the adaptive target stays at this share of mu while the dual infeasibility is above its stop: a mu run ahead leaves M ill-conditioned"),
    constant("pivot_tolerance", t.pivot_tolerance, "> 0", "a pivot of the right sign below it is replaced: gpdual's own"),
    constant("rank_one_least_terms", t.rank_one_least_terms, ">= 2", "a shorter block keeps its dense triangle: it costs about what its row would"),
    constant("cg_tolerance", t.cg_tolerance, "> 0", "the normalisation's residual reduction: w need be the same for other units only"),
    constant("cg_most_steps", t.cg_most_steps, ">= 21", "the normalisation's steps at most (2 m + 20 for fewer rows)"),
    constant("nd_least_madds", t.nd_least_madds, ">= 0", "auto tries nd when AMD's factor takes this many multiply-adds: there METIS costs less than the steps save (measured)"),
    constant("nd_madds_per_entry", t.nd_madds_per_entry, ">= 0", "... and this many per entry of AMD's U: METIS's cost grows with the entries, a step's saving with the multiply-adds"),
    constant("nd_share", t.nd_share, "(0, 1]", "auto takes nd when its factor needs at most this share of the multiply-adds of the order taken so far"),
    constant("camd_least_madds", t.camd_least_madds, ">= 0", "auto tries camd when AMD's factor takes this many multiply-adds: there CAMD's order costs less than the steps save (measured)"),
    constant("camd_madds_per_entry", t.camd_madds_per_entry, ">= 0", "... and this many per entry of AMD's U: where AMD fills, the term rows first may keep the factor lighter"),
    constant("camd_share", t.camd_share, "(0, 1]", "auto takes camd when its factor needs at most this share of AMD's multiply-adds"),
    constant("panel_width", t.panel_width, ">= 1", "columns of a supernode factored one by one before a level-3 update"),
    constant("update_chunk", t.update_chunk, ">= 1", "columns per dgemm of a trailing update"),
    constant("loop_madds", t.loop_madds, ">= 0", "smaller updates run as plain loops: a BLAS call costs more"),
    constant("batch_width", t.batch_width, ">= 1", "a supernode this wide takes its dense descendants in panels, one dgemm a panel"),
    constant("panel_columns", t.panel_columns, ">= 1", "columns of a panel of such descendants, one dgemm each"),
    constant("wide_columns", t.wide_columns, ">= 1", "a supernode of this many columns is a wide one"),
    constant("wide_share", t.wide_share, "[0, 1]", "supernodes pay when wide ones hold this share of the work (measured)"),
    constant("wide_least_madds", t.wide_least_madds, ">= 0", "supernodes pay only for a factorization of at least this many multiply-adds"),
    constant("least_part_madds", t.least_part_madds, "> 0", "a row block of a split product at least: a hand-over costs about 1e5"),
    constant("leaf_columns", t.leaf_columns, ">= 1", "columns of a panel factored one by one (dgemv); wider halves go by dgemm"),
    constant("row_block_most", t.row_block_most, ">= row_block_least", "rows of a block of a top supernode updated by one thread of the team, at most"),
    constant("row_block_least", t.row_block_least, ">= 8, a multiple of 8", "... at least: the dgemm kernels' register tiles divide it, so every thread count sums alike"),
    constant("blocks_per_thread", t.blocks_per_thread, ">= 1", "about this many such row blocks a thread"),
    constant("row_updates", t.row_updates, ">= 1", "a top supernode with this many updates (and 2 row_block_least rows) is updated by the team"),
    constant("columns_least", t.columns_least, ">= 0", "block entries at least that the team fills and writes back: fewer cost more to hand over"),
    constant("parts_per_thread", t.parts_per_thread, ">= 1", "parts of a split product a thread: a thread the system runs late takes fewer"),
    constant("team_spins", t.team_spins, ">= 0", "pauses (about 30 us) a waiting thread spins before it sleeps: products come one after the other"),
    constant("infeasible_margin", t.infeasible_margin, "> 0", "phase one's s* at most 1 + this: feasible (the tolerance of an optimal stop)"),
    constant("bound_margin", t.bound_margin, "> 0", "a bound on s* beyond 1 + this shows infeasibility: the rounding of its sums"),
    constant("relaxed_margin", t.relaxed_margin, "> 0", "a relaxation factor beyond 1 + this: the constraint is relaxed"),
    constant("vanishing_ratio", t.vanishing_ratio, "> 1", "z_j above this times x_j: term j may vanish at the optimum (attainment check)"),
    constant("lp_steps_per_line", t.lp_steps_per_line, ">= 1", "simplex steps of a diagnosis program per row and column: it takes a few"),
    constant("min_lp_steps", t.min_lp_steps, ">= 1", "a diagnosis program's simplex steps at least, however few its rows"),
    constant("box_log", t.box_log, "> 0", "the diagnosis's GPs bound ln t_i to +-this (t about 1e-100 .. 1e100): their certificates hold there"),
    constant("rise_tolerance", t.rise_tolerance, "> 0", "a term rises along d beyond this, relative: the rounding of the sum"),
    constant("fall_tolerance", t.fall_tolerance, "> 0", "a term whose fall rate along d is below this times |a_j|_1 keeps its weight (the rounding of a_j . d)"),
    constant("first_sizing_words", t.first_sizing_words, ">= 1", "the sizing pool's least words, when the system maps no larger one (it is halved from 2^31 - 1)"),
    constant("most_threads", t.most_threads, ">= 1", "threads of a solve at most"),
  };
}
// clang-format on

std::string unknown(std::string_view what, std::string_view name, std::string_view taken) {
  // For the order name xyz this gives: unknown order xyz (natural, amd, camd, nd or auto). The
  // views are turned into strings first because + does not join a string and a string_view.
  return "unknown " + std::string(what) + " " + std::string(name) + " (" + std::string(taken) + ")";
}

}  // namespace

// An empty result means success; otherwise it is the message for the user and out keeps its former
// value. The comparison is exact, so AMD or a name with a blank around it is refused.
std::string parse_order(std::string_view name, engine_order& out) {
  for (std::size_t k = 0; k < std::size(order_names); ++k) {
    if (name == order_names[k]) {
      // For example, camd is found at k = 2, and out becomes the engine_order of value 2.
      out = static_cast<engine_order>(k);
      return {};
    }
  }
  // This list is written by hand, apart from order_names and the range text of the order switch; a
  // new name has to be added to all three.
  return unknown("order", name, "natural, amd, camd, nd or auto");
}

// Same contract as parse_order: an empty string on success, out untouched on failure.
std::string parse_method(std::string_view name, engine_method& out) {
  for (std::size_t k = 0; k < std::size(method_names); ++k) {
    if (name == method_names[k]) {
      out = static_cast<engine_method>(k);
      return {};
    }
  }
  return unknown("method", name, "standard or adaptive");
}

std::string parse_factor(std::string_view name, bool& supernodal) {
  // Checked before the assignment, so an unknown name leaves supernodal as it was instead of
  // turning it into false.
  if (name != "supernodal" && name != "rows") return unknown("factor", name, "supernodal or rows");
  // Only two names get this far, so false here surely means rows.
  supernodal = name == "supernodal";
  return {};
}

// The order must be one of the declared enumerators, as it is used as an index without a check.
// The view returned refers to a literal and stays valid for the whole run.
std::string_view order_name(engine_order order) {
  return order_names[static_cast<std::size_t>(order)];
}
std::string_view method_name(engine_method method) {
  return method_names[static_cast<std::size_t>(method)];
}
// The inverse of parse_factor: the text given here parses back to the same flag.
std::string_view factor_name(bool supernodal) { return supernodal ? "supernodal" : "rows"; }

// Built at the first call and kept until the program ends, so callers may hold the reference. The
// language makes the initialisation of a local static run once even when several threads arrive
// together. Switches come first, then constants, each in the order of its table.
const std::vector<option_entry>& options_table() {
  static const std::vector<option_entry> table = [] {
    std::vector<option_entry> t;
    // Each switch is shown as these two presets set it, not as some caller's configuration has it.
    const solve_configuration lib = library_preset(), gp = gpdual_preset();
    for (const switch_row& r : switch_rows)
      t.push_back({std::string(r.name), "switch", std::string(r.type), r.value(lib), r.value(gp),
                   std::string(r.range), std::string(r.reason)});
    // The temporary vector lives until the loop ends. A constant is the same under both presets,
    // so its one value fills both the default and the gpdual column.
    for (const constant_row& r : constant_rows())
      t.push_back({std::string(r.name), "constant", r.type, r.value, r.value, std::string(r.range),
                   std::string(r.reason)});
    return t;
  }();
  return table;
}

std::string options_text() {
  // Fills up to w and then adds one more blank, so amd at width 12 takes 13 characters. A text
  // longer than w is not cut: it pushes the rest of its line to the right but stays apart from the
  // next column.
  const auto pad = [](std::string s, std::size_t w) {
    if (s.size() < w) s.append(w - s.size(), ' ');
    return s + " ";
  };
  std::string s =
      "The configuration of a solve: each switch (the caller's) and constant (the library's,\n"
      "fixed when it is built) with its type, its value in the library's default preset and in\n"
      "gpdual's (the batch program's run), its range and, below it, why.\n\n";
  // These widths must equal those of the rows below, or the headings drift off their columns. With
  // the blank after each column, range starts after 22 + 9 + 8 + 13 + 13 = 65 characters.
  s += pad("name", 21) + pad("kind", 8) + pad("type", 7) + pad("default", 12) + pad("gpdual", 12) +
       "range\n";
  for (const option_entry& e : options_table()) {
    // The range comes last and unpadded, since its length varies and nothing follows it on the
    // line.
    s += pad(e.name, 21) + pad(e.kind, 8) + pad(e.type, 7) + pad(e.library_default, 12) +
         pad(e.gpdual_value, 12) + e.range + "\n";
    // The reason gets an indented line of its own, as many are far longer than a column could
    // hold.
    s += "    " + e.reason + "\n";
  }
  return s;
}

}  // namespace gpdual
