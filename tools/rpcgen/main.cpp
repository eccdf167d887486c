// tolvar-rpcgen: turns an interface file (.x) into C over Tolvar, with the
// command line of the classic rpcgen. The only file of the compiler that
// opens files or prints; exit status 0 when every output was written, 1 for
// a usage error, an input error or a file that cannot be read or written.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "c/generate.hpp"
#include "describe.hpp"
#include "front.hpp"
#include "tolvar/version.h"

namespace {

using namespace rpcgen;

const char *const usage_text =
    "usage: tolvar-rpcgen [-a] [-N] [-M] [-Dname[=value]] [-i size] [--include-dir dir] [--local-only] infile\n"
    "       tolvar-rpcgen [-c | -h | -l | -m | -Sc | -Ss | -Sm] [-o outfile] [options] infile\n"
    "       tolvar-rpcgen [-s nettype]* [-o outfile] [options] infile\n"
    "       tolvar-rpcgen --help | --version\n"
    "options:\n"
    "  -a               all files, the samples and a CMakeLists.txt for them\n"
    "  -c | -h | -l | -m  only the filters, the header, the client stubs, the dispatch routines\n"
    "  -Sc | -Ss | -Sm  a sample client, sample server procedures, a sample CMakeLists.txt\n"
    "  -o outfile       where the one output goes (else the standard output)\n"
    "  -N               procedures with several arguments, passed by value\n"
    "  -M               stubs that take the result's storage from the caller, and freeresult\n"
    "  -Dname[=value]   define a name for the preprocessor\n"
    "  -i size          runs of at least size units are coded inline (0: never; 5 by default)\n"
    "  -s nettype       serve only udp or tcp (circuit_v, datagram_v, ... map to these)\n"
    "  --include-dir d  a folder searched for #include files\n"
    "  --local-only     the server's main registers without the portmapper and prints its ports\n"
    "accepted for rpcgen's build scripts: -b -C -k -L -T -5 -I -K seconds -Y path -t -n netid\n";

int usage(const std::string &why) {
  if (!why.empty()) std::fprintf(stderr, "tolvar-rpcgen: %s\n", why.c_str());
  std::fputs(usage_text, stderr);
  return 1;
}

enum class mode { all_files, header, xdr, client, server, sample_client, sample_server, sample_cmake, everything };

struct command {
  std::optional<mode> only; // -h, -c, ... (at most one)
  bool all = false;         // -a
  bool describe = false;    // --describe: the checked model as JSON, for tests
  std::string output;       // -o
  std::string input;
  c::options options;
  preprocess_options pre;
  std::vector<std::string> warnings;
};

bool read_file(const std::string &path, std::string *text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  text->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

bool write_file(const std::string &path, const std::string &text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  return static_cast<bool>(out);
}

bool file_exists(const std::string &path) { return static_cast<bool>(std::ifstream(path)); }

std::optional<int> parse_count(const std::string &text) {
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  return std::stoi(text);
}

// Parses the arguments; an error text, or empty when they make sense.
std::string parse_arguments(int argc, char **argv, command &cmd) {
  std::set<std::string> transports;
  auto set_mode = [&](mode m) -> std::string {
    if (cmd.only && *cmd.only != m) return "only one of -c, -h, -l, -m, -Sc, -Ss, -Sm and -s may be given";
    cmd.only = m;
    return "";
  };
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](const std::string &opt, std::string *out) -> bool {
      if (i + 1 >= argc) return false;
      *out = argv[++i];
      (void)opt;
      return true;
    };
    if (a == "--include-dir") {
      std::string d;
      if (!value(a, &d)) return "--include-dir needs a folder";
      cmd.pre.include_dirs.push_back(d);
      continue;
    }
    if (a.rfind("--include-dir=", 0) == 0) {
      cmd.pre.include_dirs.push_back(a.substr(14));
      continue;
    }
    if (a == "--describe") {
      cmd.describe = true;
      continue;
    }
    if (a == "--local-only") {
      cmd.options.local_only = true;
      continue;
    }
    if (a.size() < 2 || a[0] != '-' || a == "--") {
      if (!cmd.input.empty()) return "only one input file may be given";
      cmd.input = a;
      continue;
    }
    if (a[1] == '-') return "unknown option " + a;
    // single letters, which may be run together (-NM) up to one that takes a value
    for (size_t k = 1; k < a.size(); ++k) {
      char c = a[k];
      std::string rest = a.substr(k + 1);
      auto take_value = [&](std::string *out) -> bool {
        if (!rest.empty()) {
          *out = rest;
          k = a.size();
          return true;
        }
        k = a.size();
        return value(std::string(1, c), out);
      };
      std::string err, v;
      switch (c) {
      case 'a':
        cmd.all = true;
        break;
      case 'h':
        err = set_mode(mode::header);
        break;
      case 'c':
        err = set_mode(mode::xdr);
        break;
      case 'l':
        err = set_mode(mode::client);
        break;
      case 'm':
        err = set_mode(mode::server);
        cmd.options.with_main = false;
        break;
      case 'S':
        if (rest.empty()) return "-S needs c, s or m";
        if (rest[0] == 'c')
          err = set_mode(mode::sample_client);
        else if (rest[0] == 's')
          err = set_mode(mode::sample_server);
        else if (rest[0] == 'm')
          err = set_mode(mode::sample_cmake);
        else
          return "unknown option -S" + rest.substr(0, 1);
        ++k;
        break;
      case 'o':
        if (!take_value(&v)) return "-o needs a file";
        if (!cmd.output.empty()) return "-o may be given once";
        cmd.output = v;
        break;
      case 'N':
        cmd.options.by_value = true;
        break;
      case 'M':
        cmd.options.caller_storage = true;
        break;
      case 'D': {
        if (!take_value(&v) || v.empty()) return "-D needs a name";
        size_t eq = v.find('=');
        std::string name = v.substr(0, eq), text = eq == std::string::npos ? "1" : v.substr(eq + 1);
        cmd.pre.defines.push_back({name, text});
        break;
      }
      case 'i': {
        if (!take_value(&v)) return "-i needs a size";
        std::optional<int> n = parse_count(v);
        if (!n) return "-i needs a size, not '" + v + "'";
        cmd.options.inline_units = *n;
        break;
      }
      case 's': {
        if (!take_value(&v)) return "-s needs a nettype";
        if (v == "udp" || v == "datagram_v" || v == "datagram_n")
          transports.insert("udp");
        else if (v == "tcp" || v == "circuit_v" || v == "circuit_n")
          transports.insert("tcp");
        else if (v == "netpath" || v == "visible")
          transports.insert({"udp", "tcp"});
        else
          return "unknown nettype '" + v + "' (udp, tcp, datagram_v, circuit_v, netpath, visible)";
        if (cmd.only && *cmd.only != mode::server) return "-s cannot go with -c, -h, -l, -Sc, -Ss or -Sm";
        break;
      }
      case 'n':
        if (!take_value(&v)) return "-n needs a netid";
        cmd.warnings.push_back("-n " + v + " is ignored: servers are made per transport with -s");
        break;
      case 'K':
        if (!take_value(&v) || !parse_count(v)) return "-K needs a number of seconds";
        cmd.warnings.push_back("-K is ignored: the generated server does not time out");
        break;
      case 'Y':
        if (!take_value(&v)) return "-Y needs a folder";
        cmd.warnings.push_back("-Y is ignored: the preprocessor is built in");
        break;
      case 'b':
      case 'C':
        break; // what is written is ANSI C over sockets anyway
      case 'k':
        cmd.warnings.push_back("-k is ignored: the output is ANSI C");
        break;
      case 'L':
        cmd.warnings.push_back("-L is ignored: server errors go to the standard error");
        break;
      case 'T':
      case 't':
        cmd.warnings.push_back(std::string("-") + c + " is ignored: no dispatch tables are written");
        break;
      case '5':
        cmd.warnings.push_back("-5 is ignored");
        break;
      case 'I':
        cmd.warnings.push_back("-I is ignored: the generated server does not run under inetd");
        break;
      default:
        return std::string("unknown option -") + c;
      }
      if (!err.empty()) return err;
    }
  }
  if (cmd.input.empty()) return "no input file";
  if (transports.size() == 1) cmd.options.transports = *transports.begin();
  if (cmd.all && (cmd.only || !cmd.output.empty())) return "-a cannot go with -o or one of -c, -h, -l, -m, -S";
  if (!cmd.output.empty() && !cmd.only && transports.empty())
    return "-o needs one of -c, -h, -l, -m, -Sc, -Ss, -Sm, -s";
  if (!transports.empty() && !cmd.only) cmd.only = mode::server;
  if (cmd.options.inline_units < 0) return "-i needs a size";
  return "";
}

struct job {
  const char *define; // RPC_HDR, ...
  std::function<void(const model::file &, const c::options &, c::output &, diagnostics &)> generate;
  std::string path; // empty: the standard output
  bool keep_existing = false;
};

// The base name of the input: dir/NAME.x gives NAME.
std::string base_of(const std::string &input) {
  size_t slash = input.find_last_of("/\\");
  std::string b = slash == std::string::npos ? input : input.substr(slash + 1);
  if (b.size() > 2 && b.compare(b.size() - 2, 2, ".x") == 0) b.resize(b.size() - 2);
  return b;
}

// --describe: the file as the filters see it (RPC_XDR defined), on the
// standard output.
int describe_model(const command &cmd, const std::string &text, const std::vector<std::string> &header_lines) {
  source_set sources;
  int32_t id = sources.add(cmd.input, text);
  preprocess_options pre = cmd.pre;
  pre.defines.insert(pre.defines.begin(), {"RPC_XDR", "1"});
  diagnostics diags;
  std::optional<model::file> f = compile(sources, id, pre, nullptr, diags, header_lines);
  std::fputs(diags.render(sources).c_str(), stderr);
  if (!f || diags.had_errors()) return 1;
  std::fputs(describe(*f).c_str(), stdout);
  return 0;
}

int run(int argc, char **argv) {
  // asked for, the usage goes to the standard output and is no error
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0)) return std::fputs(usage_text, stdout), 0;
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("tolvar-rpcgen (Tolvar) %s\n", TOLVAR_VERSION_STRING);
    return 0;
  }
  command cmd;
  std::string err = parse_arguments(argc, argv, cmd);
  if (!err.empty()) return usage(err);
  for (const std::string &w : cmd.warnings) std::fprintf(stderr, "tolvar-rpcgen: warning: %s\n", w.c_str());

  std::string text;
  if (!read_file(cmd.input, &text)) {
    std::fprintf(stderr, "tolvar-rpcgen: cannot read %s: %s\n", cmd.input.c_str(), std::strerror(errno));
    return 1;
  }
  cmd.pre.read = read_file;
  cmd.options.base = base_of(cmd.input);
  cmd.options.source_name = cmd.input;
  const std::string &b = cmd.options.base;

  std::vector<job> jobs;
  auto add = [&](mode m, std::string path) {
    switch (m) {
    case mode::header:
      jobs.push_back({"RPC_HDR", c::header, path});
      break;
    case mode::xdr:
      jobs.push_back({"RPC_XDR", c::xdr, path});
      break;
    case mode::client:
      jobs.push_back({"RPC_CLNT", c::client, path});
      break;
    case mode::server:
      jobs.push_back({"RPC_SVC", c::server, path});
      break;
    case mode::sample_client:
      jobs.push_back({"RPC_CLNT", c::sample_client, path, cmd.all});
      break;
    case mode::sample_server:
      jobs.push_back({"RPC_SVC", c::sample_server, path, cmd.all});
      break;
    case mode::sample_cmake:
      jobs.push_back({"RPC_HDR", c::sample_cmake, path, cmd.all});
      break;
    default:
      break;
    }
  };
  if (cmd.only) {
    add(*cmd.only, cmd.output);
  } else {
    add(mode::header, b + ".h");
    add(mode::xdr, b + "_xdr.c");
    add(mode::client, b + "_clnt.c");
    add(mode::server, b + "_svc.c");
    if (cmd.all) {
      add(mode::sample_client, b + "_client.c");
      add(mode::sample_server, b + "_server.c");
      add(mode::sample_cmake, "CMakeLists.txt");
    }
  }

  // Each output is compiled from the file as its own RPC_* symbol sees it;
  // a mistake shown for one output is not shown again for the next.
  c::c_naming names;
  // Every output includes the header: its '%' lines count for all of them.
  std::vector<std::string> header_lines;
  {
    source_set sources;
    int32_t id = sources.add(cmd.input, text);
    preprocess_options pre = cmd.pre;
    pre.defines.insert(pre.defines.begin(), {"RPC_HDR", "1"});
    diagnostics quiet;
    for (const token &t : preprocess(sources, id, pre, quiet))
      if (t.kind == token_kind::passthrough) header_lines.push_back(t.text);
  }
  if (cmd.describe) return describe_model(cmd, text, header_lines);
  std::set<std::string> shown;
  std::vector<std::pair<const job *, std::string>> results;
  bool failed = false, has_program = false;
  for (const job &j : jobs) {
    source_set sources;
    int32_t id = sources.add(cmd.input, text);
    preprocess_options pre = cmd.pre;
    pre.defines.insert(pre.defines.begin(), {j.define, "1"});
    diagnostics diags;
    std::optional<model::file> f =
        compile(sources, id, pre, &names, diags,
                j.define == std::string("RPC_HDR") ? std::vector<std::string>{} : header_lines);
    c::output out;
    if (f) {
      c::check_options(*f, cmd.options, diags);
      for (const model::item &it : f->order)
        has_program = has_program || (it.def && it.def->what == ast::kind::program);
      if (!diags.had_errors()) j.generate(*f, cmd.options, out, diags);
    }
    std::string report = diags.render(sources);
    if (!report.empty() && shown.insert(report).second) std::fputs(report.c_str(), stderr);
    if (diags.had_errors() || !f) {
      failed = true;
      continue;
    }
    results.push_back({&j, out.text});
  }
  if (failed) return 1;

  for (const auto &[j, out] : results) {
    if (j->path.empty()) {
      std::fputs(out.c_str(), stdout);
      continue;
    }
    if (!has_program && !cmd.only && (j->path == b + "_clnt.c" || j->path == b + "_svc.c")) continue;
    if (j->keep_existing && file_exists(j->path)) {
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

} // namespace

int main(int argc, char **argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception &e) {
    // a fault of the compiler itself, never of the input
    std::fprintf(stderr, "tolvar-rpcgen: internal error: %s\n", e.what());
    return 2;
  }
}
