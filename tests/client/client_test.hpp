// What the client tests share: a started library, the fault helpers, and
// small filters.
#pragma once

#include <gtest/gtest.h>

#include "platform/os.hpp"
#include "runtime/task.hpp"
#include "support/faults.hpp"
#include "tolvar/rpc.h"

namespace client_test {

using tolvar::test::after_nth;
using tolvar::test::fail_nth;
using tolvar::test::swapped;
using tolvar::test::table_scope;

template <typename F> xdr_proc filter(F f) { return reinterpret_cast<xdr_proc>(f); }

struct pair {
  int32_t a, b;
};
inline int32_t xdr_pair(xdr_stream *xdrs, pair *p) { return xdr_int(xdrs, &p->a) && xdr_int(xdrs, &p->b); }

// Started and silent.
class library : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_EQ(RPCInit(nullptr), 1);
    tolvar::rpc_current_task->silent = 1;
  }
  void TearDown() override {
    tolvar::rpc_current_task->silent = 0;
    RPCExit();
  }
};

inline timeval ms(long milliseconds) {
  timeval t;
  t.tv_sec = milliseconds / 1000;
  t.tv_usec = (milliseconds % 1000) * 1000;
  return t;
}

} // namespace client_test
