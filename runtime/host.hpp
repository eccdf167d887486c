// Host and socket helpers shared by the client, portmapper and server.
#pragma once

#include "tolvar/control.h"

// 3 for a text like a.b.c.d, 4 for a.b.c.d.port, 0 for anything else (any
// character other than a digit or '.', an empty text, another dot count).
int count_address_dots(const char *text);

// The port of a text a.b.c.d.port, in host byte order, into *port: 0 for
// any other text and when one of the five numbers cannot be read (the
// portmapper is then asked). Answers false, for an unknown host, when the
// port is above 65535.
bool read_dotted_port(const char *text, uint16_t *port);

// Binds s to *address (length 16), or to any local address and a port of
// the platform's choice when address is null. An address of another family
// than AF_INET fails with the socket error 10046. Answers 0 or SOCKET_ERROR.
int bind_socket(SOCKET s, sockaddr_in *address);
