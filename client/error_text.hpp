// Texts of the library's status codes, authentication reasons and socket
// error numbers.
#pragma once

#include <cstdint>

// The text of an authentication reason (0, 101 .. 107), or null.
const char *auth_stat_text(int32_t reason);
