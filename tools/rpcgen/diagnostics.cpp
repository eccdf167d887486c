/*
 * Collects reports in the order they come and renders them as text. Each one enters through add,
 * which counts errors and warnings apart and stops storing either kind past its limit. append
 * replays another list through add and then corrects the counts, so that render can still tell how
 * many were left out.
 */
#include "diagnostics.hpp"

namespace rpcgen {

namespace {

constexpr size_t shown_at_most = 100;

const char *label(severity level) {
  switch (level) {
  case severity::error:
    return "error";
  case severity::warning:
    return "warning";
  case severity::note:
    return "note";
  }
  return "error";
}

std::string where(const source_set &sources, position at, bool with_file) {
  // A negative file number means the report has no place, so it gets no prefix.
  if (at.file < 0) return "";
  line_column lc = sources.locate(at);
  std::string text = with_file ? sources.name(at.file) + ":" : "";
  return text + std::to_string(lc.line) + ":" + std::to_string(lc.column) + ": ";
}

} // namespace

void diagnostics::add(severity level, position at, std::string text) {
  // A flood after the first hundred helps nobody, and would cost time and
  // memory in proportion to the input.
  if (level == severity::error && ++errors_ > shown_at_most) return;
  // Notes are neither counted nor limited, so a note is stored even when the error before it was
  // dropped.
  if (level == severity::warning && ++warnings_ > shown_at_most) return;
  list_.push_back({level, at, std::move(text)});
}

void diagnostics::append(const diagnostics &later) {
  size_t errors = 0, warnings = 0;
  for (const diagnostic &d : later.list_) {
    errors += d.level == severity::error;
    warnings += d.level == severity::warning;
    add(d.level, d.at, d.text);
  }
  // those later only counted would only be counted here too
  errors_ += later.errors_ - errors;
  // If later counted 150 warnings, it stored 100: add counted those, and this adds the other 50.
  warnings_ += later.warnings_ - warnings;
}

std::string diagnostics::render(const source_set &sources) const {
  std::string out;
  for (const diagnostic &d : list_) {
    out += where(sources, d.at, true) + label(d.level) + ": " + d.text + "\n";
    if (d.at.file < 0) continue;
    std::string line = sources.line_of(d.at);
    line_column lc = sources.locate(d.at);
    out += "  " + line + "\n  ";
    // Tabs are repeated as tabs so that the caret lines up at any tab width. Column 5 gives four
    // characters of padding, and the caret goes at most one past the line's end.
    for (uint32_t i = 1; i < lc.column && i <= line.size(); ++i) out += line[i - 1] == '\t' ? '\t' : ' ';
    out += "^\n";
  }
  if (errors_ > shown_at_most) out += std::to_string(errors_ - shown_at_most) + " more errors not shown\n";
  if (warnings_ > shown_at_most) out += std::to_string(warnings_ - shown_at_most) + " more warnings not shown\n";
  return out;
}

std::string diagnostics::brief(const source_set &sources) const {
  std::string out;
  for (const diagnostic &d : list_) out += where(sources, d.at, false) + label(d.level) + ": " + d.text + "\n";
  return out;
}

} // namespace rpcgen
