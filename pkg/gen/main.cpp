#include "gen/main.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <random>
#include <vector>

#include "gen/domquery/htmlquery.h"
#include "gen/html.h"
#include "gen/img/img.h"
#include "gen/layout/layout.h"
#include "gen/partial/partial.h"
#include "utils/console.h"
#include "utils/files.h"
#include "utils/twin.h"

namespace gen {

cssRuleList appRuleList;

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

utils::Error visit(const std::string& path, bool isDir,
                   const std::function<utils::Error(const std::string&)>& processFile) {
  if (!isDir) return processFile(path);
  // The listing is read whole before any entry is visited: files that a pass creates in this
  // directory are not seen by that pass.
  DIR* d = ::opendir(path.c_str());
  if (d == nullptr) return utils::SystemError("open", path, errno);
  std::vector<Entry> entries;
  for (;;) {
    errno = 0;
    dirent* e = ::readdir(d);
    if (e == nullptr) {
      int err = errno;
      ::closedir(d);
      if (err != 0) return utils::SystemError("readdirent", path, err);
      break;
    }
    std::string_view name = e->d_name;
    if (name != "." && name != "..") entries.push_back({std::string(name), e->d_type});
  }
  std::sort(entries.begin(), entries.end());
  std::string prefix = path.ends_with('/') ? path : path + "/";
  for (const Entry& entry : entries) {
    std::string child = prefix + entry.name;
    bool childIsDir = entry.type == DT_DIR;
    if (entry.type == DT_UNKNOWN) {  // the listing does not tell: ask, without following links
      struct stat st {};
      if (::lstat(child.c_str(), &st) != 0) return utils::SystemError("lstat", child, errno);
      childIsDir = S_ISDIR(st.st_mode);
    }
    if (utils::Error err = visit(child, childIsDir, processFile)) return err;
  }
  return {};
}

// One file of the component pass.
utils::Error processTemplateFile(const std::string& fp) {
  if (!isComponent(fp)) return {};
  auto [text, err] = utils::ReadFile(fp);
  if (err) return err;
  std::string className = genRandName(8);
  std::string cssStr;
  std::string htmlStr = componentMarkup(text, className, cssStr);
  for (cssRule& rule : scopeSelectors(toRuleList(cssStr), className))
    appRuleList.push_back(std::move(rule));
  return utils::WriteFile(utils::GeneratedTwin(fp), htmlStr, 0655);
}

// Whether a pass that only acts on elements starting with tagStart would print text back as it
// stands: then reading and printing the document can be left out.
bool untouched(std::string_view text, std::string_view tagStart) {
  // memmem rather than find: markup has a "<" every few bytes, and find stops at each one.
  return ::memmem(text.data(), text.size(), tagStart.data(), tagStart.size()) == nullptr &&
         printsBack(text);
}

// The steps of the partial and layout passes: expand, or print the path after a failure.
template <class Expand>
utils::Error expandFile(const std::string& fp, Expand expand, std::string_view tagStart,
                        bool reportWrite) {
  if (!isGenerated(fp)) return {};
  auto [text, err] = utils::ReadFile(fp);
  if (err) return err;
  // Without such an element the expansion gives the document's markup back.
  auto [out, expandErr] =
      untouched(text, tagStart) ? utils::Result<std::string>{text, {}} : expand(text, fp);
  if (expandErr) {
    // The expansion's own "ERROR: ..." text has no line end: end it, and name the file.
    utils::Write("\n" + fp + "\n");
    return expandErr;
  }
  utils::Error writeErr = utils::WriteFile(fp, out, 0655);
  return reportWrite ? writeErr : utils::Error();
}

utils::Error processImgFile(const std::string& fp) {
  std::string htmlDir = dirPart(fp);
  if (!isGenerated(fp)) return {};
  auto [text, err] = utils::ReadFile(fp);
  if (err) return err;
  if (untouched(text, "<img")) {
    (void)utils::WriteFile(fp, text, 0655);
    return {};
  }
  auto dom = domquery::LoadHTML(text);
  for (domquery::Node* imgNode : dom->Root()->QuerySelectorAll("img"))
    if (imgNode->HasAttribute("webp") && imgNode->HasAttribute("src"))
      img::Process(htmlDir, *imgNode);
  (void)utils::WriteFile(fp, dom->Root()->InnerHTML(), 0655);
  return {};
}

utils::Error cleanBlocksFile(const std::string& fp) {
  if (!isGenerated(fp)) return {};
  auto [text, err] = utils::ReadFile(fp);
  if (err) return err;
  if (untouched(text, "<block")) {
    (void)utils::WriteFile(fp, text, 0655);
    return {};
  }
  auto dom = domquery::LoadHTML(text);
  // Each replacement parses the parent again, so the search starts over from the root.
  for (;;) {
    std::vector<domquery::Node*> blocks = dom->Root()->QuerySelectorAll("block");
    if (blocks.empty()) break;
    blocks.front()->SetOuterHTML(blocks.front()->InnerHTML());
  }
  (void)utils::WriteFile(fp, dom->Root()->InnerHTML(), 0655);
  return {};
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

utils::Error walkTree(const std::string& root,
                      const std::function<utils::Error(const std::string&)>& processFile) {
  struct stat st {};
  if (::lstat(root.c_str(), &st) != 0) return utils::SystemError("lstat", root, errno);
  return visit(root, S_ISDIR(st.st_mode), processFile);
}

std::string genRandName(size_t length) {
  static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::uniform_int_distribution<int> pick(0, 51);
  std::string name(length, 'a');
  for (char& c : name) c = letters[pick(randomSource())];
  return name;
}

std::string scriptFileText(const std::string& scriptName, const std::string& className,
                           const std::string& js) {
  // Defined once as a global, run on every load; a declared unload() runs once the component's
  // markup has left the page.
  static constexpr std::string_view watchHead =
      "\n\t\t\t\tif(typeof unload == \"undefined\")"
      "\n\t                return"
      "\n"
      "\n\t            const watchInt = setInterval(() => {"
      "\n\t                    let watch = document.querySelector(\".";
  static constexpr std::string_view watchTail =
      "\");"
      "\n\t                    if (!watch) {"
      "\n\t                        unload();"
      "\n\t                        clearInterval(watchInt);"
      "\n\t                    }"
      "\n\t            },100);"
      "\n\t        }"
      "\n\t\t}"
      "\n\t\t\t";
  std::string out;
  out.reserve(js.size() + watchHead.size() + watchTail.size() + 64);
  out += "if (typeof ";
  out += scriptName;
  out += " === 'undefined') {";
  out += "window.";
  out += scriptName;
  out += " = () => {";
  out += js;
  out += watchHead;
  out += className;
  out += watchTail;
  out += scriptName;
  out += "()\n\t\t";
  return out;
}

namespace {

void processJs(domquery::Node* root, const std::string& className) {
  std::string jsTag;
  int counter = 0;
  for (domquery::Node* script : root->QuerySelectorAll("script")) {
    std::string scriptName = className + std::to_string(counter);
    if (!script->GetAttribute("inline").empty()) continue;
    if (!script->GetAttribute("src").empty()) continue;
    std::string srcPath = "app/pub/gen/" + scriptName + ".gen.js";
    // A script file that cannot be written is not reported; the page then misses it.
    (void)utils::WriteFile(srcPath, scriptFileText(scriptName, className, script->InnerHTML()),
                           0655);
    if (script->GetAttribute("type") == "module")
      jsTag += "<script type=\"module\" defer src=\"/" + srcPath + "\"></script>";
    else
      jsTag += "<script defer src=\"/" + srcPath + "\"></script>";
    script->Remove();
    ++counter;
  }
  domquery::Node* first = root->QuerySelector("." + className);
  if (first->token.empty()) return;  // no classed element: the tags go nowhere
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

std::string ProcessJs(const std::string& htmlStr, const std::string& className) {
  auto doc = domquery::LoadHTML(htmlStr);
  processJs(doc->Root(), className);
  return doc->Root()->InnerHTML();
}

std::string componentMarkup(const std::string& text, const std::string& className,
                            std::string& css) {
  if (text.find("<?") != std::string::npos) {
    // Inside "<? ?>" blocks a start tag may hold "<" and ">", and its rewritten form may read
    // differently: go through text between the steps.
    std::string htmlStr = AddClassAttr(text, className);
    css = ExtractCSS(htmlStr);
    return ProcessJs(htmlStr, className);
  }
  // Each step reads the text that the step before printed. One document serves as long as it is
  // what reading that text would give; where that is not sure, the printed text is read again.
  auto doc = domquery::LoadHTML(text);
  if (!addClassAttr(doc->Root(), className)) doc = domquery::LoadHTML(doc->Root()->InnerHTML());
  bool asReadAgain = false;
  css = extractCSS(doc->Root(), &asReadAgain);
  if (!asReadAgain) doc = domquery::LoadHTML(doc->Root()->InnerHTML());
  processJs(doc->Root(), className);
  return doc->Root()->InnerHTML();
}

utils::Error processTemplate(const std::string& dir) { return walkTree(dir, processTemplateFile); }

utils::Error processPartials(const std::string& dir) {
  return walkTree(dir, [](const std::string& fp) {
    return expandFile(fp, partial::ProcessHTML, "<part", /*reportWrite=*/true);
  });
}

utils::Error processLayout(const std::string& dir) {
  // A failure ends this pass at the failing file; the pipeline goes on regardless.
  (void)walkTree(dir, [](const std::string& fp) {
    return expandFile(fp, layout::ProcessHTML, "<layout", /*reportWrite=*/false);
  });
  return {};
}

utils::Error ProcessImg(const std::string& dir) { return walkTree(dir, processImgFile); }

utils::Error cleanBlocks(const std::string& dir) { return walkTree(dir, cleanBlocksFile); }

utils::Error GeneratePages(const std::string& dir) {
  for (auto pass : {processTemplate, processPartials, processLayout, ProcessImg, cleanBlocks}) {
    if (utils::Error err = pass(dir)) {
      utils::Line(err.text());
      return err;
    }
  }
  appRuleList = mergeMediaRules(std::move(appRuleList));
  appRuleList = orderRules(std::move(appRuleList));
  // The style sheet's directory may be missing: that write fails silently.
  (void)utils::WriteFile(kStyleSheet, rulesToCSSstr(appRuleList), 0655);
  return {};
}

}  // namespace gen
