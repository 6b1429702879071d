// The parser of the template language: the tree of text, actions and blocks, and its variables.
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <set>

#include "render/engine.h"
#include "render/lex.h"
#include "render/tree.h"

namespace render {
namespace {

class Parser {
 public:
  Parser(std::string_view name, std::string_view src) : lex_(src) { t_.name = name; }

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

  Lexer lex_;
  Piece piece_;  // the current action's tokens, and the text before it
  Tmpl t_;
  utils::Error err_;
  size_t ti_ = 0;
  int actionLine_ = 1;
  std::vector<std::vector<std::string>> scopes_{{"$"}};

  void fail(int line, const std::string& msg) {
    if (!err_) err_ = TemplateError(t_.name, line, msg);
  }

  // Reads text up to the next action into `list`; then the action's tokens into piece_.
  // Returns false at the end of the input.
  bool nextAction(std::vector<Node>& list) {
    bool more = lex_.Next(piece_);
    if (!lex_.Err().empty()) {
      fail(lex_.ErrLine(), lex_.Err());
      return false;
    }
    addText(list, piece_.text, piece_.textLine);
    if (!more) return false;
    actionLine_ = piece_.actionLine;
    ti_ = 0;
    return true;
  }

  void addText(std::vector<Node>& list, std::string_view text, int line) {
    t_.textBytes += text.size();
    if (text.empty()) return;
    if (!list.empty() && list.back().kind == NodeKind::Text) {
      // Text around a comment is one run, so that the escaper sees names and words whole.
      list.back().text += text;
      return;
    }
    Node n;
    n.kind = NodeKind::Text;
    n.line = line;
    n.text = std::string(text);
    list.push_back(std::move(n));
  }

  // ---- the tree ----

  const Token& peek(size_t k = 0) const {
    const auto& toks = piece_.toks;
    return toks[std::min(ti_ + k, toks.size() - 1)];
  }
  const Token& next() {
    const auto& toks = piece_.toks;
    return toks[ti_ < toks.size() - 1 ? ti_++ : ti_];
  }

  bool declared(const std::string& v) const {
    for (auto it = scopes_.rbegin(); it != scopes_.rend(); ++it)
      for (const auto& n : *it)
        if (n == v) return true;
    return false;
  }

  // Parses nodes until {{end}} or {{else}} (returned) or the end of input (word "").
  Stop parseList(std::vector<Node>& list) {
    while (!err_) {
      if (!nextAction(list)) return {"", lex_.Line()};
      const Token& first = peek();
      if (first.kind == Tok::Comment) continue;
      if (first.kind == Tok::End) {
        fail(actionLine_, "missing value for command");
        break;
      }
      bool word = first.kind == Tok::Ident;
      if (word && (first.text == "end" || first.text == "else")) return stopWord();
      if (word && (first.text == "if" || first.text == "range" || first.text == "with")) {
        std::string control = next().text;  // piece_ is reused by the nested actions
        Node n;
        parseControl(n, control);
        list.push_back(std::move(n));
        continue;
      }
      Node n = parseAction();
      if (err_) break;
      list.push_back(std::move(n));
    }
    return {"", lex_.Line()};
  }

  // {{end}} or {{else}}, which ends the list being parsed; {{end}} takes nothing after it.
  Stop stopWord() {
    Stop s{next().text, actionLine_};
    if (s.word == "end" && peek().kind != Tok::End)
      fail(actionLine_, "unexpected " + describe(peek()) + " in end");
    return s;
  }

  // {{pipeline}}: an action that prints, or declares. A lone look-up is marked simple, for the
  // executor's direct path, and a one-name field look-up keeps its data entry.
  Node parseAction() {
    Node n;
    n.kind = NodeKind::Action;
    n.line = actionLine_;
    n.pipe = parsePipeline("command", false);
    if (err_) return n;
    const auto& cmds = n.pipe.cmds;
    n.simple = n.pipe.decl.empty() && cmds.size() == 1 && cmds[0].args.size() == 1 &&
               (cmds[0].args[0].kind == ArgKind::Dot || cmds[0].args[0].kind == ArgKind::Field ||
                cmds[0].args[0].kind == ArgKind::Var);
    if (n.simple && cmds[0].args[0].kind == ArgKind::Field && cmds[0].args[0].fields.size() == 1)
      n.rootKey = cmds[0].args[0].rootSlot;
    return n;
  }

  // After "if"/"range"/"with" has been taken from the tokens.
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
    if (s.word == "else") parseElse(n, word);
  }

  // After the {{else}} of n: the else list up to {{end}}. "{{else if ...}}" and
  // "{{else with ...}}" chain a nested block that shares the {{end}}.
  void parseElse(Node& n, const std::string& word) {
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
    if (e.word != "end")
      fail(n.line, e.word == "else" ? "{{" + word + "}} has a second {{else}}"
                                    : "unexpected EOF: {{" + word + "}} has no {{end}}");
  }

  std::string describe(const Token& t) const {
    switch (t.kind) {
      case Tok::End: return "end of action";
      case Tok::Comment: return "comment";
      case Tok::Dot: return "\".\"";
      case Tok::Field: return "field";
      case Tok::Var: return "variable " + t.text;
      case Tok::Ident: return "\"" + t.text + "\"";
      case Tok::Lit: return "literal " + t.text;
      default: return "\"" + t.text + "\"";
    }
  }

  // A pipeline up to the end of the action: its declaration, then its commands. ctx names it
  // in errors.
  Pipeline parsePipeline(const std::string& ctx, bool rangeDecl) {
    Pipeline p;
    if (!parseDeclaration(p, rangeDecl)) return p;
    std::vector<std::string> pending = p.assign ? std::vector<std::string>{} : p.decl;
    if (!parseCommands(p.cmds, ctx)) return p;
    if (peek().kind != Tok::End) {
      fail(actionLine_, "unexpected " + describe(peek()) + " in " + ctx);
      return p;
    }
    next();
    // The names exist from after their declaration.
    for (auto& n : pending) scopes_.back().push_back(n);
    return p;
  }

  // Declarations: "$x :=", "$x =", and for range "$i, $v :=". Takes one into p if the
  // pipeline starts with it; false on error.
  bool parseDeclaration(Pipeline& p, bool rangeDecl) {
    if (peek().kind != Tok::Var || !peek().fields.empty()) return true;
    size_t k = 1;
    std::vector<std::string> names{peek().text};
    if (rangeDecl && peek(1).kind == Tok::Comma && peek(2).kind == Tok::Var) {
      names.push_back(peek(2).text);
      k = 3;
    }
    bool assign = peek(k).kind == Tok::Assign && names.size() == 1;
    if (peek(k).kind != Tok::Declare && !assign) return true;
    p.assign = assign;
    for (size_t i = 0; i <= k; i++) next();
    if (p.assign && !declared(names[0])) {
      fail(actionLine_, "undefined variable \"" + names[0] + "\"");
      return false;
    }
    p.decl = std::move(names);
    return true;
  }

  // Commands joined by "|", up to the first token after a command that is no "|" (left as
  // the current one). False on error.
  bool parseCommands(std::vector<Command>& cmds, const std::string& ctx) {
    for (;;) {
      Command c;
      parseCommand(c);
      if (err_) return false;
      if (c.args.empty()) {
        fail(actionLine_, "missing value for " + ctx);
        return false;
      }
      cmds.push_back(std::move(c));
      if (peek().kind != Tok::Pipe) return true;
      next();
    }
  }

  // The operands of one command, up to "|", ")" or the end of the action.
  void parseCommand(Command& c) {
    for (;;) {
      Tok k = peek().kind;
      if (k == Tok::End || k == Tok::Pipe || k == Tok::RParen) return;
      Arg a;
      if (!parseOperand(a)) return;
      next();
      c.args.push_back(std::move(a));
    }
  }

  // The operand at the current token; a parenthesised pipeline stops at its ")". False on
  // error.
  bool parseOperand(Arg& a) {
    const Token& t = peek();
    switch (t.kind) {
      case Tok::Dot: a.kind = ArgKind::Dot; return true;
      case Tok::Field:
        a.kind = ArgKind::Field;
        a.fields = t.fields;
        a.rootSlot = rootSlotOf(a.fields[0]);
        return true;
      case Tok::Var: return variableOperand(t, a);
      case Tok::Lit:
        a.kind = ArgKind::Lit;
        a.lit = t.lit;
        return true;
      case Tok::Ident: return functionOperand(t, a);
      case Tok::LParen: return parenthesisedOperand(a);
      default: fail(actionLine_, "unexpected " + describe(t) + " in operand"); return false;
    }
  }

  bool variableOperand(const Token& t, Arg& a) {
    if (!declared(t.text)) {
      fail(actionLine_, "undefined variable \"" + t.text + "\"");
      return false;
    }
    a.kind = ArgKind::Var;
    a.name = t.text;
    a.fields = t.fields;
    if (a.name == "$" && !a.fields.empty()) a.rootSlot = rootSlotOf(a.fields[0]);
    return true;
  }

  bool functionOperand(const Token& t, Arg& a) {
    static const std::set<std::string, std::less<>> kKeywords{"if", "else", "end", "range", "with"};
    if (kKeywords.count(t.text)) {
      fail(actionLine_, "unexpected " + describe(t) + " in command");
      return false;
    }
    a.kind = ArgKind::Func;
    a.name = t.text;
    a.slot = slotOf(t.text);
    return true;
  }

  bool parenthesisedOperand(Arg& a) {
    next();
    auto sub = std::make_shared<Pipeline>();
    if (!parseCommands(sub->cmds, "parenthesized pipeline")) return false;
    if (peek().kind != Tok::RParen) {
      fail(actionLine_, "unclosed left paren");
      return false;
    }
    a.kind = ArgKind::Pipe;
    a.pipe = std::move(sub);
    return true;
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
