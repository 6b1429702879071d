#include "gen/main.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "gen/domquery/htmlquery.h"
#include "gen/html.h"
#include "gen/img/img.h"
#include "gen/layout/layout.h"
#include "gen/partial/partial.h"
#include "utils/ascii.h"
#include "utils/console.h"
#include "utils/files.h"
#include "utils/twin.h"

namespace gen {

namespace {

Generator defaultGenerator;

}  // namespace

Generator& DefaultGenerator() { return defaultGenerator; }
cssRuleList& appRuleList = defaultGenerator.appRuleList;

// Every file the generator writes goes through here: to disk, or into the stage.
utils::Error Generator::emit(const std::string& path, std::string_view text) {
  report_.written.insert(path);
  if (stage_) {
    (*stage_)[path] = std::string(text);
    return {};
  }
  return utils::WriteFile(path, text, 0655);
}

void Generator::noteFailure(const std::string& file, const utils::Error& err) {
  if (report_.err) return;
  report_.err = err;
  report_.file = file;
}

namespace {

constexpr char kStyleSheet[] = "app/pub/css/app.gen.css";

bool contains(std::string_view s, std::string_view part) {
  return s.find(part) != std::string_view::npos;
}

bool isGenerated(std::string_view path) { return contains(path, ".gen.tpl"); }
bool isComponent(std::string_view path) { return contains(path, ".tpl") && !isGenerated(path); }

// Everything before the last "/"; "." without one, "/" for a path right below the root.
std::string dirPart(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

struct Entry {
  std::string name;
  unsigned char type;  // d_type of the listing; DT_UNKNOWN when the file system does not say
  bool operator<(const Entry& o) const { return name < o.name; }  // bytes compared as unsigned
};

// The entries of the directory at path, read whole before any of them is visited: files that a
// pass creates in this directory are not seen by that pass.
utils::Error listDirectory(const std::string& path, std::vector<Entry>& entries) {
  DIR* d = ::opendir(path.c_str());
  if (d == nullptr) return utils::SystemError("open", path, errno);
  for (;;) {
    errno = 0;
    dirent* e = ::readdir(d);
    if (e == nullptr) break;
    std::string_view name = e->d_name;
    if (name != "." && name != "..") entries.push_back({std::string(name), e->d_type});
  }
  int err = errno;
  ::closedir(d);
  if (err != 0) return utils::SystemError("readdirent", path, err);
  return {};
}

// A staged run sees the files it wrote as if they were on disk already: those right inside the
// directory prefix names that the listing lacks join it.
void addStaged(const std::map<std::string, std::string>& stage, const std::string& prefix,
               std::vector<Entry>& entries) {
  for (auto it = stage.lower_bound(prefix); it != stage.end() && it->first.starts_with(prefix);
       ++it) {
    std::string_view name = std::string_view(it->first).substr(prefix.size());
    if (name.find('/') != std::string_view::npos) continue;
    if (std::none_of(entries.begin(), entries.end(),
                     [&](const Entry& e) { return e.name == name; }))
      entries.push_back({std::string(name), DT_REG});
  }
}

// Whether the entry at path is a directory; when the listing does not tell, the file system is
// asked, without following links.
utils::Error entryIsDir(const std::string& path, unsigned char type, bool& isDir) {
  isDir = type == DT_DIR;
  if (type != DT_UNKNOWN) return {};
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return utils::SystemError("lstat", path, errno);
  isDir = S_ISDIR(st.st_mode);
  return {};
}

}  // namespace

utils::Error Generator::visit(const std::string& path, bool isDir,
                              const std::function<utils::Error(const std::string&)>& processFile) {
  if (!isDir) {
    utils::Error err = processFile(path);
    if (err) noteFailure(path, err);
    return err;
  }
  std::vector<Entry> entries;
  if (utils::Error err = listDirectory(path, entries)) return err;
  std::string prefix = path.ends_with('/') ? path : path + "/";
  if (stage_) addStaged(*stage_, prefix, entries);
  std::sort(entries.begin(), entries.end());
  for (const Entry& entry : entries) {
    std::string child = prefix + entry.name;
    // A twin that an earlier run of this generator wrote and this one did not: its component is
    // gone, and the file is about to be removed.
    if (stage_ && isGenerated(child) && !stage_->count(child) && previousWrites_.count(child))
      continue;
    bool childIsDir = false;
    if (utils::Error err = entryIsDir(child, entry.type, childIsDir)) return err;
    if (utils::Error err = visit(child, childIsDir, processFile)) return err;
  }
  return {};
}

namespace {

// The text of a file that the walk listed. A file removed since then (an editor's temporary
// file, renamed away while the generator runs) is as if it had not been listed: gone, no error.
struct Listed {
  std::string text;
  utils::Error err;
  bool gone = false;
};
Listed readListed(const std::string& fp) {
  auto [text, err] = utils::ReadFile(fp);
  struct stat st {};
  // lstat: a link that leads nowhere is still there, and still an error.
  if (err && ::lstat(fp.c_str(), &st) != 0 && errno == ENOENT) return {"", {}, true};
  return {std::move(text), std::move(err)};
}

// Whether a pass that only acts on elements starting with tagStart would print text back as it
// stands: then reading and printing the document can be left out.
bool untouched(std::string_view text, std::string_view tagStart) {
  // memmem rather than find: markup has a "<" every few bytes, and find stops at each one.
  return ::memmem(text.data(), text.size(), tagStart.data(), tagStart.size()) == nullptr &&
         printsBack(text);
}

utils::Result<std::string> withImageVariants(const std::string& text, const std::string& fp) {
  auto dom = domquery::LoadHTML(text);
  for (domquery::Node* imgNode : dom->Root()->QuerySelectorAll("img"))
    if (imgNode->HasAttribute("webp") && imgNode->HasAttribute("src"))
      img::Process(dirPart(fp), *imgNode);
  return {dom->Root()->InnerHTML(), {}};
}

utils::Result<std::string> withoutBlocks(const std::string& text, const std::string&) {
  auto dom = domquery::LoadHTML(text);
  // Each replacement parses the parent again, so the search starts over from the root.
  for (;;) {
    std::vector<domquery::Node*> blocks = dom->Root()->QuerySelectorAll("block");
    if (blocks.empty()) break;
    blocks.front()->SetOuterHTML(blocks.front()->InnerHTML());
  }
  return {dom->Root()->InnerHTML(), {}};
}

std::mt19937_64& randomSource() {
  static std::mt19937_64 source = [] {
    try {
      std::random_device device;
      std::seed_seq seed{device(), device(), device(), device(), device(), device()};
      return std::mt19937_64(seed);
    } catch (const std::exception&) {
      // No entropy source: the clock and the process id still differ from run to run.
      auto now = std::chrono::steady_clock::now().time_since_epoch().count();
      std::seed_seq seed{static_cast<unsigned long long>(now),
                         static_cast<unsigned long long>(::getpid())};
      return std::mt19937_64(seed);
    }
  }();
  return source;
}

}  // namespace

// One file of the component pass.
utils::Error Generator::processTemplateFile(const std::string& fp) {
  if (!isComponent(fp)) return {};
  auto [text, err, gone] = readListed(fp);
  if (err || gone) return err;
  std::string className = componentClass(fp);
  std::string cssStr;
  std::string branch;
  std::string htmlStr = componentMarkup(text, className, cssStr, &branch);
  if (!branch.empty()) {
    utils::Line("WARNING: " + fp + ": the tags that load its scripts stand inside a {{" + branch +
                "}} block, so the page loads the scripts only when that block renders; put a "
                "classed element outside the block first");
  }
  for (cssRule& rule : scopeSelectors(toRuleList(cssStr), className))
    appRuleList.push_back(std::move(rule));
  return emit(utils::GeneratedTwin(fp), htmlStr);
}

// The step of passes 2 to 5 for one file: a generated template is read, rewritten and written
// back whole. rewrite(text, fp) is left out when no element starting with tagStart is in the
// text (it would give the document's markup back). A failed rewrite is an expansion's: the file
// is not written, and its path follows the expansion's own "ERROR: ..." text, which has no line
// end. A write error is the step's result only when reportWrite is set.
template <class Rewrite>
utils::Error Generator::rewriteGenerated(const std::string& fp, std::string_view tagStart,
                                         bool reportWrite, Rewrite rewrite) {
  if (!isGenerated(fp)) return {};
  auto [text, err, gone] = readListed(fp);
  if (err || gone) return err;
  auto [out, rewriteErr] =
      untouched(text, tagStart) ? utils::Result<std::string>{text, {}} : rewrite(text, fp);
  if (rewriteErr) {
    noteFailure(fp, rewriteErr);
    utils::Write("\n" + fp + "\n");
    return rewriteErr;
  }
  utils::Error writeErr = emit(fp, out);
  return reportWrite ? writeErr : utils::Error();
}

utils::Error Generator::walkTree(
    const std::string& root, const std::function<utils::Error(const std::string&)>& processFile) {
  struct stat st {};
  if (::lstat(root.c_str(), &st) != 0) return utils::SystemError("lstat", root, errno);
  return visit(root, S_ISDIR(st.st_mode), processFile);
}

std::string Generator::componentClass(const std::string& path) {
  auto [it, isNew] = classNames_.try_emplace(path);
  if (isNew || !stage_) it->second = genRandName(8);
  return it->second;
}

std::string genRandName(size_t length) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::uniform_int_distribution<int> pick(0, 51);
  std::string name(length, 'a');
  for (char& c : name) c = kLetters[pick(randomSource())];
  return name;
}

namespace {

// Defined once as a global, run on every load; a declared unload() runs once the component's
// markup has left the page.
constexpr std::string_view kWatchHead =
    "\n\t\t\t\tif(typeof unload == \"undefined\")"
    "\n\t                return"
    "\n"
    "\n\t            const watchInt = setInterval(() => {"
    "\n\t                    let watch = document.querySelector(\".";
constexpr std::string_view kWatchTail =
    "\");"
    "\n\t                    if (!watch) {"
    "\n\t                        unload();"
    "\n\t                        clearInterval(watchInt);"
    "\n\t                    }"
    "\n\t            },100);"
    "\n\t        }"
    "\n\t\t}"
    "\n\t\t\t";

// The global function named scriptName around body, followed by its call.
void appendWrapped(std::string& out, const std::string& scriptName, const std::string& className,
                   std::string_view body) {
  out += "if (typeof ";
  out += scriptName;
  out += " === 'undefined') {";
  out += "window.";
  out += scriptName;
  out += " = () => {";
  out += body;
  out += kWatchHead;
  out += className;
  out += kWatchTail;
  out += scriptName;
  out += "()\n\t\t";
}

bool isIdentByte(char c) {
  return utils::IsAlnum(c) || c == '_' || c == '$' || static_cast<unsigned char>(c) >= 0x80;
}

// Words after which a "/" starts a regular expression rather than a division.
bool regexMayFollow(std::string_view word) {
  for (std::string_view w : {"return", "typeof", "case", "do", "else", "in", "of", "new", "delete",
                             "void", "throw", "instanceof", "yield", "await"})
    if (word == w) return true;
  return false;
}

// The blanks between tokens of script code that the scan below tells apart from the rest.
bool isCodeBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Walks module code token by token, as far as it takes to find an import or export declaration
// or an await at the top level: comments, strings, template literals and regular expressions are
// skipped whole, and brackets are counted outside them.
class ModuleScan {
 public:
  explicit ModuleScan(std::string_view js) : js_(js), n_(js.size()) {}

  bool FindsTopLevel() {
    while (i_ < n_)
      if (step()) return true;
    return false;
  }

 private:
  // One token from i_; true when it is a declaration that must stand at the top.
  bool step() {
    const char c = js_[i_];
    if (c == '/' && nextIs('/')) {
      while (i_ < n_ && js_[i_] != '\n') ++i_;
    } else if (c == '/' && nextIs('*')) {
      const std::size_t end = js_.find("*/", i_ + 2);
      i_ = end == std::string_view::npos ? n_ : end + 2;
    } else if (c == '"' || c == '\'') {
      skipString(c);
    } else if (c == '`') {
      ++i_;
      templateText();
      valueEnded();
    } else if (c == '/' && regexOk_) {
      skipRegex();
    } else if (isIdentByte(c)) {
      return word();
    } else {
      punctuation(c);
    }
    return false;
  }

  bool nextIs(char c) const { return i_ + 1 < n_ && js_[i_ + 1] == c; }

  // After a string, a template literal or a regular expression: a "/" divides.
  void valueEnded() { regexOk_ = afterDot_ = false; }

  void skipString(char quote) {
    for (++i_; i_ < n_ && js_[i_] != quote && js_[i_] != '\n'; ++i_)
      if (js_[i_] == '\\') ++i_;
    ++i_;
    valueEnded();
  }

  void skipRegex() {
    bool inClass = false;
    for (++i_; i_ < n_ && js_[i_] != '\n'; ++i_) {
      if (js_[i_] == '\\') ++i_;
      else if (js_[i_] == '[') inClass = true;
      else if (js_[i_] == ']') inClass = false;
      else if (js_[i_] == '/' && !inClass) break;
    }
    ++i_;
    while (i_ < n_ && isIdentByte(js_[i_])) ++i_;  // flags
    valueEnded();
  }

  // Skips a template literal's text from i_ up to its closing "`" or to a "${" (pushed).
  void templateText() {
    for (; i_ < n_; ++i_) {
      if (js_[i_] == '\\') {
        ++i_;
      } else if (js_[i_] == '`') {
        ++i_;
        return;
      } else if (js_[i_] == '$' && nextIs('{')) {
        i_ += 2;
        templateAt_.push_back(depth_++);
        return;
      }
    }
  }

  bool word() {
    const std::size_t from = i_;
    while (i_ < n_ && isIdentByte(js_[i_])) ++i_;
    std::string_view w = js_.substr(from, i_ - from);
    if (depth_ == 0 && !afterDot_ && (w == "import" || w == "export" || w == "await") &&
        !importExpression(w))
      return true;
    regexOk_ = regexMayFollow(w);
    afterDot_ = false;
    return false;
  }

  // import(...) and import.meta are expressions, at home in a function.
  bool importExpression(std::string_view w) const {
    if (w != "import") return false;
    std::size_t k = i_;
    while (k < n_ && isCodeBlank(js_[k])) ++k;
    return k < n_ && (js_[k] == '(' || js_[k] == '.');
  }

  void punctuation(char c) {
    if (c == '(' || c == '[' || c == '{') {
      ++depth_;
    } else if (c == ')' || c == ']' || c == '}') {
      --depth_;
      if (c == '}' && !templateAt_.empty() && templateAt_.back() == depth_) {
        // The end of a "${": the template literal's text goes on.
        templateAt_.pop_back();
        ++i_;
        templateText();
        valueEnded();
        return;
      }
    }
    if (!isCodeBlank(c)) {
      regexOk_ = c != ')' && c != ']';
      afterDot_ = c == '.';
    }
    ++i_;
  }

  std::string_view js_;
  std::size_t n_;
  std::size_t i_ = 0;
  int depth_ = 0;                // open (, [ and { outside strings
  std::vector<int> templateAt_;  // the depth at which each open ${ of a template literal began
  bool regexOk_ = true;          // whether a "/" here would start a regular expression
  bool afterDot_ = false;        // the last significant byte was "." (a property name follows)
};

}  // namespace

bool needsModuleTopLevel(std::string_view js) { return ModuleScan(js).FindsTopLevel(); }

std::string scriptFileText(const std::string& scriptName, const std::string& className,
                           const std::string& js) {
  std::string out;
  out.reserve(js.size() + kWatchHead.size() + kWatchTail.size() + 64);
  appendWrapped(out, scriptName, className, js);
  return out;
}

std::string moduleFileText(const std::string& scriptName, const std::string& className,
                           const std::string& js) {
  // Import and export declarations (and a top-level await) must stand at the top of the module,
  // so the body does too; the function holds only the watcher, which sees a declared unload.
  std::string out;
  out.reserve(js.size() + kWatchHead.size() + kWatchTail.size() + 64);
  out += js;
  out += '\n';
  appendWrapped(out, scriptName, className, "");
  return out;
}

ScriptKind scriptKindOf(const domquery::Node& script) {
  std::string type;
  if (script.HasAttribute("type")) type = script.GetAttribute("type");
  else if (!script.GetAttribute("language").empty())
    type = "text/" + script.GetAttribute("language");
  const std::size_t b = type.find_first_not_of(" \t\n\f\r");
  type = b == std::string::npos ? "" : type.substr(b, type.find_last_not_of(" \t\n\f\r") - b + 1);
  type = utils::LowerCopy(type);
  if (type == "module") return ScriptKind::module;
  static constexpr std::string_view kJavaScript[] = {"",
                                                     "application/ecmascript",
                                                     "application/javascript",
                                                     "application/x-ecmascript",
                                                     "application/x-javascript",
                                                     "text/ecmascript",
                                                     "text/javascript",
                                                     "text/javascript1.0",
                                                     "text/javascript1.1",
                                                     "text/javascript1.2",
                                                     "text/javascript1.3",
                                                     "text/javascript1.4",
                                                     "text/javascript1.5",
                                                     "text/jscript",
                                                     "text/livescript",
                                                     "text/x-ecmascript",
                                                     "text/x-javascript"};
  for (std::string_view t : kJavaScript)
    if (type == t) return ScriptKind::classic;
  return ScriptKind::data;
}

namespace {

std::string lowerTagName(std::string_view tok) {
  std::string name;
  for (std::size_t k = 1; k < tok.size(); ++k) {
    const char c = tok[k];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == '/' || c == '>') break;
    name += utils::ToLower(c);
  }
  return name;
}

// Elements whose content the browser does not read as live markup: raw text, inert or foreign
// (a <script> inside <svg> is no HTML script). The first group ends at its first end tag.
bool endsAtFirstEndTag(std::string_view name) {
  for (std::string_view n :
       {"noscript", "textarea", "title", "iframe", "noembed", "noframes", "xmp"})
    if (name == n) return true;
  return false;
}
bool nests(std::string_view name) { return name == "template" || name == "svg" || name == "math"; }

// Follows the {{if}}, {{with}} and {{range}} blocks that the template actions in text open and
// close ({{end}} closes the innermost).
void followActions(std::string_view text, std::vector<std::string>& open) {
  for (std::size_t at = text.find("{{"); at != std::string_view::npos; at = text.find("{{", at)) {
    const std::size_t end = domquery::actionEnd(text, at);
    if (end == std::string_view::npos) return;
    std::size_t k = at + 2;
    if (k + 1 < end && text[k] == '-' && text[k + 1] == ' ') ++k;
    while (k < end && text[k] == ' ') ++k;
    std::size_t w = k;
    while (w < end && text[w] >= 'a' && text[w] <= 'z') ++w;
    std::string_view word = text.substr(k, w - k);
    if (word == "if" || word == "with" || word == "range") open.emplace_back(word);
    else if (word == "end" && !open.empty()) open.pop_back();
    at = end;
  }
}

// Follows the tokens in document order and tells the start tags of live markup: those that do
// not stand inside an element whose content the browser does not read as markup.
class LiveMarkup {
 public:
  // Whether tok, of the given kind, is such a start tag. An inert element's start tag is not; it
  // holds everything up to the end tag that closes it.
  bool IsLiveStartTag(std::string_view kind, std::string_view tok) {
    if (!inert_.empty()) {
      followInert(kind, tok);
      return false;
    }
    if (kind != "open" && kind != "selfclosing") return false;
    std::string name = lowerTagName(tok);
    if (kind == "open" && (endsAtFirstEndTag(name) || nests(name))) {
      inert_ = std::move(name);
      inertDepth_ = 1;
      return false;
    }
    return true;
  }

 private:
  void followInert(std::string_view kind, std::string_view tok) {
    if (kind == "close" && lowerTagName(tok.substr(1)) == inert_) {
      if (--inertDepth_ == 0) inert_.clear();
    } else if (kind == "open" && nests(inert_) && lowerTagName(tok) == inert_) {
      ++inertDepth_;
    }
  }

  std::string inert_;  // the element being skipped, and how deep same-named ones nest in it
  int inertDepth_ = 0;
};

}  // namespace

domquery::Node* loaderHome(domquery::Node* root, const std::string& className,
                           std::string* branch) {
  const std::string selector = "." + className;
  std::vector<std::string> open;
  LiveMarkup live;
  domquery::Node* found = nullptr;
  // Tokens in document order: the walk of the tree visits them as they stand in the text.
  std::vector<std::pair<domquery::Node*, std::size_t>> stack{{root, 0}};
  while (!stack.empty() && found == nullptr) {
    auto& [node, next] = stack.back();
    if (next == node->Children.size()) {
      stack.pop_back();
      continue;
    }
    domquery::Node* n = node->Children[next++];
    const std::string& tok = n->token;
    if (tok.find("{{") != std::string::npos) followActions(tok, open);
    if (live.IsLiveStartTag(domquery::getTokType(tok), tok) && domquery::matchSelector(n, selector))
      found = n;
    if (found == nullptr && !n->Children.empty()) stack.emplace_back(n, 0);
  }
  if (branch != nullptr) *branch = found != nullptr && !open.empty() ? open.back() : "";
  return found;
}

std::string Generator::moveScripts(domquery::Node* root, const std::string& className) {
  std::string jsTag;
  int counter = 0;
  for (domquery::Node* script : root->QuerySelectorAll("script")) {
    if (!script->GetAttribute("inline").empty()) continue;
    if (!script->GetAttribute("src").empty()) continue;
    // Data blocks and scripts of other languages stay as they are.
    const ScriptKind kind = scriptKindOf(*script);
    if (kind == ScriptKind::data) continue;
    jsTag += moveScript(*script, kind == ScriptKind::module, className + std::to_string(counter++),
                        className);
  }
  return jsTag;
}

std::string Generator::moveScript(domquery::Node& script, bool module,
                                  const std::string& scriptName, const std::string& className) {
  std::string srcPath = "app/pub/gen/" + scriptName + ".gen.js";
  std::string body = script.InnerHTML();
  std::string file = module && needsModuleTopLevel(body)
                         ? moduleFileText(scriptName, className, body)
                         : scriptFileText(scriptName, className, body);
  // The page then misses the script, but the tag is still written, as for any other file.
  if (utils::Error err = emit(srcPath, file)) utils::Line("ERROR: " + err.text());
  script.Remove();
  if (module) return "<script type=\"module\" defer src=\"/" + srcPath + "\"></script>";
  return "<script defer src=\"/" + srcPath + "\"></script>";
}

namespace {

// Puts the loading tags jsTag in front of the content of first.
void insertLoadingTags(domquery::Node* first, const std::string& jsTag) {
  std::string inner = first->InnerHTML();
  if (!printsBack(inner)) {
    first->SetInnerHTML(jsTag + inner);
    return;
  }
  // Prints as SetInnerHTML(jsTag + inner) would, since inner reads back as it stands: only the
  // tags are read, and go in front of the element's children.
  if (jsTag.empty()) return;
  domquery::Node* tags = first->doc->NewNode();
  tags->SetInnerHTML(jsTag);
  for (domquery::Node* node : tags->Children) node->Parent = first;
  first->Children.insert(first->Children.begin(), tags->Children.begin(), tags->Children.end());
}

}  // namespace

// Returns the template block ("if", "with", "range") that holds the loading tags, if any.
std::string Generator::processJsInTree(domquery::Node* root, const std::string& className) {
  std::string jsTag = moveScripts(root, className);
  std::string branch;
  domquery::Node* first = loaderHome(root, className, &branch);
  if (first == nullptr) return "";  // no classed element: the tags go nowhere
  insertLoadingTags(first, jsTag);
  return jsTag.empty() ? "" : branch;
}

std::string Generator::ProcessJs(const std::string& htmlStr, const std::string& className) {
  auto doc = domquery::LoadHTML(htmlStr);
  (void)processJsInTree(doc->Root(), className);
  return doc->Root()->InnerHTML();
}

std::string Generator::componentMarkup(const std::string& text, const std::string& className,
                                       std::string& css, std::string* loaderBranch) {
  if (text.find("<?") != std::string::npos) {
    // Inside "<? ?>" blocks a start tag may hold "<" and ">", and its rewritten form may read
    // differently: go through text between the steps.
    std::string htmlStr = AddClassAttr(text, className);
    css = ExtractCSS(htmlStr);
    auto doc = domquery::LoadHTML(htmlStr);
    std::string branch = processJsInTree(doc->Root(), className);
    if (loaderBranch != nullptr) *loaderBranch = branch;
    return doc->Root()->InnerHTML();
  }
  // Each step reads the text that the step before printed. One document serves as long as it is
  // what reading that text would give; where that is not sure, the printed text is read again.
  auto doc = domquery::LoadHTML(text);
  if (!AddClassAttrToTree(doc->Root(), className))
    doc = domquery::LoadHTML(doc->Root()->InnerHTML());
  bool asReadAgain = false;
  css = ExtractCSSFromTree(doc->Root(), &asReadAgain);
  if (!asReadAgain) doc = domquery::LoadHTML(doc->Root()->InnerHTML());
  std::string branch = processJsInTree(doc->Root(), className);
  if (loaderBranch != nullptr) *loaderBranch = branch;
  return doc->Root()->InnerHTML();
}

utils::Error Generator::processTemplate(const std::string& dir) {
  return walkTree(dir, [this](const std::string& fp) { return processTemplateFile(fp); });
}

utils::Error Generator::processPartials(const std::string& dir) {
  return walkTree(dir, [this](const std::string& fp) {
    return rewriteGenerated(fp, "<part", /*reportWrite=*/true, partial::ProcessHTML);
  });
}

utils::Error Generator::processLayout(const std::string& dir) {
  // A failure ends this pass at the failing file; the pipeline goes on regardless.
  (void)walkTree(dir, [this](const std::string& fp) {
    return rewriteGenerated(fp, "<layout", /*reportWrite=*/false, layout::ProcessHTML);
  });
  return {};
}

utils::Error Generator::ProcessImg(const std::string& dir) {
  return walkTree(dir, [this](const std::string& fp) {
    return rewriteGenerated(fp, "<img", /*reportWrite=*/false, withImageVariants);
  });
}

utils::Error Generator::cleanBlocks(const std::string& dir) {
  return walkTree(dir, [this](const std::string& fp) {
    return rewriteGenerated(fp, "<block", /*reportWrite=*/false, withoutBlocks);
  });
}

utils::Error Generator::GeneratePages(const std::string& dir) {
  report_ = {};
  for (auto pass : {&Generator::processTemplate, &Generator::processPartials,
                    &Generator::processLayout, &Generator::ProcessImg, &Generator::cleanBlocks}) {
    if (utils::Error err = (this->*pass)(dir)) {
      utils::Line(err.text());
      return err;
    }
  }
  appRuleList = mergeMediaRules(std::move(appRuleList));
  appRuleList = orderRules(std::move(appRuleList));
  // The style sheet's directory may be missing: that write fails silently.
  (void)emit(kStyleSheet, rulesToCSSstr(appRuleList));
  return {};
}

namespace {

// Writes the staged files whose text differs from the disk's and gives their paths: scripts and
// the style sheet before the templates that load them; only what changed, so that the renderer
// keeps its parsed copies of the rest.
std::vector<std::string> writeChanged(const std::map<std::string, std::string>& staged) {
  std::vector<const std::pair<const std::string, std::string>*> order;
  for (const auto& file : staged)
    if (!isGenerated(file.first)) order.push_back(&file);
  for (const auto& file : staged)
    if (isGenerated(file.first)) order.push_back(&file);
  std::vector<std::string> changed;
  for (const auto* file : order) {
    const auto& [path, text] = *file;
    auto onDisk = utils::ReadFile(path);
    if (!onDisk.err && onDisk.value == text) continue;
    if (utils::Error writeErr = utils::ReplaceFile(path, text, 0655)) {
      utils::Line("ERROR: " + writeErr.text());
      continue;
    }
    changed.push_back(path);
  }
  return changed;
}

// Removes the files of the previous run that this one did not write, and gives their paths.
std::vector<std::string> removeLeftovers(const std::set<std::string>& previous,
                                         const std::map<std::string, std::string>& staged) {
  std::vector<std::string> removed;
  for (const std::string& path : previous) {
    if (staged.count(path)) continue;
    if (::unlink(path.c_str()) == 0 || errno == ENOENT) removed.push_back(path);
  }
  return removed;
}

}  // namespace

Regeneration Generator::Regenerate(const std::string& dir) {
  previousWrites_ = report_.written;
  std::map<std::string, std::string> staged;
  stage_ = &staged;
  utils::StageReads(&staged);
  appRuleList.clear();
  utils::Error err = GeneratePages(dir);
  utils::StageReads(nullptr);
  stage_ = nullptr;
  if (err) {
    // Nothing reaches the disk: pages keep being served from the last good run.
    report_.written = previousWrites_;
    return {};
  }
  Regeneration out;
  out.changed = writeChanged(staged);
  out.removed = removeLeftovers(previousWrites_, staged);
  return out;
}

utils::Error GeneratePages(const std::string& dir) { return defaultGenerator.GeneratePages(dir); }
const RunReport& LastRun() { return defaultGenerator.LastRun(); }
Regeneration Regenerate(const std::string& dir) { return defaultGenerator.Regenerate(dir); }
std::string componentClass(const std::string& path) {
  return defaultGenerator.componentClass(path);
}
const std::map<std::string, std::string>& ComponentClasses() {
  return defaultGenerator.ComponentClasses();
}
utils::Error processTemplate(const std::string& dir) {
  return defaultGenerator.processTemplate(dir);
}
utils::Error processPartials(const std::string& dir) {
  return defaultGenerator.processPartials(dir);
}
utils::Error processLayout(const std::string& dir) { return defaultGenerator.processLayout(dir); }
utils::Error ProcessImg(const std::string& dir) { return defaultGenerator.ProcessImg(dir); }
utils::Error cleanBlocks(const std::string& dir) { return defaultGenerator.cleanBlocks(dir); }
utils::Error walkTree(const std::string& root,
                      const std::function<utils::Error(const std::string&)>& processFile) {
  return defaultGenerator.walkTree(root, processFile);
}
std::string ProcessJs(const std::string& htmlStr, const std::string& className) {
  return defaultGenerator.ProcessJs(htmlStr, className);
}
std::string componentMarkup(const std::string& text, const std::string& className, std::string& css,
                            std::string* loaderBranch) {
  return defaultGenerator.componentMarkup(text, className, css, loaderBranch);
}

}  // namespace gen
