// No allocation from drpdpf's entry to its return, in every engine mode: the global operator new and delete of this
// binary are replaced by counting versions, armed around the call only, and the report goes into a
// string reserved beforehand.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "dense/supernodal.hpp"
#include "order/order.hpp"
#include "solver_fixture.hpp"
#include "support/report.hpp"

namespace {
bool armed = false;
long news = 0;
long deletes = 0;

void* counted_new(std::size_t size) {
  if (armed) ++news;
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void counted_delete(void* p) noexcept {
  if (armed && p) ++deletes;
  std::free(p);
}
}  // namespace

void* operator new(std::size_t size) { return counted_new(size); }
void* operator new[](std::size_t size) { return counted_new(size); }
void operator delete(void* p) noexcept { counted_delete(p); }
void operator delete[](void* p) noexcept { counted_delete(p); }
void operator delete(void* p, std::size_t) noexcept { counted_delete(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_delete(p); }

namespace gpdual {
namespace {

class NoAllocation : public testing::solver_folder {};

// min sum 1/t_i s.t. sum t_i / (2N) <= 1 over N = 500 variables, optimum N/2 at t_i = 2, in the
// variables s of ln t = B ln s with B = I + e_1 eᵀ (the same optimum): the first objective term is
// s_1^-2 times every other s_i^-1 and the first constraint term s_1^2 times every other s_i, so
// A D Aᵀ is dense and, rank-one row and all, the factor work (2e7 multiply-adds) lies in one wide
// supernode, which the supernodal factorization takes.
const testing::model_files& dense_block() {
  constexpr int v = 500;
  // Column j of A as (row, value): the objective terms, then the constraint's.
  const auto column = [](int j) {
    std::vector<std::pair<int, const char*>> c;
    const bool objective = j <= v;
    const int i = objective ? j : j - v;
    if (objective) c.emplace_back(1, "1.0");
    if (i == 1) {
      for (int r = 2; r <= v + 1; ++r)
        c.emplace_back(r, r == 2 ? (objective ? "-2.0" : "2.0") : (objective ? "-1.0" : "1.0"));
    } else {
      c.emplace_back(i + 1, objective ? "-1.0" : "1.0");
    }
    return c;
  };
  static const std::string acoef = [&column] {
    std::string values;
    int na = 0;
    for (int j = 1; j <= 2 * v; ++j) {
      for (const auto& [r, a] : column(j)) {
        values += std::string(a) + "\n";
        ++na;
      }
    }
    return std::to_string(v + 1) + " " + std::to_string(2 * v) + " " + std::to_string(na) + "\n" +
           values;
  }();
  static const std::string arowidx = [&column] {
    std::string s;
    for (int j = 1; j <= 2 * v; ++j)
      for (const auto& [r, a] : column(j)) s += std::to_string(r) + "\n";
    return s;
  }();
  static const std::string acolumn = [&column] {
    std::string s;
    for (int j = 1; j <= 2 * v; ++j) s += std::to_string(column(j).size()) + "\n";
    return s;
  }();
  static const std::string ccoef = [] {
    std::string s;
    for (int i = 0; i < v; ++i) s += "1.0\n";
    for (int i = 0; i < v; ++i) s += "0.001\n";
    return s;
  }();
  static const std::string terms = "1\n" + std::to_string(v) + "\n" + std::to_string(v) + "\n";
  static const testing::model_files files{acoef.c_str(), arowidx.c_str(), acolumn.c_str(),
                                          ccoef.c_str(), terms.c_str()};
  return files;
}

TEST_F(NoAllocation, FromSetUpToTheLastReportLine) {
  testing::arm_allocation_counter = [](bool on) { armed = on; };
  struct row {
    const char* name;
    const testing::model_files* model;
    engine_order mode;
    const supernodal_kernel* kernel = nullptr;
  };
  const supernodal_kernel* supernodal = &blas_supernodal_kernel();
  for (const row& r : {row{"example GP", &testing::demo, engine_order::natural},
                       row{"3 x 5 model", &testing::three_by_five, engine_order::natural},
                       row{"replaced pivots", &testing::equal_rows, engine_order::natural},
                       row{"iteration limit", &testing::unbounded, engine_order::natural},
                       row{"example GP, amd", &testing::demo, engine_order::amd},
                       row{"3 x 5 model, camd", &testing::three_by_five, engine_order::camd},
                       row{"iteration limit, amd", &testing::unbounded, engine_order::amd},
                       row{"rank-one row, amd", &testing::long_block, engine_order::amd},
                       row{"rank-one row, camd", &testing::long_block, engine_order::camd},
                       row{"dense block, amd, supernodal", &dense_block(), engine_order::amd,
                           supernodal},
                       row{"dense block, camd, supernodal", &dense_block(), engine_order::camd,
                           supernodal}}) {
    SCOPED_TRACE(r.name);
    use(*r.model);
    std::string out;
    out.reserve(1 << 20);  // the longest of these reports is about 60 kB
    news = deletes = 0;
    const auto s = solve_direct(out, true, order_of(r.mode), r.kernel);
    EXPECT_NE(s.status, -1);
    EXPECT_LT(out.size(), out.capacity());
    EXPECT_NE(out.find(" dual   GP infeasibility"), std::string::npos);
    if (r.model == &testing::long_block) {
      EXPECT_EQ(s.status, 0) << out;
      EXPECT_NEAR(testing::value_after(out, "dual   GP obj value (from direct comp)"), 0.5, 0.5e-6);
    }
    if (r.kernel != nullptr) {
      EXPECT_EQ(s.status, 0) << out;
      EXPECT_NEAR(testing::value_after(out, "dual   GP obj value (from direct comp)"), 250.0,
                  250.0 * 1e-6);
      EXPECT_GT(s.stats.supernodal_words, 0);  // factored by supernodes
    }
    EXPECT_EQ(news, 0);
    EXPECT_EQ(deletes, 0);
  }
  testing::arm_allocation_counter = nullptr;
}

// The counter itself works: a std::string of 100 characters allocates once while armed.
TEST_F(NoAllocation, CounterSeesAnAllocation) {
  news = 0;
  armed = true;
  { const std::string s(100, 'x'); }
  armed = false;
  EXPECT_EQ(news, 1);
}

}  // namespace
}  // namespace gpdual
