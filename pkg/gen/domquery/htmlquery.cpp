#include "gen/domquery/htmlquery.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <type_traits>

#include "utils/console.h"
#include "utils/simd.h"

namespace gen::domquery {
namespace {

constexpr std::size_t kNpos = std::string_view::npos;
constexpr std::string_view kEndStyle = "</style";
constexpr std::string_view kEndScript = "</script";
constexpr std::string_view kStyleEndTag = "</style>";
constexpr std::string_view kScriptEndTag = "</script>";

// Where the raw-text body that starts at from ends: the first "</style" at or after from, or,
// in a script body, the first "</style" or "</script", whichever begins first (it is also the
// first to be complete). npos when there is none; markerLen gets the marker's length. Each body
// is scanned once, up to its end.
std::size_t findBodyEnd(std::string_view text, std::size_t from, bool script,
                        std::size_t& markerLen) {
  const char* d = text.data();
  const std::size_t n = text.size();
  while (from < n) {
    const void* hit = std::memchr(d + from, '<', n - from);
    if (hit == nullptr) return kNpos;
    const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(hit) - d);
    if (text.compare(at, kEndStyle.size(), kEndStyle) == 0) {
      markerLen = kEndStyle.size();
      return at;
    }
    if (script && text.compare(at, kEndScript.size(), kEndScript) == 0) {
      markerLen = kEndScript.size();
      return at;
    }
    from = at + 1;
  }
  return kNpos;
}

// Whether a token contains "<style" and whether it contains "<script" (a token that becomes the
// last of the list decides whether raw text follows).
void rawMarkers(std::string_view tok, bool& style, bool& script) {
  style = script = false;
  if (tok.size() < 6) return;
  const char* p = tok.data();
  const char* end = p + tok.size();
  while ((p = static_cast<const char*>(std::memchr(p, '<', static_cast<std::size_t>(end - p))))) {
    std::string_view rest(p + 1, static_cast<std::size_t>(end - p - 1));
    if (rest.starts_with("style")) style = true;
    if (rest.starts_with("script")) script = true;
    if (style && script) return;
    ++p;
  }
}

// The first '<' or '>' in d[from, n), or n.
inline std::size_t findAngle(const char* d, std::size_t from, std::size_t n) {
#if VARN_SSE2
  const __m128i lt = _mm_set1_epi8('<');
  const __m128i gt = _mm_set1_epi8('>');
  while (from + 16 <= n) {
    __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + from));
    int mask =
        _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(chunk, lt), _mm_cmpeq_epi8(chunk, gt)));
    if (mask != 0)
      return from + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    from += 16;
  }
#endif
  while (from < n && d[from] != '<' && d[from] != '>') ++from;
  return from;
}

// The tokenizer. Every token is a slice of the input except the synthetic "</style>" and
// "</script>" that replace an end marker and the byte after it. sink(token) receives the tokens
// in order. State: tok is always text[start_, i_); the raw-text mode is the markers of the last
// token, found once per token; a body is searched once for its end. Nothing is rescanned.
template <class Sink>
class Tokenizer {
 public:
  Tokenizer(std::string_view text, Sink& sink)
      : text_(text), d_(text.data()), n_(text.size()), sink_(sink) {}

  void Run() {
    while (i_ < n_) {
      if (lastStyle_ || lastScript_) {
        rawBody();
        continue;
      }
      const std::size_t j = findAngle(d_, i_, n_);
      if (j == n_) break;
      i_ = j + 1;
      if (d_[j] == '<') lessThan(j);
      else greaterThan(j);
    }
    sink_(std::string_view(d_ + start_, n_ - start_));
  }

 private:
  // The token text[from, to) joins the list and decides whether raw text follows.
  void emitLast(std::size_t from, std::size_t to) {
    std::string_view tok(d_ + from, to - from);
    sink_(tok);
    if (innerLt_) {
      rawMarkers(tok, lastStyle_, lastScript_);
    } else {
      std::string_view rest = tok.substr(tok.empty() ? 0 : 1);
      lastStyle_ = !tok.empty() && tok[0] == '<' && rest.starts_with("style");
      lastScript_ = !tok.empty() && tok[0] == '<' && rest.starts_with("script");
    }
    innerLt_ = false;
  }

  // tok holds an end marker at bodyEnd: the body before it, then the end tag; the byte after the
  // marker is dropped.
  void emitBody(std::size_t bodyEnd, std::string_view endTag, std::size_t resume) {
    sink_(std::string_view(d_ + start_, bodyEnd - start_));
    sink_(endTag);
    lastStyle_ = lastScript_ = false;
    innerLt_ = false;
    i_ = start_ = resume;
  }

  // Raw text: every byte joins tok until tok holds "</style" (or, in a script body, either
  // marker); the rule fires at the byte after the marker. A style body ignores "</script".
  void rawBody() {
    std::size_t markerLen = 0;
    const std::size_t at = findBodyEnd(text_, start_, !lastStyle_, markerLen);
    if (at == kNpos || at + markerLen >= n_) {
      i_ = n_;  // the body runs to the end of the text
    } else {
      emitBody(at, markerLen == kEndStyle.size() ? kStyleEndTag : kScriptEndTag,
               at + markerLen + 1);
    }
  }

  void lessThan(std::size_t j) {
    if (j + 1 < n_ && d_[j + 1] == '?') {
      isPhp_ = true;
      innerLt_ = true;
    } else if (!isPhp_) {
      emitLast(start_, j);
      start_ = j;
      if (lastStyle_ || lastScript_) return;
    } else {
      innerLt_ = true;
    }
    endMarkerAt(j);
  }

  // Only "</s" can begin an end marker; every other end tag goes on at once. An end marker that
  // starts here is complete six or seven bytes on; none of its bytes is a '<' or '>', so nothing
  // else can happen before it fires at the byte after it.
  void endMarkerAt(std::size_t j) {
    if (j + 2 >= n_ || d_[j + 1] != '/' || d_[j + 2] != 's') return;
    if (text_.compare(j, kEndStyle.size(), kEndStyle) == 0) closeBodyAt(j, kEndStyle, kStyleEndTag);
    else if (text_.compare(j, kEndScript.size(), kEndScript) == 0)
      closeBodyAt(j, kEndScript, kScriptEndTag);
  }

  void closeBodyAt(std::size_t j, std::string_view marker, std::string_view endTag) {
    if (j + marker.size() < n_) emitBody(j, endTag, j + marker.size() + 1);
    else i_ = n_;
  }

  void greaterThan(std::size_t j) {
    if (j > 0 && d_[j - 1] == '?') {
      isPhp_ = false;
    } else if (!isPhp_) {
      emitLast(start_, j + 1);
      start_ = j + 1;
    }
  }

  std::string_view text_;
  const char* d_;
  std::size_t n_;
  Sink& sink_;
  std::size_t i_ = 0;
  std::size_t start_ = 0;
  bool isPhp_ = false;
  bool lastStyle_ = false;
  bool lastScript_ = false;
  // Whether tok holds a '<' besides its first byte (one taken in by a "<?" block); only then
  // must a whole token be searched for the start markers.
  bool innerLt_ = false;
};

template <class Sink>
void tokenize(std::string_view text, Sink&& sink) {
  Tokenizer<std::remove_reference_t<Sink>>(text, sink).Run();
}

bool isVoidName(std::string_view name) {
  switch (name.size()) {
    case 2: return name == "br" || name == "hr";
    case 3: return name == "col" || name == "img" || name == "wbr";
    case 4: return name == "area" || name == "base" || name == "link" || name == "meta";
    case 5: return name == "embed" || name == "input" || name == "param" || name == "track";
    case 6: return name == "source";
    default: return false;
  }
}

// Places each token as buildTree does, below base; an end tag met while base is the current
// container stays with base. The children of the open containers wait in one list and each
// container gets its own, sized once, when it closes, so a load allocates one list per element.
class TreeSink {
 public:
  TreeSink(Document& doc, Node* base) : doc_(doc), base_(base), cur_(base) { marks_.push_back(0); }

  void operator()(std::string_view tok) {
    Node* node = doc_.NewNode();
    node->token.assign(tok);
    if (tok.size() >= 2 && tok[0] == '<') {
      const char sc = tok[1];
      if (sc == '/') {
        if (cur_ != base_) close();
      } else if (sc != '!' && sc != '?' && !isSelfClosing(tok)) {
        append(node);
        cur_ = node;
        marks_.push_back(pending_.size());
        return;
      }
    }
    append(node);
  }

  // Hands the children of the containers still open, and of base, to their nodes.
  void finish() {
    while (cur_ != base_) close();
    base_->Children.insert(base_->Children.end(), pending_.begin(), pending_.end());
    pending_.clear();
  }

 private:
  void append(Node* node) {
    node->Parent = cur_;
    pending_.push_back(node);
  }

  void close() {
    const std::size_t mark = marks_.back();
    cur_->Children.assign(pending_.begin() + static_cast<std::ptrdiff_t>(mark), pending_.end());
    pending_.resize(mark);
    marks_.pop_back();
    cur_ = cur_->Parent;
  }

  Document& doc_;
  Node* base_;
  Node* cur_;
  std::vector<Node*> pending_;
  std::vector<std::size_t> marks_;
};

}  // namespace

Document::Document() : root_(nullptr) { root_ = allocate(); }

Document::~Document() {
  // Newest first: memory goes back in the reverse order it was taken, which the allocator
  // absorbs most cheaply.
  for (auto block = blocks_.rbegin(); block != blocks_.rend(); ++block) {
    for (std::size_t k = block->used; k-- > 0;) block->nodes[k].~Node();
    ::operator delete(block->nodes);
  }
}

void Document::addBlock() {
  // Small documents (the markup of one edit) stay small; large ones get large blocks, whose
  // untouched tail costs address space only.
  const std::size_t capacity =
      blocks_.empty() ? 16 : std::min<std::size_t>(blocks_.back().capacity * 2, 4096);
  auto* nodes = static_cast<Node*>(::operator new(capacity * sizeof(Node)));
  blocks_.push_back(Block{nodes, 0, capacity});
}

Document& arenaOf(const Node* node) {
  if (node != nullptr && node->doc != nullptr) return *node->doc;
  // Nodes built by hand outside any document still get their empty results from somewhere
  // that outlives the call.
  thread_local Document orphans;
  return orphans;
}

std::unique_ptr<Document> LoadHTML(std::string_view htmlStr) {
  auto doc = std::make_unique<Document>();
  appendHTML(*doc, doc->Root(), htmlStr);
  return doc;
}

void appendHTML(Document& doc, Node* container, std::string_view htmlStr) {
  TreeSink sink(doc, container);
  tokenize(htmlStr, sink);
  sink.finish();
}

std::vector<std::string> getTokenList(std::string_view htmlStr) {
  std::vector<std::string> tokList;
  tokenize(htmlStr, [&](std::string_view tok) { tokList.emplace_back(tok); });
  return tokList;
}

Node* buildTree(Document& doc, const std::vector<std::string>& tokList) {
  Node* root = doc.NewNode();
  TreeSink sink(doc, root);
  for (const std::string& tok : tokList) sink(tok);
  sink.finish();
  return root;
}

std::string_view getTokType(std::string_view tok) {
  if (tok.size() < 2) return "text";
  if (tok[0] != '<') return "text";
  switch (tok[1]) {
    case '/': return "close";
    case '!': return "comment";
    case '?': return "text";
    default: return isSelfClosing(tok) ? "selfclosing" : "open";
  }
}

std::string_view getTagName(std::string_view tok) {
  std::size_t end = 1;
  while (end < tok.size() && tok[end] != ' ' && tok[end] != '>') ++end;
  return tok.size() < 2 ? std::string_view() : tok.substr(1, end - 1);
}

bool isSelfClosing(std::string_view tok) {
  // No void name is longer than six bytes: look no further than that.
  std::size_t end = 1;
  while (end < tok.size() && end <= 7 && tok[end] != ' ' && tok[end] != '>') ++end;
  return tok.size() >= 2 && isVoidName(tok.substr(1, end - 1));
}

Node* getCloseNode(Node* node) {
  if (getTokType(node->token) != "open") return arenaOf(node).NewNode();
  if (Node* parent = node->Parent) {
    auto& siblings = parent->Children;
    auto it = std::find(siblings.begin(), siblings.end(), node);
    if (it != siblings.end()) {
      if (it + 1 != siblings.end()) return *(it + 1);
      utils::Line("Parse Error: Unclosed tag in " + node->token);
      return node;
    }
  }
  // Detached: the parent no longer holds it, so nothing closes it.
  return arenaOf(node).NewNode();
}

bool matchSelector(const Node* node, std::string_view sel) {
  std::string_view kind = getTokType(node->token);
  if (kind != "open" && kind != "selfclosing") return false;
  if (sel == getTagName(node->token)) return true;
  if (sel.starts_with('#') && sel.substr(1) == node->GetAttribute("id")) return true;
  if (sel.starts_with('.')) {
    for (const std::string& cls : node->ClassList()) {
      if (sel.substr(1) == cls) return true;
    }
  }
  return false;
}

namespace {

// Where the comment action whose "/*" stands at body ends: after the "}}" that follows its "*/".
std::size_t commentActionEnd(std::string_view text, std::size_t body) {
  const std::size_t close = text.find("*/", body + 2);
  if (close == kNpos) return kNpos;
  const std::size_t end = text.find("}}", close + 2);
  return end == kNpos ? kNpos : end + 2;
}

// The index of the closing quote of the string or character literal that opens at i, or npos.
// Only the quoted forms know backslash escapes.
std::size_t literalEnd(std::string_view text, std::size_t i) {
  const char quote = text[i];
  const std::size_t n = text.size();
  for (++i; i < n && text[i] != quote; ++i)
    if (quote != '`' && text[i] == '\\') ++i;
  return i >= n ? kNpos : i;
}

}  // namespace

std::size_t actionEnd(std::string_view text, std::size_t at) {
  const std::size_t n = text.size();
  std::size_t i = at + 2;
  std::size_t body = i;
  if (body + 1 < n && text[body] == '-' && text[body + 1] == ' ') body += 2;
  while (body < n && text[body] == ' ') ++body;
  if (text.compare(body, 2, "/*") == 0) return commentActionEnd(text, body);
  while (i + 1 < n) {
    const char c = text[i];
    if (c == '}' && text[i + 1] == '}') return i + 2;
    if (c == '"' || c == '\'' || c == '`') {
      i = literalEnd(text, i);
      if (i == kNpos) return kNpos;
    }
    ++i;
  }
  return kNpos;
}

}  // namespace gen::domquery
