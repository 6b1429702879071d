/*
 * Implements the template functions that can be run once their arguments are known. BuiltinOf
 * turns a name into a Builtin, and CallBuiltin picks the code for it, has the number of arguments
 * checked where it is limited, and stores the result in out. A failure travels up as false with
 * its message in err, and out is then left as it was. All comparisons rest on two helpers: eq and
 * ne on equal, the four orderings on less.
 */
#include "render/builtins.h"

#include <utility>

namespace render {
namespace {

using K = Value::Kind;

// A builtin's failure: the message, and false for the caller to return.
bool failWith(std::string& err, std::string msg) {
  err = std::move(msg);
  return false;
}

bool want(const std::string& name, const std::vector<Value>& v, size_t n, std::string& err) {
  if (v.size() == n) return true;
  return failWith(err, "wrong number of args for " + name + ": want " + std::to_string(n) +
                           " got " + std::to_string(v.size()));
}

// Lists, maps and records are among the kinds left out: they can be neither compared for equality
// nor ordered.
bool basic(K k) {
  return k == K::Null || k == K::Bool || k == K::Int || k == K::Float || k == K::Text ||
         k == K::HTML || k == K::URL || k == K::Time;
}
bool textish(K k) { return k == K::Text || k == K::HTML || k == K::URL; }
bool numeric(K k) { return k == K::Int || k == K::Float; }
std::string kindName(K k) { return std::string(Value::KindName(k)); }

// Kinds must match, except that Int goes with Float, the textual kinds go with one another, and
// Null goes with any basic kind. Other pairs are an error rather than unequal: comparing 1 with
// the text "1" fails.
bool equal(const Value& a, const Value& b, bool& res, std::string& err) {
  // The message names the first operand that is not basic: a if it is at fault, otherwise b.
  if (!basic(a.kind()) || !basic(b.kind()))
    return failWith(err, "non-comparable type " + kindName(basic(a.kind()) ? b.kind() : a.kind()));
  bool compatible = a.kind() == b.kind() || (numeric(a.kind()) && numeric(b.kind())) ||
                    (textish(a.kind()) && textish(b.kind())) || a.IsNull() || b.IsNull();
  if (!compatible) return failWith(err, "incompatible types for comparison");
  if (textish(a.kind()) && textish(b.kind())) res = a.AsText() == b.AsText();
  else res = a == b;
  return true;
}

bool less(const Value& a, const Value& b, bool& res, std::string& err) {
  if (numeric(a.kind()) && numeric(b.kind())) {
    // Two integers are compared as integers because a double cannot hold all large ones:
    // 9007199254740992 and 9007199254740993 would become equal.
    if (a.kind() == K::Int && b.kind() == K::Int) {
      res = a.AsInt() < b.AsInt();
    } else {
      double x = a.kind() == K::Int ? static_cast<double>(a.AsInt()) : a.AsFloat();
      double y = b.kind() == K::Int ? static_cast<double>(b.AsInt()) : b.AsFloat();
      res = x < y;
    }
    return true;
  }
  if (textish(a.kind()) && textish(b.kind())) {
    // Text is ordered byte by byte, so "10" comes before "9" and "Z" before "a".
    res = a.AsText() < b.AsText();
    return true;
  }
  if (a.kind() == K::Time && b.kind() == K::Time) {
    res = a.AsInt() < b.AsInt();
    return true;
  }
  // Bool and Null are looked for in a only. As order swaps the operands for gt and le, "lt 1 true"
  // reports incompatible types while "gt 1 true" reports an invalid type.
  if (!basic(a.kind()) || !basic(b.kind()) || a.kind() == K::Bool || a.kind() == K::Null)
    return failWith(err, "invalid type for comparison");
  return failWith(err, "incompatible types for comparison");
}

// The length of a text is its number of bytes, so a character that takes two bytes in UTF-8 counts
// as two.
bool len(const Value& x, Value& out, std::string& err) {
  switch (x.kind()) {
    case K::Text:
    case K::HTML:
    case K::URL: out = Value(static_cast<std::int64_t>(x.AsText().size())); return true;
    case K::List: out = Value(static_cast<std::int64_t>(x.AsList().size())); return true;
    case K::Map: out = Value(static_cast<std::int64_t>(x.AsMap().size())); return true;
    case K::Record: out = Value(static_cast<std::int64_t>(x.AsFields().size())); return true;
    default: return failWith(err, "len of type " + kindName(x.kind()));
  }
}

std::string outOfRange(std::int64_t i) {
  return "error calling index: index out of range: " + std::to_string(i);
}

// One step of index: cur[k].
bool indexOnce(Value& cur, const Value& k, std::string& err) {
  if (cur.kind() == K::List) {
    if (k.kind() != K::Int) return failWith(err, "cannot index list with " + kindName(k.kind()));
    const auto& l = cur.AsList();
    if (k.AsInt() < 0 || static_cast<std::uint64_t>(k.AsInt()) >= l.size())
      return failWith(err, outOfRange(k.AsInt()));
    // The element is copied into a new Value before cur is assigned, because l may refer to
    // storage that cur gives up in the assignment.
    cur = Value(l[static_cast<size_t>(k.AsInt())]);
    return true;
  }
  if (cur.kind() == K::Map || cur.kind() == K::Record) {
    if (!textish(k.kind())) return failWith(err, "cannot index map with " + kindName(k.kind()));
    const Value* f = cur.Find(k.AsText());
    // A missing key is an error for a record, but for a map it gives an empty Value.
    if (!f && cur.kind() == K::Record) return failWith(err, "record has no field " + k.AsText());
    cur = f ? Value(*f) : Value();
    return true;
  }
  if (textish(cur.kind()) && k.kind() == K::Int) {
    const std::string& s = cur.AsText();
    if (k.AsInt() < 0 || static_cast<std::uint64_t>(k.AsInt()) >= s.size())
      return failWith(err, outOfRange(k.AsInt()));
    // Without the unsigned cast a byte such as 0xC3 could come out as -61 instead of 195.
    unsigned char byte = static_cast<unsigned char>(s[static_cast<size_t>(k.AsInt())]);
    cur = Value(static_cast<std::int64_t>(byte));
    return true;
  }
  // Text with a key that is not an Int ends here too, so the message then names the kind of the
  // text, not of the key.
  return failWith(err, "can't index item of type " + kindName(cur.kind()));
}

// Each argument after the first goes one level deeper: index x "a" 2 takes x["a"] and then item 2
// of that. With one argument the value comes back unchanged.
bool index(const std::string& name, const std::vector<Value>& v, Value& out, std::string& err) {
  // With no arguments this call cannot succeed; it is made for its message, "want 1 got 0".
  if (v.empty()) return want(name, v, 1, err);
  Value cur = v[0];
  for (size_t i = 1; i < v.size(); i++)
    if (!indexOnce(cur, v[i], err)) return false;
  out = std::move(cur);
  return true;
}

// eq is true when the first argument equals any of the others.
bool eq(const std::vector<Value>& v, Value& out, std::string& err) {
  if (v.size() < 2)
    return failWith(err,
                    "wrong number of args for eq: want at least 2 got " + std::to_string(v.size()));
  bool any = false;
  // The search stops at the first match, so later arguments are not checked: eq 1 1 "x" is true,
  // while eq 1 "x" 1 fails on the text.
  for (size_t i = 1; i < v.size() && !any; i++)
    if (!equal(v[0], v[i], any, err)) return false;
  out = Value(any);
  return true;
}

// lt, le, gt and ge, all from less.
bool order(Builtin b, const std::vector<Value>& v, Value& out, std::string& err) {
  // Reads v[0] and v[1], so the caller must have checked the count. le is the negation of less
  // with the operands swapped: for 2 and 2, less gives false and le gives true.
  bool r = false;
  if (b == Builtin::Lt || b == Builtin::Ge) {
    if (!less(v[0], v[1], r, err)) return false;
    out = Value(b == Builtin::Lt ? r : !r);
  } else {
    if (!less(v[1], v[0], r, err)) return false;
    out = Value(b == Builtin::Gt ? r : !r);
  }
  return true;
}

// The operands 1, 2, "a" and 3 get a single blank, between 1 and 2. No operands give an empty
// text.
Value print(const std::vector<Value>& v) {
  std::string s;
  for (size_t i = 0; i < v.size(); i++) {
    // A blank between two operands when neither is text.
    if (i > 0 && !textish(v[i - 1].kind()) && !textish(v[i].kind())) s += ' ';
    v[i].PrintTo(s);
  }
  return Value(std::move(s));
}

}  // namespace

// Names match exactly, case included. None tells the caller that the name is not a builtin.
Builtin BuiltinOf(std::string_view n) {
  static const std::pair<const char*, Builtin> kTable[] = {
      {"and", Builtin::And}, {"or", Builtin::Or},       {"not", Builtin::Not},
      {"len", Builtin::Len}, {"index", Builtin::Index}, {"eq", Builtin::Eq},
      {"ne", Builtin::Ne},   {"lt", Builtin::Lt},       {"le", Builtin::Le},
      {"gt", Builtin::Gt},   {"ge", Builtin::Ge},       {"print", Builtin::Print}};
  for (const auto& [name, b] : kTable)
    if (n == name) return b;
  return Builtin::None;
}

// The name is used in messages only; b alone selects the code. And and Or must not be passed here:
// like None, they end in the "not defined" error.
bool CallBuiltin(Builtin b, const std::string& name, std::vector<Value>& v, Value& out,
                 std::string& err) {
  switch (b) {
    case Builtin::Not:
      if (!want(name, v, 1, err)) return false;
      out = Value(!v[0].Truth());
      return true;
    // The && keeps v[0] from being read until the count is known to be right.
    case Builtin::Len: return want(name, v, 1, err) && len(v[0], out, err);
    case Builtin::Index: return index(name, v, out, err);
    case Builtin::Eq: return eq(v, out, err);
    // Unlike eq, ne takes exactly two arguments.
    case Builtin::Ne: {
      bool r = false;
      if (!want(name, v, 2, err) || !equal(v[0], v[1], r, err)) return false;
      out = Value(!r);
      return true;
    }
    case Builtin::Lt:
    case Builtin::Le:
    case Builtin::Gt:
    case Builtin::Ge: return want(name, v, 2, err) && order(b, v, out, err);
    case Builtin::Print: out = print(v); return true;
    default: return failWith(err, "function " + name + " not defined");
  }
}

}  // namespace render
