// Texts of the library's status codes, authentication reasons and socket
// error numbers.
#pragma once

#include <cstddef>
#include <cstdint>

// A row of a text table: a code and its text.
struct code_text {
  int32_t code;
  const char *text;
};

// The text of the first row with the code, or null.
template <size_t N> const char *find_text(const code_text (&table)[N], int32_t code) {
  for (const code_text &row : table)
    if (row.code == code) return row.text;
  return nullptr;
}

// The text of an authentication reason (0, 101 .. 107), or null.
const char *auth_stat_text(int32_t reason);

// The text of a status code (0 .. 17, 20 .. 26), or null.
const char *status_text(int32_t code);
