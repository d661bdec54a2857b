// A solve's results as JSON (docs/solve-json.schema.json): one object, numbers that read back to
// the same double, null where there is no value.
#include <charconv>
#include <cmath>
#include <cstdio>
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

// Appenders of a value in place, as jnum and jint give it.
void put_num(std::string& o, double v) {
  if (!std::isfinite(v)) {
    o += "null";
    return;
  }
  char buf[32];
  o.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}
void put_int(std::string& o, long long v) {
  char buf[24];
  o.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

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

  void variables(std::string& text) const {
    jlist v(text, 2);
    for (std::size_t i = 0; i < r.t.size(); ++i) {
      jinline o(v.next());
      put_jstr(o.add("name"), variable_name(i));
      if (used(i)) {
        put_value(o.add("value"), r.t[i]);
      } else {
        o.add("value") += "null";
      }
      o.add("used") += jbool(used(i));
      if (units())
        put_jstr(o.add("units"),
                 i < mdl.variable_units.size() ? mdl.variable_units[i] : std::string());
      o.end();
    }
    v.close();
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
  void named_constraints(std::string& text, jmembers& by_constraint) const {
    jlist out(text, 2);
    for (const written_constraint& c : w.constraints) {
      const constraint& k = mdl.constraints[c.first];
      const char* sense = k.sense == relation::le ? "<=" : k.sense == relation::ge ? ">=" : "==";
      jinline o(out.next());
      std::string& hs = o.add("numbers");
      hs += '[';
      put_int(hs, static_cast<long long>(c.first + 1));
      if (c.equality) {
        hs += ", ";
        put_int(hs, static_cast<long long>(c.first + 2));
      }
      hs += ']';
      put_jstr(o.add("label"), k.label);
      put_int(o.add("line"), k.line);
      if (k.text.empty()) {
        o.add("text") += "null";
      } else {
        put_jstr(o.add("text"), k.text);
      }
      put_jstr(o.add("sense"), sense);
      put_value(o.add("left"), c.left);
      put_value(o.add("right"), c.right);
      put_value(o.add("slack"), c.slack);
      put_value(o.add("sensitivity"), c.sensitivity);
      if (units()) put_jstr(o.add("units"), k.units);
      o.end();
      put_value(by_constraint.next(k.label.empty() ? numbers_of(c) : k.label), c.sensitivity);
    }
    out.close();
  }

  // The constraints f_k(t) <= 1 by number, for a model without names.
  void numbered_constraints(std::string& text, jmembers& by_constraint) const {
    jlist out(text, 2);
    for (std::size_t k = 0; k < r.constraint_values.size(); ++k) {
      const std::string number = std::to_string(k + 1);
      jinline o(out.next());
      o.add("numbers") += "[" + number + "]";
      put_jstr(o.add("label"), "");
      o.add("line") += "0";
      o.add("text") += "null";
      put_jstr(o.add("sense"), "<=");
      put_value(o.add("left"), r.constraint_values[k]);
      o.add("right") += "1";
      put_value(o.add("slack"), 1.0 - r.constraint_values[k]);
      put_value(o.add("sensitivity"), r.sensitivities[k]);
      o.end();
      put_value(by_constraint.next(number), r.sensitivities[k]);
    }
    out.close();
  }

  void terms(std::string& into) const {
    jlist out(into, 2);
    std::size_t j = 0;
    const auto term_item = [&](const std::string* text, std::size_t block) {
      jinline o(out.next());
      put_int(o.add("term"), static_cast<long long>(j + 1));
      put_int(o.add("constraint"), static_cast<long long>(block));
      if (text != nullptr) {
        put_jstr(o.add("text"), *text);
      } else {
        o.add("text") += "null";
      }
      put_value(o.add("dual"), j < r.x.size() ? r.x[j] : NAN);
      o.end();
      ++j;
    };
    if (!named) {
      while (j < r.x.size()) term_item(nullptr, 0);
      out.close();
      return;
    }
    for (const term& t : mdl.objective) {
      const std::string text = term_text(t, mdl.variables);
      term_item(&text, 0);
    }
    for (std::size_t k = 0; k < mdl.constraints.size(); ++k)
      for (const term& t : mdl.constraints[k].lhs) {
        const std::string text = term_text(t, mdl.variables);
        term_item(&text, k + 1);
      }
    out.close();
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

std::string json_of(const json_run& run, const model& mdl, bool named,
                    const gpdual::solve_result& r, const std::vector<constant_row>& constants) {
  const json_parts parts{mdl, named, r, named ? results_of(mdl, r) : results{}};
  // Values only where the iteration left an iterate.
  const bool values = r.code == gpdual::optimal || r.code == gpdual::iteration_limit ||
                      r.code == gpdual::numerical_difficulties;
  // One object, its arrays written in place: a line of up to a few hundred characters for each
  // variable, constraint and term (pages reserved but not written cost nothing).
  jmembers top(0);
  top.reserve(4096 + 128 * r.t.size() + 512 * r.constraint_values.size() + 256 * r.x.size());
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
  jmembers by_constraint(4);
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
                                   .add("constraints", by_constraint.close())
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

}  // namespace gpdual::modeltext
