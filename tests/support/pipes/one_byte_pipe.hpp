// The one-byte connection pipe of the test runs that cut every read and
// send of the TCP transports to one byte (TOLVAR_TEST_PIPE=one_byte).
#pragma once

// True in such a run. Tests that count the socket's own calls, or that need
// many bytes in one read to reach their point in bounded time, skip then.
bool one_byte_pipe_installed();
