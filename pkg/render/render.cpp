// Template(): path rules, the hook, the cache of parsed templates, execution into a buffer.
#include "render/render.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <exception>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "render/engine.h"
#include "utils/console.h"
#include "utils/cwd.h"
#include "utils/files.h"
#include "utils/twin.h"

namespace render {

namespace {

// A file's identity: a rewrite that keeps all four is taken for the same template.
struct Identity {
  std::uint64_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  std::int64_t mtimeNs = 0;
  bool operator==(const Identity&) const = default;
};

// The identity of the file at path, asking the kernel for only these fields (statx), so that
// the one check per call stays as cheap as the system allows; stat where statx is missing.
bool identityOf(const std::string& path, Identity& id) {
#ifdef STATX_INO
  static std::atomic<bool> noStatx{false};
  if (!noStatx.load(std::memory_order_relaxed)) {
    struct statx sx {};
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_INO | STATX_SIZE | STATX_MTIME, &sx) == 0 &&
        (sx.stx_mask & (STATX_INO | STATX_SIZE | STATX_MTIME)) ==
            (STATX_INO | STATX_SIZE | STATX_MTIME)) {
      id = {(static_cast<std::uint64_t>(sx.stx_dev_major) << 32) | sx.stx_dev_minor, sx.stx_ino,
            static_cast<off_t>(sx.stx_size),
            static_cast<std::int64_t>(sx.stx_mtime.tv_sec) * 1000000000 + sx.stx_mtime.tv_nsec};
      return true;
    }
    if (errno != ENOSYS) return false;
    noStatx.store(true, std::memory_order_relaxed);
  }
#endif
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  id = {static_cast<std::uint64_t>(st.st_dev), st.st_ino, st.st_size,
        static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
  return true;
}

struct Entry {
  Identity id;
  std::shared_ptr<const Tmpl> tmpl;  // null when parsing failed
  utils::Error err;
};

}  // namespace

// Parsed templates by path. Requests read it concurrently (shared lock); a changed file
// replaces its entry (exclusive lock).
class TemplateCache {
 public:
  utils::Result<std::shared_ptr<const Tmpl>> Load(const std::string& path, std::string_view name);

 private:
  std::shared_mutex mu_;
  std::unordered_map<std::string, Entry> entries_;
};

utils::Result<std::shared_ptr<const Tmpl>> TemplateCache::Load(const std::string& path,
                                                               std::string_view name) {
  Identity before, after;
  bool known = identityOf(path, before);
  if (known) {
    std::shared_lock<std::shared_mutex> lock(mu_);
    auto it = entries_.find(path);
    if (it != entries_.end() && it->second.id == before) return {it->second.tmpl, it->second.err};
  }
  // Identity before and after the read: a file that changed meanwhile is not remembered.
  auto [text, err] = utils::ReadFile(path);
  if (err) return {{}, err};
  known = known && identityOf(path, after);
  auto parsed = Parse(name, text);
  if (known && before == after) {
    std::unique_lock<std::shared_mutex> lock(mu_);
    entries_[path] = Entry{after, parsed.value, parsed.err};
  }
  return parsed;
}

Renderer::Renderer() : cache_(std::make_unique<TemplateCache>()) {}
Renderer::~Renderer() = default;

// path: set to the generated template's path as soon as it is known.
utils::Result<std::string> Renderer::renderAt(std::string_view fp, varn::Req& req, Props& props,
                                              FuncMap& funcs, const std::source_location& where,
                                              std::string& path) {
  try {
    path = fp;
    if (path.find("app/") == std::string::npos) {
      // "./x.tpl" is joined without its "./", so the console names the file as it is edited.
      std::string_view rel = fp;
      while (rel.starts_with("./")) rel.remove_prefix(2);
      path = utils::Cwd(where) + "/" + std::string(rel);
    }
    path = utils::GeneratedTwin(std::move(path));
    // The hook runs before the file is read, so it runs even when the file is missing.
    if (include) include(req, props, funcs);
    size_t slash = path.rfind('/');
    std::string_view name = slash == std::string::npos ? std::string_view(path)
                                                       : std::string_view(path).substr(slash + 1);
    auto [loaded, err] = cache_->Load(path, name);
    if (err) return {{}, err};
    const Tmpl& tmpl = *loaded;
    std::string out;  // Execute sizes it from the last page
    if (utils::Error e = Execute(tmpl, props, funcs, out)) return {{}, e};
    return {std::move(out), {}};
  } catch (const std::exception& e) {
    // A hook or template function that throws fails this rendering only.
    return {{}, utils::Error(std::string("template: ") + std::string(fp) + ": " + e.what())};
  }
}

namespace {

// The line of an engine error, "template: NAME:LINE: ...", or 0 when it names none.
int errorLine(std::string_view text, std::string_view name) {
  std::string prefix = "template: " + std::string(name) + ":";
  if (!text.starts_with(prefix)) return 0;
  int line = 0;
  for (char c : text.substr(prefix.size())) {
    if (c < '0' || c > '9') return c == ':' ? line : 0;
    if (line > 100000000) return 0;
    line = line * 10 + (c - '0');
  }
  return 0;
}

// One console line for a failed rendering: the template the developer edits, the generated
// file the engine read, and the line the error is on there.
void logFailure(const std::string& generated, const utils::Error& err) {
  std::string source = generated;
  if (size_t at = source.find(".gen.tpl"); at != std::string::npos) source.replace(at, 8, ".tpl");
  size_t slash = generated.rfind('/');
  int line = errorLine(err.text(), slash == std::string::npos
                                       ? std::string_view(generated)
                                       : std::string_view(generated).substr(slash + 1));
  std::string out = "render error: " + source + " (generated " + generated;
  if (line > 0) out += ", line " + std::to_string(line);
  out += "): " + err.text();
  utils::Line(out);
}

std::string text(utils::Result<std::string> r) {
  if (r.err) return r.err.text();
  return std::move(r.value);
}

Renderer defaultRenderer;

}  // namespace

utils::Result<std::string> Renderer::Render(std::string_view fp, varn::Req& req, Props& props,
                                            FuncMap& funcs, std::source_location where) {
  std::string path;
  auto r = renderAt(fp, req, props, funcs, where, path);
  if (r.err) logFailure(path, r.err);
  if (devOutcome) devOutcome(path, r);
  return r;
}

std::string Renderer::Template(std::string_view fp, varn::Req& req, Props& props, FuncMap& funcs,
                               std::source_location where) {
  return text(Render(fp, req, props, funcs, where));
}

Renderer& DefaultRenderer() { return defaultRenderer; }
Hook& Include = defaultRenderer.include;
Outcome& devOutcome = defaultRenderer.devOutcome;

utils::Result<std::string> Render(std::string_view fp, varn::Req& req, Props& props, FuncMap& funcs,
                                  std::source_location where) {
  return defaultRenderer.Render(fp, req, props, funcs, where);
}

std::string Template(std::string_view fp, varn::Req& req, std::source_location where) {
  Props props;
  FuncMap funcs;
  return defaultRenderer.Template(fp, req, props, funcs, where);
}

std::string Template(std::string_view fp, varn::Req& req, Props& props,
                     std::source_location where) {
  FuncMap funcs;
  return defaultRenderer.Template(fp, req, props, funcs, where);
}

std::string Template(std::string_view fp, varn::Req& req, Props& props, FuncMap& funcs,
                     std::source_location where) {
  return defaultRenderer.Template(fp, req, props, funcs, where);
}

std::string Template(std::string_view fp, varn::Req& req, Props&& props,
                     std::source_location where) {
  FuncMap funcs;
  return defaultRenderer.Template(fp, req, props, funcs, where);
}

std::string Template(std::string_view fp, varn::Req& req, Props&& props, FuncMap&& funcs,
                     std::source_location where) {
  return defaultRenderer.Template(fp, req, props, funcs, where);
}

}  // namespace render
