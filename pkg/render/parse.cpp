// Lexer and parser of the template language: text with actions between "{{" and "}}".
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <algorithm>
#include <set>

#include "render/engine.h"

namespace render {
namespace {

enum class Tok : std::uint8_t {
  End,     // "}}" of the action
  Dot,     // "."
  Field,   // ".A.B"
  Var,     // "$" or "$x", with an optional ".A.B" chain
  Ident,   // a function name or a keyword
  Lit,     // string, number, true, false, nil
  Pipe,    // "|"
  LParen,
  RParen,
  Declare, // ":="
  Assign,  // "="
  Comma,
};

struct Token {
  Tok kind;
  std::string text;                 // Ident, Var name
  std::vector<std::string> fields;  // Field, Var
  Value lit;
};

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isAlnum(char c) { return isAlpha(c) || isDigit(c); }

class Parser {
 public:
  Parser(std::string_view name, std::string_view src) : src_(src) { t_.name = name; }

  utils::Result<std::shared_ptr<const Tmpl>> Run() {
    Stop stop = parseList(t_.root);
    if (!err_ && stop.word != "") fail(stop.line, "unexpected {{" + stop.word + "}}");
    if (err_) return {nullptr, err_};
    for (size_t i = 0; i < t_.rootKeys.size(); i++) t_.rootOrder.push_back(static_cast<int>(i));
    std::sort(t_.rootOrder.begin(), t_.rootOrder.end(), [&](int a, int b) {
      return KeyLess()(t_.rootKeys[static_cast<size_t>(a)], t_.rootKeys[static_cast<size_t>(b)]);
    });
    if (utils::Error e = EscapeTree(t_)) return {nullptr, e};
    auto t = std::make_shared<Tmpl>(std::move(t_));
    Compile(*t);
    return {t, {}};
  }

 private:
  struct Stop {
    std::string word;  // "", "end" or "else"
    int line = 0;
  };

  std::string_view src_;
  size_t pos_ = 0;
  int line_ = 1;
  bool trimNext_ = false;  // the previous action ended in "-}}"
  Tmpl t_;
  utils::Error err_;
  std::vector<Token> toks_;  // tokens of the current action
  size_t ti_ = 0;
  int actionLine_ = 1;
  std::vector<std::vector<std::string>> scopes_{{"$"}};

  void fail(int line, const std::string& msg) {
    if (!err_) err_ = utils::Error("template: " + t_.name + ":" + std::to_string(line) + ": " + msg);
  }

  void advance(size_t to) {
    for (size_t i = pos_; i < to; i++)
      if (src_[i] == '\n') line_++;
    pos_ = to;
  }

  // Reads text up to the next action into `list`; then lexes the action into toks_.
  // Returns false at the end of the input.
  bool nextAction(std::vector<Node>& list) {
    size_t open = src_.find("{{", pos_);
    size_t textEnd = open == std::string_view::npos ? src_.size() : open;
    bool trimLeft = open != std::string_view::npos && open + 3 < src_.size() &&
                    src_[open + 2] == '-' && isSpace(src_[open + 3]);
    std::string_view text = src_.substr(pos_, textEnd - pos_);
    int textLine = line_;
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
    t_.textBytes += text.size();
    if (!text.empty() && !list.empty() && list.back().kind == NodeKind::Text) {
      // Text around a comment is one run, so that the escaper sees names and words whole.
      list.back().text += text;
    } else if (!text.empty()) {
      Node n;
      n.kind = NodeKind::Text;
      n.line = textLine;
      n.text = std::string(text);
      list.push_back(std::move(n));
    }
    advance(textEnd);
    if (open == std::string_view::npos) return false;
    actionLine_ = line_;
    size_t p = open + 2 + (trimLeft ? 2 : 0);
    toks_.clear();
    ti_ = 0;
    // A comment is the whole action.
    size_t q = p;
    if (src_.substr(q, 2) == "/*") {
      size_t close = src_.find("*/", q + 2);
      if (close == std::string_view::npos) {
        fail(actionLine_, "unclosed comment");
        return false;
      }
      size_t r = close + 2;
      bool trimRight = false;
      if (src_.substr(r, 2) == "}}") {
      } else if (r + 3 <= src_.size() && isSpace(src_[r]) && src_.substr(r + 1, 3) == "-}}") {
        trimRight = true;
        r += 1;
      } else {
        fail(actionLine_, "comment ends before closing delimiter");
        return false;
      }
      advance(r + (trimRight ? 3 : 2));
      trimNext_ = trimRight;
      toks_.push_back({Tok::End, "comment", {}, {}});
      return true;
    }
    lexAction(p);
    return !err_;
  }

  void lexAction(size_t p) {
    for (;;) {
      while (p < src_.size() && isSpace(src_[p])) p++;
      // " -}}" trims only after a blank; "-}}" right after a word is not a trim marker.
      if (p >= src_.size()) {
        fail(actionLine_, "unclosed action");
        return;
      }
      if (src_.substr(p, 3) == "-}}" && p > 0 && isSpace(src_[p - 1])) {
        advance(p + 3);
        trimNext_ = true;
        toks_.push_back({Tok::End, "", {}, {}});
        return;
      }
      if (src_.substr(p, 2) == "}}") {
        advance(p + 2);
        toks_.push_back({Tok::End, "", {}, {}});
        return;
      }
      char c = src_[p];
      if (c == '|') {
        toks_.push_back({Tok::Pipe, "|", {}, {}});
        p++;
      } else if (c == '(') {
        toks_.push_back({Tok::LParen, "(", {}, {}});
        p++;
      } else if (c == ')') {
        toks_.push_back({Tok::RParen, ")", {}, {}});
        p++;
      } else if (c == ',') {
        toks_.push_back({Tok::Comma, ",", {}, {}});
        p++;
      } else if (c == ':' && p + 1 < src_.size() && src_[p + 1] == '=') {
        toks_.push_back({Tok::Declare, ":=", {}, {}});
        p += 2;
      } else if (c == '=') {
        toks_.push_back({Tok::Assign, "=", {}, {}});
        p++;
      } else if (c == '.' && (p + 1 >= src_.size() || !isAlpha(src_[p + 1])) &&
                 !(p + 1 < src_.size() && isDigit(src_[p + 1]))) {
        toks_.push_back({Tok::Dot, ".", {}, {}});
        p++;
      } else if (c == '.' && isAlpha(src_[p + 1])) {
        Token t{Tok::Field, "", {}, {}};
        p = lexChain(p, t.fields);
        toks_.push_back(std::move(t));
      } else if (c == '$') {
        Token t{Tok::Var, "$", {}, {}};
        p++;
        while (p < src_.size() && isAlnum(src_[p])) t.text += src_[p++];
        if (p < src_.size() && src_[p] == '.' && p + 1 < src_.size() && isAlpha(src_[p + 1]))
          p = lexChain(p, t.fields);
        toks_.push_back(std::move(t));
      } else if (c == '"' || c == '`') {
        p = lexString(p);
        if (err_) return;
      } else if (isDigit(c) || ((c == '-' || c == '+' || c == '.') && p + 1 < src_.size() &&
                                (isDigit(src_[p + 1]) || src_[p + 1] == '.'))) {
        p = lexNumber(p);
        if (err_) return;
      } else if (isAlpha(c)) {
        size_t s = p;
        while (p < src_.size() && isAlnum(src_[p])) p++;
        std::string word(src_.substr(s, p - s));
        if (word == "true" || word == "false")
          toks_.push_back({Tok::Lit, word, {}, Value(word == "true")});
        else if (word == "nil")
          toks_.push_back({Tok::Lit, word, {}, Value()});
        else
          toks_.push_back({Tok::Ident, word, {}, {}});
        if (p < src_.size() && src_[p] == '.' && p + 1 < src_.size() && isAlpha(src_[p + 1])) {
          fail(actionLine_, "unexpected field after " + word);
          return;
        }
      } else {
        std::string shown = c == '\n' ? "newline" : std::string(1, c);
        fail(actionLine_, "unexpected \"" + shown + "\" in action");
        return;
      }
    }
  }

  size_t lexChain(size_t p, std::vector<std::string>& fields) {
    while (p < src_.size() && src_[p] == '.' && p + 1 < src_.size() && isAlpha(src_[p + 1])) {
      p++;
      size_t s = p;
      while (p < src_.size() && isAlnum(src_[p])) p++;
      fields.emplace_back(src_.substr(s, p - s));
    }
    return p;
  }

  size_t lexString(size_t p) {
    char quote = src_[p++];
    std::string s;
    for (;;) {
      if (p >= src_.size() || (quote == '"' && src_[p] == '\n')) {
        fail(actionLine_, "unterminated quoted string");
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
                fail(actionLine_, "bad \\x escape in string");
                return p;
              }
              v = v * 16 + d;
            }
            s += static_cast<char>(v);
            break;
          }
          default: fail(actionLine_, std::string("unknown escape \\") + e + " in string"); return p;
        }
        continue;
      }
      s += c;
    }
    toks_.push_back({Tok::Lit, "string", {}, Value(std::move(s))});
    return p;
  }

  size_t lexNumber(size_t p) {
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
      fail(actionLine_, "bad number syntax: \"" + num + std::string(1, src_[p]) + "\"");
      return p;
    }
    if (!isFloat) {
      std::int64_t v = 0;
      const char* b = num.data() + (num[0] == '+' ? 1 : 0);
      auto r = std::from_chars(b, num.data() + num.size(), v);
      if (r.ec != std::errc() || r.ptr != num.data() + num.size()) {
        fail(actionLine_, "bad number syntax: \"" + num + "\"");
        return p;
      }
      toks_.push_back({Tok::Lit, num, {}, Value(v)});
    } else {
      errno = 0;
      char* end = nullptr;
      double v = std::strtod(num.c_str(), &end);
      if (end != num.c_str() + num.size() || errno == ERANGE) {
        fail(actionLine_, "bad number syntax: \"" + num + "\"");
        return p;
      }
      toks_.push_back({Tok::Lit, num, {}, Value(v)});
    }
    return p;
  }

  // ---- the tree ----

  const Token& peek(size_t k = 0) const { return toks_[std::min(ti_ + k, toks_.size() - 1)]; }
  const Token& next() { return toks_[ti_ < toks_.size() - 1 ? ti_++ : ti_]; }

  bool declared(const std::string& v) const {
    for (auto it = scopes_.rbegin(); it != scopes_.rend(); ++it)
      for (const auto& n : *it)
        if (n == v) return true;
    return false;
  }

  // Parses nodes until {{end}} or {{else}} (returned) or the end of input (word "").
  Stop parseList(std::vector<Node>& list) {
    while (!err_) {
      if (!nextAction(list)) return {"", line_};
      const Token& first = peek();
      if (first.kind == Tok::End) {
        if (first.text == "comment") continue;
        fail(actionLine_, "missing value for command");
        break;
      }
      if (first.kind == Tok::Ident) {
        if (first.text == "end" || first.text == "else") {
          Stop s{first.text, actionLine_};
          next();
          if (s.word == "end" && peek().kind != Tok::End) {
            fail(actionLine_, "unexpected " + describe(peek()) + " in end");
            break;
          }
          return s;
        }
        if (first.text == "if" || first.text == "range" || first.text == "with") {
          std::string word = next().text;  // toks_ is reused by the nested actions
          Node n;
          parseControl(n, word);
          list.push_back(std::move(n));
          continue;
        }
      }
      Node n;
      n.kind = NodeKind::Action;
      n.line = actionLine_;
      n.pipe = parsePipeline("command", false);
      if (err_) break;
      const auto& cmds = n.pipe.cmds;
      n.simple = n.pipe.decl.empty() && cmds.size() == 1 && cmds[0].args.size() == 1 &&
                 (cmds[0].args[0].kind == ArgKind::Dot || cmds[0].args[0].kind == ArgKind::Field ||
                  cmds[0].args[0].kind == ArgKind::Var);
      if (n.simple && cmds[0].args[0].kind == ArgKind::Field && cmds[0].args[0].fields.size() == 1)
        n.rootKey = cmds[0].args[0].rootSlot;
      list.push_back(std::move(n));
    }
    return {"", line_};
  }

  // After "if"/"range"/"with" has been taken from toks_.
  void parseControl(Node& n, const std::string& word) {
    n.kind = word == "if" ? NodeKind::If : word == "range" ? NodeKind::Range : NodeKind::With;
    n.line = actionLine_;
    scopes_.emplace_back();
    n.pipe = parsePipeline(word, word == "range");
    if (err_) return;
    if (n.pipe.cmds.empty()) {
      fail(n.line, "missing value for " + word);
      return;
    }
    Stop s = parseList(n.body);
    scopes_.pop_back();
    if (err_) return;
    if (s.word == "") {
      fail(n.line, "unexpected EOF: {{" + word + "}} has no {{end}}");
      return;
    }
    if (s.word == "else") {
      // "{{else if ...}}" and "{{else with ...}}" chain a nested block that shares the {{end}}.
      if (peek().kind == Tok::Ident && (peek().text == "if" || peek().text == "with") &&
          n.kind != NodeKind::Range) {
        std::string w = next().text;
        Node inner;
        scopes_.emplace_back();
        parseControl(inner, w);
        scopes_.pop_back();
        n.elseBody.push_back(std::move(inner));
        return;
      }
      if (peek().kind != Tok::End) {
        fail(actionLine_, "unexpected " + describe(peek()) + " in else");
        return;
      }
      scopes_.emplace_back();
      Stop e = parseList(n.elseBody);
      scopes_.pop_back();
      if (err_) return;
      if (e.word != "end") {
        fail(n.line, e.word == "else" ? "{{" + word + "}} has a second {{else}}"
                                      : "unexpected EOF: {{" + word + "}} has no {{end}}");
        return;
      }
    }
  }

  std::string describe(const Token& t) const {
    switch (t.kind) {
      case Tok::End: return "end of action";
      case Tok::Dot: return "\".\"";
      case Tok::Field: return "field";
      case Tok::Var: return "variable " + t.text;
      case Tok::Ident: return "\"" + t.text + "\"";
      case Tok::Lit: return "literal " + t.text;
      default: return "\"" + t.text + "\"";
    }
  }

  Pipeline parsePipeline(const std::string& ctx, bool rangeDecl) {
    Pipeline p;
    // Declarations: "$x :=", "$x =", and for range "$i, $v :=".
    if (peek().kind == Tok::Var && peek().fields.empty()) {
      size_t k = 1;
      std::vector<std::string> names{peek().text};
      if (rangeDecl && peek(1).kind == Tok::Comma && peek(2).kind == Tok::Var) {
        names.push_back(peek(2).text);
        k = 3;
      }
      if (peek(k).kind == Tok::Declare || (peek(k).kind == Tok::Assign && names.size() == 1)) {
        p.assign = peek(k).kind == Tok::Assign;
        for (size_t i = 0; i <= k; i++) next();
        if (p.assign && !declared(names[0])) {
          fail(actionLine_, "undefined variable \"" + names[0] + "\"");
          return p;
        }
        p.decl = names;
      }
    }
    std::vector<std::string> pending = p.assign ? std::vector<std::string>{} : p.decl;
    for (;;) {
      Command c;
      parseCommand(c);
      if (err_) return p;
      if (c.args.empty()) {
        fail(actionLine_, "missing value for " + ctx);
        return p;
      }
      p.cmds.push_back(std::move(c));
      const Token& t = peek();
      if (t.kind == Tok::Pipe) {
        next();
        continue;
      }
      if (t.kind == Tok::End) {
        next();
        break;
      }
      fail(actionLine_, "unexpected " + describe(t) + " in " + ctx);
      return p;
    }
    // The names exist from after their declaration.
    for (auto& n : pending) scopes_.back().push_back(n);
    return p;
  }

  void parseCommand(Command& c) {
    for (;;) {
      const Token& t = peek();
      Arg a;
      switch (t.kind) {
        case Tok::End:
        case Tok::Pipe:
        case Tok::RParen: return;
        case Tok::Dot: a.kind = ArgKind::Dot; break;
        case Tok::Field:
          a.kind = ArgKind::Field;
          a.fields = t.fields;
          a.rootSlot = rootSlotOf(a.fields[0]);
          break;
        case Tok::Var:
          if (!declared(t.text)) {
            fail(actionLine_, "undefined variable \"" + t.text + "\"");
            return;
          }
          a.kind = ArgKind::Var;
          a.name = t.text;
          a.fields = t.fields;
          if (a.name == "$" && !a.fields.empty()) a.rootSlot = rootSlotOf(a.fields[0]);
          break;
        case Tok::Lit:
          a.kind = ArgKind::Lit;
          a.lit = t.lit;
          break;
        case Tok::Ident: {
          static const std::set<std::string, std::less<>> keywords{"if", "else", "end", "range",
                                                                    "with"};
          if (keywords.count(t.text)) {
            fail(actionLine_, "unexpected " + describe(t) + " in command");
            return;
          }
          a.kind = ArgKind::Func;
          a.name = t.text;
          a.slot = slotOf(t.text);
          break;
        }
        case Tok::LParen: {
          next();
          auto sub = std::make_shared<Pipeline>();
          for (;;) {
            Command sc;
            parseCommand(sc);
            if (err_) return;
            if (sc.args.empty()) {
              fail(actionLine_, "missing value for parenthesized pipeline");
              return;
            }
            sub->cmds.push_back(std::move(sc));
            if (peek().kind == Tok::Pipe) {
              next();
              continue;
            }
            if (peek().kind != Tok::RParen) {
              fail(actionLine_, "unclosed left paren");
              return;
            }
            break;
          }
          a.kind = ArgKind::Pipe;
          a.pipe = std::move(sub);
          break;
        }
        default:
          fail(actionLine_, "unexpected " + describe(t) + " in operand");
          return;
      }
      next();
      c.args.push_back(std::move(a));
    }
  }

  int rootSlotOf(const std::string& name) {
    for (size_t i = 0; i < t_.rootKeys.size(); i++)
      if (t_.rootKeys[i] == name) return static_cast<int>(i);
    t_.rootKeys.push_back(name);
    return static_cast<int>(t_.rootKeys.size() - 1);
  }

  int slotOf(const std::string& name) {
    for (size_t i = 0; i < t_.funcNames.size(); i++)
      if (t_.funcNames[i] == name) return static_cast<int>(i);
    t_.funcNames.push_back(name);
    t_.funcLines.push_back(actionLine_);
    return static_cast<int>(t_.funcNames.size() - 1);
  }
};

}  // namespace

utils::Result<std::shared_ptr<const Tmpl>> Parse(std::string_view name, std::string_view text) {
  return Parser(name, text).Run();
}

}  // namespace render
