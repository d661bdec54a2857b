// A solve's results as JSON (docs/solve-json.schema.json): one object, numbers that read back to
// the same double, null where there is no value.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

#include "lang/results.hpp"

namespace gpdual::modeltext {

namespace {

// Appends s as a JSON string to o.
void put_jstr(std::string& o, std::string_view s) {
  o += '"';
  std::size_t plain = 0;  // s[plain..k) needs no escape
  for (std::size_t k = 0; k < s.size(); ++k) {
    const char ch = s[k];
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x20 && ch != '"' && ch != '\\') continue;  // UTF-8 passes through as it is
    o.append(s.data() + plain, k - plain);
    plain = k + 1;
    switch (ch) {
      case '"': o += "\\\""; break;
      case '\\': o += "\\\\"; break;
      case '\n': o += "\\n"; break;
      case '\t': o += "\\t"; break;
      case '\r': o += "\\r"; break;
      default: {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\u%04x", c);
        o += buf;
      }
    }
  }
  o.append(s.data() + plain, s.size() - plain);
  o += '"';
}

std::string jstr(std::string_view s) {
  std::string o;
  o.reserve(s.size() + 2);
  put_jstr(o, s);
  return o;
}

// Appender of a value in place, as jnum gives it.
void put_num(std::string& o, double v) {
  if (!std::isfinite(v)) {
    o += "null";
    return;
  }
  char buf[32];
  o.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

// The items of a long array written into one text: each item's pieces gathered in a buffer and
// appended to the text at once, where appending each piece would cost a call into the library.
// The text is the one put_jstr, put_num and jint give piece by piece.
class item_text {
 public:
  // With `out`, the text is handed to it and emptied whenever it holds drain_chars or more.
  explicit item_text(std::string& o, const json_sink* out = nullptr) : o_(o), out_(out) {}
  item_text(const item_text&) = delete;
  item_text& operator=(const item_text&) = delete;
  ~item_text() { flush(); }
  template <std::size_t N>
  item_text& lit(const char (&s)[N]) {
    return put(s, N - 1);
  }
  item_text& put(const char* s, std::size_t k) {
    if (k > sizeof buf_ - n_) {
      flush();
      if (k > sizeof buf_) {
        o_.append(s, k);
        return *this;
      }
    }
    std::memcpy(buf_ + n_, s, k);
    n_ += k;
    return *this;
  }
  item_text& put(std::string_view s) { return put(s.data(), s.size()); }
  item_text& pad(std::size_t k) {
    for (; k > 0; --k) put(" ", 1);
    return *this;
  }
  item_text& num(double v) {
    if (!std::isfinite(v)) return lit("null");
    room(32);
    n_ = static_cast<std::size_t>(std::to_chars(buf_ + n_, buf_ + sizeof buf_, v).ptr - buf_);
    return *this;
  }
  item_text& integer(long long v) {
    room(24);
    n_ = static_cast<std::size_t>(std::to_chars(buf_ + n_, buf_ + sizeof buf_, v).ptr - buf_);
    return *this;
  }
  // s as a JSON string: as it stands between its quotes when nothing in it needs an escape.
  item_text& str(std::string_view s) {
    for (const char ch : s) {
      if (static_cast<unsigned char>(ch) < 0x20 || ch == '"' || ch == '\\') {
        flush();
        put_jstr(o_, s);
        return *this;
      }
    }
    return lit("\"").put(s).lit("\"");
  }
  void flush() {
    o_.append(buf_, n_);
    n_ = 0;
    if (out_ != nullptr && o_.size() >= drain_chars) {
      (*out_)(o_);
      o_.clear();
    }
  }

  static constexpr std::size_t drain_chars = std::size_t{1} << 16;

 private:
  void room(std::size_t k) {
    if (k > sizeof buf_ - n_) flush();
  }
  std::string& o_;
  const json_sink* out_;
  char buf_[1024];
  std::size_t n_ = 0;
};

// A number that reads back to the same double; null for NaN and the infinities.
std::string jnum(double v) {
  std::string s;
  put_num(s, v);
  return s;
}

std::string jint(long long v) { return std::to_string(v); }
std::string jbool(bool b) { return b ? "true" : "false"; }

// An array appended to `o` item by item, one per line at `indent`: the text jarray gives the
// same items.
class jlist {
 public:
  jlist(std::string& o, int indent) : s_(o), pad_(static_cast<std::size_t>(indent) + 2) {}
  // Starts the next item, whose text the caller appends to the string returned.
  std::string& next() {
    s_ += count_++ == 0 ? "[\n" : ",\n";
    s_.append(pad_, ' ');
    return s_;
  }
  void close() {
    if (count_ == 0) {
      s_ += "[]";
      return;
    }
    s_ += '\n';
    s_.append(pad_ - 2, ' ');
    s_ += ']';
  }

 private:
  std::string& s_;
  std::size_t pad_;
  std::size_t count_ = 0;
};

// An object built member by member, one per line at `indent`: the text of jobject::block.
class jmembers {
 public:
  explicit jmembers(int indent) : pad_(static_cast<std::size_t>(indent) + 2) { s_ = "{\n"; }
  // Starts the member `key`, whose value the caller appends to the string returned.
  std::string& next(std::string_view key) {
    if (count_++ > 0) s_ += ",\n";
    s_.append(pad_, ' ');
    put_jstr(s_, key);
    s_ += ": ";
    return s_;
  }
  void reserve(std::size_t chars) { s_.reserve(chars); }
  std::string close() {
    if (count_ > 0) s_ += '\n';
    s_.append(pad_ - 2, ' ');
    s_ += '}';
    return std::move(s_);
  }

 private:
  std::string s_;
  std::size_t pad_;
  std::size_t count_ = 0;
};

// An object on one line written straight into `o`: the text of jobject::inline_text. Each add
// appends its member's key; the value follows through the string returned.
class jinline {
 public:
  explicit jinline(std::string& o) : o_(o) { o_ += '{'; }
  std::string& add(std::string_view key) {
    if (!first_) o_ += ", ";
    first_ = false;
    put_jstr(o_, key);
    o_ += ": ";
    return o_;
  }
  void end() { o_ += '}'; }

 private:
  std::string& o_;
  bool first_ = true;
};

// An object of "key": value members, one per line at `indent`.
struct jobject {
  std::vector<std::pair<std::string, std::string>> members;
  jobject& add(std::string key, std::string value) {
    members.emplace_back(std::move(key), std::move(value));
    return *this;
  }
  // The characters of the members' keys (quoted) and values, without separators.
  std::size_t member_chars() const {
    std::size_t k = 0;
    for (const auto& [key, value] : members) k += key.size() + 2 + value.size();
    return k;
  }
  std::string inline_text() const {
    std::string s;
    s.reserve(member_chars() + 4 * members.size() + 2);
    jinline o(s);
    for (const auto& [key, value] : members) o.add(key) += value;
    o.end();
    return s;
  }
  std::string block(int indent) const {
    jmembers o(indent);
    o.reserve(member_chars() + (static_cast<std::size_t>(indent) + 6) * members.size() +
              static_cast<std::size_t>(indent) + 5);
    for (const auto& [key, value] : members) o.next(key) += value;
    return o.close();
  }
};

// An array of items, one per line at `indent`.
std::string jarray(const std::vector<std::string>& items, int indent) {
  const auto pad = static_cast<std::size_t>(indent) + 2;
  std::size_t chars = pad + 3;
  for (const std::string& item : items) chars += pad + item.size() + 2;
  std::string s;
  s.reserve(chars);
  jlist l(s, indent);
  for (const std::string& item : items) l.next() += item;
  l.close();
  return s;
}

// The parts of one result, built in the order of the object.
struct json_parts {
  const model& mdl;
  bool named;
  const gpdual::solve_result& r;
  results w;
  const json_sink* sink = nullptr;  // where the long arrays' text goes as it is made
  // Only an optimum has values as a result; any other outcome has null in their place and its
  // last iterate under last_iterate.
  bool result = r.code == gpdual::optimal;

  void put_value(std::string& o, double v) const {
    if (result) {
      put_num(o, v);
    } else {
      o += "null";
    }
  }
  std::string value(double v) const {
    std::string s;
    put_value(s, v);
    return s;
  }
  void put_value(item_text& o, double v) const {
    if (result) {
      o.num(v);
    } else {
      o.lit("null");
    }
  }
  void put_variable_name(item_text& o, std::size_t i) const {
    if (named && i < mdl.variables.size()) {
      o.str(mdl.variables[i]);
    } else {
      o.lit("\"t").integer(static_cast<long long>(i + 1)).lit("\"");
    }
  }
  std::string variable_name(std::size_t i) const {
    return named && i < mdl.variables.size() ? mdl.variables[i] : "t" + std::to_string(i + 1);
  }

  std::string relaxation() const {
    std::vector<std::string> relax;
    for (const gpdual::relaxed_constraint& c : r.outcome.relaxation) {
      jobject item;
      item.add("constraint", jint(c.constraint));
      if (named) {
        const constraint& k = mdl.constraints[static_cast<std::size_t>(c.constraint - 1)];
        item.add("label", jstr(k.label)).add("line", jint(k.line));
      }
      relax.push_back(item.add("factor", jnum(c.factor)).inline_text());
    }
    return jarray(relax, 4);
  }

  std::string direction() const {
    std::vector<std::string> dir;
    const gpdual::solve_outcome& o = r.outcome;
    for (std::size_t i = 0; i < o.direction.size(); ++i)
      if (o.direction[i] != 0.0)
        dir.push_back(jobject{}
                          .add("variable", jstr(variable_name(i)))
                          .add("value", jnum(o.direction[i]))
                          .inline_text());
    return jarray(dir, 4);
  }

  std::string outcome() const {
    const gpdual::solve_outcome& o = r.outcome;
    jobject out;
    out.add("code", jint(o.code))
        .add("status", jstr(status_name(o.code)))
        .add("termination_code", jint(r.code))
        .add("attained", jbool(o.code == gpdual::optimal && o.attained));
    if (!r.message.empty()) out.add("message", jstr(r.message));
    if (!o.undecided.empty()) out.add("undecided", jstr(o.undecided));
    const bool infeasible = o.code == gpdual::infeasible || o.code == gpdual::primal_or_dual_infeasible;
    if (o.phase_one_worst <= 1.0 + 1e-6 && !infeasible)
      out.add("feasible", jstr(o.phase_one_worst <= 1.0 ? "a point meets every constraint"
                                                        : "within 1e-6"));
    if (infeasible) {
      out.add("phase_one", jobject{}
                               .add("at_most", jnum(o.phase_one))
                               .add("at_least", jnum(o.phase_one_bound))
                               .inline_text());
      out.add("relaxation", relaxation()).add("relaxing_one_suffices", jbool(o.single));
    }
    if (!o.direction.empty()) out.add("direction", direction());
    return out.block(2);
  }

  double objective_value() const { return named ? w.objective : r.primal_objective; }

  // A model with units gives each variable's, the objective's and each constraint's sides'.
  bool units() const { return named && mdl.has_units; }

  std::string objective() const {
    jobject o;
    o.add("sense", jstr(named && mdl.maximize ? "maximize" : "minimize"))
        .add("text", named && !mdl.objective_text.empty() ? jstr(mdl.objective_text) : "null")
        .add("value", value(objective_value()));
    if (units()) o.add("units", jstr(mdl.objective_units));
    return o.inline_text();
  }

  bool used(std::size_t i) const { return !named || (i < w.used.size() && w.used[i]); }

  // An array of one item a line at indent 2 (jlist's text): the item's opening, and its close.
  static void next_item(item_text& o, std::size_t k) {
    if (k == 0) {
      o.lit("[\n    ");
    } else {
      o.lit(",\n    ");
    }
  }
  static void close_items(item_text& o, std::size_t count) {
    if (count == 0) {
      o.lit("[]");
    } else {
      o.lit("\n  ]");
    }
  }

  void variables(std::string& text) const {
    item_text o(text, sink);
    for (std::size_t i = 0; i < r.t.size(); ++i) {
      next_item(o, i);
      o.lit("{\"name\": ");
      put_variable_name(o, i);
      o.lit(", \"value\": ");
      if (used(i)) {
        put_value(o, r.t[i]);
      } else {
        o.lit("null");
      }
      if (used(i)) {
        o.lit(", \"used\": true");
      } else {
        o.lit(", \"used\": false");
      }
      if (units()) {
        o.lit(", \"units\": ");
        o.str(i < mdl.variable_units.size() ? std::string_view(mdl.variable_units[i])
                                            : std::string_view());
      }
      o.lit("}");
    }
    close_items(o, r.t.size());
  }

  std::string last_iterate() const {
    std::vector<std::string> iterate;
    for (std::size_t i = 0; i < r.t.size(); ++i)
      iterate.push_back(jobject{}
                            .add("name", jstr(variable_name(i)))
                            .add("value", used(i) ? jnum(r.t[i]) : "null")
                            .inline_text());
    return jobject{}
        .add("termination_code", jint(r.code))
        .add("objective", jnum(objective_value()))
        .add("variables", jarray(iterate, 4))
        .block(2);
  }

  // The constraints as written, each also by label (or numbers) in `by_constraint`.
  // The member of a constraint's sensitivity at indent 6, after `count` others (jmembers' text
  // at indent 4): its key is the label, else the constraint's numbers "k" or "k-l".
  void sensitivity_member(item_text& b, std::size_t count, const written_constraint* c,
                          std::string_view label, std::size_t number, double v) const {
    if (count > 0) b.lit(",\n");
    b.lit("      ");
    if (!label.empty()) {
      b.str(label);
    } else {
      b.lit("\"").integer(static_cast<long long>(number));
      if (c != nullptr && c->equality) b.lit("-").integer(static_cast<long long>(number + 1));
      b.lit("\"");
    }
    b.lit(": ");
    put_value(b, v);
  }

  void named_constraints(std::string& text, std::string& by_constraint) const {
    item_text o(text, sink), b(by_constraint);
    std::size_t count = 0;
    for (const written_constraint& c : w.constraints) {
      const constraint& k = mdl.constraints[c.first];
      next_item(o, count);
      o.lit("{\"numbers\": [").integer(static_cast<long long>(c.first + 1));
      if (c.equality) o.lit(", ").integer(static_cast<long long>(c.first + 2));
      o.lit("], \"label\": ").str(k.label);
      o.lit(", \"line\": ").integer(k.line);
      o.lit(", \"text\": ");
      if (k.text.empty()) {
        o.lit("null");
      } else {
        o.str(k.text);
      }
      if (k.sense == relation::le) {
        o.lit(", \"sense\": \"<=\"");
      } else if (k.sense == relation::ge) {
        o.lit(", \"sense\": \">=\"");
      } else {
        o.lit(", \"sense\": \"==\"");
      }
      o.lit(", \"left\": ");
      put_value(o, c.left);
      o.lit(", \"right\": ");
      put_value(o, c.right);
      o.lit(", \"slack\": ");
      put_value(o, c.slack);
      o.lit(", \"sensitivity\": ");
      put_value(o, c.sensitivity);
      if (units()) o.lit(", \"units\": ").str(k.units);
      o.lit("}");
      sensitivity_member(b, count, &c, k.label, c.first + 1, c.sensitivity);
      ++count;
    }
    close_items(o, count);
  }

  // The constraints f_k(t) <= 1 by number, for a model without names.
  void numbered_constraints(std::string& text, std::string& by_constraint) const {
    item_text o(text, sink), b(by_constraint);
    for (std::size_t k = 0; k < r.constraint_values.size(); ++k) {
      next_item(o, k);
      o.lit("{\"numbers\": [").integer(static_cast<long long>(k + 1));
      o.lit("], \"label\": \"\", \"line\": 0, \"text\": null, \"sense\": \"<=\", \"left\": ");
      put_value(o, r.constraint_values[k]);
      o.lit(", \"right\": 1, \"slack\": ");
      put_value(o, 1.0 - r.constraint_values[k]);
      o.lit(", \"sensitivity\": ");
      put_value(o, r.sensitivities[k]);
      o.lit("}");
      sensitivity_member(b, k, nullptr, {}, k + 1, r.sensitivities[k]);
    }
    close_items(o, r.constraint_values.size());
  }

  void terms(std::string& into) const {
    item_text o(into, sink);
    std::size_t j = 0;
    const auto term_item = [&](const std::string* text, std::size_t block) {
      next_item(o, j);
      o.lit("{\"term\": ").integer(static_cast<long long>(j + 1));
      o.lit(", \"constraint\": ").integer(static_cast<long long>(block));
      o.lit(", \"text\": ");
      if (text != nullptr) {
        o.str(*text);
      } else {
        o.lit("null");
      }
      o.lit(", \"dual\": ");
      put_value(o, j < r.x.size() ? r.x[j] : NAN);
      o.lit("}");
      ++j;
    };
    if (!named) {
      while (j < r.x.size()) term_item(nullptr, 0);
      close_items(o, j);
      return;
    }
    std::string text;
    for (const term& t : mdl.objective) {
      text.clear();
      append_term_text(text, t, mdl.variables);
      term_item(&text, 0);
    }
    for (std::size_t k = 0; k < mdl.constraints.size(); ++k)
      for (const term& t : mdl.constraints[k].lhs) {
        text.clear();
        append_term_text(text, t, mdl.variables);
        term_item(&text, k + 1);
      }
    close_items(o, j);
  }
};

// The consts' rows, each also by name in `by_constant`.
std::vector<std::string> constants_json(const std::vector<constant_row>& constants,
                                        jobject& by_constant) {
  std::vector<std::string> consts;
  for (const constant_row& c : constants) {
    consts.push_back(jobject{}
                         .add("name", jstr(c.name))
                         .add("value", jnum(c.value))
                         .add("sensitivity", jnum(c.sensitivity))
                         .add("none", c.none.empty() ? "null" : jstr(c.none))
                         .inline_text());
    by_constant.add(c.name, jnum(c.sensitivity));
  }
  return consts;
}

}  // namespace

namespace {

// The JSON's text; with `out`, all of it but its last piece goes there as it is made.
std::string json_text(const json_run& run, const model& mdl, bool named,
                      const gpdual::solve_result& r, const std::vector<constant_row>& constants,
                      const json_sink* out) {
  const json_parts parts{mdl, named, r, named ? results_of(mdl, r, false) : results{}, out};
  // Values only where the iteration left an iterate.
  const bool values = r.code == gpdual::optimal || r.code == gpdual::iteration_limit ||
                      r.code == gpdual::numerical_difficulties;
  // One object, its arrays written in place: a line of up to a few hundred characters for each
  // variable, constraint and term (pages reserved but not written cost nothing).
  jmembers top(0);
  if (out != nullptr) {
    top.reserve(2 * item_text::drain_chars);
  } else {
    top.reserve(4096 + 128 * r.t.size() + 512 * r.constraint_values.size() + 256 * r.x.size());
  }
  put_jstr(top.next("program"), run.program);
  put_jstr(top.next("version"), run.version);
  put_jstr(top.next("model"), run.model);
  put_jstr(top.next("order"), run.order);
  put_jstr(top.next("method"), run.method);
  top.next("outcome") += parts.outcome();
  top.next("objective") += values ? parts.objective() : std::string("null");
  if (values) {
    parts.variables(top.next("variables"));
  } else {
    top.next("variables") += "[]";
  }
  std::string by_constraint;  // the members of sensitivities.constraints, at indent 4
  if (!values) {
    top.next("constraints") += "[]";
  } else if (named) {
    parts.named_constraints(top.next("constraints"), by_constraint);
  } else {
    parts.numbered_constraints(top.next("constraints"), by_constraint);
  }
  jobject by_constant;
  top.next("constants") += jarray(constants_json(constants, by_constant), 2);
  top.next("sensitivities") += jobject{}
                                   .add("constraints", by_constraint.empty()
                                                           ? std::string("{\n    }")
                                                           : "{\n" + by_constraint + "\n    }")
                                   .add("constants", by_constant.block(4))
                                   .block(2);
  if (values) {
    parts.terms(top.next("terms"));
  } else {
    top.next("terms") += "[]";
  }
  top.next("last_iterate") += values && !parts.result ? parts.last_iterate() : std::string("null");
  top.next("iterations") += jint(r.iterations);
  top.next("times") += jobject{}
                           .add("read", jnum(r.read_seconds))
                           .add("solve", jnum(r.solve_seconds))
                           .inline_text();
  top.next("engine") += jobject{}
                            .add("pool_words", jint(r.pool_words))
                            .add("factor_entries", jint(r.factor_entries))
                            .add("multiply_adds", jnum(r.factor_multiply_adds))
                            .inline_text();
  std::string text = top.close();
  text += '\n';
  return text;
}

}  // namespace

std::string json_of(const json_run& run, const model& mdl, bool named,
                    const gpdual::solve_result& r, const std::vector<constant_row>& constants) {
  return json_text(run, mdl, named, r, constants, nullptr);
}

void json_of(const json_run& run, const model& mdl, bool named, const gpdual::solve_result& r,
             const std::vector<constant_row>& constants, const json_sink& out) {
  out(json_text(run, mdl, named, r, constants, &out));
}

}  // namespace gpdual::modeltext
