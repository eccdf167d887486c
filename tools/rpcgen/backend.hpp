// What the driver asks of a back end, after the way protoc drives its code
// generators: a back end lists the files it can write (each with the flag
// that asks for it alone and the name it is written under), the options of
// its own it takes, and the names its files declare (so that the checker
// weighs them against the file's own); it checks its options, then the
// options against a checked file, and writes each file as text. It opens
// and prints nothing: reading, writing and reporting are the driver's.
//
// Adding a back end: a folder with a CMakeLists.txt that makes the library
// rpcgen_NAME and defines rpcgen::NAME::instance(), and NAME in the list of
// tools/rpcgen/CMakeLists.txt (see README.md).
#pragma once

#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "diagnostics.hpp"
#include "model.hpp"
#include "output_text.hpp"

namespace rpcgen {

// The command line as every back end sees it.
struct settings {
  std::string base;        // NAME of dir/NAME.x
  std::string source_name; // the .x file as given, for banners
  bool by_value = false;   // -N: procedures with several arguments, passed by value
  bool local_only = false; // --local-only: a server's main registers without the portmapper
  std::string transports;  // -s: "udp", "tcp", or empty for both
  // The back ends' own options by flag, as given ("-M" -> "", "-i" -> "3"):
  // each back end reads and checks its own.
  std::map<std::string, std::string, std::less<>> own;

  const std::string *own_value(std::string_view flag) const {
    auto it = own.find(flag);
    return it == own.end() ? nullptr : &it->second;
  }
};

// One file a back end writes.
struct output_kind {
  int id;                                      // the back end's own number for it
  std::string_view flag;                       // "-h": this file alone, to -o or the standard output
  std::string_view name;                       // its name beside the input: "$base$.h", "CMakeLists.txt"
  std::string_view define;                     // the symbol it is read with: "RPC_HDR"
  std::string_view help;                       // "the header"
  enum class in { set, samples, alone } group; // in the back end's set, added by -a, or only by its flag
  bool needs_program = false;                  // left out of a set when the file has no program
  bool serves = false; // -s may go with it; -s alone writes the default back end's first such file
};

// An option of a back end's own; its value, if any, is checked by the
// back end (check_options).
struct backend_option {
  std::string_view flag;  // "-M", "-i"
  std::string_view value; // the name of its value ("size"), empty when it takes none
  std::string_view help;
};

class backend {
public:
  virtual ~backend() = default;
  // The flag that writes this back end's set beside the input ("--cpp");
  // empty for the first registered back end, whose set is written when no
  // file is asked for.
  virtual std::string_view set_flag() const = 0;
  virtual std::string_view set_help() const = 0;
  virtual std::span<const output_kind> outputs() const = 0;
  virtual std::span<const backend_option> options() const = 0;
  // The names one of its files declares and what they may run into there,
  // for the checker's collision rules.
  virtual std::unique_ptr<model::naming> naming(const output_kind &kind, const settings &s) const = 0;
  // Checks its own options; a usage error's text, or empty.
  virtual std::string check_options(const settings &s) const = 0;
  // Rules between the options and a file (C: several arguments need -N).
  virtual void check(const model::file &f, const settings &s, diagnostics &diags) const = 0;
  // One file's text; what it reports as an error keeps the file unwritten.
  virtual output_text generate(const output_kind &kind, const model::file &f, const settings &s,
                               diagnostics &diags) const = 0;
};

// Every registered back end, the default first.
std::span<const backend *const> backends();

} // namespace rpcgen
