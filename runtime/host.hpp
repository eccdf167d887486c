// Host and socket helpers shared by the client, portmapper and server.
#pragma once

#include "tolvar/control.h"

// 3 for a text like a.b.c.d, 4 for a.b.c.d.port, 0 for anything else (any
// character other than a digit or '.', an empty text, another dot count).
int count_address_dots(const char *text);

// Binds s to *address (length 16), or to any local address and a port of
// the platform's choice when address is null. An address of another family
// than AF_INET fails with the socket error 10046. Answers 0 or SOCKET_ERROR.
int bind_socket(SOCKET s, sockaddr_in *address);
