// The files of one compilation, by id. Positions are a file and a byte
// offset; lines and columns are worked out only when something is reported,
// from a table of line starts made once per file. A file's text stays where
// it is for the life of the set: tokens are slices of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace rpcgen {

struct position {
  int32_t file = -1; // -1: no place (command line, built-in)
  uint32_t offset = 0;
};

struct line_column {
  uint32_t line = 0;   // 1-based
  uint32_t column = 0; // 1-based, in bytes
};

// The most text one compilation reads, the input and every file it
// includes together: far beyond any interface file, and small enough that
// what the compiler builds from it fits in memory.
inline constexpr size_t max_source_bytes = 64u << 20;

// Reads a regular file of at most limit bytes into text. Anything else (a
// directory, a FIFO, a device, a file that grows past the limit) is refused
// without waiting on it, with why it was refused in *why; a file that is
// not there answers false with *why empty.
bool read_regular_file(const std::string &path, size_t limit, std::string *text, std::string *why);

class source_set {
public:
  // Adds a file's text under the name it is reported by; answers its id.
  int32_t add(std::string name, std::string text);
  // The same, for a text that other sets may share.
  int32_t add(std::string name, std::shared_ptr<const std::string> text);
  const std::string &name(int32_t file) const { return files_[file].name; }
  const std::string &text(int32_t file) const { return *files_[file].text; }
  size_t size() const { return files_.size(); }
  // The bytes of text of every file together.
  size_t text_bytes() const { return text_bytes_; }

  line_column locate(position at) const;
  // The text of the line that holds the position, without its end of line.
  std::string line_of(position at) const;

private:
  struct file {
    std::string name;
    std::shared_ptr<const std::string> text;   // never moves: tokens are slices of it
    mutable std::vector<uint32_t> line_starts; // made on the first locate
  };
  std::deque<file> files_; // adding a file moves none of the others
  size_t text_bytes_ = 0;
};

} // namespace rpcgen
