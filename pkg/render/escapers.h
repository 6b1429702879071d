#pragma once
// Inside the engine: the escaping chain of an action, the writer the executor and the escapers
// write through, and the form of the errors a template's text causes. For the passes that
// build and run a tree (parse, escape, compile, execute) and their tests.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "render/value.h"
#include "utils/result.h"

namespace render {

class Writer;

// The escaping steps of one action, applied in order: the first turns the value into text for
// its context, the later ones re-escape that text for the enclosing forms (attribute quoting).
enum class Esc : std::uint8_t {
#define ESCAPER(name, direct, step) name,
#include "render/escapers.def"
};

struct Escapers {
  Esc step[4]{};
  std::uint8_t n = 0;
  void Add(Esc e) { step[n++] = e; }
  std::string namePrefix;  // AttrName: the literal part of the name before the action
};

// The escaping of a text value by a one-step chain that needs nothing but the text: chosen
// once per action, called straight from the executor's step.
using TextEscaper = void (*)(std::string_view s, Writer& out);

// "template: NAME:LINE: MSG", the form of every error that a template's text causes.
inline utils::Error TemplateError(const std::string& name, int line, const std::string& msg) {
  return utils::Error("template: " + name + ":" + std::to_string(line) + ": " + msg);
}

// The executor's output. Literal text is appended to the page string as it is; an escaper
// asks for room for the worst case of its value once, writes through a pointer without a check
// per byte, and appends what it wrote. The room is a buffer of the writer's own, so that the
// page string is never filled ahead of what it holds.
class Writer {
 public:
  explicit Writer(std::string& s) : s_(s) {}
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // At least n bytes of room at the returned position; Advance to the end of what was written
  // there before asking for room again.
  char* Room(size_t n) {
    room_ = n <= sizeof inline_ ? inline_ : heapRoom(n);
    return room_;
  }
  void Advance(char* to) { s_.append(room_, static_cast<size_t>(to - room_)); }
  void Append(const char* p, size_t n) { s_.append(p, n); }
  void Append(std::string_view s) { s_.append(s); }
  void Put(char c) { s_.push_back(c); }

 private:
  char* heapRoom(size_t n);
  std::string& s_;
  char* room_ = inline_;
  std::unique_ptr<char[]> heap_;
  size_t heapSize_ = 0;
  char inline_[1024];
};

// The runtime escapers, shared with the tests.
void ApplyEscapers(const Escapers& esc, const Value& v, std::string& out);
void ApplyEscapers(const Escapers& esc, const Value& v, Writer& out);
// The chain's step for a text value when it is one step that needs only the text, else null.
TextEscaper TextEscaperOf(const Escapers& esc);

// A JSON string, quotes included, that is also safe inside a script element and an HTML
// attribute, written at w, which has room for JSONStringRoom(s.size()) bytes; returns the end.
char* JSONStringAt(char* w, std::string_view s);
inline size_t JSONStringRoom(size_t n) { return 6 * n + 18; }

}  // namespace render
