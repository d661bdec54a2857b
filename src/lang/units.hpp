// Units of the model language: `variables h [m]`, `const g = 9.81 m/s^2`. A unit is a product of
// powers of symbols (m, kg, s, N, ft, ...), each with its dimension over the seven SI base
// quantities and its size in SI base units. The expander computes every number in SI base units,
// so that the terms of a sum can be added when their dimensions agree; a variable keeps its number
// in its declared unit (its terms carry the unit's size in their coefficients).
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace gpdual::modeltext {

struct unit {
  // Exponents of length, mass, time, current, temperature, amount and luminous intensity.
  std::array<double, 7> dim{};
  double scale = 1.0;  // one of it in SI base units (cm: 0.01)
  // The symbols and their exponents, sorted by symbol, none of them 0: empty for a pure number.
  std::vector<std::pair<std::string, double>> symbols;

  bool none() const { return symbols.empty(); }
  bool dimensionless() const;
};

// The unit a symbol names, with an SI prefix where the symbol takes one (km, ms, kN, MPa, ug);
// nothing for a text that names no unit.
std::optional<unit> unit_of_symbol(std::string_view symbol);

// a * b^power.
unit unit_product(const unit& a, const unit& b, double power = 1.0);
unit unit_power(const unit& a, double e);

bool same_dimension(const unit& a, const unit& b);

// "m/s^2", "cm*m*mm", "1/s"; "" for a pure number and for a dimensionless unit of size 1.
std::string unit_text(const unit& u);

// "[length]/[time]^2"; "dimensionless".
std::string dimension_text(const unit& u);

// The unit as a table shows a quantity in it: none for a dimensionless unit (h/w with h in m and w
// in cm is the pure number 100 h/w), else u itself.
unit plain(const unit& u);

}  // namespace gpdual::modeltext
