// No allocation from drpdpf's entry to its return, in every engine mode: the global operator new and delete of this
// binary are replaced by counting versions, armed around the call only, and the report goes into a
// string reserved beforehand.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>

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

TEST_F(NoAllocation, FromSetUpToTheLastReportLine) {
  testing::arm_allocation_counter = [](bool on) { armed = on; };
  struct row {
    const char* name;
    const testing::model_files* model;
    engine_order mode;
  };
  for (const row& r : {row{"example GP", &testing::demo, engine_order::natural},
                       row{"3 x 5 model", &testing::three_by_five, engine_order::natural},
                       row{"replaced pivots", &testing::equal_rows, engine_order::natural},
                       row{"iteration limit", &testing::unbounded, engine_order::natural},
                       row{"example GP, amd", &testing::demo, engine_order::amd},
                       row{"3 x 5 model, camd", &testing::three_by_five, engine_order::camd},
                       row{"iteration limit, amd", &testing::unbounded, engine_order::amd},
                       row{"rank-one row, amd", &testing::long_block, engine_order::amd},
                       row{"rank-one row, camd", &testing::long_block, engine_order::camd}}) {
    SCOPED_TRACE(r.name);
    use(*r.model);
    std::string out;
    out.reserve(1 << 20);  // the longest of these reports is about 60 kB
    news = deletes = 0;
    const auto s = solve_direct(out, true, order_of(r.mode));
    EXPECT_NE(s.status, -1);
    EXPECT_LT(out.size(), out.capacity());
    EXPECT_NE(out.find(" dual   GP infeasibility"), std::string::npos);
    if (r.model == &testing::long_block) {
      EXPECT_EQ(s.status, 0) << out;
      EXPECT_NEAR(testing::value_after(out, "dual   GP obj value (from direct comp)"), 0.5, 0.5e-6);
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
