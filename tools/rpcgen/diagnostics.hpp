// Errors, warnings and notes of a compilation, collected in order and
// rendered as "file:line:column: error: text", the line and a caret.
// had_errors() is what stops cascades and keeps back ends from running.
// Past the first hundred errors, and the first hundred warnings, the rest
// are only counted.
#pragma once

#include <string>
#include <vector>

#include "source.hpp"

namespace rpcgen {

enum class severity { error, warning, note };

struct diagnostic {
  severity level;
  position at;
  std::string text;
};

class diagnostics {
public:
  void error(position at, std::string text) { add(severity::error, at, std::move(text)); }
  void warning(position at, std::string text) { add(severity::warning, at, std::move(text)); }
  void note(position at, std::string text) { add(severity::note, at, std::move(text)); }
  bool had_errors() const { return errors_ > 0; }
  size_t error_count() const { return errors_; }
  size_t warning_count() const { return warnings_; }
  const std::vector<diagnostic> &all() const { return list_; }
  // Adds what later reported, as if reported here after all of this.
  void append(const diagnostics &later);

  // Everything reported so far, each with its source line and a caret.
  std::string render(const source_set &sources) const;
  // One line per diagnostic, "L:C: error: text", for tests.
  std::string brief(const source_set &sources) const;

private:
  void add(severity level, position at, std::string text);
  std::vector<diagnostic> list_;
  size_t errors_ = 0;
  size_t warnings_ = 0;
};

} // namespace rpcgen
