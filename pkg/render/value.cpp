/*
 * Builds the special kinds of template value, looks inside them, compares them and writes them out
 * as page text or as JSON. A list, map or record sits behind one untyped shared pointer, and kind_
 * alone says which type to cast it back to, so the two must be set together. The tree accessors
 * test the kind before they cast, and the other functions reach the trees through them. Both
 * writers append to one caller-owned string and recurse into nested values, sharing the helpers
 * for numbers, times and separators.
 */
#include "render/value.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "render/escapers.h"

namespace render {

// Built as Text and then relabelled, so the bytes stay in text_ and only the kind tells escaped
// text from trusted markup.
Value Value::HTML(std::string s) {
  Value v(std::move(s));
  v.kind_ = Kind::HTML;
  return v;
}

Value Value::URL(std::string s) {
  Value v(std::move(s));
  v.kind_ = Kind::URL;
  return v;
}

Value Value::Record(Fields fields) {
  Value v;
  v.kind_ = Kind::Record;
  v.tree_ = std::make_shared<const Fields>(std::move(fields));
  return v;
}

// Copies of the value share the bare pointer, so m must outlive them too, and a later change to m
// shows through them all.
Value Value::MapRef(const Entries& m) {
  Value v;
  v.kind_ = Kind::Map;
  // Aliasing constructor with no owner: no allocation, no ownership.
  v.tree_ = std::shared_ptr<const void>(std::shared_ptr<const void>(), &m);
  return v;
}

// The fallback is a function static, so the reference returned on a wrong kind stays valid after
// the value is gone.
const Value::Items& Value::AsList() const {
  static const Items kEmpty;
  return kind_ == Kind::List ? *static_cast<const Items*>(tree_.get()) : kEmpty;
}

const Value::Entries& Value::AsMap() const {
  static const Entries kEmpty;
  return kind_ == Kind::Map ? *static_cast<const Entries*>(tree_.get()) : kEmpty;
}

const Value::Fields& Value::AsFields() const {
  static const Fields kEmpty;
  return kind_ == Kind::Record ? *static_cast<const Fields*>(tree_.get()) : kEmpty;
}

// A map is searched by string_view without building a std::string, since KeyLess is transparent. A
// record is scanned in declaration order, so the first of two fields with the same name wins. The
// pointer leads into the shared tree and must not outlast it.
const Value* Value::Find(std::string_view name) const {
  if (kind_ == Kind::Map) {
    const Entries& m = AsMap();
    auto it = m.find(name);
    return it == m.end() ? nullptr : &it->second;
  }
  if (kind_ == Kind::Record) {
    for (const auto& [k, v] : AsFields())
      if (k == name) return &v;
  }
  return nullptr;
}

bool Value::Truth() const {
  switch (kind_) {
    case Kind::Null: return false;
    case Kind::Bool:
    case Kind::Int: return num_.i != 0;
    // NaN compares unequal to 0 and so counts as true, while -0.0 counts as false.
    case Kind::Float: return num_.f != 0;
    case Kind::Text:
    case Kind::HTML:
    case Kind::URL: return !text_.empty();
    case Kind::List: return !AsList().empty();
    case Kind::Map: return !AsMap().empty();
    case Kind::Record: return !AsFields().empty();
    // The one false time is the clock's epoch, whose count is 0; that is also what a
    // default-constructed TimePoint holds.
    case Kind::Time: return num_.i != 0;
  }
  return false;
}

const Value& Value::Nil() {
  static const Value kNil;
  return kNil;
}

std::string_view Value::KindName(Kind k) {
  switch (k) {
    case Kind::Null: return "nil";
    case Kind::Bool: return "bool";
    case Kind::Int: return "int";
    case Kind::Float: return "float";
    case Kind::Text: return "text";
    case Kind::List: return "list";
    case Kind::Map: return "map";
    case Kind::Record: return "record";
    case Kind::Time: return "time";
    case Kind::HTML: return "html";
    case Kind::URL: return "url";
  }
  return "?";
}

namespace {

void appendInt(std::string& out, std::int64_t i) {
  // The longest value, -9223372036854775808, takes 20 characters, so to_chars cannot run out of
  // room and its error code needs no check.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, i);
  out.append(buf, r.ptr);
}

void appendFloat(std::string& out, double f) {
  if (std::isnan(f)) {
    out += "NaN";
    return;
  }
  if (std::isinf(f)) {
    out += f < 0 ? "-Inf" : "+Inf";
    return;
  }
  // The shortest form that reads back as the same double takes at most 24 characters, as in
  // -2.2250738585072014e-308. to_chars picks the shorter of fixed and scientific notation, so 0.5
  // gives "0.5" but 100000.0 gives "1e+05".
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, f);
  out.append(buf, r.ptr);
}

void appendTime(std::string& out, Value::TimePoint t) {
  using namespace std::chrono;
  // floor, not a truncating cast: half a second before the epoch must become second -1, printed as
  // 1969-12-31T23:59:59Z, where truncation would give 1970-01-01T00:00:00Z.
  auto secs = floor<seconds>(t);
  std::time_t tt = system_clock::to_time_t(time_point_cast<system_clock::duration>(secs));
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  out += buf;
}

// A JSON string that is also safe inside a script element and an HTML attribute.
void appendJSONString(std::string& out, std::string_view s) {
  // Grows out to the room the escaped string may need, writes in place, then cuts it back to the
  // end that was reached. The data pointer is taken after the resize, which may move the buffer.
  size_t old = out.size();
  out.resize(old + JSONStringRoom(s.size()));
  char* end = JSONStringAt(out.data() + old, s);
  out.resize(static_cast<size_t>(end - out.data()));
}

}  // namespace

namespace {

// Lists and the named entries of maps and records, in the printed form and in JSON: the
// items between `open` and `close`, `sep` between two of them.
template <class Items, class One>
void appendItems(std::string& out, char open, const Items& items, char sep, One one, char close) {
  out += open;
  bool first = true;
  for (const auto& item : items) {
    if (!first) out += sep;
    first = false;
    one(item);
  }
  out += close;
}

}  // namespace

// Null appends nothing but its separator still appears, so a list of Null and 1 prints as "[ 1]".
void Value::PrintTo(std::string& out) const {
  auto value = [&out](const Value& v) { v.PrintTo(out); };
  auto entry = [&out](const auto& kv) {
    out += kv.first;
    out += ':';
    kv.second.PrintTo(out);
  };
  switch (kind_) {
    case Kind::Null: return;
    case Kind::Bool: out += num_.i ? "true" : "false"; return;
    case Kind::Int: appendInt(out, num_.i); return;
    case Kind::Float: appendFloat(out, num_.f); return;
    case Kind::Text:
    case Kind::HTML:
    case Kind::URL: out += text_; return;
    case Kind::Time: appendTime(out, AsTime()); return;
    case Kind::List: appendItems(out, '[', AsList(), ' ', value, ']'); return;
    case Kind::Map:
      out += "map";
      appendItems(out, '[', AsMap(), ' ', entry, ']');
      return;
    case Kind::Record: appendItems(out, '{', AsFields(), ' ', entry, '}'); return;
  }
}

std::string Value::Print() const {
  std::string out;
  PrintTo(out);
  return out;
}

void Value::JSONTo(std::string& out) const {
  auto value = [&out](const Value& v) { v.JSONTo(out); };
  auto entry = [&out](const auto& kv) {
    appendJSONString(out, kv.first);
    out += ':';
    kv.second.JSONTo(out);
  };
  switch (kind_) {
    case Kind::Null: out += "null"; return;
    case Kind::Bool: out += num_.i ? "true" : "false"; return;
    case Kind::Int: appendInt(out, num_.i); return;
    case Kind::Float:
      // JSON has no spelling for NaN or the infinities, so appendFloat's words for them would make
      // the whole text invalid.
      if (std::isfinite(num_.f)) appendFloat(out, num_.f);
      else out += "null";
      return;
    case Kind::Text:
    case Kind::HTML:
    case Kind::URL: appendJSONString(out, text_); return;
    case Kind::Time: {
      std::string t;
      appendTime(t, AsTime());
      appendJSONString(out, t);
      return;
    }
    case Kind::List: appendItems(out, '[', AsList(), ',', value, ']'); return;
    case Kind::Map: appendItems(out, '{', AsMap(), ',', entry, '}'); return;
    case Kind::Record: appendItems(out, '{', AsFields(), ',', entry, '}'); return;
  }
}

// Int and Float compare by numeric value, so 1 equals 1.0; otherwise different kinds are unequal,
// even Text and HTML with the same bytes, or true and 1.
bool operator==(const Value& a, const Value& b) {
  using K = Value::Kind;
  auto isNum = [](K k) { return k == K::Int || k == K::Float; };
  if (isNum(a.kind()) && isNum(b.kind())) {
    // Two Ints are compared as integers because a double is exact only up to 2^53:
    // 9007199254740993 would otherwise equal 9007199254740992.
    if (a.kind() == K::Int && b.kind() == K::Int) return a.AsInt() == b.AsInt();
    double x = a.kind() == K::Int ? static_cast<double>(a.AsInt()) : a.AsFloat();
    double y = b.kind() == K::Int ? static_cast<double>(b.AsInt()) : b.AsFloat();
    return x == y;
  }
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case K::Null: return true;
    case K::Bool:
    case K::Time: return a.AsInt() == b.AsInt();
    case K::Text:
    case K::HTML:
    case K::URL: return a.AsText() == b.AsText();
    // The container comparisons call this operator again for each element, so a list holding NaN
    // is unequal even to itself. Records compare field by field in order, so the same fields in
    // another order differ.
    case K::List: return a.AsList() == b.AsList();
    case K::Map: return a.AsMap() == b.AsMap();
    case K::Record: return a.AsFields() == b.AsFields();
    default: return false;
  }
}

}  // namespace render
