// What the library does with the socket error of a failed call: retries an
// interrupted call, and hands the error on to the program in errno.
#pragma once

#include <cerrno>

#include "platform/os.hpp"

namespace tolvar {

// Stores a socket error in the calling thread's C runtime errno. The library
// never reads it back: it is there for the program, which may look in errno
// after a receive, an accept or a wait inside the library has failed, as
// programs written for the classic interface do. Every such store goes
// through here, so that none reads like an accident.
inline void set_program_errno(int error) { errno = error; }

// Runs a socket call again for as long as it is interrupted (it answers
// failed with the socket error WSAEINTR). Answers the last attempt's
// result; *error is that attempt's socket error, 0 when it succeeded.
template <typename Result, typename Call> Result retry_interrupted(Result failed, int *error, Call call) {
  for (;;) {
    Result result = call();
    *error = result == failed ? os::WSAGetLastError() : 0;
    if (*error != os::WSAEINTR) return result;
  }
}

} // namespace tolvar
