// A connection pipe that hands out one byte per read and takes one byte per
// send. With TOLVAR_TEST_PIPE=one_byte in the environment, every connection
// that the transports open in this test run gets it, so the transports'
// own tests prove that no reader or writer relies on how the bytes are cut.
#include <cstdlib>
#include <cstring>

#include "support/pipes/one_byte_pipe.hpp"

#include "runtime/connection_pipe.hpp"

namespace {

using tolvar::connection_pipe;

int one_byte_receive(connection_pipe *p, char *buffer, int length) {
  return tolvar::socket_pipe_ops.receive(p, buffer, length < 1 ? length : 1);
}

int one_byte_receive_now(connection_pipe *p, char *buffer, int length) {
  return tolvar::socket_pipe_ops.receive_now(p, buffer, length < 1 ? length : 1);
}

int one_byte_send(connection_pipe *p, const char *buffer, int length) {
  return tolvar::socket_pipe_ops.send(p, buffer, length < 1 ? length : 1);
}

// One byte of the first buffer that has any.
int one_byte_send_buffers(connection_pipe *p, tolvar::os::send_buffer *buffers, int count) {
  for (int i = 0; i < count; ++i)
    if (buffers[i].len > 0) return one_byte_send(p, buffers[i].buf, 1);
  return 0;
}

const tolvar::pipe_ops one_byte_pipe_ops = {
    one_byte_receive,      one_byte_receive_now,         one_byte_send,
    one_byte_send_buffers, tolvar::socket_pipe_ops.wait, tolvar::socket_pipe_ops.set_nonblocking};

const bool installed = [] {
  const char *kind = std::getenv("TOLVAR_TEST_PIPE");
  if (!kind || std::strcmp(kind, "one_byte") != 0) return false;
  tolvar::new_pipe_kind = &one_byte_pipe_ops;
  return true;
}();

} // namespace

bool one_byte_pipe_installed() { return installed; }
