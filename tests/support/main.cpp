// Test entry point shared by every test executable. After each test it
// checks that the platform table is the backend's own again: a test that
// leaves an entry swapped is named with the entry, the table is put back so
// that later tests are not affected, and the run fails.
#include <gtest/gtest.h>

#include <cstdio>

#include "platform/os.hpp"

namespace {

namespace os = tolvar::os;

class table_check : public testing::EmptyTestEventListener {
public:
  bool leaked = false;

private:
  void OnTestEnd(const testing::TestInfo &info) override {
    const os::call_table &own = os::default_calls();
#define TOLVAR_CHECK_ENTRY(type, entry, parameters)                                                                    \
  if (os::calls.entry != own.entry) {                                                                                  \
    std::fprintf(stderr, "%s.%s left os::calls.%s swapped\n", info.test_suite_name(), info.name(), #entry);            \
    leaked = true;                                                                                                     \
  }
    TOLVAR_OS_CALLS(TOLVAR_CHECK_ENTRY)
#undef TOLVAR_CHECK_ENTRY
    os::calls = own;
  }
};

} // namespace

int main(int argc, char **argv) {
  testing::InitGoogleTest(&argc, argv);
  auto *check = new table_check;
  testing::UnitTest::GetInstance()->listeners().Append(check); // owned by gtest from here on
  const int result = RUN_ALL_TESTS();
  return result != 0 || check->leaked ? 1 : 0;
}
