// The native test binary: every test starts from fresh test doubles.
#include <gtest/gtest.h>

#include "lapack_double.h"
#include "r_doubles.h"

namespace {
class ResetDoubles : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo &) override {
    rtest::reset();
    rtest::fail_decomposition(0, 0);
    rtest::fail_symmetric_eigen(0, 0);
  }
};
}  // namespace

int main(int argc, char **argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::UnitTest::GetInstance()->listeners().Append(new ResetDoubles);
  return RUN_ALL_TESTS();
}
