// Writes indented lines of generated code. $name$ in a line is replaced by
// the value given for it; a name without a value is a bug of the back end
// and stops it (std::logic_error), rather than writing broken code.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "output_text.hpp"

namespace rpcgen {

class emitter {
public:
  using vars = std::initializer_list<std::pair<std::string_view, std::string_view>>;

  void line(std::string_view text, vars values = {});
  void blank() { out_.append('\n'); }
  // A line as it is, without indent or substitution (passthrough lines).
  void verbatim(std::string_view text) {
    out_.append(text);
    out_.append('\n');
  }

  // Writes open, indents what follows, and writes close when it goes.
  class indent {
  public:
    indent(emitter &e, std::string close) : e_(e), close_(std::move(close)) { e_.depth_ += 1; }
    indent(const indent &) = delete;
    ~indent() {
      e_.depth_ -= 1;
      if (!close_.empty()) e_.line(close_);
    }

  private:
    emitter &e_;
    std::string close_;
  };
  [[nodiscard]] indent block(std::string_view open, std::string_view close, vars values = {});

  // The text written, leaving the emitter empty: an output is not copied
  // when it is handed on.
  output_text take() { return std::exchange(out_, {}); }

private:
  std::string substitute(std::string_view text, vars values) const;
  output_text out_;
  int depth_ = 0;
};

} // namespace rpcgen
