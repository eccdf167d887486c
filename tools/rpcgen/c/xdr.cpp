// NAME_xdr.c: one filter per type. Runs of fixed-size members take the
// stream's inline_ buffer when it has room, a list (a struct whose last
// member leads back to its own type, by itself or through other structs) is
// walked as a loop, and everything else
// is a chain of the library's filters.
#include "../emitter.hpp"
#include "generate.hpp"

namespace rpcgen::c {

using ast::base;
using ast::shape;

namespace {

// An object the generated code reaches: the whole of *objp, or a member.
struct object {
  // The exact text "(*tolvar_objp)" marks the whole object. address() and member() compare against
  // it to give "tolvar_objp" and "tolvar_objp->m", so a caller that spells it differently gets the
  // plain "&x" and "x.m" forms.
  std::string lvalue;
  std::string address() const { return lvalue == "(*tolvar_objp)" ? "tolvar_objp" : "&" + lvalue; }
  std::string member(const std::string &m) const {
    return lvalue == "(*tolvar_objp)" ? "tolvar_objp->" + m : lvalue + "." + m;
  }
};

std::string proc_cast(const ast::type_spec &t) { return "(xdr_proc)" + filter_of(t); }

// The filter call that carries a declaration's object.
std::string call(const ast::declaration &d, const object &o) {
  const ast::type_spec &t = d.type;
  // The result is a C expression, not a statement: callers wrap it in "if (!...) return 0;" or
  // "return ...;". That is why void yields "1", a filter that succeeds and touches nothing.
  switch (d.form) {
  case shape::void_:
    return "1";
  case shape::plain:
    // A type that is itself an array decays to a pointer when passed, so it goes without "&". This
    // matches the array typedef filters in xdr(), whose parameter has no "*".
    return filter_of(t) + "(tolvar_xdrs, " + (is_array_type(t) ? o.lvalue : o.address()) + ")";
  case shape::fixed_array:
    // Opaque must be caught before the general case: its bytes are packed, while xdr_vector would
    // run an element filter on each one.
    if (t.kind == base::opaque) return "xdr_opaque(tolvar_xdrs, " + o.lvalue + ", " + c_value(*d.bound) + ")";
    return "xdr_vector(tolvar_xdrs, (char *)" + o.lvalue + ", " + c_value(*d.bound) + ", sizeof(" + c_type(t) + "), " +
           proc_cast(t) + ")";
  case shape::var_array:
    if (t.kind == base::string) return "xdr_string(tolvar_xdrs, " + o.address() + ", " + maximum_of(d) + ")";
    if (t.kind == base::opaque)
      return "xdr_bytes(tolvar_xdrs, &" + o.member(d.name + "_val") + ", &" + o.member(d.name + "_len") + ", " +
             maximum_of(d) + ")";
    // The counted array is a struct of a pointer and a length named after the declaration. A
    // member "items" becomes tolvar_objp->items.items_val, and a typedef "items" becomes
    // tolvar_objp->items_val.
    return "xdr_array(tolvar_xdrs, (char **)&" + o.member(d.name + "_val") + ", &" + o.member(d.name + "_len") + ", " +
           maximum_of(d) + ", sizeof(" + c_type(t) + "), " + proc_cast(t) + ")";
  case shape::optional:
    return "xdr_pointer(tolvar_xdrs, (char **)" + o.address() + ", sizeof(" + c_type(t) + "), " + proc_cast(t) + ")";
  }
  return "0";
}

// How a member of a fixed-size run travels through the inline buffer.
enum class unit_kind { none, signed32, unsigned32, boolean, enumeration, signed64, unsigned64, character };

unit_kind unit_of(const ast::type_spec &t) {
  base k = t.kind;
  if (k == base::named) {
    // A typedef chain ends at a struct, union or enum, or at the last typedef, whose alias then
    // holds the built-in kind: with "typedef int a; typedef a b;", b leads to a and so to int. A
    // name without a definition gives null and keeps its own filter.
    const ast::definition *d = model::underlying(t);
    if (!d) return unit_kind::none;
    if (d->what == ast::kind::enum_) return unit_kind::enumeration;
    if (d->what != ast::kind::typedef_ || d->alias->form != shape::plain || d->alias->type.resolved)
      return unit_kind::none;
    k = d->alias->type.kind;
  }
  // Short and char kinds take a full four-byte unit each, as XDR has no smaller item. A kind not
  // listed, or a name still unresolved, falls to none and breaks the run.
  switch (k) {
  case base::int_:
  case base::long_:
  case base::short_:
    return unit_kind::signed32;
  case base::uint:
  case base::ulong:
  case base::ushort:
  case base::uchar:
    return unit_kind::unsigned32;
  case base::char_:
    return unit_kind::character;
  case base::bool_:
    return unit_kind::boolean;
  case base::hyper:
    return unit_kind::signed64;
  case base::uhyper:
    return unit_kind::unsigned64;
  default:
    return unit_kind::none;
  }
}

uint32_t units_of(unit_kind k) { return k == unit_kind::signed64 || k == unit_kind::unsigned64 ? 2 : 1; }

// Units a member takes in a run, or 0 when it cannot be in one.
uint64_t run_units(const ast::declaration &d) {
  if (d.type.kind == base::opaque) return 0;
  unit_kind k = unit_of(d.type);
  if (k == unit_kind::none) return 0;
  if (d.form == shape::plain) return units_of(k);
  // The product is 64 bits wide, so even the largest 32-bit bound cannot wrap before members()
  // compares it with the limit. For example, hyper x[3] takes 2 * 3 = 6 units.
  if (d.form == shape::fixed_array) return units_of(k) * d.bound->resolved.magnitude;
  return 0;
}

std::string put(unit_kind k, const std::string &at, const std::string &v) {
  switch (k) {
  case unit_kind::signed32:
  case unit_kind::enumeration:
    // The conversion to uint32_t is modulo 2^32, so a negative value keeps its two's complement
    // form: -1 is sent as 0xffffffff.
    return "tolvar_put32(" + at + ", (uint32_t)" + v + ");";
  case unit_kind::character:
    // Whether plain char is signed depends on the platform. Going through signed char first makes
    // the byte 0xff travel as 0xffffffff everywhere.
    return "tolvar_put32(" + at + ", (uint32_t)(int32_t)(signed char)" + v + ");";
  case unit_kind::unsigned32:
    return "tolvar_put32(" + at + ", (uint32_t)" + v + ");";
  case unit_kind::boolean:
    // Any nonzero value is sent as 1, since an XDR boolean has just the values 0 and 1.
    return "tolvar_put32(" + at + ", " + v + " ? 1u : 0u);";
  case unit_kind::signed64:
  case unit_kind::unsigned64:
    return "tolvar_put64(" + at + ", (uint64_t)" + v + ");";
  case unit_kind::none:
    break;
  }
  return "";
}

std::string get(unit_kind k, const std::string &at, const std::string &v, const std::string &type) {
  switch (k) {
  case unit_kind::signed32:
  case unit_kind::enumeration:
    // The unit is made signed before it is converted to the member's type, so that a wider type
    // gets the sign extended. The extra cast is dropped just when the type's text is exactly
    // "int32_t"; a typedef name keeps both.
    return v + " = (" + type + ")" + (type == "int32_t" ? "" : "(int32_t)") + "tolvar_get32(" + at + ");";
  case unit_kind::character:
  case unit_kind::unsigned32:
    return v + " = (" + type + ")tolvar_get32(" + at + ");";
  case unit_kind::boolean:
    return v + " = tolvar_get32(" + at + ") != 0;";
  case unit_kind::signed64:
  case unit_kind::unsigned64:
    return v + " = (" + type + ")tolvar_get64(" + at + ");";
  case unit_kind::none:
    break;
  }
  return "";
}

// The largest run that goes through one inline_ call; a larger array takes
// the filters, and the count stays far below the operation's 32-bit limit.
constexpr uint64_t max_inline_units = 1u << 16;

class filters {
public:
  filters(emitter &e, const options &o) : e_(e), o_(o) {}

  // These flags are set while members are written and are not reset. xdr() reads them from the
  // long-lived fs to choose the helpers for the whole output, and from a fresh probe to choose the
  // locals of one struct.
  bool uses_inline = false;
  bool uses_index = false;
  bool uses_64 = false; // hypers in a run: the 64-bit helpers are written too

  // The members' filters in order, runs of fixed-size members inline.
  void members(const std::vector<const ast::declaration *> &ms, const std::string &prefix) {
    size_t i = 0;
    while (i < ms.size()) {
      size_t j = i;
      uint64_t units = 0;
      // The run grows until a member cannot be inline or would push the total past
      // max_inline_units. An array that alone exceeds the limit leaves j == i.
      while (j < ms.size() && run_units(*ms[j]) > 0 && units + run_units(*ms[j]) <= max_inline_units)
        units += run_units(*ms[j++]);
      // An inline_units of 0 or less turns inlining off. With a threshold of 4, "int a; hyper b;"
      // counts 1 + 2 = 3 units and stays with the filters, while adding "bool c;" makes 4 and goes
      // inline.
      if (o_.inline_units > 0 && j > i && units >= static_cast<uint64_t>(o_.inline_units)) {
        inline_run(ms, i, j, units, prefix);
        i = j;
        continue;
      }
      // A member that cannot start a run is still written by its filter; without this step the
      // loop would not advance. A run that is too short is written whole by the line below and not
      // scanned again.
      if (j == i) j = i + 1;
      for (; i < j; ++i) e_.line("if (!$c$) return 0;", {{"c", call(*ms[i], {prefix + ms[i]->name})}});
    }
  }

private:
  void inline_run(const std::vector<const ast::declaration *> &ms, size_t from, size_t to, uint64_t units,
                  const std::string &prefix) {
    uses_inline = true;
    // Freeing takes the filters, as no bytes move then. A stream without inline_, or one that
    // returns NULL for this size, also falls through to the else branch, so both branches must
    // carry the same members in the same order.
    e_.line("if ((tolvar_xdrs->op == XDR_OP_ENCODE || tolvar_xdrs->op == XDR_OP_DECODE) && tolvar_xdrs->ops->inline_ "
            "!= NULL &&");
    e_.line("    (tolvar_buf = tolvar_xdrs->ops->inline_(tolvar_xdrs, $n$)) != NULL) {",
            {{"n", std::to_string(units * 4)}});
    {
      // Each indent writes its closing text when it leaves scope, so these C++ braces shape the
      // output: the scope of "encode" has to end, giving "} else {", before the decode half
      // begins.
      emitter::indent fast(e_, "");
      e_.line("if (tolvar_xdrs->op == XDR_OP_ENCODE) {");
      {
        emitter::indent encode(e_, "} else {");
        each_unit(ms, from, to, prefix, true);
      }
      // The outer condition let in encode and decode alone, so this else means decode.
      emitter::indent decode(e_, "}");
      each_unit(ms, from, to, prefix, false);
    }
    e_.line("} else {");
    emitter::indent slow(e_, "}");
    for (size_t i = from; i < to; ++i) e_.line("if (!$c$) return 0;", {{"c", call(*ms[i], {prefix + ms[i]->name})}});
  }

  void each_unit(const std::vector<const ast::declaration *> &ms, size_t from, size_t to, const std::string &prefix,
                 bool encode) {
    // A byte offset, which must end at the units * 4 that inline_run() asked for. With "int a;
    // hyper b[3]; bool c;", a is at 0, b[i] at 4 + 8 * i and c at 28, in a buffer of 8 * 4 = 32
    // bytes.
    uint64_t offset = 0;
    for (size_t i = from; i < to; ++i) {
      const ast::declaration &m = *ms[i];
      unit_kind k = unit_of(m.type);
      uint64_t step = units_of(k) * 4;
      if (step == 8) uses_64 = true;
      std::string v = prefix + m.name, type = c_type(m.type);
      if (m.form == shape::plain) {
        std::string at = offset ? "tolvar_buf + " + std::to_string(offset) : "tolvar_buf";
        e_.line("$s$", {{"s", encode ? put(k, at, v) : get(k, at, v, type)}});
        offset += step;
        continue;
      }
      // Recorded just for arrays, so a run of plain members leaves no unused tolvar_i in the
      // generated function.
      uses_index = true;
      uint64_t n = m.bound->resolved.magnitude;
      std::string at = "tolvar_buf + " + std::to_string(offset) + " + " + std::to_string(step) + " * tolvar_i";
      e_.line("for (tolvar_i = 0; tolvar_i < $n$; ++tolvar_i) $s$",
              {{"n", std::to_string(n)},
               {"s", encode ? put(k, at, v + "[tolvar_i]") : get(k, at, v + "[tolvar_i]", type)}});
      offset += step * n;
    }
  }

  emitter &e_;
  const options &o_;
};

void filter_head(emitter &e, const std::string &name, const std::string &param) {
  // The opening brace is left open: the caller closes it, with an indent or with a "}" line of its
  // own.
  e.blank();
  e.line("int32_t xdr_$n$(xdr_stream *tolvar_xdrs, $p$) {", {{"n", name}, {"p", param}});
}

std::string node_fields(const ast::definition &d) { return "tolvar_xdr_" + d.name + "_fields"; }

// One link of a list, in tolvar_link: its boolean, then the node it leads
// to (a struct 'to'); a false boolean ends the list.
void follow_link(emitter &body, const ast::definition &to) {
  // When encoding, the flag comes from the pointer; when decoding, xdr_bool replaces it with the
  // one read. Freeing does not come this way, as both callers handle it beforehand.
  body.line("int32_t tolvar_more = *tolvar_link != NULL;");
  body.line("if (!xdr_bool(tolvar_xdrs, &tolvar_more)) return 0;");
  {
    auto end = body.block("if (!tolvar_more) {", "}");
    // A decoded list must end in NULL whatever the link held before. The return that follows
    // leaves the whole generated filter and is the loop's one successful exit.
    body.line("*tolvar_link = NULL;");
    body.line("return 1;");
  }
  body.line("if (!xdr_reference(tolvar_xdrs, (char **)tolvar_link, sizeof($n$), (xdr_proc)$f$)) return 0;",
            {{"n", to.name}, {"f", node_fields(to)}});
}

// The filter of a list whose nodes are all of one struct.
void list_filter(emitter &body, const ast::definition &d) {
  // The link is the last member by the way list_cycle is built, and xdr() has already written the
  // fields filter that leaves it out.
  const std::string &next = d.members.back().name;
  std::string fields = node_fields(d);
  filter_head(body, d.name, d.name + " *tolvar_objp");
  emitter::indent b(body, "}");
  body.line("/* a list: walked as a loop, so that its length costs no stack */");
  body.line("$n$ **tolvar_link;", {{"n", d.name}});
  // The first node belongs to the caller, so its fields are filtered in place. Three nodes travel
  // as fields, 1, fields, 1, fields, 0, the same bytes a recursive filter would give.
  body.line("if (!$f$(tolvar_xdrs, tolvar_objp)) return 0;", {{"f", fields}});
  {
    // Freeing needs its own loop: the other one steps through a link stored inside the node, which
    // would be gone by then. For the same reason tolvar_after is read before the node is released.
    auto fr = body.block("if (tolvar_xdrs->op == XDR_OP_FREE) {", "}");
    body.line("$n$ *tolvar_node = tolvar_objp->$x$;", {{"n", d.name}, {"x", next}});
    {
      auto w = body.block("while (tolvar_node != NULL) {", "}");
      body.line("$n$ *tolvar_after = tolvar_node->$x$;", {{"n", d.name}, {"x", next}});
      body.line("if (!xdr_reference(tolvar_xdrs, (char **)&tolvar_node, sizeof($n$), (xdr_proc)$f$)) return 0;",
                {{"n", d.name}, {"f", fields}});
      body.line("tolvar_node = tolvar_after;");
    }
    // The head outlives its nodes, so its link is cleared rather than left pointing at released
    // memory.
    body.line("tolvar_objp->$x$ = NULL;", {{"x", next}});
    body.line("return 1;");
  }
  auto loop =
      body.block("for (tolvar_link = &tolvar_objp->$x$;; tolvar_link = &(*tolvar_link)->$x$) {", "}", {{"x", next}});
  follow_link(body, d);
}

// The filter of a list whose nodes are of several structs in turn (a
// mutually recursive pair, or more): the loop takes one turn of the ring
// per pass, a node of each struct.
void ring_filter(emitter &body, const ast::definition &d) {
  // ring[0] is d itself, and the last member of ring[i] leads to ring[(i + 1) % k].
  const std::vector<const ast::definition *> &ring = d.list_cycle;
  size_t k = ring.size();
  auto node = [](size_t i) { return "tolvar_node" + std::to_string(i); };
  body.blank();
  // The fields filters of the other structs may come later in the output, hence the forward
  // declarations. Each struct of the ring has a list_cycle of its own, so xdr() writes a
  // definition for each. The one for d is already above.
  for (size_t i = 1; i < k; ++i)
    body.line("static int32_t $f$(xdr_stream *tolvar_xdrs, $n$ *tolvar_objp);",
              {{"f", node_fields(*ring[i])}, {"n", ring[i]->name}});
  filter_head(body, d.name, d.name + " *tolvar_objp");
  emitter::indent b(body, "}");
  std::string kinds;
  for (const ast::definition *r : ring) kinds += r->name + ", ";
  body.line("/* a list of $k$...: walked as a loop, so that its length costs no stack */", {{"k", kinds}});
  body.line("$n$ *$v$ = tolvar_objp;", {{"n", d.name}, {"v", node(0)}});
  for (size_t i = 1; i < k; ++i) body.line("$n$ *$v$;", {{"n", ring[i]->name}, {"v", node(i)}});
  body.line("if (!$f$(tolvar_xdrs, tolvar_objp)) return 0;", {{"f", node_fields(d)}});
  {
    auto fr = body.block("if (tolvar_xdrs->op == XDR_OP_FREE) {", "}");
    // The node behind the link changes type at each step, so the pointer is carried as void * and
    // cast once the step is known.
    body.line("void *tolvar_next = tolvar_objp->$x$;", {{"x", d.members.back().name}});
    body.line("tolvar_objp->$x$ = NULL;", {{"x", d.members.back().name}});
    auto loop = body.block("for (;;) {", "}");
    // Starting at 1 and ending at k visits ring[1] to ring[k - 1] and then ring[0], since the head
    // itself is not released. For a pair the order is 1, 0, and the next pass goes on from that
    // node's link.
    for (size_t step = 1; step <= k; ++step) {
      size_t j = step % k;
      const ast::definition &to = *ring[j];
      body.line("if (tolvar_next == NULL) return 1;");
      body.line("$v$ = ($n$ *)tolvar_next;", {{"v", node(j)}, {"n", to.name}});
      // The link must be read before the next line releases the node that holds it.
      body.line("tolvar_next = $v$->$x$;", {{"v", node(j)}, {"x", to.members.back().name}});
      body.line("if (!xdr_reference(tolvar_xdrs, (char **)&$v$, sizeof($n$), (xdr_proc)$f$)) return 0;",
                {{"v", node(j)}, {"n", to.name}, {"f", node_fields(to)}});
    }
  }
  auto loop = body.block("for (;;) {", "}");
  for (size_t i = 0; i < k; ++i) {
    size_t j = (i + 1) % k;
    const ast::definition &to = *ring[j];
    // A C block for each step lets tolvar_link, whose type differs from step to step, and
    // tolvar_more be declared afresh.
    auto step = body.block("{", "}");
    body.line("$n$ **tolvar_link = &$v$->$x$;", {{"n", to.name}, {"v", node(i)}, {"x", ring[i]->members.back().name}});
    follow_link(body, to);
    // The node just handled becomes the source of the next step's link. The last step sets
    // tolvar_node0, from which the next pass starts.
    body.line("$v$ = *tolvar_link;", {{"v", node(j)}});
  }
}

} // namespace

void xdr(const model::file &f, const options &o, output &out, diagnostics &) {
  // The body is written first because the helpers the head needs are known only once every struct
  // has gone through fs. The head is put in front at the end.
  emitter body;
  filters fs(body, o);
  for (const model::item &it : f.order) {
    if (!it.def) continue;
    const ast::definition &d = *it.def;
    switch (d.what) {
    case ast::kind::constant:
      break;
    case ast::kind::enum_:
      filter_head(body, d.name, d.name + " *tolvar_objp");
      body.line("  return xdr_enum(tolvar_xdrs, (int32_t *)tolvar_objp);");
      body.line("}");
      break;
    case ast::kind::typedef_: {
      // A fixed-size array typedef is passed as the array itself, which C turns into a pointer to
      // its first element; a "*" would make it a pointer to the array.
      bool array = d.alias->form == shape::fixed_array;
      filter_head(body, d.name, d.name + (array ? " tolvar_objp" : " *tolvar_objp"));
      body.line("  return $c$;", {{"c", call(*d.alias, {array ? "tolvar_objp" : "(*tolvar_objp)"})}});
      body.line("}");
      break;
    }
    case ast::kind::struct_: {
      std::vector<const ast::declaration *> ms;
      for (const ast::declaration &m : d.members) ms.push_back(&m);
      bool list = !d.list_cycle.empty();
      if (list) {
        // The link is left to list_filter() or ring_filter(). Kept here, it would make the fields
        // filter recurse once per node.
        ms.pop_back();
        body.blank();
        body.line("/* The members of one node of the list, without its link. */");
        body.line("static int32_t $f$(xdr_stream *tolvar_xdrs, $n$ *tolvar_objp) {",
                  {{"f", node_fields(d)}, {"n", d.name}});
      } else {
        filter_head(body, d.name, d.name + " *tolvar_objp");
      }
      {
        emitter::indent b(body, "}");
        // A trial run into a throwaway emitter finds which locals are needed, as they are declared
        // ahead of the statements that set these flags. It must get the same members and prefix as
        // the real call below.
        emitter run_body;
        filters probe(run_body, o);
        probe.members(ms, "tolvar_objp->");
        if (probe.uses_inline) body.line("char *tolvar_buf;");
        if (probe.uses_index) body.line("uint32_t tolvar_i;");
        // Reached by a struct without members or a list node with nothing but its link; the casts
        // keep compilers from warning of unused parameters.
        if (ms.empty()) body.line("(void)tolvar_xdrs;");
        if (ms.empty()) body.line("(void)tolvar_objp;");
        fs.members(ms, "tolvar_objp->");
        body.line("return 1;");
      }
      if (d.list_cycle.size() == 1)
        list_filter(body, d);
      else if (list)
        ring_filter(body, d);
      break;
    }
    case ast::kind::union_: {
      filter_head(body, d.name, d.name + " *tolvar_objp");
      emitter::indent b(body, "}");
      body.line("if (!$c$) return 0;", {{"c", call(*d.discriminant, {"tolvar_objp->" + d.discriminant->name})}});
      const ast::definition *u = model::underlying(d.discriminant->type);
      // underlying() gives null for a plain unsigned int, so the type's own kind is tested first
      // and a typedef of it second. Other discriminants are switched on as int32_t, while an
      // unsigned one keeps its type so that cases above 2147483647 still match.
      bool is_unsigned = d.discriminant->type.kind == base::uint ||
                         (u && u->what == ast::kind::typedef_ && u->alias->type.kind == base::uint);
      std::string selector = (is_unsigned ? "tolvar_objp->" : "(int32_t)tolvar_objp->") + d.discriminant->name;
      auto sw = body.block("switch ($s$) {", "}", {{"s", selector}});
      std::string arm_prefix = "tolvar_objp->" + d.name + "_u.";
      for (const ast::arm &a : d.arms) {
        for (const ast::value &v : a.cases) body.line("case $v$:", {{"v", c_value(v)}});
        body.line("  return $c$;", {{"c", call(a.body, {arm_prefix + a.body.name})}});
      }
      // A union without a default arm refuses a discriminant that no case names, whereas a void
      // default arm becomes "return 1;" and accepts it.
      body.line("default:");
      if (d.has_default)
        body.line("  return $c$;", {{"c", call(*d.default_arm, {arm_prefix + d.default_arm->name})}});
      else
        body.line("  return 0;");
      break;
    }
    case ast::kind::program:
      for (const ast::version &v : d.versions)
        for (const ast::procedure &p : v.procedures) {
          // A struct filter is written just for procedures with two or more arguments; they go
          // through their filters in declaration order, which fixes their order on the wire.
          if (p.args.size() <= 1) continue;
          std::string s = argument_struct(p, v);
          filter_head(body, s, s + " *tolvar_objp");
          emitter::indent b(body, "}");
          for (size_t i = 0; i < p.args.size(); ++i) {
            std::string field = "tolvar_objp->" + argument_member(i);
            std::string object = is_array_type(p.args[i]) ? field : "&" + field;
            body.line("if (!$f$(tolvar_xdrs, $o$)) return 0;", {{"f", filter_of(p.args[i])}, {"o", object}});
          }
          body.line("return 1;");
        }
      break;
    }
  }

  emitter e;
  e.line("$b$", {{"b", banner(o)}});
  write_includes(e, xdr_includes(o, f), o);
  // The passed-through lines come after the includes and before every filter, so that the filters
  // can use what they declare.
  for (const model::item &it : f.order)
    if (!it.def) e.verbatim(it.passthrough);
  if (fs.uses_inline) {
    e.blank();
    e.line("/* Units of the inline buffer: big-endian at any address. */");
    e.line("static inline void tolvar_put32(char *tolvar_at, uint32_t tolvar_v) {");
    e.line("  unsigned char *tolvar_p = (unsigned char *)tolvar_at;");
    e.line("  tolvar_p[0] = (unsigned char)(tolvar_v >> 24);");
    e.line("  tolvar_p[1] = (unsigned char)(tolvar_v >> 16);");
    e.line("  tolvar_p[2] = (unsigned char)(tolvar_v >> 8);");
    e.line("  tolvar_p[3] = (unsigned char)tolvar_v;");
    e.line("}");
    e.line("static inline uint32_t tolvar_get32(const char *tolvar_at) {");
    e.line("  const unsigned char *tolvar_p = (const unsigned char *)tolvar_at;");
    // Each byte is widened to uint32_t before its shift: an unsigned char promotes to int, and
    // shifting 0x80 or more left by 24 would overflow it.
    e.line("  return (uint32_t)tolvar_p[0] << 24 | (uint32_t)tolvar_p[1] << 16 | (uint32_t)tolvar_p[2] << 8 | "
           "(uint32_t)tolvar_p[3];");
    e.line("}");
  }
  // uses_64 is set only inside a run, after uses_inline, so the 32-bit helpers that these two call
  // are already written.
  if (fs.uses_64) {
    e.line("static inline void tolvar_put64(char *tolvar_at, uint64_t tolvar_v) {");
    e.line("  tolvar_put32(tolvar_at, (uint32_t)(tolvar_v >> 32));");
    e.line("  tolvar_put32(tolvar_at + 4, (uint32_t)tolvar_v);");
    e.line("}");
    e.line("static inline uint64_t tolvar_get64(const char *tolvar_at) {");
    e.line("  return (uint64_t)tolvar_get32(tolvar_at) << 32 | tolvar_get32(tolvar_at + 4);");
    e.line("}");
  }
  // the body is most of the file: it takes the head in front rather than
  // being copied behind it
  out.text = body.take();
  out.text.prepend(e.take());
}

} // namespace rpcgen::c
