#include "dev/dev.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "dev/overlay.h"
#include "dev/watch.h"
#include "gen/main.h"
#include "render/render.h"
#include "utils/ascii.h"
#include "utils/console.h"
#include "utils/settings.h"
#include "varn/router.h"

namespace dev {
namespace {

constexpr char kAppDir[] = "app";
constexpr char kStyleSheet[] = "app/pub/css/app.gen.css";
// Changes this close together make one regeneration.
constexpr std::chrono::milliseconds kQuiet{50};
// How soon a page asks again after an answer without news.
constexpr int kRetryMs = 150;

// Shared by the generating thread and the requests.
struct State {
  std::mutex mu;
  std::string boot;  // differs for every process: a page of another one reloads
  std::uint64_t generation = 0;
  std::uint64_t markupGeneration = 0;  // the last one that changed more than the style sheet
  std::optional<Failure> failure;      // of the last generation
  std::map<std::string, std::string> classes;  // a copy of the generator's, for requests
  std::string lastPrinted;                     // the last rendering failure shown on the console
};

State& state() {
  static State s;
  return s;
}

std::string currentId(State& s) { return s.boot + "." + std::to_string(s.generation); }

size_t findLastFold(std::string_view text, std::string_view part) {
  if (text.size() < part.size()) return std::string_view::npos;
  for (size_t at = text.size() - part.size() + 1; at-- > 0;)
    if (utils::EqualFold(text.substr(at, part.size()), part)) return at;
  return std::string_view::npos;
}

std::string clientScript(const std::string& id) {
  // Listens for the server's word after each regeneration: reload, or swap the style sheets
  // served from app/pub. EventSource asks again on its own after each answer and after the
  // server went away; a closed one is opened again.
  return "<script data-varn-dev>(() => {\n"
         "  let id = \"" +
         id +
         "\";\n"
         "  const connect = () => {\n"
         "    const es = new EventSource(\"" +
         std::string(kEventsPath) +
         "?since=\" + encodeURIComponent(id));\n"
         "    es.addEventListener(\"reload\", () => { es.close(); location.reload(); });\n"
         "    es.addEventListener(\"css\", (e) => {\n"
         "      id = e.data;\n"
         "      for (const old of document.querySelectorAll('link[rel~=\"stylesheet\"]')) {\n"
         "        const url = new URL(old.href, location.href);\n"
         "        if (url.origin !== location.origin || !url.pathname.startsWith(\"/app/pub/\")) "
         "continue;\n"
         "        url.searchParams.set(\"v\", id);\n"
         "        const fresh = old.cloneNode();\n"
         "        fresh.href = url.href;\n"
         "        fresh.onload = () => old.remove();\n"
         "        old.after(fresh);\n"
         "      }\n"
         "    });\n"
         "    es.onerror = () => { if (es.readyState === EventSource.CLOSED) setTimeout(connect, "
         "500); };\n"
         "  };\n"
         "  connect();\n"
         "})();</script>";
}

std::string scriptNow() {
  State& s = state();
  std::lock_guard lock(s.mu);
  return clientScript(currentId(s));
}

// The renderer's outcome in development mode: the script into each page; an error page for a
// failed generation (every page) or a failed rendering.
void outcome(const std::string& path, utils::Result<std::string>& page) {
  State& s = state();
  std::unique_lock lock(s.mu);
  std::string script = clientScript(currentId(s));
  if (s.failure) {
    page = {{}, utils::Error(Page(*s.failure, script))};
    return;
  }
  if (!page.err) {
    lock.unlock();
    page.value = WithScript(std::move(page.value));
    return;
  }
  std::map<std::string, std::string> classes = s.classes;
  lock.unlock();
  Failure f = RenderFailure(path, page.err.text(), ComponentTemplates(kAppDir), classes);
  std::string block = ConsoleBlock(f);
  lock.lock();
  bool print = block != s.lastPrinted;
  s.lastPrinted = block;
  lock.unlock();
  if (print) utils::Line(block);
  page.err = utils::Error(Page(f, script));
}

// The since value of a request: the id of the last event it saw, else the one its page came with.
std::string sinceOf(const varn::Req& req) {
  std::string_view last = req.r->Header("Last-Event-ID");
  if (!last.empty()) return std::string(last);
  std::string_view target = req.Path;
  size_t at = target.find("since=");
  if (at == std::string_view::npos) return {};
  target.remove_prefix(at + 6);
  return std::string(target.substr(0, target.find('&')));
}

void events(varn::Req& req, varn::Res res) {
  res.w->SetHeader("Content-Type", "text/event-stream");
  res.w->SetHeader("Cache-Control", "no-store");
  res.Send("retry: " + std::to_string(kRetryMs) + "\n" + EventFor(sinceOf(req)) + "\n");
}

// Variants made from a changed image are made again: their names hold only the image's stem
// and the attribute values, digits.
void dropVariants(const std::string& image) {
  size_t slash = image.rfind('/');
  std::string name = slash == std::string::npos ? image : image.substr(slash + 1);
  std::string stem = name.substr(0, name.find('.'));
  if (stem.empty()) return;
  std::string dir = std::string(kAppDir) + "/pub/gen";
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  std::vector<std::string> doomed;
  while (dirent* e = ::readdir(d)) {
    std::string_view v = e->d_name;
    if (!v.starts_with(stem) || !v.ends_with(".webp")) continue;
    std::string_view digits = v.substr(stem.size(), v.size() - stem.size() - 5);
    if (std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
      doomed.push_back(dir + "/" + std::string(v));
  }
  ::closedir(d);
  for (const std::string& v : doomed) ::unlink(v.c_str());
}

bool isImage(std::string_view path) {
  for (std::string_view ext :
       {".png", ".jpg", ".jpeg", ".gif", ".webp", ".svg", ".avif", ".bmp", ".tif", ".tiff"})
    if (path.size() >= ext.size() && utils::EqualFold(path.substr(path.size() - ext.size()), ext))
      return true;
  return false;
}

std::optional<Failure> lastRunFailure() {
  const gen::RunReport& run = gen::LastRun();
  if (!run.err) return std::nullopt;
  return GeneratorFailure(run.file, run.err.text(), ComponentTemplates(kAppDir));
}

void regenerateAfterEdit(const std::vector<std::string>& changed) {
  auto started = std::chrono::steady_clock::now();
  bool images = false;
  for (const std::string& path : changed) {
    if (!isImage(path)) continue;
    dropVariants(path);
    images = true;
  }
  gen::Regeneration r = gen::Regenerate(kAppDir);
  std::optional<Failure> failure = lastRunFailure();
  auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started);

  State& s = state();
  std::unique_lock lock(s.mu);
  bool wasFailing = s.failure.has_value();
  bool stylesOnly = r.removed.empty() && r.changed == std::vector<std::string>{kStyleSheet};
  bool news = failure || wasFailing || images || !r.changed.empty() || !r.removed.empty();
  s.failure = failure;
  s.classes = gen::ComponentClasses();
  s.lastPrinted.clear();
  if (news) {
    ++s.generation;
    if (failure || wasFailing || images || !stylesOnly) s.markupGeneration = s.generation;
  }
  lock.unlock();

  char took[32];
  std::snprintf(took, sizeof took, "%.1f ms", ms.count());
  if (failure) utils::Line(ConsoleBlock(*failure));
  else
    utils::Line("regenerated in " + std::string(took) + ": " + std::to_string(r.changed.size()) +
                " files written, " + std::to_string(r.removed.size()) + " removed");
}

// Each process draws new class names, so every restart of `make dev` would leave the script
// files of the one before: those the start-up generation did not write go.
void removeEarlierScripts() {
  const gen::RunReport& run = gen::LastRun();
  if (run.err || run.written.empty()) return;  // nothing generated (VARN_GENERATE=skip), or failed
  std::string dir = std::string(kAppDir) + "/pub/gen";
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  std::vector<std::string> doomed;
  while (dirent* e = ::readdir(d)) {
    std::string path = dir + "/" + e->d_name;
    if (path.ends_with(".gen.js") && !run.written.count(path)) doomed.push_back(path);
  }
  ::closedir(d);
  for (const std::string& path : doomed) ::unlink(path.c_str());
}

void watchLoop() {
  Watcher watcher(kAppDir);
  if (!watcher.ok()) {
    utils::ErrorLine("ERROR: development mode: cannot watch app/ (inotify)");
    return;
  }
  for (;;) {
    std::vector<std::string> changed = watcher.Next(kQuiet);
    if (!changed.empty()) regenerateAfterEdit(changed);
  }
}

}  // namespace

bool Enabled() {
  static const bool kOn = utils::SettingFlag("VARN_DEV");
  return kOn;
}

std::string EventFor(std::string_view since) {
  State& s = state();
  std::lock_guard lock(s.mu);
  std::string current = currentId(s);
  if (since == current) return {};
  std::string kind = "reload";
  size_t dot = since.rfind('.');
  if (dot != std::string_view::npos && since.substr(0, dot) == s.boot) {
    std::string_view n = since.substr(dot + 1);
    std::uint64_t seen = 0;
    bool digits = !n.empty() && n.size() < 20;
    for (char c : n) {
      if (c < '0' || c > '9') digits = false;
      else seen = seen * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (digits && seen >= s.markupGeneration && seen < s.generation) kind = "css";
  }
  return "id: " + current + "\nevent: " + kind + "\ndata: " + current + "\n";
}

std::string WithScript(std::string page) {
  size_t at = findLastFold(page, "</body>");
  if (at == std::string::npos) {
    if (findLastFold(page, "<html") == std::string::npos) return page;
    at = page.size();
  }
  page.insert(at, scriptNow());
  return page;
}

void Start() {
  if (!Enabled()) return;
  State& s = state();
  {
    std::lock_guard lock(s.mu);
    s.boot = gen::genRandName(8);
    s.classes = gen::ComponentClasses();
    s.failure = lastRunFailure();
    if (s.failure) utils::Line(ConsoleBlock(*s.failure));
  }
  removeEarlierScripts();
  render::devOutcome = outcome;
  varn::Route("GET " + std::string(kEventsPath), events);
  std::thread(watchLoop).detach();
  utils::Line("Development mode: watching app/, pages reload after each regeneration");
}

}  // namespace dev
