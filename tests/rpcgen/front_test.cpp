// The compiler's front end and its collision rules: a table of inputs and
// the first diagnostic each must give, "line:column: error: text".
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

#include "c/generate.hpp"
#include "front.hpp"

namespace {

using namespace rpcgen;

// Feeds small RPC-language texts through the compiler's front end in memory and compares the
// diagnostics, or the checked model, with what is expected. Most tests go through compile_text,
// which builds the sources, the include reader and the name check afresh for a call, so no state
// passes from one case to the next. A text with an error yields diagnostics and no model, while a
// text with only warnings yields both, so tests assert the model before they look into it. Tests
// that care about the emitted C hand that model on to header_and_filters and search the two texts
// for fragments.
struct compiled {
  // Empty when the text was refused. A warning alone leaves it set, so a filled model does not
  // mean that diagnostics is empty.
  std::optional<model::file> model;
  // The brief form, one "line:column: kind: text" line per report and no file name. Positions in
  // an included file therefore look the same as positions in the main one.
  std::string diagnostics;
};

// The names weighed as NAME.h (t.h) weighs them, or as another output does.
compiled compile_text(const std::string &text, const std::string &include_text = "",
                      c::includes_of output = c::header_includes) {
  // Destroyed when the function returns, while the model is handed out. What callers read from the
  // model must not depend on this object being alive.
  source_set sources;
  int32_t id = sources.add("t.x", text);
  preprocess_options pre;
  // The tests of conditions and of short texts rely on RPC_HDR being defined as 1 here, and on
  // RPC_SVC not being defined.
  pre.defines = {{"RPC_HDR", "1"}};
  // Answers for "inc.x" alone, and only when the caller gave it a text. Any other path fails
  // without filling in the reason, which is what gives "cannot find include file 'none.x'" in the
  // table of mistakes. The size limit is ignored, since these texts are tiny.
  pre.read = [include_text](const std::string &path, size_t, std::string *out, std::string *) {
    if (path != "inc.x" || include_text.empty()) return false;
    *out = include_text;
    return true;
  };
  c::options o;
  // The base name shows up in the expected messages: "t" is why they speak of t.h, t_svc.c and
  // t_clnt.c.
  o.base = "t";
  // The output chosen decides which library headers count as included, and so which names of the
  // file clash. The same text may pass for one output and be refused for another.
  c::c_naming names(o, output);
  diagnostics diags;
  compiled r;
  r.model = compile(sources, id, pre, &names, diags);
  // Rendered here because the reports need the sources, which do not outlive this call.
  r.diagnostics = diags.brief(sources);
  return r;
}

// Without a newline, find gives npos and substr returns the whole text, so an empty string stays
// empty. The table of header clashes relies on this: its "" means that nothing was reported.
std::string first_line(const std::string &s) { return s.substr(0, s.find('\n')); }

// The header and the filters the C back end writes for a checked file.
struct c_files {
  std::string header, filters;
};
// Takes a model that has already passed compile. The generators' own diagnostics are dropped on
// return, so a caller can judge the result only by the text.
c_files header_and_filters(const model::file &f, const std::string &base) {
  c::options o;
  o.base = base;
  // Two separate outputs, so that a fragment found in the header cannot have come from the
  // filters.
  c::output h, x;
  diagnostics diags;
  c::header(f, o, h, diags);
  c::xdr(f, o, x, diags);
  return {h.text.str(), x.text.str()};
}

// Plain pointers are enough, as the rows hold string literals, which live as long as the program.
struct error_case {
  const char *input;
  const char *first; // the first diagnostic
};

// Only the first report is compared, so a row may cause further ones without failing. Columns
// count from 1 and point at the token that surprised the parser: in "struct s { int a }" the brace
// is the 18th character, hence 1:18. A fault at the end of the file is placed one past the last
// character, as 1:20 for a text of 19.
TEST(Diagnostics, EachMistakeIsNamedAtItsPlace) {
  const error_case cases[] = {
      // syntax
      {"struct s { int a }", "1:18: error: expected ';' before '}'"},
      {"struct s { int a; }", "1:20: error: expected ';' before the end of the file"},
      {"typedef int;", "1:12: error: expected a name before ';'"},
      {"const X = ;", "1:11: error: expected a constant's value before ';'"},
      {"const X = 0x;", "1:11: error: '0x' is not a number, or above 2^64 - 1"},
      {"const X = 18446744073709551616;", "1:11: error: '18446744073709551616' is not a number, or above 2^64 - 1"},
      // kept as they are: an 84-bit constant, an unknown name in a file without '%' lines
      {"const X = 0xFFFFFFFFFFFFFFFFFFFFF;",
       "1:11: error: '0xFFFFFFFFFFFFFFFFFFFFF' is not a number, or above 2^64 - 1"},
      {"union u switch (int d) { case NOWHERE: void; };", "1:31: error: unknown constant 'NOWHERE' as a case value"},
      {"struct int { int a; };", "1:8: error: 'int' is a keyword, not a type's name"},
      {"struct s { string x; };", "1:20: error: 'string' needs <N> or <> after 'x'"},
      {"struct s { string *x<>; };", "1:19: error: 'string' cannot be optional; declare a typedef first"},
      {"/* never closed", "1:1: error: comment without an end"},
      {"@", "1:1: error: expected a definition before '@'"},
      // preprocessing
      {"#if 1\nconst A = 1;\n", "1:1: error: #if without #endif"},
      {"#endif\n", "1:2: error: #endif without #if"},
      {"#if 1 / 0\n#endif\n", "1:7: error: division by zero in #if"},
      {"#define F(x) x\n", "1:9: error: function-like macros are not supported"},
      {"#include \"none.x\"\n", "1:10: error: cannot find include file 'none.x'"},
      {"#frobnicate\n", "1:2: error: unknown directive #frobnicate"},
      {"#error stop here\n", "1:2: error: #error stop here"},
      // names and constants
      {"struct s { t a; };", "1:12: error: unknown type 't'"},
      {"struct s { int a<N>; };", "1:18: error: unknown constant 'N' as a bound"},
      {"const N = 1;\nstruct s { N a; };", "2:12: error: 'N' is a constant, not a type"},
      {"struct t { int a; };\nstruct s { int a<t>; };", "2:18: error: 't' is a struct, not a constant, as a bound"},
      {"const A = 1;\nconst A = 2;", "2:7: error: 'A' is already defined"},
      {"struct s { int a; int a; };", "1:23: error: 'a' is declared twice in struct 's'"},
      {"const A = B;\nconst B = A;", "1:7: error: constant 'A' is defined by itself"},
      {"struct s { int a<-1>; };", "1:18: error: the bound of 'a' is -1; it must be 0 to 4294967295"},
      {"struct s { int a[0]; };", "1:18: error: 'a' is a fixed-size array without elements"},
      {"enum e { A = 2147483648 };",
       "1:14: error: enumerator 'A' is 2147483648, outside the 32-bit signed range of an enum"},
      {"struct s { quadruple q; };",
       "1:12: error: 'quadruple' (128-bit floating point) is not supported: C has no portable type for it"},
      {"struct s { void; };", "1:12: error: a member of struct 's' cannot be void"},
      {"struct s { s inner; };",
       "1:8: error: struct 's' contains itself; only an optional (*) or variable-length (<>) member may refer back"},
      // unions
      {"union u switch (int d) { default: void; };", "1:7: error: union 'u' has no arms ('case')"},
      {"union u switch (float d) { case 1: void; };",
       "1:17: error: the discriminant of union 'u' must be int, unsigned int, bool or an enum"},
      {"union u switch (int d) { case 1: int a; case 1: int b; };", "1:46: error: case 1 appears twice in union 'u'"},
      {"enum e { A = 1 };\nunion u switch (e d) { case 2: void; };", "2:29: error: case 2 is not a value of enum 'e'"},
      {"union u switch (bool d) { case 2: void; };",
       "1:32: error: case 2 is out of the range of the discriminant's type"},
      // programs
      {"program P { version V { void F(void) = 1; } = 1; } = 4294967296;",
       "1:54: error: program number 4294967296 is out of range (0 to 4294967295)"},
      {"program P { version V { void F(void) = 1; void G(void) = 1; } = 1; } = 1;",
       "1:58: error: procedure number 1 is used twice in version 'V'"},
      {"program P { version V { void F(void) = 1; } = 1; version W { void G(void) = 1; } = 1; } = 1;",
       "1:84: error: version number 1 is used twice in program 'P'"},
      {"program P { version V { void F(void, int) = 1; } = 1; } = 1;", "1:36: error: 'void' must be the only argument"},
      // collisions with what the C output and the library take
      {"struct op { int a; };",
       "1:8: error: the filter of type 'op' is 'xdr_op', a name of <tolvar/xdr.h>, which t.h includes"},
      {"typedef opaque netobj<>;", "1:16: error: 'netobj' is a type of Tolvar's headers; give yours another name"},
      {"const TRUE = 1;", "1:7: error: constant 'TRUE' is 'TRUE', a macro of <tolvar/platform.h>, which t.h includes"},
      {"struct s { int register; };", "1:16: error: member 'register' of 's' is 'register', a keyword of C"},
      {"struct tolvar_x { int a; };", "1:8: error: type 'tolvar_x' is 'tolvar_x', a name kept for the library and the "
                                      "compiler (tolvar_, TOLVAR_, __)"},
      {"typedef int int64_t;", "1:13: error: 'int64_t' stands for a built-in type and cannot be defined"},
      {"struct foo_1 { int a; };\nprogram P { version V { void FOO(void) = 1; } = 1; } = 1;",
       "2:30: error: the client stub of procedure 'FOO' is 'foo_1', which is already type 'foo_1'"},
  };
  for (const error_case &c : cases) {
    compiled r = compile_text(c.input);
    // Checked apart from the message: a mistake that was reported but still produced a model would
    // otherwise pass.
    EXPECT_FALSE(r.model.has_value()) << c.input;
    // On failure the full diagnostics are printed too, since the wanted message may be there but
    // not first.
    EXPECT_EQ(first_line(r.diagnostics), c.first) << c.input << "\n" << r.diagnostics;
  }
}

// Every kind of name the C output writes, in the message of a clash with a
// name of the file; a procedure written again in another version under the
// same number is the same name for the same thing, and no clash.
TEST(Front, EveryGeneratedNameSaysWhatItIs) {
  compiled r = compile_text(
      "struct a { int x; };\n"
      "typedef int xdr_a;\n"
      "enum e { E1 = 1 };\n"
      "typedef int xdr_e;\n"
      "enum f { xdr_g = 1 };\n"
      "struct g { int y; };\n"
      "const xdr_h = 1;\n"
      "struct h { int z; };\n"
      "enum xdr_k { K1 = 5 };\n"
      "struct k { int w; };\n"
      "typedef int p_1;\n"
      "typedef int p_1_freeresult;\n"
      "typedef int foo_1_svc;\n"
      "typedef int bar_1_argument;\n"
      "typedef int xdr_bar_1_argument;\n"
      "program P { version V { void FOO(void) = 1; int BAR(int, int) = 2; } = 1; } = 1;\n"
      "program xdr_q { version xdr_r { void xdr_s(void) = 1; } = 1; } = 2;\n"
      "struct q { int a; };\n"
      "struct r { int a; };\n"
      "struct s { int a; };\n"
      "program T { version T1 { void SAME(void) = 1; } = 1; version T2 { void SAME(void) = 1; } = 2; } = 3;\n");
  EXPECT_FALSE(r.model.has_value());
  EXPECT_EQ(r.diagnostics,
            "2:13: error: type 'xdr_a' is 'xdr_a', which is already the filter of type 'a'\n"
            "1:8: note: the filter of type 'a' is here\n"
            "4:13: error: type 'xdr_e' is 'xdr_e', which is already the filter of enum 'e'\n"
            "3:6: note: the filter of enum 'e' is here\n"
            "6:8: error: the filter of type 'g' is 'xdr_g', which is already enumerator 'xdr_g'\n"
            "5:10: note: enumerator 'xdr_g' is here\n"
            "8:8: error: the filter of type 'h' is 'xdr_h', which is already constant 'xdr_h'\n"
            "7:7: note: constant 'xdr_h' is here\n"
            "10:8: error: the filter of type 'k' is 'xdr_k', which is already enum 'xdr_k'\n"
            "9:6: note: enum 'xdr_k' is here\n"
            "15:13: error: type 'xdr_bar_1_argument' is 'xdr_bar_1_argument', which is already the filter of type "
            "'bar_1_argument'\n"
            "14:13: note: the filter of type 'bar_1_argument' is here\n"
            "16:21: error: the dispatch routine of version 'V' is 'p_1', which is already type 'p_1'\n"
            "11:13: note: type 'p_1' is here\n"
            "16:21: error: the result release routine of version 'V' is 'p_1_freeresult', which is already type "
            "'p_1_freeresult'\n"
            "12:13: note: type 'p_1_freeresult' is here\n"
            "16:30: error: the server procedure of procedure 'FOO' is 'foo_1_svc', which is already type 'foo_1_svc'\n"
            "13:13: note: type 'foo_1_svc' is here\n"
            "16:49: error: the argument record of procedure 'BAR' is 'bar_1_argument', which is already type "
            "'bar_1_argument'\n"
            "14:13: note: type 'bar_1_argument' is here\n"
            "16:49: error: the argument filter of procedure 'BAR' is 'xdr_bar_1_argument', which is already the filter "
            "of type 'bar_1_argument'\n"
            "14:13: note: the filter of type 'bar_1_argument' is here\n"
            "18:8: error: the filter of type 'q' is 'xdr_q', which is already program 'xdr_q'\n"
            "17:9: note: program 'xdr_q' is here\n"
            "19:8: error: the filter of type 'r' is 'xdr_r', which is already version 'xdr_r' (1)\n"
            "17:25: note: version 'xdr_r' (1) is here\n"
            "20:8: error: the filter of type 's' is 'xdr_s', which is already procedure 'xdr_s' (1)\n"
            "17:38: note: procedure 'xdr_s' (1) is here\n");
}

TEST(Diagnostics, RecoveryReportsEveryBrokenDefinition) {
  compiled r = compile_text("struct a { int x };\nstruct b { int y; };\nstruct c { int z };\nconst D = ;\n");
  EXPECT_EQ(r.diagnostics, "1:18: error: expected ';' before '}'\n"
                           "3:18: error: expected ';' before '}'\n"
                           "4:11: error: expected a constant's value before ';'\n");
}

// The parser reads as the preprocessor goes, yet the reports come as from
// one phase after the other: each file's lexing faults as it is opened,
// then what its directives say, then the syntax errors of the whole.
TEST(Diagnostics, ReportedInTheOrderOfThePhases) {
  // Both texts hold a lexing fault, a directive that reports and a syntax error, so each phase has
  // something to say about each file.
  compiled r = compile_text("#include \"inc.x\"\nconst A = ;\n#error stop\n\"open\n",
                            "struct { int b; };\n#warning inside\n\"x\n");
  // The brief form leaves out file names: here the first 4:1 is the main file's open string and
  // the 3:1 after it the included file's. The syntax errors follow the text as included, so 1:8
  // and the last 3:1 are in inc.x and the last 4:1 is in the main file. The line "const A = ;"
  // gets no report of its own, as it comes right after the stray quote that ends inc.x.
  EXPECT_EQ(r.diagnostics, "4:1: error: string without an end\n"
                           "3:1: error: string without an end\n"
                           "2:2: warning: #warning inside\n"
                           "3:2: error: #error stop\n"
                           "1:8: error: expected a type's name before '{'\n"
                           "3:1: error: expected a definition before '\"'\n"
                           "4:1: error: expected a definition before '\"'\n");
}

TEST(Diagnostics, RenderedWithFileLineAndCaret) {
  source_set sources;
  // The second line starts with a tab to test the caret. The tab counts as one column, which puts
  // 't' at 13.
  int32_t id = sources.add("dir/p.x", "const A = 1;\n\tstruct s { t a; };\n");
  diagnostics diags;
  // A null naming leaves out the check against generated and library names; the missing type is an
  // error of the language itself and needs no output.
  EXPECT_FALSE(compile(sources, id, {}, nullptr, diags));
  // The caret line repeats the tab of the source line, so the caret stands under 't' whatever
  // width the terminal gives a tab. Eleven spaces after it cover columns 2 to 12.
  EXPECT_EQ(diags.render(sources), "dir/p.x:2:13: error: unknown type 't'\n  \tstruct s { t a; };\n  \t           ^\n");
}

TEST(Front, AcceptsWhatRpcgenDoesNot) {
  compiled r = compile_text(R"(
    struct user { later l; struct { int x; } inline_s; enum { RED = 1 } colour; };
    struct later { int a; };
    const BIG = 0x100000000;
    const NEG = -9223372036854775808;
    typedef hyper int64_t;
    typedef struct later later;
    struct node { int v; node *next; };
  )");
  ASSERT_TRUE(r.model) << r.diagnostics;
  std::string order;
  // Items without a definition, such as '%' lines, have a null def and are skipped.
  for (const model::item &it : r.model->order)
    if (it.def) order += it.def->name + " ";
  // what a type holds comes first; inline definitions are named after their place
  EXPECT_EQ(order, "later user_inline_s user_colour user BIG NEG node ");
  // One struct in the cycle: node is reached again through its own last member.
  EXPECT_EQ(r.model->find("node")->list_cycle.size(), 1u);
  EXPECT_TRUE(r.model->find("user")->list_cycle.empty());
  // The lowest signed 64-bit value, whose magnitude 2^63 does not fit a signed 64-bit integer; the
  // text is compared so that the sign is checked too.
  EXPECT_EQ(r.model->find("NEG")->constant.resolved.text(), "-9223372036854775808");
  EXPECT_EQ(r.model->find("int64_t"), nullptr); // the library's own
}

// A name of Tolvar's headers clashes only in the outputs that include the
// header that declares it: NAME.h includes the whole library unless that
// would clash, then only the XDR header.
TEST(Front, HeadersClashOnlyWhereTheyAreIncluded) {
  struct row {
    const char *text;
    c::includes_of output;
    const char *first; // the first diagnostic, "" when accepted
  };
  // The program gives the client output something to call; the clash itself comes from the
  // struct's name alone, which is why the header and XDR outputs accept the same text.
  const char *nfs4 = "struct authsys_parms { unsigned stamp; };\n"
                     "program P { version V { void F(authsys_parms) = 1; } = 1; } = 0x20000001;";
  const row rows[] = {
      {"struct mapping { unsigned prog; };", c::header_includes, ""},
      {"struct mapping { unsigned prog; };", c::xdr_includes, ""},
      {"struct mapping { unsigned prog; };", c::server_includes,
       "1:8: error: type 'mapping' is 'mapping', a name of <tolvar/pmap.h>, which t_svc.c includes"},
      {nfs4, c::header_includes, ""},
      {nfs4, c::xdr_includes, ""},
      {nfs4, c::client_includes,
       "1:8: error: type 'authsys_parms' is 'authsys_parms', a name of <tolvar/auth.h>, which t_clnt.c includes"},
      {"typedef int memset;", c::header_includes, ""},
      {"typedef int memset;", c::client_includes,
       "1:13: error: type 'memset' is 'memset', a name of <string.h>, which t_clnt.c includes"},
      {"typedef int exit;", c::sample_client_includes,
       "1:13: error: type 'exit' is 'exit', a name of <stdlib.h>, which t_client.c includes"},
      {"typedef int main;", c::xdr_includes, ""},
  };
  for (const row &r : rows) {
    // The empty include text is there only to reach the third parameter.
    compiled c = compile_text(r.text, "", r.output);
    EXPECT_EQ(first_line(c.diagnostics), r.first) << r.text;
    // Ties the two results together: a row with a message must have no model, and a row without
    // one must have it.
    EXPECT_EQ(c.model.has_value(), std::string(r.first).empty()) << r.text;
  }
}

// A keyword of C++ is legal C: a member so named is renamed for C++ only,
// any other name is accepted with one warning for the file.
TEST(Front, KeywordsOfCppOnly) {
  compiled r = compile_text("struct quota { int export; int new<>; };");
  ASSERT_TRUE(r.model) << r.diagnostics;
  EXPECT_EQ(r.diagnostics, "");
  std::string h = header_and_filters(*r.model, "t").header;
  // Both spellings are wanted, each in its own branch, so that C code keeps the name the file
  // gave.
  EXPECT_NE(h.find("#ifdef __cplusplus\n  int32_t export_;\n#else\n  int32_t export;\n#endif"), std::string::npos) << h;
  // The inner pointer is new_val in either language, as the prefix already keeps it from being a
  // keyword; only the outer member needs the underscore.
  EXPECT_NE(h.find("int32_t *new_val;\n  } new_;"), std::string::npos) << h;
  r = compile_text("typedef int new;\nconst this = 1;\nenum e { class = 2 };");
  ASSERT_TRUE(r.model) << r.diagnostics;
  // Three names are keywords here: a type, a constant and an enumerator. The first one is named
  // and the other two are only counted.
  EXPECT_EQ(r.diagnostics, "1:13: warning: type 'new' is 'new', a keyword of C++: legal C, but the header will not "
                           "compile as C++ (so are 2 more names of the file)\n");
}

// Arguments may be named, as several toolkits' files do ('Key key').
TEST(Front, NamedArguments) {
  compiled r = compile_text("typedef opaque blob<>;\n"
                            "program KV { version V {\n"
                            "  void PUT(string key, blob value) = 1;\n"
                            "  int COUNT(unsigned from, unsigned int to, hyper) = 2;\n"
                            "  blob GET(string) = 3;\n"
                            "} = 1; } = 0x20000001;\n");
  ASSERT_TRUE(r.model) << r.diagnostics;
  // A reference into the model held by r, which is assigned again further down; it must not be
  // used after that.
  const ast::version &v = r.model->find("KV")->versions[0];
  EXPECT_EQ(v.procedures[0].arg_names, (std::vector<std::string>{"key", "value"}));
  // An argument without a name keeps its place as an empty string, so arg_names and args can be
  // read by the same index.
  EXPECT_EQ(v.procedures[1].arg_names, (std::vector<std::string>{"from", "to", ""}));
  EXPECT_EQ(v.procedures[1].args[0].kind, ast::base::uint);
  EXPECT_EQ(v.procedures[2].arg_names, (std::vector<std::string>{""}));
  r = compile_text("program P { version V { void F(int k, int k) = 1; } = 1; } = 1;");
  // Column 39 is where the second argument begins, at its type, and not the place of the repeated
  // name, unlike a member declared twice in a struct.
  EXPECT_EQ(first_line(r.diagnostics), "1:39: error: argument 'k' is named twice in procedure 'F'");
}

// The flavour numbers every peer knows are constants of the language; a
// file's own definition of the name comes first.
TEST(Front, StandardFlavorsAreConstants) {
  compiled r = compile_text("union cred switch (unsigned flavor) {\n"
                            "case AUTH_NONE: void; case AUTH_SYS: int uid; case RPCSEC_GSS: opaque gss<>;\n"
                            "case AUTH_TLS: void; };\n"
                            "const FLAVOR = AUTH_DH;\n");
  ASSERT_TRUE(r.model) << r.diagnostics;
  const ast::definition *u = r.model->find("cred");
  std::vector<uint64_t> cases;
  for (const ast::arm &a : u->arms) cases.push_back(a.cases[0].resolved.magnitude);
  // The values in the order of the arms: AUTH_NONE, AUTH_SYS, RPCSEC_GSS and AUTH_TLS. Each arm
  // here has a single label, so cases[0] is enough.
  EXPECT_EQ(cases, (std::vector<uint64_t>{0, 1, 6, 7}));
  // Marks a value that came from the language's own constants and not from a definition in the
  // file.
  EXPECT_TRUE(u->arms[2].cases[0].standard);
  EXPECT_EQ(r.model->find("FLAVOR")->constant.resolved.magnitude, 3u);
  // the C carries the numbers, so that nothing need declare the names
  c_files c = header_and_filters(*r.model, "t");
  EXPECT_NE(c.filters.find("case 6 /* RPCSEC_GSS */:"), std::string::npos) << c.filters;
  EXPECT_NE(c.header.find("#define FLAVOR 3 /* AUTH_DH */"), std::string::npos) << c.header;
  // Had the built-in 6 won over the file's 9, the case would not be a value of enum own and the
  // union would be refused.
  r = compile_text("enum own { RPCSEC_GSS = 9 }; union u switch (own o) { case RPCSEC_GSS: void; };");
  ASSERT_TRUE(r.model) << r.diagnostics;
  EXPECT_EQ(r.model->find("u")->arms[0].cases[0].resolved.magnitude, 9u);
}

// The generated code names its parameters and locals so that no file can
// take them: these words, refused once, are the file's to use (names/
// builds the output of a file made of them).
TEST(Front, WordsTheGeneratedCodeUsesAreTheFiles) {
  for (const char *name :
       {"result", "arg",  "argument", "buf",  "i",     "link",   "more",         "host",       "filter", "done", "objp",
        "xdrs",   "clnt", "clnt_res", "argp", "rqstp", "transp", "xdr_argument", "xdr_result", "argc",   "argv"}) {
    // Each word is tried as a type and as a constant, because the two take a name in different
    // ways in the C output.
    for (const std::string &text : {"typedef int " + std::string(name) + ";", "const " + std::string(name) + " = 1;"}) {
      compiled r = compile_text(text);
      // Only acceptance is required; a warning would not fail the test.
      EXPECT_TRUE(r.model) << text << ": " << r.diagnostics;
    }
  }
}

// A list is walked as a loop however its link is spelt; a link that is not
// the last member, or a chain that never comes back, leaves recursion.
TEST(Front, ListsWhateverTheirLinksSpelling) {
  struct row {
    const char *text;
    const char *name;
    size_t cycle; // structs in the list's cycle, 0: no list
  };
  // The count is taken from the struct that is asked about. With a to b and b back to a, either
  // one gives 2. With a to b and b to itself, a gives 0, since the chain never returns to it,
  // while b gives 1. The last row is a variable-length array of e, which is no single link, so it
  // gives 0 although e refers back to itself.
  const row rows[] = {
      {"struct e { int v; e *next; };", "e", 1},
      {"typedef struct e *el; struct e { int v; el next; };", "e", 1},
      {"typedef struct e *el; typedef el el2; struct e { int v; el2 next; };", "e", 1},
      {"typedef struct e e_t; struct e { int v; e_t *next; };", "e", 1},
      {"struct a { int v; b *next; }; struct b { int w; a *next; };", "a", 2},
      {"struct a { int v; b *next; }; struct b { int w; a *next; };", "b", 2},
      {"struct a { int v; b *next; }; struct b { int w; b *next; };", "a", 0},
      {"struct a { int v; b *next; }; struct b { int w; b *next; };", "b", 1},
      {"struct e { e *next; int v; };", "e", 0},
      {"typedef struct e el<>; struct e { int v; el next; };", "e", 0},
  };
  for (const row &r : rows) {
    compiled c = compile_text(r.text);
    // Stops at the first refused row, because the next line reads the model.
    ASSERT_TRUE(c.model) << r.text << ": " << c.diagnostics;
    EXPECT_EQ(c.model->find(r.name)->list_cycle.size(), r.cycle) << r.text;
  }
}

TEST(Front, PreprocessorDefinesConditionsAndIncludes) {
  // The condition holds: RPC_HDR is defined, WIDTH * 2 is 4 * 2 = 8, and RPC_SVC is not defined.
  // The "#elif 1" is true as well and must still be skipped, since a branch was already taken;
  // struct wrong would show the mistake.
  compiled r =
      compile_text("#define WIDTH 4\n#include \"inc.x\"\n#if defined(RPC_HDR) && WIDTH * 2 == 8 && !defined RPC_SVC\n"
                   "struct s { int a[WIDTH]; included i; };\n#elif 1\nstruct wrong { int a; };\n#endif\n"
                   "%passed through\n",
                   "struct included { int b; };\n");
  ASSERT_TRUE(r.model) << r.diagnostics;
  EXPECT_TRUE(r.model->find("s"));
  EXPECT_FALSE(r.model->find("wrong"));
  // The macro is replaced in ordinary text as well as in conditions, so the bound resolves to 4.
  EXPECT_EQ(r.model->find("s")->members[0].bound->resolved.magnitude, 4u);
  bool passed = false;
  // The line is kept without its leading '%'.
  for (const model::item &it : r.model->order) passed = passed || it.passthrough == "passed through";
  EXPECT_TRUE(passed);
}

// Tokens are slices of the files' texts: a text short enough to be held
// inside its string (RPC_HDR's "1", an included "%s") must stay where it is
// while more files are read.
TEST(Front, TokensOfShortTextsStayValid) {
  std::string text;
  // Twenty inclusions make the set of sources grow again and again while tokens of earlier texts
  // are in use. If a short string were moved by that growth, its characters would move with it and
  // the tokens would dangle.
  for (int i = 0; i < 20; ++i) text += "#include \"inc.x\"\n";
  compiled r = compile_text(text + "struct s { int a<RPC_HDR>; };\n", "%s\n");
  ASSERT_TRUE(r.model) << r.diagnostics;
  // The bound passes through the define of RPC_HDR set in compile_text, whose text is the single
  // character "1".
  EXPECT_EQ(r.model->find("s")->members[0].bound->resolved.magnitude, 1u);
  size_t lines = 0;
  // The comparison adds 0 or 1. Every inclusion has to leave its own intact "s", so a damaged
  // token lowers the count below 20.
  for (const model::item &it : r.model->order) lines += it.passthrough == "s";
  EXPECT_EQ(lines, 20u);
}

TEST(Front, PassthroughLinesMayDeclareWhatTheFileUses) {
  // The '%' lines change what is an error: without them an unknown type is refused, as the table
  // of mistakes shows, while here it is accepted with a warning.
  compiled r = compile_text("%#include <other.h>\n%#define LEN 8\nstruct s { external e; int a<LEN>; };\n");
  ASSERT_TRUE(r.model) << r.diagnostics;
  EXPECT_EQ(first_line(r.diagnostics), "3:12: warning: type 'external' is not defined here; taken as a type of the C "
                                       "that the '%' lines rely on, with its filter xdr_external");
  // The value is read from the passed-through "#define LEN 8", although that line is meant for the
  // C compiler.
  EXPECT_EQ(r.model->find("s")->members[1].bound->resolved.magnitude, 8u);
}

// A file of about 100 KB: the corpus's kind of types under new names. The
// time is reported, not asserted: tests do not measure speed.
TEST(Front, HundredKilobyteFileTime) {
  std::string text;
  // The size is tested before each group, so the text ends with a whole group and may go slightly
  // past 100 KB.
  for (int i = 0; text.size() < 100 * 1024; ++i) {
    std::string n = std::to_string(i);
    // The number in each name keeps the groups from clashing, and the bounds differ too: MAX0 is
    // 16, MAX1 is 17. A group refers only to its own names, so it compiles wherever the loop
    // stops.
    text += "const MAX" + n + " = " + std::to_string(16 + i) +
            ";\n"
            "enum kind" +
            n + " { A" + n + " = 1, B" + n + " = 2, C" + n +
            " = 3 };\n"
            "struct entry" +
            n + " { int id; unsigned hyper size; string name<MAX" + n +
            ">; opaque tag[8];\n"
            "  kind" +
            n + " k; entry" + n +
            " *next; };\n"
            "union result" +
            n + " switch (kind" + n + " k) { case A" + n + ": entry" + n + " e; case B" + n +
            ": string why<>; default: void; };\n";
  }
  // A steady clock, as a change of the system time during the run would distort the difference.
  // The time to build the text is left out.
  auto start = std::chrono::steady_clock::now();
  compiled r = compile_text(text);
  // Prints the first report only, as a fault in the repeated group could be reported for each of
  // its copies.
  ASSERT_TRUE(r.model) << first_line(r.diagnostics);
  (void)header_and_filters(*r.model, "big");
  double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  std::printf("a %zu-byte file: front end, header and filters in %.1f ms\n", text.size(), ms);
  // Whole milliseconds: the cast drops the fraction that the printed line still shows.
  RecordProperty("milliseconds", static_cast<int>(ms));
}

} // namespace
