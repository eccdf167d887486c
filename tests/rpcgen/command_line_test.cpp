// The command line as a table of (arguments, what they ask for or the usage
// error), and the rules every registered back end must keep.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "command_line.hpp"

namespace {

using namespace rpcgen;

// Pairs the parser's error text with the command it filled in, so that a test can check either one
// from a single call. An empty error means the arguments were accepted.
struct parsed {
  std::string error;
  command cmd;
};

// Puts a program name in front as argv[0], so the rows list only real arguments. The argv pointers
// lead into the strings of args, which therefore must not grow or change once argv is built. No
// null pointer closes argv; the count is its only bound.
parsed parse(std::vector<std::string> args) {
  args.insert(args.begin(), "tolvar-rpcgen");
  std::vector<char *> argv;
  // The reference matters: a copy would leave argv pointing at a string destroyed after each turn.
  for (std::string &a : args) argv.push_back(a.data());
  parsed p;
  p.error = parse_command_line(static_cast<int>(argv.size()), argv.data(), p.cmd);
  return p;
}

TEST(CommandLine, AsksForFilesAndOptions) {
  struct row {
    std::vector<std::string> args;
    std::string only; // the flag of the one file asked for, or empty
    std::string output;
  };
  const row rows[] = {
      {{"p.x"}, "", ""},
      {{"-h", "p.x"}, "-h", ""},
      {{"-c", "-o", "f.c", "p.x"}, "-c", "f.c"},
      {{"-cof.c", "p.x"}, "-c", "f.c"},
      {{"-Sc", "p.x"}, "-Sc", ""},
      {{"-m", "-s", "udp", "p.x"}, "-m", ""},
      {{"-s", "tcp", "-o", "s.c", "p.x"}, "", "s.c"}, // -s alone: the default back end's server
  };
  for (const row &r : rows) {
    parsed p = parse(r.args);
    ASSERT_EQ(p.error, "") << r.args[0];
    // Three expectations share the empty string. A row without a file flag expects no single file,
    // unless its first argument is -s, which must pick an output that serves. The row starting
    // with -m also has -s, but is checked by its flag. A new row of the -s kind must therefore
    // begin with -s.
    if (r.only.empty() && r.args[0] != "-s")
      EXPECT_EQ(p.cmd.only, nullptr) << r.args[0];
    else if (!r.only.empty())
      EXPECT_EQ(p.cmd.only ? std::string(p.cmd.only->flag) : "", r.only) << r.args[0];
    else
      EXPECT_TRUE(p.cmd.only && p.cmd.only->serves) << r.args[0];
    EXPECT_EQ(p.cmd.output, r.output);
    EXPECT_EQ(p.cmd.input, "p.x");
  }

  // Covers flags joined in one argument (-NM), a value attached to its flag (-i3), a define
  // without a value, which becomes 1, and a repeated -s.
  parsed p = parse({"-NM", "-i3", "-DWIDE=2", "-DNARROW", "--include-dir=inc", "-s", "udp", "-s", "tcp", "p.x"});
  ASSERT_EQ(p.error, "");
  EXPECT_TRUE(p.cmd.common.by_value);
  EXPECT_NE(p.cmd.common.own_value("-M"), nullptr);
  // Stops here on null, because the next line dereferences the pointer.
  ASSERT_NE(p.cmd.common.own_value("-i"), nullptr);
  EXPECT_EQ(*p.cmd.common.own_value("-i"), "3");
  ASSERT_EQ(p.cmd.pre.defines.size(), 2u);
  EXPECT_EQ(p.cmd.pre.defines[0].second, "2");
  EXPECT_EQ(p.cmd.pre.defines[1].second, "1");
  EXPECT_EQ(p.cmd.pre.include_dirs, std::vector<std::string>{"inc"});
  EXPECT_EQ(p.cmd.common.transports, ""); // udp and tcp: both

  EXPECT_EQ(parse({"-s", "datagram_v", "p.x"}).cmd.common.transports, "udp");
  // Each of the three options adds one warning; only their number is checked.
  EXPECT_EQ(parse({"-k", "-K", "5", "-n", "tcp", "p.x"}).cmd.warnings.size(), 3u);
}

TEST(CommandLine, UsageErrors) {
  // Messages are compared whole, so rewording one means changing its row. In the "-i", "-1" row
  // the second argument is taken as the size despite its dash.
  const std::pair<std::vector<std::string>, std::string> rows[] = {
      {{}, "no input file"},
      {{"a.x", "b.x"}, "only one input file may be given"},
      {{"-q", "p.x"}, "unknown option -q"},
      {{"-S", "p.x"}, "unknown option -S"},
      {{"--nonsense", "p.x"}, "unknown option --nonsense"},
      {{"--local-only=1", "p.x"}, "--local-only takes no value"},
      {{"-h", "-c", "p.x"}, "only one of the files may be asked for (-h, -c)"},
      {{"-o", "x", "p.x"}, "-o needs a flag that asks for one file, or -s"},
      {{"-a", "-h", "p.x"}, "-a cannot go with -o or a flag that asks for one file"},
      {{"-s", "tcp", "-h", "p.x"}, "-s cannot go with -h: it names how a server serves"},
      {{"-s", "bogus", "p.x"}, "unknown nettype 'bogus' (udp, tcp, datagram_v, circuit_v, netpath, visible)"},
      {{"-i", "x", "p.x"}, "-i needs a size, not 'x'"},
      {{"-i", "-1", "p.x"}, "-i needs a size, not '-1'"},
      {{"p.x", "-o"}, "-o needs outfile"},
      {{"-K", "soon", "p.x"}, "-K needs a number of seconds"},
  };
  // The first row has no arguments, so args[0] may be read only after the check for empty.
  for (const auto &[args, error] : rows) EXPECT_EQ(parse(args).error, error) << (args.empty() ? "" : args[0]);
}

// What a new back end must keep for the driver to work with it.
TEST(CommandLine, RegisteredBackEndsKeepTheRules) {
  // One set for all back ends: a set flag, output flag or option flag used twice makes insert
  // report false.
  std::set<std::string> flags;
  const std::set<std::string> symbols = {"RPC_HDR", "RPC_XDR", "RPC_CLNT", "RPC_SVC"};
  ASSERT_FALSE(backends().empty());
  EXPECT_TRUE(backends().front()->set_flag().empty()) << "the default back end is written without a flag";
  for (const backend *b : backends()) {
    if (b != backends().front()) {
      EXPECT_TRUE(flags.insert(std::string(b->set_flag())).second) << b->set_flag();
    }
    bool has_set = false;
    for (const output_kind &k : b->outputs()) {
      EXPECT_FALSE(k.name.empty());
      EXPECT_TRUE(symbols.count(std::string(k.define))) << k.name;
      // Outputs without a flag stay out of the set, where a second empty string would count as a
      // duplicate.
      if (!k.flag.empty()) {
        EXPECT_TRUE(flags.insert(std::string(k.flag)).second) << k.flag;
      }
      EXPECT_TRUE(!k.flag.empty() || k.group == output_kind::in::set) << k.name << " can never be asked for";
      has_set = has_set || k.group == output_kind::in::set;
    }
    EXPECT_TRUE(has_set);
    for (const backend_option &o : b->options()) EXPECT_TRUE(flags.insert(std::string(o.flag)).second) << o.flag;
  }
  std::string usage = usage_text(); // would throw on a flag declared twice
  // The spaces around the flag demand a whole word, so -S would not be found inside -Sc.
  for (const std::string &f : flags) EXPECT_NE(usage.find("  " + f + " "), std::string::npos) << f;
}

} // namespace
