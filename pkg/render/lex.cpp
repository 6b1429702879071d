/*
 * Splits a template source into pieces, each the literal text before an action together with that
 * action's tokens. Every call of Next finds the next "{{", cuts the text, moves pos_ and line_
 * there, and hands the action to comment or lexAction, which push tokens through toks_ into the
 * caller's piece. lexToken and the functions it picks take an index and return the one after what
 * they read; within an action, pos_ moves only once the closing delimiter is found. trimNext_
 * carries a right trim marker over to the next call.
 */
#include "render/lex.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>

#include "utils/ascii.h"

namespace render {
namespace {

// The white space that trim markers ("{{- ", " -}}") take: the template language's own set,
// without the form feed of HTML.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
// A name's first byte and its others.
bool isAlpha(char c) { return utils::IsAlpha(c) || c == '_'; }
bool isAlnum(char c) { return isAlpha(c) || utils::IsDigit(c); }

}  // namespace

// Keeps the first error only, so a later failure can't hide the cause. The line is that of the
// action's "{{", even if the bad token stands on a later line of the same action.
void Lexer::fail(const std::string& msg) {
  if (err_.empty()) {
    err_ = msg;
    errLine_ = actionLine_;
  }
}

// Counts the newlines it passes, so each move of pos_ must go through here and forward, or line_
// drifts from the source.
void Lexer::advance(size_t to) {
  for (size_t i = pos_; i < to; i++)
    if (src_[i] == '\n') line_++;
  pos_ = to;
}

// The text from pos_ to end, without the blanks that trim markers take off.
std::string_view Lexer::textBefore(size_t end, bool trimLeft, int& textLine) {
  std::string_view text = src_.substr(pos_, end - pos_);
  textLine = line_;
  // Blanks cut here still count for textLine: with "-}}\n\n b" the text starts at "b", two lines
  // below the marker.
  if (trimNext_) {
    size_t k = 0;
    while (k < text.size() && isSpace(text[k])) k++;
    for (size_t i = 0; i < k; i++)
      if (text[i] == '\n') textLine++;
    text.remove_prefix(k);
    trimNext_ = false;
  }
  if (trimLeft)
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  return text;
}

bool Lexer::Next(Piece& p) {
  size_t open = src_.find("{{", pos_);
  size_t textEnd = open == std::string_view::npos ? src_.size() : open;
  // The "-" is a marker only with a blank after it: "{{- 3}}" trims and gives 3, while "{{-3}}" is
  // the number -3.
  bool trimLeft = open != std::string_view::npos && open + 3 < src_.size() &&
                  src_[open + 2] == '-' && isSpace(src_[open + 3]);
  // Must come before advance, since the text is cut from the old pos_ and its line from the old
  // line_. The view points into the source, which has to outlive the piece.
  p.text = textBefore(textEnd, trimLeft, p.textLine);
  advance(textEnd);
  p.action = open != std::string_view::npos;
  p.toks.clear();
  if (!p.action) return false;
  actionLine_ = p.actionLine = line_;
  toks_ = &p.toks;
  // Skips "{{", and "- " as well when the left side is trimmed.
  size_t at = open + 2 + (trimLeft ? 2 : 0);
  if (src_.substr(at, 2) == "/*") return comment(at);
  lexAction(at);
  return err_.empty();
}

// A comment is the whole action: "{{/* ... */}}", with the trim markers if any.
bool Lexer::comment(size_t p) {
  size_t close = src_.find("*/", p + 2);
  if (close == std::string_view::npos) {
    fail("unclosed comment");
    return false;
  }
  size_t r = close + 2;
  bool trimRight = false;
  if (src_.substr(r, 2) == "}}") {
  } else if (r + 3 <= src_.size() && isSpace(src_[r]) && src_.substr(r + 1, 3) == "-}}") {
    trimRight = true;
    r += 1;
  } else {
    fail("comment ends before closing delimiter");
    return false;
  }
  advance(r + (trimRight ? 3 : 2));
  trimNext_ = trimRight;
  toks_->push_back({Tok::Comment, "", {}, {}});
  return true;
}

void Lexer::lexAction(size_t p) {
  // The blanks go first because lexEnd looks back at the byte before p to recognise a trim marker.
  // A failing lexToken may return p unchanged, so the error test is also what ends the loop.
  for (;;) {
    while (p < src_.size() && isSpace(src_[p])) p++;
    if (p >= src_.size()) {
      fail("unclosed action");
      return;
    }
    if (lexEnd(p)) return;
    p = lexToken(p);
    if (!err_.empty()) return;
  }
}

// "}}" or " -}}" at p ends the action.
bool Lexer::lexEnd(size_t p) {
  // " -}}" trims only after a blank; "-}}" right after a word is not a trim marker.
  bool trim = src_.substr(p, 3) == "-}}" && p > 0 && isSpace(src_[p - 1]);
  if (!trim && src_.substr(p, 2) != "}}") return false;
  advance(p + (trim ? 3 : 2));
  trimNext_ = trim;
  toks_->push_back({Tok::End, "", {}, {}});
  return true;
}

size_t Lexer::punct(Tok kind, std::string_view text, size_t p) {
  toks_->push_back({kind, std::string(text), {}, {}});
  return p + text.size();
}

// The token at p; returns where it ends.
size_t Lexer::lexToken(size_t p) {
  char c = src_[p];
  bool more = p + 1 < src_.size();
  // The zero byte stands for the end of the source; it is neither a letter nor a digit, so the
  // tests below need no bounds check of their own.
  char d = more ? src_[p + 1] : '\0';
  switch (c) {
    case '|': return punct(Tok::Pipe, "|", p);
    case '(': return punct(Tok::LParen, "(", p);
    case ')': return punct(Tok::RParen, ")", p);
    case ',': return punct(Tok::Comma, ",", p);
    case '=': return punct(Tok::Assign, "=", p);
    case ':':
      if (d == '=') return punct(Tok::Declare, ":=", p);
      break;
    case '$': return lexVar(p);
    case '"':
    case '`': return lexString(p);
    default: break;
  }
  // A dot before a letter starts a field chain, one before a digit starts a number such as ".5",
  // and one before anything else is the current value.
  if (c == '.' && isAlpha(d)) {
    Token t{Tok::Field, "", {}, {}};
    p = lexChain(p, t.fields);
    toks_->push_back(std::move(t));
    return p;
  }
  if (c == '.' && !utils::IsDigit(d)) return punct(Tok::Dot, ".", p);
  if (utils::IsDigit(c) ||
      ((c == '-' || c == '+' || c == '.') && more && (utils::IsDigit(d) || d == '.')))
    return lexNumber(p);
  if (isAlpha(c)) return lexWord(p);
  std::string shown = c == '\n' ? "newline" : std::string(1, c);
  fail("unexpected \"" + shown + "\" in action");
  return p;
}

// "$" or "$x", with an optional field chain.
size_t Lexer::lexVar(size_t p) {
  Token t{Tok::Var, "$", {}, {}};
  p++;
  while (p < src_.size() && isAlnum(src_[p])) t.text += src_[p++];
  if (p < src_.size() && src_[p] == '.' && p + 1 < src_.size() && isAlpha(src_[p + 1]))
    p = lexChain(p, t.fields);
  toks_->push_back(std::move(t));
  return p;
}

// A keyword literal or a function name.
size_t Lexer::lexWord(size_t p) {
  size_t s = p;
  while (p < src_.size() && isAlnum(src_[p])) p++;
  std::string word(src_.substr(s, p - s));
  if (word == "true" || word == "false")
    toks_->push_back({Tok::Lit, word, {}, Value(word == "true")});
  else if (word == "nil") toks_->push_back({Tok::Lit, word, {}, Value()});
  else toks_->push_back({Tok::Ident, word, {}, {}});
  // A field chain may follow "$x" but not a word, so "true.A" is refused here.
  if (p < src_.size() && src_[p] == '.' && p + 1 < src_.size() && isAlpha(src_[p + 1]))
    fail("unexpected field after " + word);
  return p;
}

size_t Lexer::lexChain(size_t p, std::vector<std::string>& fields) {
  // Takes ".A.B" as "A" and "B". A dot without a name after it is left for the next token.
  while (p < src_.size() && src_[p] == '.' && p + 1 < src_.size() && isAlpha(src_[p + 1])) {
    p++;
    size_t s = p;
    while (p < src_.size() && isAlnum(src_[p])) p++;
    fields.emplace_back(src_.substr(s, p - s));
  }
  return p;
}

size_t Lexer::lexString(size_t p) {
  char quote = src_[p++];
  std::string s;
  for (;;) {
    // Only the backquoted form may span lines. A backslash as the last byte of the source also
    // ends up here, on the next round.
    if (p >= src_.size() || (quote == '"' && src_[p] == '\n')) {
      fail("unterminated quoted string");
      return p;
    }
    char c = src_[p++];
    if (c == quote) break;
    if (c != '\\' || quote != '"') s += c;
    else if (p < src_.size() && !lexEscape(p, s)) return p;
  }
  // The text "string" is no content, just the word that error messages show for the literal; the
  // content is in the value.
  toks_->push_back({Tok::Lit, "string", {}, Value(std::move(s))});
  return p;
}

// The escape after a backslash at p, appended to s; false on an unknown or bad one.
bool Lexer::lexEscape(size_t& p, std::string& s) {
  char e = src_[p++];
  switch (e) {
    case 'n': s += '\n'; return true;
    case 't': s += '\t'; return true;
    case 'r': s += '\r'; return true;
    case '\\':
    case '"':
    case '\'': s += e; return true;
    case 'x': break;
    default: fail(std::string("unknown escape \\") + e + " in string"); return false;
  }
  // Two hex digits are required: "\x41" gives 4, then 4 * 16 + 1 = 65, the byte "A".
  int v = 0;
  for (int k = 0; k < 2; k++) {
    int d = utils::HexValue(p < src_.size() ? src_[p++] : '\0');
    if (d < 0) {
      fail("bad \\x escape in string");
      return false;
    }
    v = v * 16 + d;
  }
  s += static_cast<char>(v);
  return true;
}

size_t Lexer::lexNumber(size_t p) {
  size_t s = p;
  if (src_[p] == '+' || src_[p] == '-') p++;
  bool isFloat = false;
  // Takes more than a valid number and leaves the judging to the conversion: "1.2.3" is read whole
  // and then refused. A sign counts only right after an exponent letter, so "1e-5" is one token
  // but "1-2" is two.
  while (p < src_.size() &&
         (utils::IsDigit(src_[p]) || src_[p] == '.' || src_[p] == 'e' || src_[p] == 'E' ||
          src_[p] == '_' ||
          ((src_[p] == '-' || src_[p] == '+') && (src_[p - 1] == 'e' || src_[p - 1] == 'E')))) {
    if (src_[p] == '.' || src_[p] == 'e' || src_[p] == 'E') isFloat = true;
    p++;
  }
  std::string num(src_.substr(s, p - s));
  if (p < src_.size() && isAlpha(src_[p])) {
    fail("bad number syntax: \"" + num + std::string(1, src_[p]) + "\"");
    return p;
  }
  if (!isFloat) {
    std::int64_t v = 0;
    // from_chars takes a leading "-" but no "+", so the plus is skipped. A value outside 64 bits
    // is an error, not a wrapped number.
    const char* b = num.data() + (num[0] == '+' ? 1 : 0);
    auto r = std::from_chars(b, num.data() + num.size(), v);
    if (r.ec != std::errc() || r.ptr != num.data() + num.size()) {
      fail("bad number syntax: \"" + num + "\"");
      return p;
    }
    toks_->push_back({Tok::Lit, num, {}, Value(v)});
  } else {
    // strtod sets errno on a range error but doesn't clear it on success, so an old value would
    // look like a failure.
    errno = 0;
    char* end = nullptr;
    double v = std::strtod(num.c_str(), &end);
    if (end != num.c_str() + num.size() || errno == ERANGE) {
      fail("bad number syntax: \"" + num + "\"");
      return p;
    }
    toks_->push_back({Tok::Lit, num, {}, Value(v)});
  }
  return p;
}

}  // namespace render
