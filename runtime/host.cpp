// Host, protocol and address services over the platform's lookups.
#include "runtime/host.hpp"

#include <cstring>

#include "platform/os.hpp"

using namespace tolvar;
using namespace tolvar::os;

static_assert(sizeof(sockaddr_in) == 16, "the interface's socket address is 16 bytes");

namespace {

// The entries answered without the platform. Each answer overwrites them.
char dotted_address[4];
char *dotted_address_list[2] = {dotted_address, nullptr};
HOSTENT dotted_entry;
PROTOENT builtin_protocol;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads the decimal number at text and moves past it and the dot after it.
// A number above limit reads as limit + 1, so one of any length is judged
// without overflow; no digits read as 0 with digits false.
uint32_t read_field(const char *&text, uint32_t limit, bool &digits) {
  uint32_t value = 0;
  digits = is_digit(*text);
  for (; is_digit(*text); ++text)
    if (value <= limit) value = value * 10 + static_cast<uint32_t>(*text - '0');
  if (*text == '.') ++text;
  return value > limit ? limit + 1 : value;
}

// The address of a text of digits and dots, as sscanf("%d.%d.%d.%d") reads
// it: the numbers after one that cannot be read are 0. A number above 255
// anywhere in the first four fields refuses the whole text: taken modulo
// 256, a typo would name another machine.
bool scan_dotted(const char *text, unsigned char bytes[4]) {
  std::memset(bytes, 0, 4);
  bool readable = true;
  for (int i = 0; i < 4; ++i) {
    bool digits;
    uint32_t value = read_field(text, 255, digits);
    if (value > 255) return false;
    readable = readable && digits;
    if (readable) bytes[i] = static_cast<unsigned char>(value);
  }
  return true;
}

bool equals_ascii_nocase(const char *a, const char *b) {
  auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (; *a != '\0' && *b != '\0'; ++a, ++b)
    if (fold(*a) != fold(*b)) return false;
  return *a == *b;
}

} // namespace

int count_address_dots(const char *text) {
  if (text == nullptr) return 0;
  int dots = 0;
  for (const char *p = text; *p != '\0'; ++p) {
    if (*p == '.')
      ++dots;
    else if (!is_digit(*p))
      return 0;
  }
  return dots == 3 || dots == 4 ? dots : 0;
}

bool read_dotted_port(const char *text, uint16_t *port) {
  *port = 0;
  if (count_address_dots(text) != 4) return true;
  bool readable = true, digits;
  for (int i = 0; i < 4; ++i) {
    read_field(text, 255, digits);
    readable = readable && digits;
  }
  uint32_t value = read_field(text, 65535, digits);
  if (value > 65535) return false;
  if (readable && digits) *port = static_cast<uint16_t>(value);
  return true;
}

int32_t qk_gethostname(char *buffer, int32_t size) { return os::gethostname(buffer, size); }

HOSTENT *qk_gethostbyname(const char *name) {
  if (count_address_dots(name) == 0) return os::gethostbyname(name);
  unsigned char bytes[4];
  if (!scan_dotted(name, bytes)) {
    os::WSASetLastError(os::WSAHOST_NOT_FOUND);
    return nullptr;
  }
  std::memcpy(dotted_address, bytes, 4);
  dotted_entry.h_name = nullptr;
  dotted_entry.h_aliases = nullptr;
  dotted_entry.h_addrtype = AF_INET;
  dotted_entry.h_length = 4;
  dotted_entry.h_addr_list = dotted_address_list;
  return &dotted_entry;
}

PROTOENT *qk_getprotobyname(const char *name) {
  if (PROTOENT *entry = os::getprotobyname(name)) return entry;
  if (equals_ascii_nocase(name, "udp"))
    builtin_protocol.p_proto = 17;
  else if (equals_ascii_nocase(name, "tcp"))
    builtin_protocol.p_proto = 6;
  else
    return nullptr;
  builtin_protocol.p_name = nullptr;
  builtin_protocol.p_aliases = nullptr;
  return &builtin_protocol;
}

namespace {

// An entry whose first address can fill a sockaddr_in.
bool has_address(const HOSTENT *entry) {
  return entry != nullptr && entry->h_addr_list != nullptr && entry->h_addr_list[0] != nullptr && entry->h_length > 0;
}

} // namespace

int32_t get_myaddress(struct sockaddr_in *address) {
  if (address == nullptr) return 0;
  std::memset(address, 0, sizeof *address);
  address->sin_family = AF_INET;
  address->sin_port = os::htons(111);
  char name[64];
  HOSTENT *entry = nullptr;
  if (qk_gethostname(name, sizeof name) == 0) {
    name[sizeof name - 1] = '\0';
    entry = qk_gethostbyname(name);
  }
  if (!has_address(entry)) entry = qk_gethostbyname("localhost");
  if (!has_address(entry)) {
    address->sin_addr.s_addr = os::htonl(0x7F000001);
    return 1;
  }
  // Never more than the record holds, whatever length the entry claims.
  size_t length = static_cast<size_t>(entry->h_length);
  if (length > sizeof address->sin_addr) length = sizeof address->sin_addr;
  std::memcpy(&address->sin_addr, entry->h_addr_list[0], length);
  return 1;
}

int bind_socket(SOCKET s, sockaddr_in *address) {
  sockaddr_in any;
  if (address == nullptr) {
    std::memset(&any, 0, sizeof any);
    any.sin_family = AF_INET;
    address = &any;
  } else if (address->sin_family != AF_INET) {
    os::WSASetLastError(WSAEPFNOSUPPORT);
    return SOCKET_ERROR;
  }
  return os::bind(s, reinterpret_cast<const sockaddr *>(address), 16);
}
