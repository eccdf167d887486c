/*
 * Keeps file texts in order of arrival, so that a file's index serves as its id, and finds lines
 * by scanning the text from a byte offset.
 */
#include "source.hpp"

namespace rpcgen {

int32_t source_set::add(std::string name, std::string text) {
  files_.push_back({std::move(name), std::move(text)});
  return static_cast<int32_t>(files_.size() - 1);
}

// An offset past the end counts as the end; the file id must be valid, since -1 is not caught.
line_column source_set::locate(position at) const {
  const std::string &t = files_[at.file].text;
  uint32_t end = at.offset < t.size() ? at.offset : static_cast<uint32_t>(t.size());
  line_column lc{1, 1};
  for (uint32_t i = 0; i < end; ++i) {
    if (t[i] == '\n') {
      ++lc.line;
      lc.column = 1;
    } else {
      ++lc.column;
    }
  }
  return lc;
}

std::string source_set::line_of(position at) const {
  const std::string &t = files_[at.file].text;
  size_t end = at.offset < t.size() ? at.offset : t.size();
  // Searching from end - 1 keeps a position on a newline in the line it ends: in "ab\ncd", offset
  // 2 gives "ab" and offset 4 gives "cd".
  size_t begin = end == 0 ? 0 : t.rfind('\n', end - 1);
  begin = begin == std::string::npos || end == 0 ? 0 : begin + 1;
  size_t stop = t.find('\n', begin);
  std::string line = t.substr(begin, stop == std::string::npos ? std::string::npos : stop - begin);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

} // namespace rpcgen
