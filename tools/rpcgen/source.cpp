/*
 * Reads files into memory within a size limit, and keeps the texts of a compilation so that byte
 * offsets can be turned into lines and columns. An id is an index into files_, and entries are not
 * removed, so ids stay good. The lookups take a position whose file is such an id; -1 must not
 * reach them.
 */
#include "source.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace rpcgen {

bool read_regular_file(const std::string &path, size_t limit, std::string *text, std::string *why) {
  why->clear();
  std::error_code ec;
  // Looked at before opening: opening a FIFO would wait for a writer.
  const std::filesystem::file_status st = std::filesystem::status(path, ec);
  // Tested before ec, which can be set for a missing file as well; a missing file must leave why
  // empty.
  if (st.type() == std::filesystem::file_type::not_found) return false;
  if (ec) {
    *why = ec.message();
    return false;
  }
  if (std::filesystem::is_directory(st)) {
    *why = "is a directory";
    return false;
  }
  if (!std::filesystem::is_regular_file(st)) {
    *why = "not a regular file";
    return false;
  }
  std::FILE *in = std::fopen(path.c_str(), "rb");
  if (!in) {
    *why = std::strerror(errno);
    return false;
  }
  text->clear();
  // read at its size in one piece, not grown to twice that
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  // Only a hint for the allocation. The loop below enforces the limit on what is really read.
  if (!ec) text->reserve(static_cast<size_t>(std::min<std::uintmax_t>(size, limit)));
  char block[65536];
  size_t got;
  while ((got = std::fread(block, 1, sizeof block, in)) > 0) {
    if (text->size() + got > limit) {
      *why = "larger than ";
      *why += std::to_string(limit);
      *why += " bytes";
      break;
    }
    text->append(block, got);
  }
  if (why->empty() && std::ferror(in)) *why = std::strerror(errno);
  std::fclose(in);
  // A failed read leaves no partial text behind.
  if (!why->empty()) text->clear();
  return why->empty();
}

int32_t source_set::add(std::string name, std::string text) {
  return add(std::move(name), std::make_shared<const std::string>(std::move(text)));
}

int32_t source_set::add(std::string name, std::shared_ptr<const std::string> text) {
  // Must come before the move below, which empties the pointer.
  text_bytes_ += text->size();
  files_.push_back({std::move(name), std::move(text), {}});
  return static_cast<int32_t>(files_.size() - 1);
}

line_column source_set::locate(position at) const {
  const file &f = files_[at.file];
  const std::string &text = *f.text;
  // Fills the table on first use although the method is const, so threads sharing a set would need
  // a lock.
  if (f.line_starts.empty()) {
    f.line_starts.push_back(0);
    for (size_t i = 0; i < text.size(); ++i)
      if (text[i] == '\n') f.line_starts.push_back(static_cast<uint32_t>(i + 1));
  }
  uint32_t end = at.offset < text.size() ? at.offset : static_cast<uint32_t>(text.size());
  // the last line start at or before the offset
  auto next = std::upper_bound(f.line_starts.begin(), f.line_starts.end(), end);
  uint32_t line = static_cast<uint32_t>(next - f.line_starts.begin());
  return {line, end - f.line_starts[line - 1] + 1};
}

std::string source_set::line_of(position at) const {
  const std::string &t = *files_[at.file].text;
  size_t end = at.offset < t.size() ? at.offset : t.size();
  // Searches from the byte before the offset, so a position on a newline belongs to the line it
  // ends.
  size_t begin = end == 0 ? 0 : t.rfind('\n', end - 1);
  begin = begin == std::string::npos || end == 0 ? 0 : begin + 1;
  size_t stop = t.find('\n', begin);
  std::string line = t.substr(begin, stop == std::string::npos ? std::string::npos : stop - begin);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

} // namespace rpcgen
