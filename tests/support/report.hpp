// Reading values out of a report.
#pragma once

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace gpdual::testing {

// The whole of a file, as bytes.
inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The number behind `label` on the report's line that holds it; NaN if there is none.
inline double value_after(const std::string& report, const std::string& label) {
  const std::size_t at = report.find(label);
  if (at == std::string::npos) return std::nan("");
  return std::strtod(report.c_str() + at + label.size(), nullptr);
}

// The report with its three processor times masked as the end-to-end cases mask them (" <t>").
inline std::string mask_times(std::string report) {
  for (const char* head : {"time for readin =", "solving =", "total time in seconds ="}) {
    const std::size_t at = report.rfind(head);
    if (at == std::string::npos) continue;
    const std::size_t from = at + std::string(head).size(), to = report.find('\n', from);
    report.replace(from, to - from, " <t>");
  }
  return report;
}

}  // namespace gpdual::testing
