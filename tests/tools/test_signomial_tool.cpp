// gpdual-model on signomial models: a local solution, and a start without a point that is no
// infeasibility.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <string>

namespace {

// The tool's output and exit status for `solve PATH`.
std::string run_tool(const std::string& path, int& status) {
  const std::string cmd = std::string(GPD_MODEL_TOOL) + " solve " + path + " 2>&1";
  std::FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  const int w = pclose(p);
  status = WIFEXITED(w) ? WEXITSTATUS(w) : -1;
  return out;
}

TEST(SignomialTool, TheTubeIsALocalSolutionAndAStartWithoutAPointIsNoInfeasibility) {
  // With the wall ri = 0.95 ro and buckling binding: I = 4 F L^2/(pi^2 E), ro^4 = I/(pi/4 (1 -
  // 0.95^4)), A = pi ro^2 (1 - 0.95^2).
  const double pi = 3.14159265358979, I = 4 * 5e4 * 9 / (pi * pi * 2e11);
  const double ro = std::pow(I / (pi / 4 * (1 - std::pow(0.95, 4))), 0.25);
  const double A = pi * ro * ro * (1 - 0.95 * 0.95);
  int status = -1;
  const std::string out = run_tool(std::string(GPD_SOURCE_DIR) + "/examples/tube.gp", status);
  EXPECT_EQ(status, 0);
  EXPECT_NE(out.find("\n a local solution of the signomial program"), std::string::npos) << out;
  const std::size_t at = out.find("\n objective  ");
  ASSERT_NE(at, std::string::npos);
  EXPECT_NEAR(std::stod(out.substr(at + 13, 21)), A, 1e-7 * A);
  EXPECT_EQ(out.find("infeasible"), std::string::npos);

  const std::string none = ::testing::TempDir() + "sp_no_point.gp";
  std::FILE* f = std::fopen(none.c_str(), "w");
  std::fputs("signomial\nvariables x, y\nminimize x*y\nx + y >= 10\nx <= 1\ny <= 1\n", f);
  std::fclose(f);
  const std::string out2 = run_tool(none, status);
  EXPECT_EQ(status, 8);
  EXPECT_NE(out2.find("no feasible point found from this start"), std::string::npos) << out2;
  EXPECT_EQ(out2.find("infeasible"), std::string::npos);
  EXPECT_EQ(out2.find("local solution"), std::string::npos);
}

}  // namespace
