/*
 * Traces a failure back to the template line a person can edit, and formats it for the console or
 * as an HTML page. RenderFailure takes a line number from the error text and lets SourceOf match
 * that line of the generated twin against the sources; GeneratorFailure searches the sources for
 * the template the error names. Both fill a Failure, which ConsoleBlock and Page show with the
 * same excerpt. Nothing is cached: files are read again on each call, so places and excerpts
 * follow their present content.
 */
#include "dev/overlay.h"

#include <algorithm>
#include <filesystem>
#include <string_view>
#include <unordered_map>

#include "utils/files.h"
#include "varn/htmltext.h"

namespace dev {
namespace {

namespace fs = std::filesystem;

// Splits at line ends and keeps what follows the last one, so "a\nb\n" gives "a", "b" and an empty
// line, and empty text gives one empty line.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (;;) {
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos) {
      lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
}

// An unreadable file gives no lines at all, so the searches below pass over it and an excerpt
// stays empty.
std::vector<std::string> fileLines(const std::string& path) {
  auto file = utils::ReadFile(path);
  return file.err ? std::vector<std::string>{} : linesOf(file.value);
}

// A source line without its indentation and line end: a CR too, for files saved with CRLF
// (not the OWS of HTTP).
std::string_view trim(std::string_view s) {
  // The result is a view into the argument and must not outlive it.
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// The search resumes behind each replacement, so inserted text is not scanned again. An empty from
// would never finish; the callers' patterns always contain literal text.
void replaceAll(std::string& s, std::string_view from, std::string_view to) {
  for (size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size())
    s.replace(at, from.size(), to);
}

// The twin's line as its source wrote it: without the component classes and the tags that load
// extracted scripts.
std::string asWritten(std::string line, const std::map<std::string, std::string>& classes) {
  // Each round either erases a tag or leaves the loop.
  for (size_t at; (at = line.find("<script ")) != std::string::npos;) {
    size_t end = line.find("</script>", at);
    // A missing src gives npos, which is greater than any end, so this one comparison covers both
    // no such src and one beyond this tag. Scripts that the template itself wrote stay.
    if (end == std::string::npos || line.find("src=\"/app/pub/gen/", at) > end) break;
    line.erase(at, end + 9 - at);
  }
  for (const auto& [path, c] : classes) {
    if (line.find(c) == std::string::npos) continue;
    // If the generator's class is the only one, the whole attribute goes; if it follows the
    // element's own classes, only the name goes. With class c, <h1 class="c"> becomes <h1> and
    // <main class="page c"> becomes <main class="page">.
    replaceAll(line, " class=\"" + c + "\"", "");
    replaceAll(line, " " + c + "\"", "\"");
  }
  // Trimming comes last, so a line that held nothing but a generated script tag ends up empty.
  return std::string(trim(line));
}

// The path without "./" elements, as the walk names files ("app/x/./a.tpl" is "app/x/a.tpl").
std::string clean(std::string path) {
  // Two characters are erased and the second slash stays. The search starts over each time, so
  // "a/././b" becomes "a/./b" and then "a/b".
  for (size_t at; (at = path.find("/./")) != std::string::npos;) path.erase(at, 2);
  if (path.starts_with("./")) path.erase(0, 2);
  return path;
}

// "app/page.gen.tpl" becomes "app/page.tpl"; a path without the infix comes back unchanged.
std::string sourceOfTwin(std::string path) {
  if (size_t at = path.find(".gen.tpl"); at != std::string::npos) path.replace(at, 8, ".tpl");
  return path;
}

}  // namespace

std::vector<std::string> ComponentTemplates(const std::string& dir) {
  // Listed here rather than with the generator's walk: requests call this while the generator
  // may be running on its own thread.
  std::vector<std::string> out;
  // With the error code a missing directory ends the walk instead of throwing.
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string path = it->path().string();
    if (it->is_regular_file(ec) && path.find(".tpl") != std::string::npos &&
        path.find(".gen.tpl") == std::string::npos)
      out.push_back(path);
  }
  // Directory order is unspecified. Sorting keeps the choice between equally good matches in
  // SourceOf repeatable.
  std::sort(out.begin(), out.end());
  return out;
}

namespace {

// How many of the twin's lines around the wanted one (by offset) stand around line j of lines.
int contextScore(const std::vector<std::string>& lines, int j,
                 const std::unordered_map<int, std::string>& wanted) {
  // Offset 0 is left out because the caller has already matched that line, so the score ranges
  // from 0 to 6.
  int score = 0;
  for (const auto& [k, text] : wanted)
    if (k != 0 && j + k >= 0 && j + k < static_cast<int>(lines.size()) &&
        trim(lines[static_cast<size_t>(j + k)]) == text)
      ++score;
  return score;
}

}  // namespace

// A twin mixes lines of its page, layout and partials, so all sources are searched for the same
// text, and the surrounding lines decide between several hits. Without a match the twin and its
// own line come back.
Place SourceOf(const std::string& twin, int line, const std::vector<std::string>& sources,
               const std::map<std::string, std::string>& classes) {
  std::vector<std::string> twinLines = fileLines(twin);
  int at = line - 1;
  if (at < 0 || at >= static_cast<int>(twinLines.size())) return {twin, line};
  constexpr int kAround = 3;
  std::unordered_map<int, std::string> wanted;  // offset -> the twin's line as written
  for (int k = -kAround; k <= kAround; ++k)
    if (at + k >= 0 && at + k < static_cast<int>(twinLines.size()))
      wanted[k] = asWritten(twinLines[static_cast<size_t>(at + k)], classes);
  // An empty line would match every blank line of every source. The entry exists, since offset 0
  // was checked to be in range above.
  if (wanted[0].empty()) return {twin, line};

  std::string own = sourceOfTwin(twin);
  Place best{twin, line};
  // Starting below zero lets a match without any fitting neighbour win over the fallback.
  int bestScore = -1;
  bool bestOwn = false;
  for (const std::string& src : sources) {
    std::vector<std::string> lines = fileLines(src);
    for (int j = 0; j < static_cast<int>(lines.size()); ++j) {
      if (trim(lines[static_cast<size_t>(j)]) != wanted[0]) continue;
      int score = contextScore(lines, j, wanted);
      bool isOwn = src == own;
      // On equal scores the page's own source displaces another file, but not an earlier hit in
      // itself; otherwise the first hit stays.
      if (score > bestScore || (score == bestScore && isOwn && !bestOwn)) {
        best = {src, j + 1};
        bestScore = score;
        bestOwn = isOwn;
      }
    }
  }
  return best;
}

Failure RenderFailure(const std::string& rendered, const std::string& error,
                      const std::vector<std::string>& sources,
                      const std::map<std::string, std::string>& classes) {
  // The cleaned path has to equal the walk's spelling, or SourceOf would not recognise the page's
  // own source.
  std::string twin = clean(rendered);
  Failure f{"Template error", error, sourceOfTwin(twin), 0};
  // The engine's texts read "template: NAME:LINE: ...".
  size_t at = error.find(".gen.tpl:");
  if (at == std::string::npos) return f;
  int line = 0;
  // Nine skips ".gen.tpl:", so "page.gen.tpl:12: boom" yields 12. The number is applied to the
  // rendered file, not to the name in the text.
  for (size_t i = at + 9; i < error.size() && error[i] >= '0' && error[i] <= '9'; ++i)
    line = line * 10 + (error[i] - '0');
  if (line == 0) return f;
  Place p = SourceOf(twin, line, sources, classes);
  f.file = p.file;
  f.line = p.line;
  return f;
}

// Looks for the line that refers to a template named in the error, since that reference is what
// needs editing when the template is missing.
Failure GeneratorFailure(const std::string& file, const std::string& error,
                         const std::vector<std::string>& sources) {
  std::string own = sourceOfTwin(file);
  Failure f{"Generator error", error, own, 0};
  // The templates the text names, as a source would write them (without the leading "app/").
  std::vector<std::string> names;
  size_t start = 0;
  while ((start = error.find(".gen.tpl", start)) != std::string::npos) {
    // The name begins after the nearest separator: "open app/part/gone.gen.tpl: ..." gives
    // "app/part/gone.tpl", then "part/gone.tpl", which also matches inside "/app/part/gone.tpl".
    size_t begin = error.find_last_of(" :>\"'", start);
    begin = begin == std::string::npos ? 0 : begin + 1;
    std::string name = sourceOfTwin(error.substr(begin, start + 8 - begin));
    if (name.starts_with("app/")) name.erase(0, 4);
    // The failing file's own name is no reference and would only lead to unrelated lines.
    if (sourceOfTwin(file) != "app/" + name && !name.empty()) names.push_back(name);
    start += 8;
  }
  // The failing file is searched first, so a reference in it wins over one in another template.
  std::vector<std::string> order = {own};
  for (const std::string& s : sources)
    if (s != own) order.push_back(s);
  // Names go before files: the first name is sought in all sources before the second is tried.
  for (const std::string& name : names) {
    for (const std::string& src : order) {
      std::vector<std::string> lines = fileLines(src);
      for (size_t j = 0; j < lines.size(); ++j) {
        if (lines[j].find(name) == std::string::npos) continue;
        f.file = src;
        f.line = static_cast<int>(j) + 1;
        return f;
      }
    }
  }
  return f;
}

namespace {

struct ExcerptLine {
  int number;
  std::string text;
};

std::vector<ExcerptLine> excerpt(const Failure& f, int around) {
  std::vector<ExcerptLine> out;
  if (f.line <= 0) return out;
  std::vector<std::string> lines = fileLines(f.file);
  int from = std::max(1, f.line - around);
  int to = std::min(static_cast<int>(lines.size()), f.line + around);
  for (int n = from; n <= to; ++n) out.push_back({n, lines[static_cast<size_t>(n - 1)]});
  return out;
}

std::string location(const Failure& f) {
  return f.line > 0 ? f.file + ":" + std::to_string(f.line) : f.file;
}

std::string numbered(const ExcerptLine& l, int failing) {
  std::string n = std::to_string(l.number);
  return (l.number == failing ? "> " : "  ") + std::string(n.size() < 4 ? 4 - n.size() : 0, ' ') +
         n + " | " + l.text;
}

}  // namespace

// Line ends stand between lines only, not at the end. The text depends on nothing but the failure
// and the file, which lets the development mode compare blocks and print a repeated one once.
std::string ConsoleBlock(const Failure& f, int around) {
  std::string out = f.title + ": " + f.message + "\n  at " + location(f);
  for (const ExcerptLine& l : excerpt(f, around)) out += "\n" + numbered(l, f.line);
  return out;
}

std::string Page(const Failure& f, const std::string& script, int around) {
  std::string code;
  for (const ExcerptLine& l : excerpt(f, around)) {
    // Each row is escaped before it is wrapped, so the mark tags stay markup while the template's
    // own tags show as text.
    std::string row = varn::htmlEscape(numbered(l, f.line));
    code += l.number == f.line ? "<mark>" + row + "</mark>\n" : row + "\n";
  }
  // Everything taken from the failure is escaped; script goes in as it is and must be complete
  // markup. It is what lets the error page reload itself after the next regeneration.
  return "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>" +
         varn::htmlEscape(f.title) +
         "</title><style>body{margin:0;font:15px/1.5 system-ui,sans-serif;background:#1b1d23;"
         "color:#eceff4}main{max-width:60rem;margin:2rem auto;padding:0 1rem}h1{color:#ff6b6b;"
         "font-size:1.3rem}pre{background:#101216;padding:1rem;overflow:auto;border-radius:6px}"
         "mark{background:#5c2b2b;color:#fff;display:block}</style></head><body>"
         "<main id=\"varn-dev-error\"><h1>" +
         varn::htmlEscape(f.title) + "</h1><pre class=\"message\">" + varn::htmlEscape(f.message) +
         "</pre><p>in <code class=\"location\">" + varn::htmlEscape(location(f)) + "</code></p>" +
         (code.empty() ? "" : "<pre class=\"source\">" + code + "</pre>") +
         "<p>Fix the file: the page reloads after the next regeneration.</p></main>" + script +
         "</body></html>\n";
}

}  // namespace dev
