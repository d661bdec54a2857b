// The units of the model language: the symbols known, SI prefixes, products and powers, and their
// texts.
#include "lang/units.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

namespace gpdual::modeltext {

namespace {

// Dimensions over length, mass, time, current, temperature, amount, luminous intensity.
using dims = std::array<double, 7>;
// Each position is the exponent of one base dimension, and positions left out are zero.
// dimension_text names them by the same positions, so a change of order must be made in both
// places.
constexpr dims none_d{}, length{1}, mass{0, 1}, time_d{0, 0, 1}, current{0, 0, 0, 1},
    temperature{0, 0, 0, 0, 1}, amount{0, 0, 0, 0, 0, 1}, luminous{0, 0, 0, 0, 0, 0, 1};
// Derived by adding exponents: energy is force times length, {1, 1, -2} plus {1}, which gives {2,
// 1, -2}; voltage is power over current, which puts -1 in the fourth place.
constexpr dims force{1, 1, -2}, energy{2, 1, -2}, power_d{2, 1, -3}, pressure{-1, 1, -2},
    frequency{0, 0, -1}, voltage{2, 1, -3, -1}, charge{0, 0, 1, 1}, capacitance{-2, -1, 4, 2},
    resistance{2, 1, -3, -2}, flux{2, 1, -2, -1}, flux_density{0, 1, -2, -1},
    inductance{2, 1, -2, -2}, volume{3}, speed{1, 0, -1};

// scale is the size of the unit in SI base units, so a value in the unit times scale is the value
// in base units: 2 ft is 2 * 0.3048 = 0.6096 m.
struct symbol_entry {
  std::string_view name;
  double scale;
  dims dim;
  bool prefixes;  // takes an SI prefix (km, kN, MPa)
};

// kg is in its own row: the gram takes the prefixes, the kilogram is the base unit of size 1.
constexpr symbol_entry symbols[] = {
    {"m", 1.0, length, true},          {"g", 1e-3, mass, true},
    {"kg", 1.0, mass, false},          {"s", 1.0, time_d, true},
    {"A", 1.0, current, true},         {"K", 1.0, temperature, true},
    {"mol", 1.0, amount, true},        {"cd", 1.0, luminous, true},
    {"N", 1.0, force, true},           {"J", 1.0, energy, true},
    {"W", 1.0, power_d, true},         {"Pa", 1.0, pressure, true},
    {"Hz", 1.0, frequency, true},      {"V", 1.0, voltage, true},
    {"C", 1.0, charge, true},          {"F", 1.0, capacitance, true},
    {"ohm", 1.0, resistance, true},    {"Wb", 1.0, flux, true},
    {"T", 1.0, flux_density, true},    {"H", 1.0, inductance, true},
    {"L", 1e-3, volume, true},         {"bar", 1e5, pressure, true},
    {"t", 1e3, mass, false},           {"min", 60.0, time_d, false},
    {"h", 3600.0, time_d, false},      {"day", 86400.0, time_d, false},
    {"yr", 31557600.0, time_d, false}, {"in", 0.0254, length, false},
    {"ft", 0.3048, length, false},     {"yd", 0.9144, length, false},
    {"mi", 1609.344, length, false},   {"nmi", 1852.0, length, false},
    {"lb", 0.45359237, mass, false},   {"lbf", 4.4482216152605, force, false},
    {"psi", 6894.757293168361, pressure, false},
    {"kn", 1852.0 / 3600.0, speed, false},
    {"mph", 0.44704, speed, false},    {"hp", 745.69987158227022, power_d, false},
    {"atm", 101325.0, pressure, false}, {"cal", 4.184, energy, false},
    {"rad", 1.0, none_d, false},       {"deg", std::numbers::pi / 180.0, none_d, false},
};

struct prefix_entry {
  std::string_view name;
  double scale;
};

// Only "da" and "d" begin with the same letter, and no symbol that takes a prefix begins with "a",
// so a name splits in at most one valid way. A new symbol or prefix has to keep this, or the order
// of the rows decides the meaning.
constexpr prefix_entry prefixes[] = {
    {"Y", 1e24}, {"Z", 1e21}, {"E", 1e18}, {"P", 1e15},  {"T", 1e12},  {"G", 1e9},  {"M", 1e6},
    {"k", 1e3},  {"h", 1e2},  {"da", 1e1}, {"d", 1e-1},  {"c", 1e-2},  {"m", 1e-3}, {"u", 1e-6},
    {"n", 1e-9}, {"p", 1e-12}, {"f", 1e-15}, {"a", 1e-18}, {"z", 1e-21}, {"y", 1e-24},
};

const symbol_entry* find_symbol(std::string_view name) {
  for (const symbol_entry& s : symbols)
    if (s.name == name) return &s;
  return nullptr;
}

// Exponents that should cancel can leave a rounding residue: 0.1 * 3 - 0.3 is about 5.6e-17 in
// doubles, not 0.
bool near_zero(double e) { return std::abs(e) < 1e-12; }

std::string exponent_text(double e) {
  char buf[32];
  // The bound keeps the cast to long long in range. Other exponents get 15 digits, which hides
  // rounding: 0.1 + 0.2 prints as 0.3.
  if (e == std::round(e) && std::abs(e) < 1e15) {
    std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(e));
  } else {
    std::snprintf(buf, sizeof buf, "%.15g", e);
  }
  return buf;
}

// "a*b^2" of the factors with positive exponents (powers of `sign` * e).
template <class Item, class Name>
std::string factors_text(const std::vector<Item>& items, double sign, const Name& name) {
  std::string s;
  std::size_t n = 0;
  for (const Item& it : items) {
    const double e = sign * it.second;
    if (!(e > 0.0)) continue;
    s += (n++ ? "*" : "") + name(it.first) + (e == 1.0 ? "" : "^" + exponent_text(e));
  }
  // Only a denominator of several factors needs parentheses, as in J/(kg*K); without them K would
  // read as a factor of the numerator.
  return n > 1 && sign < 0 ? "(" + s + ")" : s;
}

// "num/den" of signed powers; "1/den" without a numerator.
template <class Item, class Name>
std::string quotient_text(const std::vector<Item>& items, const Name& name) {
  const std::string num = factors_text(items, 1.0, name), den = factors_text(items, -1.0, name);
  if (den.empty()) return num;
  return (num.empty() ? "1" : num) + "/" + den;
}

}  // namespace

// Looks at the exponents alone: deg is dimensionless although its scale is not 1.
bool unit::dimensionless() const {
  return std::all_of(dim.begin(), dim.end(), near_zero);
}

// The whole name is tried before any prefix, so kg is found in its own row. Otherwise km splits
// into k and m with scale 1e3, while kmin gives no unit because min takes no prefix.
std::optional<unit> unit_of_symbol(std::string_view symbol) {
  double scale = 1.0;
  const symbol_entry* s = find_symbol(symbol);
  if (s == nullptr) {
    for (const prefix_entry& p : prefixes) {
      // Something must remain after the prefix, so a lone "k" is no unit.
      if (symbol.size() <= p.name.size() || symbol.substr(0, p.name.size()) != p.name) continue;
      const symbol_entry* b = find_symbol(symbol.substr(p.name.size()));
      if (b != nullptr && b->prefixes) {
        s = b;
        scale = p.scale;
        break;
      }
    }
  }
  if (s == nullptr) return std::nullopt;
  unit u;
  u.dim = s->dim;
  u.scale = scale * s->scale;
  // The symbol is kept with its prefix, so the text shows km as written and km never merges with
  // m.
  u.symbols.emplace_back(std::string(symbol), 1.0);
  return u;
}

// Computes a * b^power, so a power of -1 divides. The symbols of a must be sorted by name, since
// the binary search below relies on it and the insertions preserve it. km divided by m has no
// dimension left, but keeps scale 1000 and both symbols.
unit unit_product(const unit& a, const unit& b, double power) {
  unit r = a;
  for (std::size_t k = 0; k < r.dim.size(); ++k) r.dim[k] += power * b.dim[k];
  // Powers 1 and -1 avoid std::pow, so the common product and quotient cost a single rounded
  // operation or two.
  r.scale *= power == 1.0 ? b.scale : power == -1.0 ? 1.0 / b.scale : std::pow(b.scale, power);
  for (const auto& [name, e] : b.symbols) {
    const auto before = [](const auto& x, const std::string& n) { return x.first < n; };
    const auto it = std::lower_bound(r.symbols.begin(), r.symbols.end(), name, before);
    if (it != r.symbols.end() && it->first == name) {
      it->second += power * e;
      // A symbol that cancels is removed, so m*s/s is again just m.
      if (near_zero(it->second)) r.symbols.erase(it);
    } else {
      r.symbols.insert(it, {name, power * e});
    }
  }
  return r;
}

unit unit_power(const unit& a, double e) {
  if (e == 1.0) return a;
  unit r;
  // Power zero gives the default unit, with none of a's symbols.
  if (e == 0.0) return r;
  for (std::size_t k = 0; k < r.dim.size(); ++k) r.dim[k] = e * a.dim[k];
  r.scale = std::pow(a.scale, e);
  // Appending in a's order keeps the names sorted, as unit_product needs.
  for (const auto& [name, x] : a.symbols) r.symbols.emplace_back(name, e * x);
  return r;
}

// Scales are not compared: ft and m agree here, and converting between them is left to the caller.
bool same_dimension(const unit& a, const unit& b) {
  for (std::size_t k = 0; k < a.dim.size(); ++k)
    if (!near_zero(a.dim[k] - b.dim[k])) return false;
  return true;
}

std::string unit_text(const unit& u) {
  // A dimensionless unit of scale 1 such as rad has no text, while deg and km/m keep theirs
  // because their scale matters to the reader.
  if (u.none() || (u.dimensionless() && u.scale == 1.0)) return {};
  return quotient_text(u.symbols, [](const std::string& n) { return n; });
}

std::string dimension_text(const unit& u) {
  static constexpr std::string_view names[] = {"[length]",      "[mass]",      "[time]",
                                               "[current]",     "[temperature]", "[substance]",
                                               "[luminosity]"};
  if (u.dimensionless()) return "dimensionless";
  std::vector<std::pair<std::size_t, double>> items;
  for (std::size_t k = 0; k < u.dim.size(); ++k)
    if (!near_zero(u.dim[k])) items.emplace_back(k, u.dim[k]);
  return quotient_text(items, [](std::size_t k) { return std::string(names[k]); });
}

// Dropping a dimensionless unit also drops its scale, so for deg the factor pi/180 must be applied
// before this call.
unit plain(const unit& u) { return u.dimensionless() ? unit{} : u; }

}  // namespace gpdual::modeltext
