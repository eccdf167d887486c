// The files of one compilation, by id. Positions are a file and a byte
// offset; lines and columns are worked out only when something is reported.
#pragma once

#include <cstdint>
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

class source_set {
public:
  // Adds a file's text under the name it is reported by; answers its id.
  int32_t add(std::string name, std::string text);
  const std::string &name(int32_t file) const { return files_[file].name; }
  const std::string &text(int32_t file) const { return files_[file].text; }
  size_t size() const { return files_.size(); }

  line_column locate(position at) const;
  // The text of the line that holds the position, without its end of line.
  std::string line_of(position at) const;

private:
  struct file {
    std::string name;
    std::string text;
  };
  std::vector<file> files_;
};

} // namespace rpcgen
