// Template(): path rules, the hook, the cache of parsed templates, execution into a buffer.
#include "render/render.h"

#include <sys/stat.h>

#include <exception>
#include <mutex>
#include <unordered_map>

#include "render/engine.h"
#include "utils/cwd.h"
#include "utils/files.h"

namespace render {

Hook Include;

namespace {

// A file's identity: a rewrite that keeps all four is taken for the same template.
struct Identity {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  std::int64_t mtimeNs = 0;
  bool operator==(const Identity&) const = default;
};

Identity identityOf(const struct stat& st) {
  return {st.st_dev, st.st_ino, st.st_size,
          static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

struct Entry {
  Identity id;
  std::shared_ptr<const Tmpl> tmpl;  // null when parsing failed
  utils::Error err;
};

// Parsed templates by path. Requests read it concurrently; a changed file replaces its entry.
std::mutex cacheMu;
std::unordered_map<std::string, Entry> cache;

utils::Result<std::shared_ptr<const Tmpl>> load(const std::string& path, std::string_view name) {
  struct stat before {}, after {};
  bool known = ::stat(path.c_str(), &before) == 0;
  if (known) {
    std::lock_guard<std::mutex> lock(cacheMu);
    auto it = cache.find(path);
    if (it != cache.end() && it->second.id == identityOf(before))
      return {it->second.tmpl, it->second.err};
  }
  // Identity before and after the read: a file that changed meanwhile is not remembered.
  auto [text, err] = utils::ReadFile(path);
  if (err) return {nullptr, err};
  known = known && ::stat(path.c_str(), &after) == 0;
  auto parsed = Parse(name, text);
  if (known && identityOf(before) == identityOf(after)) {
    std::lock_guard<std::mutex> lock(cacheMu);
    cache[path] = Entry{identityOf(after), parsed.value, parsed.err};
  }
  return parsed;
}

utils::Result<std::string> render(std::string_view fp, varn::Req& req, Props& props,
                                  FuncMap& funcs, const std::source_location& where) {
  try {
    std::string path(fp);
    if (path.find("app/") == std::string::npos) path = utils::Cwd(where) + "/" + path;
    if (size_t k = path.find(".tpl"); k != std::string::npos) path.replace(k, 4, ".gen.tpl");
    // The hook runs before the file is read, so it runs even when the file is missing.
    if (Include) Include(req, props, funcs);
    size_t slash = path.rfind('/');
    std::string_view name = slash == std::string::npos ? std::string_view(path)
                                                       : std::string_view(path).substr(slash + 1);
    auto [tmpl, err] = load(path, name);
    if (err) return {{}, err};
    std::string out;
    out.reserve(4096);
    if (utils::Error e = Execute(*tmpl, props, funcs, out)) return {{}, e};
    return {std::move(out), {}};
  } catch (const std::exception& e) {
    // A hook or template function that throws fails this rendering only.
    return {{}, utils::Error(std::string("template: ") + std::string(fp) + ": " + e.what())};
  }
}

std::string text(utils::Result<std::string> r) {
  return r.err ? r.err.text() : std::move(r.value);
}

}  // namespace

utils::Result<std::string> Render(std::string_view fp, varn::Req& req, Props& props,
                                  FuncMap& funcs, std::source_location where) {
  return render(fp, req, props, funcs, where);
}

std::string Template(std::string_view fp, varn::Req& req, std::source_location where) {
  Props props;
  FuncMap funcs;
  return text(render(fp, req, props, funcs, where));
}

std::string Template(std::string_view fp, varn::Req& req, Props& props,
                     std::source_location where) {
  FuncMap funcs;
  return text(render(fp, req, props, funcs, where));
}

std::string Template(std::string_view fp, varn::Req& req, Props& props, FuncMap& funcs,
                     std::source_location where) {
  return text(render(fp, req, props, funcs, where));
}

std::string Template(std::string_view fp, varn::Req& req, Props&& props,
                     std::source_location where) {
  FuncMap funcs;
  return text(render(fp, req, props, funcs, where));
}

std::string Template(std::string_view fp, varn::Req& req, Props&& props, FuncMap&& funcs,
                     std::source_location where) {
  return text(render(fp, req, props, funcs, where));
}

}  // namespace render
