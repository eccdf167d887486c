#include "command_line.hpp"

#include <algorithm>
#include <functional>
#include <stdexcept>

namespace rpcgen {

namespace {

// An option: its flag, the name of its value (empty when it takes none),
// its line of the usage (empty: accepted for rpcgen's build scripts, not
// listed) and what it does; apply answers a usage error's text, or empty.
using action = std::function<std::string(command &, const std::string &value)>;
struct option {
  std::string flag;
  std::string value;
  std::string help;
  action apply;
};

// An option that turns something on.
action turns_on(bool command::*field) {
  return [field](command &c, const std::string &) {
    c.*field = true;
    return std::string();
  };
}
action turns_on(bool settings::*field) {
  return [field](command &c, const std::string &) {
    c.common.*field = true;
    return std::string();
  };
}

// One of rpcgen's options that mean nothing here: accepted with a warning
// saying why (none when why is empty).
action ignored(std::string why) {
  return [why](command &c, const std::string &) {
    if (!why.empty()) c.warnings.push_back(why);
    return std::string();
  };
}

std::string select_file(command &cmd, const backend &b, const output_kind &kind) {
  if (cmd.only && cmd.only != &kind)
    return "only one of the files may be asked for (" + std::string(cmd.only->flag) + ", " + std::string(kind.flag) +
           ")";
  cmd.only_backend = &b;
  cmd.only = &kind;
  return "";
}

// -s NETTYPE, which may be given more than once: udp, tcp or both.
std::string nettype(command &cmd, const std::string &v) {
  bool udp = v == "udp" || v == "datagram_v" || v == "datagram_n" || v == "netpath" || v == "visible";
  bool tcp = v == "tcp" || v == "circuit_v" || v == "circuit_n" || v == "netpath" || v == "visible";
  if (!udp && !tcp) return "unknown nettype '" + v + "' (udp, tcp, datagram_v, circuit_v, netpath, visible)";
  std::string &t = cmd.common.transports; // empty: both
  udp = udp || (cmd.nettype && t != "tcp");
  tcp = tcp || (cmd.nettype && t != "udp");
  t = udp && tcp ? "" : udp ? "udp" : "tcp";
  cmd.nettype = true;
  return "";
}

std::vector<option> make_table() {
  std::vector<option> t = {
      {"-a", "", "all files, the samples and a CMakeLists.txt for them", turns_on(&command::all)},
      {"-o", "outfile", "where the one file asked for goes (else the standard output)",
       [](command &c, const std::string &v) {
         if (!c.output.empty()) return std::string("-o may be given once");
         c.output = v;
         return std::string();
       }},
      {"-N", "", "procedures with several arguments, passed by value", turns_on(&settings::by_value)},
      {"-D", "name[=value]", "define a name for the preprocessor",
       [](command &c, const std::string &v) {
         if (v.empty()) return std::string("-D needs a name");
         size_t eq = v.find('=');
         c.pre.defines.push_back({v.substr(0, eq), eq == std::string::npos ? "1" : v.substr(eq + 1)});
         return std::string();
       }},
      {"-s", "nettype", "serve only udp or tcp (circuit_v, datagram_v, ... map to these)", nettype},
      {"--include-dir", "dir", "a folder searched for #include files",
       [](command &c, const std::string &v) {
         c.pre.include_dirs.push_back(v);
         return std::string();
       }},
      {"--local-only", "", "the server's main registers without the portmapper and prints its ports",
       turns_on(&settings::local_only)},
      {"--describe", "", "", turns_on(&command::describe)},
      {"--help", "", "this text, on the standard output", turns_on(&command::help)},
      {"--version", "", "the version", turns_on(&command::version)},
      // rpcgen's options that mean nothing here
      {"-b", "", "", ignored("")}, // the output is over sockets
      {"-C", "", "", ignored("")}, // the output is ANSI C anyway
      {"-k", "", "", ignored("-k is ignored: the output is ANSI C")},
      {"-L", "", "", ignored("-L is ignored: server errors go to the standard error")},
      {"-T", "", "", ignored("-T is ignored: no dispatch tables are written")},
      {"-t", "", "", ignored("-t is ignored: no dispatch tables are written")},
      {"-5", "", "", ignored("-5 is ignored")},
      {"-I", "", "", ignored("-I is ignored: the generated server does not run under inetd")},
      {"-K", "seconds", "",
       [](command &c, const std::string &v) {
         if (v.empty() || v.size() > 9 || v.find_first_not_of("0123456789") != std::string::npos)
           return std::string("-K needs a number of seconds");
         return ignored("-K is ignored: the generated server does not time out")(c, v);
       }},
      {"-Y", "path", "", ignored("-Y is ignored: the preprocessor is built in")},
      {"-n", "netid", "",
       [](command &c, const std::string &v) {
         return ignored("-n " + v + " is ignored: servers are made per transport with -s")(c, v);
       }},
  };
  for (const backend *b : backends()) {
    if (!b->set_flag().empty())
      t.push_back({std::string(b->set_flag()), "", std::string(b->set_help()), [b](command &c, const std::string &) {
                     if (std::find(c.sets.begin(), c.sets.end(), b) == c.sets.end()) c.sets.push_back(b);
                     return std::string();
                   }});
    for (const output_kind &k : b->outputs())
      if (!k.flag.empty())
        t.push_back({std::string(k.flag), "", std::string(k.help),
                     [b, &k](command &c, const std::string &) { return select_file(c, *b, k); }});
    for (const backend_option &o : b->options())
      t.push_back({std::string(o.flag), std::string(o.value), std::string(o.help),
                   [flag = std::string(o.flag)](command &c, const std::string &v) {
                     c.common.own[flag] = v;
                     return std::string();
                   }});
  }
  // two back ends (or a back end and the driver) asking for one flag is a
  // mistake of the build, not of the user
  for (size_t i = 0; i < t.size(); ++i)
    for (size_t j = i + 1; j < t.size(); ++j)
      if (t[i].flag == t[j].flag) throw std::logic_error("the option " + t[i].flag + " is declared twice");
  return t;
}

const std::vector<option> &table() {
  static const std::vector<option> t = make_table();
  return t;
}

// The option whose flag begins text at its start, the longest such
// (-Sc before -S...); single-letter options may run together (-NM).
const option *match_short(std::string_view text) {
  const option *best = nullptr;
  for (const option &o : table())
    if (o.flag.size() >= 2 && o.flag[1] != '-' && text.substr(0, o.flag.size() - 1) == o.flag.substr(1) &&
        (!best || o.flag.size() > best->flag.size()))
      best = &o;
  return best;
}

std::string check_combination(command &cmd) {
  if (cmd.input.empty()) return "no input file";
  if (cmd.all && (cmd.only || !cmd.output.empty())) return "-a cannot go with -o or a flag that asks for one file";
  if (cmd.nettype && cmd.only && !cmd.only->serves)
    return "-s cannot go with " + std::string(cmd.only->flag) + ": it names how a server serves";
  if (cmd.nettype && !cmd.only && cmd.sets.empty()) {
    // -s alone: the server of the default back end, as rpcgen does
    const backend *b = backends().front();
    for (const output_kind &k : b->outputs())
      if (k.serves) {
        cmd.only_backend = b;
        cmd.only = &k;
        break;
      }
  }
  if (!cmd.output.empty() && !cmd.only) return "-o needs a flag that asks for one file, or -s";
  if (cmd.only && !cmd.sets.empty()) return "a set cannot go with a flag that asks for one file";
  for (const backend *b : backends()) {
    std::string err = b->check_options(cmd.common);
    if (!err.empty()) return err;
  }
  return "";
}

} // namespace

std::string parse_command_line(int argc, char **argv, command &cmd) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next_value = [&](const option &o, std::string *value) -> std::string {
      if (i + 1 >= argc) return o.flag + " needs " + o.value;
      *value = argv[++i];
      return "";
    };
    if (a.rfind("--", 0) == 0 && a.size() > 2) {
      size_t eq = a.find('=');
      std::string flag = a.substr(0, eq);
      auto o = std::find_if(table().begin(), table().end(), [&](const option &x) { return x.flag == flag; });
      if (o == table().end()) return "unknown option " + flag;
      std::string value, err;
      if (o->value.empty() && eq != std::string::npos) return flag + " takes no value";
      if (eq != std::string::npos)
        value = a.substr(eq + 1);
      else if (!o->value.empty())
        err = next_value(*o, &value);
      if (err.empty()) err = o->apply(cmd, value);
      if (!err.empty()) return err;
      continue;
    }
    if (a.size() < 2 || a[0] != '-') {
      if (!cmd.input.empty()) return "only one input file may be given";
      cmd.input = a;
      continue;
    }
    for (size_t k = 1; k < a.size();) {
      const option *o = match_short(std::string_view(a).substr(k));
      if (!o) return "unknown option -" + a.substr(k, 1);
      k += o->flag.size() - 1;
      std::string value, err;
      if (!o->value.empty()) {
        // the value is the rest of the argument, or the next one
        if (k < a.size())
          value = a.substr(k);
        else
          err = next_value(*o, &value);
        k = a.size();
      }
      if (err.empty()) err = o->apply(cmd, value);
      if (!err.empty()) return err;
    }
  }
  // asked for help or the version, nothing else needs to make sense
  return cmd.help || cmd.version ? "" : check_combination(cmd);
}

std::string usage_text() {
  std::string text = "usage: tolvar-rpcgen [options] infile\n"
                     "       tolvar-rpcgen --help | --version\n"
                     "with no flag that asks for files: " +
                     std::string(backends().front()->set_help()) + "\noptions:\n";
  for (const option &o : table()) {
    if (o.help.empty()) continue;
    std::string left = "  " + o.flag + (o.value.empty() ? "" : " " + o.value);
    left.resize(std::max<size_t>(left.size() + 1, 22), ' ');
    text += left + o.help + "\n";
  }
  text += "accepted for rpcgen's build scripts: -b -C -k -L -T -t -5 -I -K seconds -Y path -n netid\n";
  return text;
}

} // namespace rpcgen
