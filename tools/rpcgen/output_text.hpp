// The text of one output, kept in blocks of about a megabyte: a single
// string that doubles as it grows holds up to three times the text while it
// moves, blocks hold it once, and are written one after the other.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace rpcgen {

class output_text {
public:
  void append(std::string_view s) {
    if (blocks_.empty() ||
        (blocks_.back().size() >= small && blocks_.back().size() + s.size() > blocks_.back().capacity())) {
      blocks_.emplace_back();
      blocks_.back().reserve(blocks_.size() == 1 ? 0 : s.size() > block ? s.size() : block);
    }
    blocks_.back().append(s);
    size_ += s.size();
  }
  void append(char c) { append(std::string_view(&c, 1)); }
  // Puts head in front of what is here.
  void prepend(output_text head) {
    head.blocks_.insert(head.blocks_.end(), std::make_move_iterator(blocks_.begin()),
                        std::make_move_iterator(blocks_.end()));
    head.size_ += size_;
    *this = std::move(head);
  }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const std::vector<std::string> &blocks() const { return blocks_; }
  // The whole text in one string, for whoever needs it so (tests).
  std::string str() const {
    std::string all;
    all.reserve(size_);
    for (const std::string &b : blocks_) all += b;
    return all;
  }

private:
  // A first block grows as a string does while the text is small (most
  // outputs are); past that, each new block is reserved whole.
  static constexpr size_t small = 64 * 1024;
  static constexpr size_t block = 1024 * 1024;
  std::vector<std::string> blocks_;
  size_t size_ = 0;
};

} // namespace rpcgen
