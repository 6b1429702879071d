#include "render/lex.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>

namespace render {
namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isAlnum(char c) { return isAlpha(c) || isDigit(c); }

}  // namespace

void Lexer::fail(const std::string& msg) {
  if (err_.empty()) {
    err_ = msg;
    errLine_ = actionLine_;
  }
}

void Lexer::advance(size_t to) {
  for (size_t i = pos_; i < to; i++)
    if (src_[i] == '\n') line_++;
  pos_ = to;
}

// The text from pos_ to end, without the blanks that trim markers take off.
std::string_view Lexer::textBefore(size_t end, bool trimLeft, int& textLine) {
  std::string_view text = src_.substr(pos_, end - pos_);
  textLine = line_;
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
  bool trimLeft = open != std::string_view::npos && open + 3 < src_.size() &&
                  src_[open + 2] == '-' && isSpace(src_[open + 3]);
  p.text = textBefore(textEnd, trimLeft, p.textLine);
  advance(textEnd);
  p.action = open != std::string_view::npos;
  p.toks.clear();
  if (!p.action) return false;
  actionLine_ = p.actionLine = line_;
  toks_ = &p.toks;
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
  for (;;) {
    while (p < src_.size() && isSpace(src_[p])) p++;
    // " -}}" trims only after a blank; "-}}" right after a word is not a trim marker.
    if (p >= src_.size()) {
      fail("unclosed action");
      return;
    }
    if (src_.substr(p, 3) == "-}}" && p > 0 && isSpace(src_[p - 1])) {
      advance(p + 3);
      trimNext_ = true;
      toks_->push_back({Tok::End, "", {}, {}});
      return;
    }
    if (src_.substr(p, 2) == "}}") {
      advance(p + 2);
      toks_->push_back({Tok::End, "", {}, {}});
      return;
    }
    char c = src_[p];
    if (c == '|') {
      toks_->push_back({Tok::Pipe, "|", {}, {}});
      p++;
    } else if (c == '(') {
      toks_->push_back({Tok::LParen, "(", {}, {}});
      p++;
    } else if (c == ')') {
      toks_->push_back({Tok::RParen, ")", {}, {}});
      p++;
    } else if (c == ',') {
      toks_->push_back({Tok::Comma, ",", {}, {}});
      p++;
    } else if (c == ':' && p + 1 < src_.size() && src_[p + 1] == '=') {
      toks_->push_back({Tok::Declare, ":=", {}, {}});
      p += 2;
    } else if (c == '=') {
      toks_->push_back({Tok::Assign, "=", {}, {}});
      p++;
    } else if (c == '.' && (p + 1 >= src_.size() || !isAlpha(src_[p + 1])) &&
               !(p + 1 < src_.size() && isDigit(src_[p + 1]))) {
      toks_->push_back({Tok::Dot, ".", {}, {}});
      p++;
    } else if (c == '.' && isAlpha(src_[p + 1])) {
      Token t{Tok::Field, "", {}, {}};
      p = lexChain(p, t.fields);
      toks_->push_back(std::move(t));
    } else if (c == '$') {
      Token t{Tok::Var, "$", {}, {}};
      p++;
      while (p < src_.size() && isAlnum(src_[p])) t.text += src_[p++];
      if (p < src_.size() && src_[p] == '.' && p + 1 < src_.size() && isAlpha(src_[p + 1]))
        p = lexChain(p, t.fields);
      toks_->push_back(std::move(t));
    } else if (c == '"' || c == '`') {
      p = lexString(p);
      if (!err_.empty()) return;
    } else if (isDigit(c) || ((c == '-' || c == '+' || c == '.') && p + 1 < src_.size() &&
                              (isDigit(src_[p + 1]) || src_[p + 1] == '.'))) {
      p = lexNumber(p);
      if (!err_.empty()) return;
    } else if (isAlpha(c)) {
      size_t s = p;
      while (p < src_.size() && isAlnum(src_[p])) p++;
      std::string word(src_.substr(s, p - s));
      if (word == "true" || word == "false")
        toks_->push_back({Tok::Lit, word, {}, Value(word == "true")});
      else if (word == "nil")
        toks_->push_back({Tok::Lit, word, {}, Value()});
      else
        toks_->push_back({Tok::Ident, word, {}, {}});
      if (p < src_.size() && src_[p] == '.' && p + 1 < src_.size() && isAlpha(src_[p + 1])) {
        fail("unexpected field after " + word);
        return;
      }
    } else {
      std::string shown = c == '\n' ? "newline" : std::string(1, c);
      fail("unexpected \"" + shown + "\" in action");
      return;
    }
  }
}

size_t Lexer::lexChain(size_t p, std::vector<std::string>& fields) {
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
    if (p >= src_.size() || (quote == '"' && src_[p] == '\n')) {
      fail("unterminated quoted string");
      return p;
    }
    char c = src_[p++];
    if (c == quote) break;
    if (c == '\\' && quote == '"') {
      if (p >= src_.size()) continue;
      char e = src_[p++];
      switch (e) {
        case 'n': s += '\n'; break;
        case 't': s += '\t'; break;
        case 'r': s += '\r'; break;
        case '\\': s += '\\'; break;
        case '"': s += '"'; break;
        case '\'': s += '\''; break;
        case 'x': {
          int v = 0;
          for (int k = 0; k < 2; k++) {
            char h = p < src_.size() ? src_[p++] : 0;
            int d = isDigit(h) ? h - '0' : (h >= 'a' && h <= 'f') ? h - 'a' + 10
                    : (h >= 'A' && h <= 'F') ? h - 'A' + 10 : -1;
            if (d < 0) {
              fail("bad \\x escape in string");
              return p;
            }
            v = v * 16 + d;
          }
          s += static_cast<char>(v);
          break;
        }
        default: fail(std::string("unknown escape \\") + e + " in string"); return p;
      }
      continue;
    }
    s += c;
  }
  toks_->push_back({Tok::Lit, "string", {}, Value(std::move(s))});
  return p;
}

size_t Lexer::lexNumber(size_t p) {
  size_t s = p;
  if (src_[p] == '+' || src_[p] == '-') p++;
  bool isFloat = false;
  while (p < src_.size() && (isDigit(src_[p]) || src_[p] == '.' || src_[p] == 'e' ||
                             src_[p] == 'E' || src_[p] == '_' ||
                             ((src_[p] == '-' || src_[p] == '+') &&
                              (src_[p - 1] == 'e' || src_[p - 1] == 'E')))) {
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
    const char* b = num.data() + (num[0] == '+' ? 1 : 0);
    auto r = std::from_chars(b, num.data() + num.size(), v);
    if (r.ec != std::errc() || r.ptr != num.data() + num.size()) {
      fail("bad number syntax: \"" + num + "\"");
      return p;
    }
    toks_->push_back({Tok::Lit, num, {}, Value(v)});
  } else {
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
