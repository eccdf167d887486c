// Interoperability with Python's xdrlib: its vectors decode with our filters
// to the values it packed and re-encode byte for byte, and our encodings
// decode in xdrlib to the same values. Skipped where python3 is missing.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <sstream>

#include "xdr_fixture.hpp"

using namespace xdrtest;

namespace {

// Found beside this source through __FILE__, so the source tree must still be where it was
// compiled.
const std::string script = (std::filesystem::path(__FILE__).parent_path() / "xdrlib_vectors.py").string();

// Output of a command, or nothing with ok false when it could not run.
std::string run(const std::string &command, bool *ok) {
  std::string out;
  FILE *pipe = popen(command.c_str(), "r");
  if (!pipe) {
    *ok = false;
    return out;
  }
  char chunk[4096];
  // The output is drained to its end before pclose, whose status then tells whether the command
  // succeeded; a command that exits with an error still returns its text for the failure message.
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, n);
  *ok = pclose(pipe) == 0;
  return out;
}

struct node {
  int32_t value;
  node *next;
};
// Handles the value, then lets xdr_pointer handle a presence flag and, when it is set, call this
// filter again for the next node. A null next ends the list, and the recursion goes as deep as the
// list is long.
int32_t xdr_node(xdr_stream *xs, node *n) {
  return xdr_int(xs, &n->value) && xdr_pointer(xs, reinterpret_cast<char **>(&n->next), sizeof(node), proc(xdr_node));
}

// Hex without blanks, because a vector line is split at blanks; "-" stands for no bytes, since an
// empty field would vanish from the line.
std::string data_text(const char *p, uint32_t n) {
  if (n == 0) return "-";
  std::string h = to_hex(p, n);
  h.erase(std::remove(h.begin(), h.end(), ' '), h.end());
  return h;
}

// The inverse of add_item, with "-" giving no parts at all.
std::vector<std::string> split(const std::string &text) {
  std::vector<std::string> parts;
  if (text == "-") return parts;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) parts.push_back(item);
  return parts;
}

// Appends item to a comma-separated list.
void add_item(std::string &list, const std::string &item) {
  if (!list.empty()) list += ',';
  list += item;
}

// One kind of value: the filter pass that runs in a given direction over an
// object of that kind, and the conversions between the object and its text.
struct kind_codec {
  // Runs the filter on the object that `value` describes (encode) or into a
  // fresh one (decode), answering the decoded value's text.
  std::function<bool(xdr_stream *, const std::string &value, std::string *decoded)> pass;
};

// The decode pass clears v first, so a filter that stores nothing cannot pass by leaving the
// expected number in place. Parsing with stoll covers the signed 64-bit range, which is why uhyper
// has its own entry in the table.
template <typename T, typename F> kind_codec integer(F filter) {
  return {[filter](xdr_stream *xs, const std::string &value, std::string *decoded) {
    T v = static_cast<T>(std::stoll(value));
    if (xs->op == XDR_OP_DECODE) v = T{};
    if (!filter(xs, &v)) return false;
    *decoded = std::to_string(static_cast<int64_t>(v));
    return true;
  }};
}

// Floating values travel as the hex of their bit pattern, so the comparison is exact even for
// negative zero or a NaN: 1.0f is 3f800000. For a 4-byte T the copies use the first four bytes of
// b, which are its low half only on a little-endian host.
template <typename T, typename F> kind_codec bits(F filter) {
  return {[filter](xdr_stream *xs, const std::string &value, std::string *decoded) {
    uint64_t b = std::stoull(value, nullptr, 16);
    T v{};
    if (xs->op == XDR_OP_ENCODE) std::memcpy(&v, &b, sizeof v);
    if (!filter(xs, &v)) return false;
    b = 0;
    std::memcpy(&b, &v, sizeof v);
    // At most 16 digits and the terminator are written.
    char text[20];
    std::snprintf(text, sizeof text, sizeof(T) == 4 ? "%08llx" : "%016llx", static_cast<unsigned long long>(b));
    *decoded = text;
    return true;
  }};
}

// The inverse of data_text.
bytes data_of(const std::string &value) { return value == "-" ? bytes() : hex(value); }

// Maps the first field of a vector line to its codec. Each pass looks at xs->op, so one entry
// serves both directions; when decoding, it uses the expected text only for what the wire does not
// carry, such as the length of a fixed-size value.
const std::map<std::string, kind_codec> &codecs() {
  static const std::map<std::string, kind_codec> table = {
      {"int", integer<int32_t>(xdr_int)},
      {"uint", integer<uint32_t>(xdr_u_int)},
      {"short", integer<int16_t>(xdr_short)},
      {"ushort", integer<uint16_t>(xdr_u_short)},
      {"char",
       integer<signed char>([](xdr_stream *x, signed char *c) { return xdr_char(x, reinterpret_cast<char *>(c)); })},
      {"uchar", integer<unsigned char>(xdr_u_char)},
      {"enum", integer<int32_t>(xdr_enum)},
      {"bool", integer<int32_t>(xdr_bool)},
      {"hyper", integer<int64_t>(xdr_hyper)},
      {"uhyper", {[](xdr_stream *xs, const std::string &value, std::string *decoded) {
         // Values from 2^63 up do not fit the signed parse in integer(), so this one uses stoull.
         uint64_t v = xs->op == XDR_OP_DECODE ? 0 : std::stoull(value);
         if (!xdr_u_hyper(xs, &v)) return false;
         *decoded = std::to_string(v);
         return true;
       }}},
      {"float", bits<float>(xdr_float)},
      {"double", bits<double>(xdr_double)},
      {"opaque", {[](xdr_stream *xs, const std::string &value, std::string *decoded) {
         bytes b = data_of(value);
         // The wire holds no length for opaque data, so the size comes from the expected text
         // while the contents are wiped before decoding.
         if (xs->op == XDR_OP_DECODE) std::fill(b.begin(), b.end(), 0);
         if (!xdr_opaque(xs, b.data(), static_cast<uint32_t>(b.size()))) return false;
         *decoded = data_text(b.data(), static_cast<uint32_t>(b.size()));
         return true;
       }}},
      {"bytes", {[](xdr_stream *xs, const std::string &value, std::string *decoded) {
         bytes b = data_of(value);
         // Encoding reads from b; decoding starts from null so that the filter allocates the
         // buffer itself.
         char *p = xs->op == XDR_OP_ENCODE ? b.data() : nullptr;
         uint32_t n = static_cast<uint32_t>(b.size());
         // 9 is the longest length accepted, so a vector of this kind may hold at most 9 bytes.
         bool ok = xdr_bytes(xs, &p, &n, 9);
         if (ok) *decoded = data_text(p, n);
         if (xs->op == XDR_OP_DECODE) {
           // Freeing touches no data stream, so a stream with nothing but its op set is enough. It
           // runs after a failed decode too, to release whatever was already allocated.
           xdr_stream freeing{};
           freeing.op = XDR_OP_FREE;
           xdr_bytes(&freeing, &p, &n, 9);
         }
         return ok;
       }}},
      {"string", {[](xdr_stream *xs, const std::string &value, std::string *decoded) {
         bytes b = data_of(value);
         // The encoder finds the length by the terminator, which the hex text does not include.
         b.push_back('\0');
         char *p = xs->op == XDR_OP_ENCODE ? b.data() : nullptr;
         bool ok = xdr_string(xs, &p, 9);
         if (ok) *decoded = data_text(p, static_cast<uint32_t>(std::strlen(p)));
         if (xs->op == XDR_OP_DECODE) xdr_free(proc(xdr_wrapstring), &p);
         return ok;
       }}},
      {"array", {[](xdr_stream *xs, const std::string &value, std::string *decoded) {
         std::vector<int32_t> v;
         for (const auto &s : split(value)) v.push_back(static_cast<int32_t>(std::stoll(s)));
         char *p = xs->op == XDR_OP_ENCODE ? reinterpret_cast<char *>(v.data()) : nullptr;
         uint32_t n = static_cast<uint32_t>(v.size());
         // Up to 100 elements of 4 bytes each; the count goes on the wire ahead of them.
         bool ok = xdr_array(xs, &p, &n, 100, 4, proc(xdr_int));
         if (ok) {
           std::string t;
           for (uint32_t i = 0; i < n; ++i) add_item(t, std::to_string(reinterpret_cast<int32_t *>(p)[i]));
           *decoded = n ? t : "-";
         }
         if (xs->op == XDR_OP_DECODE) {
           xdr_stream freeing{};
           freeing.op = XDR_OP_FREE;
           xdr_array(&freeing, &p, &n, 100, 4, proc(xdr_int));
         }
         return ok;
       }}},
      {"farray", {[](xdr_stream *xs, const std::string &value, std::string *decoded) {
         std::vector<int32_t> v;
         for (const auto &s : split(value)) v.push_back(static_cast<int32_t>(std::stoll(s)));
         // A fixed array has no count on the wire: the expected text gives the number of elements,
         // and their values are cleared so that only decoded ones can match.
         if (xs->op == XDR_OP_DECODE) std::fill(v.begin(), v.end(), 0);
         if (!xdr_vector(xs, reinterpret_cast<char *>(v.data()), static_cast<uint32_t>(v.size()), 4, proc(xdr_int)))
           return false;
         std::string t;
         for (int32_t item : v) add_item(t, std::to_string(item));
         *decoded = v.empty() ? "-" : t;
         return true;
       }}},
      {"list", {[](xdr_stream *xs, const std::string &value, std::string *decoded) {
         std::vector<node> nodes;
         for (const auto &s : split(value)) nodes.push_back({static_cast<int32_t>(std::stoll(s)), nullptr});
         // Linked only after the last push_back, because growth of the vector moves the nodes and
         // would leave earlier links dangling.
         for (size_t i = 0; i + 1 < nodes.size(); ++i) nodes[i].next = &nodes[i + 1];
         // Encoding walks the nodes inside the vector, which owns them. Decoding starts from null
         // and gets heap nodes, which the free pass below releases along the whole chain.
         node *head = xs->op == XDR_OP_ENCODE && !nodes.empty() ? nodes.data() : nullptr;
         bool ok = xdr_pointer(xs, reinterpret_cast<char **>(&head), sizeof(node), proc(xdr_node));
         if (ok) {
           std::string t;
           for (node *n = head; n; n = n->next) add_item(t, std::to_string(n->value));
           *decoded = t.empty() ? "-" : t;
         }
         if (xs->op == XDR_OP_DECODE) {
           xdr_stream freeing{};
           freeing.op = XDR_OP_FREE;
           xdr_pointer(&freeing, reinterpret_cast<char **>(&head), sizeof(node), proc(xdr_node));
         }
         return ok;
       }}},
      {"strarray", {[](xdr_stream *xs, const std::string &value, std::string *decoded) {
         std::vector<std::string> texts;
         for (const auto &s : split(value)) {
           // "~" marks an empty string inside the list, which keeps a list of one empty string
           // ("~") apart from an empty list ("-").
           bytes b = s == "~" ? bytes() : hex(s);
           texts.emplace_back(b.begin(), b.end());
         }
         std::vector<char *> pointers;
         // A separate loop, because a growing vector may move its strings, and short ones keep
         // their characters inside the object.
         for (auto &t : texts) pointers.push_back(t.data());
         char *p = xs->op == XDR_OP_ENCODE ? reinterpret_cast<char *>(pointers.data()) : nullptr;
         uint32_t n = static_cast<uint32_t>(pointers.size());
         bool ok = xdr_array(xs, &p, &n, 100, sizeof(char *), proc(xdr_string));
         if (ok) {
           std::string t;
           for (uint32_t i = 0; i < n; ++i) {
             const char *s = reinterpret_cast<char **>(p)[i];
             uint32_t len = static_cast<uint32_t>(std::strlen(s));
             add_item(t, len ? data_text(s, len) : std::string("~"));
           }
           *decoded = n ? t : "-";
         }
         if (xs->op == XDR_OP_DECODE) {
           xdr_stream freeing{};
           freeing.op = XDR_OP_FREE;
           xdr_array(&freeing, &p, &n, 100, sizeof(char *), proc(xdr_string));
         }
         return ok;
       }}},
  };
  return table;
}

TEST(XdrlibInterop, VectorsDecodeAndReencodeByteForByteBothWays) {
  bool ok = false;
  // A probe of its own, so that a missing module skips the test while a failure of the script
  // itself still fails it.
  run("python3 -W ignore -c \"import xdrlib\" 2>&1", &ok);
  if (!ok) GTEST_SKIP() << "python3 with its xdrlib module is not available here; interop with xdrlib not checked";
  std::string vectors = run("python3 \"" + script + "\" generate 2>&1", &ok);
  ASSERT_TRUE(ok) << vectors;

  std::istringstream lines(vectors);
  std::string kind, value, wire_text;
  std::ostringstream ours;
  int checked = 0;
  // Three fields separated by blanks; a line with fewer would take its missing fields from the
  // next one, hence the "-" placeholders.
  while (lines >> kind >> value >> wire_text) {
    SCOPED_TRACE(kind + " " + value + " " + wire_text);
    auto codec = codecs().find(kind);
    ASSERT_NE(codec, codecs().end());
    bytes wire = wire_text == "-" ? bytes() : hex(wire_text);

    xdr_stream xs;
    xdrmem_create(&xs, wire.data(), static_cast<uint32_t>(wire.size()), XDR_OP_DECODE);
    std::string decoded;
    ASSERT_TRUE(codec->second.pass(&xs, value, &decoded));
    EXPECT_EQ(decoded, value);
    // The stream was given exactly the bytes of the vector, so a filter that reads too few leaves
    // some here.
    EXPECT_EQ(xs.remaining, 0) << "bytes left over";

    char buffer[512];
    xdrmem_create(&xs, buffer, sizeof buffer, XDR_OP_ENCODE);
    // Encodes from the expected text rather than from the decoded result, so each direction is
    // checked on its own.
    ASSERT_TRUE(codec->second.pass(&xs, value, &decoded));
    std::string mine = data_text(buffer, xs.ops->get_pos(&xs));
    EXPECT_EQ(mine, wire_text);
    // Kept in the same three-field form as the input, for the script to check afterwards.
    ours << kind << ' ' << value << ' ' << mine << '\n';
    ++checked;
  }
  // Without this, a generator that printed little or nothing would let the loop pass without
  // testing much.
  EXPECT_GT(checked, 100);

  // now xdrlib reads what we wrote
  std::string path =
      (std::filesystem::temp_directory_path() / ("tolvar-xdrlib-" + std::to_string(std::random_device()()) + ".txt"))
          .string();
  FILE *f = std::fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::string text = ours.str();
  std::fwrite(text.data(), 1, text.size(), f);
  // Closed before the script starts, so that all the buffered text is in the file it opens.
  std::fclose(f);
  std::string verdict = run("python3 \"" + script + "\" check \"" + path + "\" 2>&1", &ok);
  std::remove(path.c_str());
  EXPECT_TRUE(ok) << verdict;
  // The comma and blank matter: "10 mismatches" also contains "0 mismatches".
  EXPECT_NE(verdict.find(", 0 mismatches"), std::string::npos) << verdict;
}

} // namespace
