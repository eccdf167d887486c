// A known library state for each test: the platform table as the test found
// it (whatever the test swaps is put back), the library fully stopped,
// reports on, no remembered version class, and every message box and dialog
// recorded instead of shown.
#pragma once

#include <gtest/gtest.h>

#include <optional>

#include "platform/os.hpp"
#include "runtime/task.hpp"
#include "runtime/version.hpp"
#include "support/faults.hpp"
#include "support/ui_recorder.hpp"

namespace runtime_test {

using namespace tolvar;

// GetVersion words of the version classes.
inline constexpr DWORD class5_version = 0x05000000u;
inline constexpr DWORD class6_version = 0x06000000u;
inline constexpr DWORD old_windows_version = 0x80000003u; // not NT, major 3

inline DWORD fixed_version;
inline DWORD answer_version() { return fixed_version; }

class RuntimeTest : public testing::Test {
protected:
  void SetUp() override { reset(); }
  void TearDown() override {
    reset();
    ui.reset();
    faults.reset();
  }

  std::optional<test::ui_recorder> ui;
  // Whatever a test swaps in the platform table goes when it ends.
  std::optional<test::table_scope> faults;

  void reset() {
    ui.reset();
    faults.reset();
    if (rpc_current_task != nullptr) {
      rpc_current_task->silent = 1;
      while (rpc_current_task->init_count > 0) RPCExit();
      rpc_current_task->silent = 0;
      rpc_current_task->console_mode = 0;
      rpc_current_task->blocking_depth = 0;
      rpc_current_task->cancel_count = 0;
    }
    forget_version_class();
    faults.emplace();
    ui.emplace();
  }

  // Starts the library as the first initialisation, on a platform of the
  // given version class.
  static int32_t start(HWND window = nullptr, DWORD version = class5_version, int32_t code = 101) {
    fixed_version = version;
    os::calls.GetVersion = answer_version;
    return rpc_init_common(window, code);
  }
};

// A window handle the tests only pass around.
inline HWND fake_window(uintptr_t n = 0x1234) { return reinterpret_cast<HWND>(n); }

} // namespace runtime_test
