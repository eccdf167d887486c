// tolvar-rpcgen: turns an interface file (.x) into code over Tolvar through
// its back ends, with the command line of the classic rpcgen. The only file
// of the compiler that opens files or prints; exit status 0 when every
// output was written, 1 for a usage error, an input error or a file that
// cannot be read or written.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "backend.hpp"
#include "command_line.hpp"
#include "describe.hpp"
#include "front.hpp"
#include "tolvar/version.h"

namespace {

using namespace rpcgen;

int usage(const std::string &why) {
  if (!why.empty()) std::fprintf(stderr, "tolvar-rpcgen: %s\n", why.c_str());
  std::fputs(usage_text().c_str(), stderr);
  return 1;
}

bool write_file(const std::string &path, const output_text &text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (const std::string &block : text.blocks()) out << block;
  out.close();
  return static_cast<bool>(out);
}

bool file_exists(const std::string &path) { return static_cast<bool>(std::ifstream(path)); }

// The input's folder as given, with its separator ("../", "" for none), and
// its base name: dir/NAME.x gives "dir/" and NAME.
std::string folder_of(const std::string &input) {
  size_t slash = input.find_last_of("/\\");
  return slash == std::string::npos ? "" : input.substr(0, slash + 1);
}
std::string base_of(const std::string &input) {
  std::string b = input.substr(folder_of(input).size());
  if (b.size() > 2 && b.compare(b.size() - 2, 2, ".x") == 0) b.resize(b.size() - 2);
  return b;
}

// The input, read once: every compilation's source set shares it.
using input_text = std::shared_ptr<const std::string>;

// One file to write.
struct job {
  const backend *by;
  const output_kind *kind;
  std::string path;    // empty: the standard output
  bool in_set = false; // part of a set: left out without a program, a sample kept if it exists
};

// Where a file of a set goes: beside the input, as rpcgen writes them
// (rpcgen ../kv.x writes ../kv.h).
std::string path_of(const output_kind &kind, const std::string &input) {
  std::string name(kind.name);
  size_t at = name.find("$base$");
  if (at != std::string::npos) name.replace(at, 6, base_of(input));
  return folder_of(input) + name;
}

std::vector<job> plan(const command &cmd) {
  if (cmd.only) return {{cmd.only_backend, cmd.only, cmd.output}};
  std::vector<const backend *> sets = cmd.sets;
  if (sets.empty()) sets.push_back(backends().front());
  std::vector<job> jobs;
  for (const backend *b : sets)
    for (const output_kind &k : b->outputs())
      if (k.group == output_kind::in::set || (cmd.all && k.group == output_kind::in::samples))
        jobs.push_back({b, &k, path_of(k, cmd.input), true});
  return jobs;
}

// The file as the preprocessor gives it under one symbol (RPC_HDR, ...),
// resolved and checked; nothing when it has errors.
std::optional<model::file> compile_as(const command &cmd, const input_text &text, std::string_view define,
                                      const model::naming *names, source_set &sources, diagnostics &diags,
                                      const std::vector<std::string> &header_lines) {
  int32_t id = sources.add(cmd.input, text);
  preprocess_options pre = cmd.pre;
  pre.defines.insert(pre.defines.begin(), {std::string(define), "1"});
  return compile(sources, id, pre, names, diags, header_lines);
}

// Every output includes the header: the '%' lines the file has for RPC_HDR
// count for all of them.
std::vector<std::string> header_lines_of(const command &cmd, const input_text &text) {
  source_set sources;
  int32_t id = sources.add(cmd.input, text);
  preprocess_options pre = cmd.pre;
  pre.defines.insert(pre.defines.begin(), {"RPC_HDR", "1"});
  diagnostics quiet;
  preprocessor tokens(sources, id, pre, quiet);
  std::vector<std::string> lines;
  for (token t = tokens.next(); t.kind != token_kind::end; t = tokens.next())
    if (t.kind == token_kind::passthrough) lines.emplace_back(t.text);
  return lines;
}

// --describe: the file as the filters see it (RPC_XDR defined), on the
// standard output.
int describe_model(const command &cmd, const input_text &text, const std::vector<std::string> &header_lines) {
  source_set sources;
  diagnostics diags;
  std::optional<model::file> f = compile_as(cmd, text, "RPC_XDR", nullptr, sources, diags, header_lines);
  std::fputs(diags.render(sources).c_str(), stderr);
  if (!f || diags.had_errors()) return 1;
  std::fputs(describe(*f).c_str(), stdout);
  return 0;
}

// Each file is compiled from the input as its own symbol sees it; a report
// shown for one file is not shown again for the next. Nothing is written
// unless every file could be made.
int generate_all(const command &cmd, const input_text &text, const std::vector<std::string> &header_lines) {
  std::set<std::string> shown;
  std::vector<std::pair<const job *, output_text>> results;
  std::vector<job> jobs = plan(cmd);
  bool failed = false, has_program = false;
  for (const job &j : jobs) {
    source_set sources;
    diagnostics diags;
    bool is_header = j.kind->define == "RPC_HDR";
    std::unique_ptr<model::naming> names = j.by->naming(*j.kind, cmd.common);
    std::optional<model::file> f = compile_as(cmd, text, j.kind->define, names.get(), sources, diags,
                                              is_header ? std::vector<std::string>{} : header_lines);
    output_text out;
    if (f) {
      j.by->check(*f, cmd.common, diags);
      for (const model::item &it : f->order)
        has_program = has_program || (it.def && it.def->what == ast::kind::program);
      if (!diags.had_errors()) out = j.by->generate(*j.kind, *f, cmd.common, diags);
    }
    std::string report = diags.render(sources);
    if (!report.empty() && shown.insert(report).second) std::fputs(report.c_str(), stderr);
    if (!f || diags.had_errors()) {
      failed = true;
      continue;
    }
    results.push_back({&j, std::move(out)});
  }
  if (failed) return 1;

  for (const auto &[j, out] : results) {
    if (j->path.empty()) {
      for (const std::string &block : out.blocks()) std::fwrite(block.data(), 1, block.size(), stdout);
      continue;
    }
    if (j->in_set && j->kind->needs_program && !has_program) continue;
    if (j->in_set && j->kind->group == output_kind::in::samples && file_exists(j->path)) {
      std::fprintf(stderr, "tolvar-rpcgen: %s exists and is kept\n", j->path.c_str());
      continue;
    }
    if (!write_file(j->path, out)) {
      std::fprintf(stderr, "tolvar-rpcgen: cannot write %s: %s\n", j->path.c_str(), std::strerror(errno));
      return 1;
    }
  }
  return 0;
}

int run(int argc, char **argv) {
  command cmd;
  std::string err = parse_command_line(argc, argv, cmd);
  if (!err.empty()) return usage(err);
  if (cmd.help) return std::fputs(usage_text().c_str(), stdout), 0;
  if (cmd.version) return std::printf("tolvar-rpcgen (Tolvar) %s\n", TOLVAR_VERSION_STRING), 0;
  for (const std::string &w : cmd.warnings) std::fprintf(stderr, "tolvar-rpcgen: warning: %s\n", w.c_str());

  std::string read, why;
  if (!read_regular_file(cmd.input, max_source_bytes, &read, &why)) {
    std::fprintf(stderr, "tolvar-rpcgen: cannot read %s: %s\n", cmd.input.c_str(),
                 why.empty() ? std::strerror(ENOENT) : why.c_str());
    return 1;
  }
  cmd.pre.read = read_regular_file;
  cmd.common.base = base_of(cmd.input);
  cmd.common.source_name = cmd.input;
  const input_text text = std::make_shared<const std::string>(std::move(read));
  std::vector<std::string> header_lines = header_lines_of(cmd, text);
  if (cmd.describe) return describe_model(cmd, text, header_lines);
  return generate_all(cmd, text, header_lines);
}

} // namespace

int main(int argc, char **argv) {
  // Catches, for one, the std::logic_error that the emitter throws for a template name without a
  // value. Status 2 keeps such a fault apart from the 1 of a wrong input.
  try {
    return run(argc, argv);
  } catch (const std::exception &e) {
    // a fault of the compiler itself, never of the input
    std::fprintf(stderr, "tolvar-rpcgen: internal error: %s\n", e.what());
    return 2;
  }
}
