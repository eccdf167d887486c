/*
 * Fills $name$ places in template lines and writes them at the current depth; block pairs an
 * opening line with a guard that later writes the closing one.
 */
#include "emitter.hpp"

#include <stdexcept>

namespace rpcgen {

std::string emitter::substitute(std::string_view text, vars values) const {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '$') {
      out += text[i];
      continue;
    }
    size_t end = text.find('$', i + 1);
    if (end == std::string_view::npos) throw std::logic_error("unpaired $ in: " + std::string(text));
    std::string_view name = text.substr(i + 1, end - i - 1);
    bool found = false;
    for (const auto &[k, v] : values)
      if (k == name) {
        out += v;
        found = true;
        break;
      }
    if (!found) throw std::logic_error("no value for $" + std::string(name) + "$ in: " + std::string(text));
    // The loop's own step then passes the closing $.
    i = end;
  }
  return out;
}

void emitter::line(std::string_view text, vars values) {
  std::string s = substitute(text, values);
  // Empty lines get no indent, so they carry no trailing blanks.
  if (!s.empty()) s.insert(0, static_cast<size_t>(depth_) * 2, ' ');
  s += '\n';
  out_.append(s);
}

emitter::indent emitter::block(std::string_view open, std::string_view close, vars values) {
  line(open, values);
  // close is filled in now because values holds only views, which may be gone when the guard ends.
  return indent(*this, substitute(close, values));
}

} // namespace rpcgen
