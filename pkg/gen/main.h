#pragma once
// The page generator: turns app/**/*.tpl into *.gen.tpl twins, scripts, variants and a style sheet.
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "gen/css.h"
#include "gen/domquery/node.h"
#include "utils/result.h"

namespace gen {

// What a run of GeneratePages reported: the files it wrote (on disk, or staged by Regenerate),
// and its first failure, with the file being processed when it happened (a pass's error, or an
// expansion's that the pass went on after).
struct RunReport {
  std::set<std::string> written;
  utils::Error err;
  std::string file;
};

// What Regenerate changed on disk.
struct Regeneration {
  std::vector<std::string> changed;  // written anew
  std::vector<std::string> removed;
};

// A generator and what it keeps from one run to the next: the rule list of the run, the report
// of the last run, the class names drawn per component and the files the last run wrote. The
// free functions below work on one default instance, the one that start-up and development mode
// share; tests and benchmarks may build their own. One thread at a time uses an instance.
class Generator {
 public:
  // Runs the five passes over dir and writes app/pub/css/app.gen.css.
  utils::Error GeneratePages(const std::string& dir);
  // GeneratePages again, while pages are served from what the last run left (development mode).
  // The run writes into memory; only when it succeeds do the files whose text changed replace the
  // old ones (each through a temporary name, so that a reader never sees part of one), and the
  // files the previous run wrote that this one did not are removed. On failure (LastRun().err)
  // the disk is left as it was. While it runs, file reads on this thread see the staged files
  // (utils::StageReads).
  Regeneration Regenerate(const std::string& dir);
  const RunReport& LastRun() const { return report_; }

  // The class name of the component template at path: drawn anew by every GeneratePages, kept by
  // Regenerate for a path this generator has seen, so that its script files keep their names.
  std::string componentClass(const std::string& path);
  // Every name drawn so far, by component template path.
  const std::map<std::string, std::string>& ComponentClasses() const { return classNames_; }

  // The passes, each one walk over dir (see walkTree).
  utils::Error processTemplate(const std::string& dir);  // component templates -> generated twins
  utils::Error processPartials(const std::string& dir);  // <part> expansion
  utils::Error processLayout(const std::string& dir);    // <layout> expansion; always success
  utils::Error ProcessImg(const std::string& dir);       // <img webp> variants
  utils::Error cleanBlocks(const std::string& dir);      // leftover <block> elements unwrapped

  // Depth first from root (the root first, entries in ascending byte order, links not followed),
  // processFile called for every path that is not a directory; stops at the first error, which
  // the report notes with its file.
  utils::Error walkTree(const std::string& root,
                        const std::function<utils::Error(const std::string&)>& processFile);

  // The component steps, writing the script files through this generator (see the free
  // functions of the same names).
  std::string ProcessJs(const std::string& htmlStr, const std::string& className);
  std::string componentMarkup(const std::string& text, const std::string& className,
                              std::string& css, std::string* loaderBranch = nullptr);

  // The scoped rules of all components, in walk order; merged and ordered after the last pass.
  // Each run appends to it; Regenerate empties it first.
  cssRuleList appRuleList;

 private:
  utils::Error emit(const std::string& path, std::string_view text);
  void noteFailure(const std::string& file, const utils::Error& err);
  utils::Error visit(const std::string& path, bool isDir,
                     const std::function<utils::Error(const std::string&)>& processFile);
  utils::Error processTemplateFile(const std::string& fp);
  template <class Rewrite>
  utils::Error rewriteGenerated(const std::string& fp, std::string_view tagStart, bool reportWrite,
                                Rewrite rewrite);
  std::string processJsInTree(domquery::Node* root, const std::string& className);
  // Moves the component's plain inline scripts into script files; gives the tags that load them.
  std::string moveScripts(domquery::Node* root, const std::string& className);
  std::string moveScript(domquery::Node& script, bool module, const std::string& scriptName,
                         const std::string& className);

  RunReport report_;
  // While Regenerate runs: the files written so far, by path, not yet on disk.
  std::map<std::string, std::string>* stage_ = nullptr;
  // The files the previous run wrote (Regenerate's staged runs walk past stale ones).
  std::set<std::string> previousWrites_;
  std::map<std::string, std::string> classNames_;  // by component template path
};

// The instance that the functions below work on.
Generator& DefaultGenerator();

// DefaultGenerator().GeneratePages(dir) and so on.
utils::Error GeneratePages(const std::string& dir);
const RunReport& LastRun();
Regeneration Regenerate(const std::string& dir);
std::string componentClass(const std::string& path);
// Only the generating thread may read it while a run can start.
const std::map<std::string, std::string>& ComponentClasses();
// The default instance's rule list.
extern cssRuleList& appRuleList;
utils::Error processTemplate(const std::string& dir);
utils::Error processPartials(const std::string& dir);
utils::Error processLayout(const std::string& dir);
utils::Error ProcessImg(const std::string& dir);
utils::Error cleanBlocks(const std::string& dir);
utils::Error walkTree(const std::string& root,
                      const std::function<utils::Error(const std::string&)>& processFile);

// length letters, each uniform over a-z A-Z, from a generator seeded anew on every run.
std::string genRandName(size_t length);

// Moves the component's plain inline scripts into app/pub/gen/<className><n>.gen.js and puts the
// tags that load them at the start of the first element carrying className.
std::string ProcessJs(const std::string& htmlStr, const std::string& className);
// The markup of one component: class names added, first style sheet taken out (into css),
// scripts moved out; what AddClassAttr, ExtractCSS and ProcessJs give one after the other.
// loaderBranch gets "if", "with" or "range" when the tags that load the scripts went inside
// such a template block, else the empty text.
std::string componentMarkup(const std::string& text, const std::string& className, std::string& css,
                            std::string* loaderBranch = nullptr);
// The text of the script file named scriptName for the script body js.
std::string scriptFileText(const std::string& scriptName, const std::string& className,
                           const std::string& js);
// The same for a module whose body must stand at the module's top level: the body first, then
// the function with the watcher.
std::string moduleFileText(const std::string& scriptName, const std::string& className,
                           const std::string& js);
// Whether module code js holds import or export declarations or a top-level await, which
// cannot stand inside a function.
bool needsModuleTopLevel(std::string_view js);

// How the browser runs a script element: not at all (a data block or another language), as a
// classic script or as a module, from its type (or language) attribute.
enum class ScriptKind { data, classic, module };
ScriptKind scriptKindOf(const domquery::Node& script);
// Where the tags that load a component's scripts go: its first classed element whose content
// the browser reads as live markup (not inside noscript, template, textarea, title, iframe,
// noembed, noframes, xmp, svg or math), or null. branch, when given, gets the innermost
// template block ("if", "with", "range") around that element, or the empty text.
domquery::Node* loaderHome(domquery::Node* root, const std::string& className,
                           std::string* branch = nullptr);

}  // namespace gen
