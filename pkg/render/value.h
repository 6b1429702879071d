#pragma once
// Value: the data a template reads. Lists, maps and records are shared immutable trees, so a
// copy of a Value is cheap and two requests may read the same one at once.
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace render {

// Byte order of keys, as std::string compares them, without a library call per comparison:
// most keys differ in their first bytes.
inline int CompareKeys(std::string_view a, std::string_view b) {
  size_t n = a.size() < b.size() ? a.size() : b.size();
  if (n <= 16) {
    for (size_t i = 0; i < n; i++)
      if (a[i] != b[i]) return static_cast<unsigned char>(a[i]) - static_cast<unsigned char>(b[i]);
  } else if (int c = __builtin_memcmp(a.data(), b.data(), n)) {
    return c;
  }
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

struct KeyLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const { return CompareKeys(a, b) < 0; }
};

class Value {
 public:
  enum class Kind : std::uint8_t {
    Null,  // the empty value; prints nothing
    Bool,
    Int,
    Float,
    Text,  // escaped for its context like any other value
    List,
    Map,     // text keys in ascending byte order; a missing key reads as Null
    Record,  // named fields in declaration order; a missing field is an error
    Time,
    HTML,  // trusted markup: inserted raw in element text only
    URL,   // trusted URL: passes the scheme check, still normalised
  };
  using TimePoint = std::chrono::system_clock::time_point;
  using Items = std::vector<Value>;
  using Entries = std::map<std::string, Value, KeyLess>;
  using Fields = std::vector<std::pair<std::string, Value>>;

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : kind_(Kind::Bool), num_{.i = b} {}
  Value(int i) : kind_(Kind::Int), num_{.i = i} {}
  Value(long i) : kind_(Kind::Int), num_{.i = i} {}
  Value(long long i) : kind_(Kind::Int), num_{.i = static_cast<std::int64_t>(i)} {}
  Value(unsigned i) : kind_(Kind::Int), num_{.i = i} {}
  Value(unsigned long i) : kind_(Kind::Int), num_{.i = static_cast<std::int64_t>(i)} {}
  Value(double f) : kind_(Kind::Float), num_{.f = f} {}
  Value(const char* s) : kind_(Kind::Text), text_(s) {}
  Value(std::string_view s) : kind_(Kind::Text), text_(s) {}
  Value(std::string s) : kind_(Kind::Text), text_(std::move(s)) {}
  Value(Items l) : kind_(Kind::List), tree_(std::make_shared<const Items>(std::move(l))) {}
  Value(Entries m) : kind_(Kind::Map), tree_(std::make_shared<const Entries>(std::move(m))) {}
  Value(TimePoint t) : kind_(Kind::Time), num_{.i = t.time_since_epoch().count()} {}

  static Value HTML(std::string s);
  static Value URL(std::string s);
  // A record from named fields, as the session record reaches a template.
  static Value Record(Fields fields);
  static Value MakeList(std::initializer_list<Value> items) { return Value(Items(items)); }
  // A map that refers to `m` without copying it; `m` must outlive the value.
  static Value MapRef(const Entries& m);

  Kind kind() const { return kind_; }
  bool IsNull() const { return kind_ == Kind::Null; }

  // The accessors read the value as one kind; call each only on that kind (check kind()
  // first). AsBool, AsInt, AsFloat and AsTime share one number and read it unchecked: on
  // another kind the result means nothing (0 on the kinds that hold no number).
  bool AsBool() const { return num_.i != 0; }                                  // Bool
  std::int64_t AsInt() const { return num_.i; }                                // Int
  double AsFloat() const { return num_.f; }                                    // Float
  TimePoint AsTime() const { return TimePoint(TimePoint::duration(num_.i)); }  // Time
  // The bytes of Text, HTML and URL values; empty for every other kind.
  const std::string& AsText() const { return text_; }
  // The tree of a List, Map or Record; on another kind an empty one, never a failure. The
  // reference lives as long as this value or a copy of it.
  const Items& AsList() const;
  const Entries& AsMap() const;
  const Fields& AsFields() const;

  // The entry or field `name`: a Map gives nullptr for a missing key, a Record too for a
  // missing field (callers tell the two apart by kind).
  const Value* Find(std::string_view name) const;
  // False for false, 0, nil, empty text and empty list, map or record; true otherwise.
  bool Truth() const;
  // The value as a page prints it before escaping: Null is empty, numbers in shortest form
  // (NaN, +Inf, -Inf), times as "2006-01-02T15:04:05Z", lists as "[a b]", maps as
  // "map[k:v k2:v2]" and records as "{F:v G:w}". PrintTo appends the same to out.
  std::string Print() const;
  void PrintTo(std::string& out) const;
  // Appends the value as a JSON text: times and trusted kinds as strings, floats that are not
  // finite as null, maps and records as objects. Strings are also safe inside a script element
  // and an HTML attribute.
  void JSONTo(std::string& out) const;

  // The one Null value of the process, for results that point at a value.
  static const Value& Nil();
  // "nil", "bool", "int", ... as error messages name the kinds.
  static std::string_view KindName(Kind k);

 private:
  Kind kind_ = Kind::Null;
  union Num {
    std::int64_t i;
    double f;
  } num_{.i = 0};
  std::string text_;
  std::shared_ptr<const void> tree_;  // Items, Entries or Fields by kind
};

bool operator==(const Value& a, const Value& b);

}  // namespace render
