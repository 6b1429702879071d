#pragma once
// The lexer of the template language: literal text, and the tokens of the actions between
// "{{" and "}}", with the trim markers "{{- " and " -}}" applied to the text around them.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "render/value.h"

namespace render {

enum class Tok : std::uint8_t {
  End,      // "}}" of the action
  Comment,  // "{{/* ... */}}": the whole action
  Dot,      // "."
  Field,    // ".A.B"
  Var,      // "$" or "$x", with an optional ".A.B" chain
  Ident,    // a function name or a keyword
  Lit,      // string, number, true, false, nil
  Pipe,     // "|"
  LParen,
  RParen,
  Declare,  // ":="
  Assign,   // "="
  Comma,
};

struct Token {
  Tok kind;
  std::string text;                 // Ident, Var name
  std::vector<std::string> fields;  // Field, Var
  Value lit;
};

// The text up to the next action, and that action.
struct Piece {
  std::string_view text;  // trimmed as the markers around it say
  int textLine = 1;       // where text starts
  bool action = false;    // false at the end of the input
  int actionLine = 1;
  std::vector<Token> toks;  // the action's tokens, ending in End; a comment is one Comment
};

class Lexer {
 public:
  explicit Lexer(std::string_view src) : src_(src) {}

  // The next piece. False at the end of the input (the piece holds the last text) and on an
  // error (Err() is set).
  bool Next(Piece& p);
  const std::string& Err() const { return err_; }
  int ErrLine() const { return errLine_; }
  int Line() const { return line_; }  // after what has been read

 private:
  std::string_view src_;
  size_t pos_ = 0;
  int line_ = 1;
  bool trimNext_ = false;  // the previous action ended in "-}}"
  int actionLine_ = 1;
  std::string err_;
  int errLine_ = 0;
  std::vector<Token>* toks_ = nullptr;

  void fail(const std::string& msg);
  void advance(size_t to);
  std::string_view textBefore(size_t end, bool trimLeft, int& textLine);
  bool comment(size_t p);
  void lexAction(size_t p);
  bool lexEnd(size_t p);
  size_t punct(Tok kind, std::string_view text, size_t p);
  size_t lexToken(size_t p);
  size_t lexVar(size_t p);
  size_t lexWord(size_t p);
  bool lexEscape(size_t& p, std::string& s);
  size_t lexChain(size_t p, std::vector<std::string>& fields);
  size_t lexString(size_t p);
  size_t lexNumber(size_t p);
};

}  // namespace render
