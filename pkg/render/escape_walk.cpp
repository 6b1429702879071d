// The walk of the escaper over a parsed tree: it follows the context through the text nodes,
// joins the contexts of branches, and gives every action the escaping chain for its context.
#include "render/engine.h"
#include "render/escape_context.h"
#include "render/escape_transitions.h"
#include "render/tree.h"

namespace render {
namespace {

// Shortens chains whose last HTML step can change nothing or can be done in the step before:
// the output is byte for byte the same.
void fuse(Escapers& e) {
  if (e.n < 2 || e.step[e.n - 1] != Esc::HTML) return;
  Esc before = e.step[e.n - 2];
  switch (before) {
    case Esc::URLNorm:
      // Normalised URLs keep "&" as the only byte that HTML escapes.
      e.n--;
      e.step[e.n - 1] = Esc::URLNormAttr;
      if (e.n >= 2 && e.step[e.n - 2] == Esc::URLFilter) {
        e.n--;
        e.step[e.n - 1] = Esc::URLAttr;
      }
      return;
    case Esc::Srcset:
      // Normalised URLs, descriptors of digits, "." and a letter, ", " and "#ZgotmplZ".
      e.n--;
      e.step[e.n - 1] = Esc::SrcsetAttr;
      return;
    case Esc::JSVal:
      // A JSON text writes "<", ">", "&", "'" and NUL as \u escapes: only its quotes change.
      e.n--;
      e.step[e.n - 1] = Esc::JSValAttr;
      return;
    case Esc::URLQuery:  // unreserved bytes and %XX only
    case Esc::JSStr:     // quotes, "&", "<" and ">" come out as \uXXXX
    case Esc::JSTmpl:
    case Esc::JSRegexp:
    case Esc::CSSVal:  // letters, digits and " #%+,-._" only
    case Esc::CSSStr:  // the rest as \XX
      e.n--;
      return;
    default: return;
  }
}

// An action in an attribute name: its output is the name or a part of it.
std::string nameEscapers(Ctx& c, Escapers& e) {
  if (c.st != St::AttrName) c.namePrefix.clear();
  // Two values side by side could join into a name ("o" and "nclick") that neither is.
  if (c.dynName) return "a second action in one attribute name";
  e.Add(Esc::AttrName);
  e.namePrefix = c.namePrefix;
  c.st = St::AttrName;
  c.dynName = true;
  return "";
}

// An action in a URL: filtered at its start, normalised in its path, escaped in its query.
std::string urlEscapers(Ctx& c, Escapers& e) {
  switch (c.url) {
    case URLPart::None:
      e.Add(Esc::URLFilter);
      e.Add(Esc::URLNorm);
      break;
    case URLPart::PreQuery: e.Add(Esc::URLNorm); break;
    case URLPart::Query: e.Add(Esc::URLQuery); break;
    case URLPart::Unknown: return "an action in an ambiguous part of a URL";
  }
  if (c.url == URLPart::None) c.url = URLPart::PreQuery;
  if (c.st != St::URL) e.Add(Esc::CSSURL);
  return "";
}

// The escaper of the states where one escaper does, and what an action's output leaves.
std::string languageEscapers(Ctx& c, Escapers& e) {
  switch (c.st) {
    case St::Srcset: e.Add(Esc::Srcset); break;
    case St::JS:
      e.Add(Esc::JSVal);
      c.js = JSCtx::DivOp;  // a value: a "/" after it divides
      break;
    case St::JSDq:
    case St::JSSq: e.Add(Esc::JSStr); break;
    case St::JSTmpl: e.Add(Esc::JSTmpl); break;
    case St::JSRegexp: e.Add(Esc::JSRegexp); break;
    case St::CSS: e.Add(Esc::CSSVal); break;
    case St::CSSDq:
    case St::CSSSq: e.Add(Esc::CSSStr); break;
    default: break;  // a plain attribute value: only its quoting
  }
  return "";
}

// The escaping chain for an action in context c, and the context after its output.
std::string chooseEscapers(Ctx& c, Escapers& e) {
  std::string err;
  switch (c.st) {
    case St::Text: e.Add(Esc::HTMLText); return "";
    case St::RCDATA: e.Add(Esc::HTML); return "";
    case St::Tag:
    case St::AfterName:
    case St::AttrName: return nameEscapers(c, e);
    case St::BeforeValue:
      c.delim = Delim::Space;
      EnterAttrValue(c);
      return chooseEscapers(c, e);
    case St::HTMLCmt:
    case St::JSLineCmt:
    case St::JSBlockCmt:
    case St::CSSBlockCmt: e.Add(Esc::Drop); return "";
    case St::URL:
    case St::CSSURL:
    case St::CSSDqURL:
    case St::CSSSqURL: err = urlEscapers(c, e); break;
    default: err = languageEscapers(c, e); break;
  }
  if (!err.empty()) return err;
  if (c.delim == Delim::DQ || c.delim == Delim::SQ) e.Add(Esc::HTML);
  else if (c.delim == Delim::Space) e.Add(Esc::AttrUnquoted);
  fuse(e);
  return "";
}

class Escaper {
 public:
  explicit Escaper(Tmpl& t) : t_(t) {}

  utils::Error Run() {
    Ctx c = list(Ctx{}, t_.root);
    if (!err_ && c.st != St::Text)
      fail(lastLine_, "the template ends in a non-text context: " + DescribeContext(c));
    return err_;
  }

 private:
  Tmpl& t_;
  utils::Error err_;
  int lastLine_ = 1;

  void fail(int line, const std::string& msg) {
    if (!err_) err_ = TemplateError(t_.name, line, msg);
  }

  Ctx list(Ctx c, std::vector<Node>& nodes) {
    for (Node& n : nodes) {
      if (err_) return c;
      lastLine_ = n.line;
      c = node(std::move(c), n);
    }
    return c;
  }

  Ctx node(Ctx c, Node& n) {
    switch (n.kind) {
      case NodeKind::Text: return text(std::move(c), n);
      case NodeKind::Action: return action(std::move(c), n);
      case NodeKind::If:
      case NodeKind::With: {
        Ctx a = list(c, n.body);  // before the else branch: the first error is reported
        return join(a, list(c, n.elseBody), n);
      }
      case NodeKind::Range: return range(std::move(c), n);
    }
    return c;
  }

  Ctx text(Ctx c, const Node& n) {
    ScanFault f;
    ScanText(c, n.text, f);
    if (!f.msg.empty()) {
      int line = n.line;
      for (size_t k = 0; k < f.at && k < n.text.size(); k++)
        if (n.text[k] == '\n') line++;
      fail(line, f.msg);
      return c;
    }
    for (char ch : n.text)
      if (ch == '\n') lastLine_++;
    return c;
  }

  Ctx action(Ctx c, Node& n) {
    n.esc = Escapers{};
    if (!n.pipe.decl.empty()) return c;  // a declaration prints nothing
    std::string e = chooseEscapers(c, n.esc);
    if (!e.empty()) fail(n.line, e + " " + DescribeContext(c));
    return c;
  }

  Ctx range(Ctx c, Node& n) {
    Ctx loop = join(c, list(c, n.body), n);
    if (err_) return c;
    if (!(loop == c)) {
      // The body runs again after itself: escape it from the joined context.
      Ctx again = list(loop, n.body);
      loop = join(loop, again, n);
    }
    return join(loop, list(c, n.elseBody), n);
  }

  Ctx join(const Ctx& a, const Ctx& b, const Node& n) {
    if (err_) return a;
    if (std::optional<Ctx> j = JoinContexts(a, b)) return *j;
    const char* kw = n.kind == NodeKind::If ? "if" : n.kind == NodeKind::Range ? "range" : "with";
    fail(n.line, std::string("{{") + kw + "}} branches end in different contexts: " +
                     DescribeContext(a) + ", " + DescribeContext(b));
    return a;
  }
};

}  // namespace

utils::Error EscapeTree(Tmpl& t) { return Escaper(t).Run(); }

}  // namespace render
