// Reading values out of a report.
#pragma once

#include <cmath>
#include <cstdlib>
#include <string>

namespace gpdual::testing {

// The number behind `label` on the report's line that holds it; NaN if there is none.
inline double value_after(const std::string& report, const std::string& label) {
  const std::size_t at = report.find(label);
  if (at == std::string::npos) return std::nan("");
  return std::strtod(report.c_str() + at + label.size(), nullptr);
}

}  // namespace gpdual::testing
