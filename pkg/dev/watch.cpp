/*
 * Turns inotify events for a directory tree into batches of changed paths. An inotify watch covers
 * only a directory's direct entries, so add walks the tree, and dirs_ maps the descriptor in an
 * event back to its directory. Next loops over read, which drains the queue and hands each event
 * to take; take keeps the watches current and filters file paths through Relevant.
 */
#include "dev/watch.h"

#include <dirent.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace dev {

bool Relevant(std::string_view root, std::string_view path) {
  size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.empty() || name.front() == '.' || name.back() == '~') return false;
  if (name.ends_with(".swp") || name.ends_with(".swx") || name == "4913") return false;
  if (name.find(".gen.") != std::string_view::npos) return false;
  for (std::string_view ext : {".cpp", ".cc", ".cxx", ".h", ".hpp"})
    if (name.ends_with(ext)) return false;
  if (name == "CMakeLists.txt") return false;
  // The closing slash limits the match to what lies inside: with root "/app", "/app/pub/gen/a.css"
  // is dropped but "/app/pub/generic.css" passes.
  std::string gen = std::string(root) + "/pub/gen/";
  return !path.starts_with(gen);
}

Watcher::Watcher(std::string root) : root_(std::move(root)) {
  // Non-blocking, so that the loop in read ends once the queue is empty; waiting is left to poll.
  fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ >= 0) add(root_);
}

Watcher::~Watcher() {
  if (fd_ >= 0) ::close(fd_);
}

void Watcher::add(const std::string& dir) {
  constexpr uint32_t kMask = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_CREATE |
                             IN_ONLYDIR | IN_EXCL_UNLINK;
  // The watch comes before the listing, so a subdirectory made in between is not missed. One found
  // both ways keeps its descriptor, and its entry is just written again.
  int wd = ::inotify_add_watch(fd_, dir.c_str(), kMask);
  if (wd < 0) return;
  dirs_[wd] = dir;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    // Symbolic links are not DT_DIR, so a link cycle cannot make the recursion endless.
    if (name == "." || name == ".." || e->d_type != DT_DIR) continue;
    add(dir + "/" + std::string(name));
  }
  ::closedir(d);
}

bool Watcher::read(int timeoutMs, std::vector<std::string>& changed) {
  pollfd p{fd_, POLLIN, 0};
  int n = ::poll(&p, 1, timeoutMs);
  if (n <= 0) return false;
  bool any = false;
  alignas(inotify_event) char buf[16384];
  for (;;) {
    ssize_t len = ::read(fd_, buf, sizeof buf);
    if (len <= 0) break;
    for (char* at = buf; at < buf + len;) {
      auto* ev = reinterpret_cast<inotify_event*>(at);
      // Events vary in size: len counts the name with its padding, and is 0 without a name.
      at += sizeof(inotify_event) + ev->len;
      if (take(*ev, changed)) any = true;
    }
  }
  return any;
}

bool Watcher::take(const inotify_event& ev, std::vector<std::string>& changed) {
  if (ev.mask & IN_IGNORED) {  // the directory is gone
    dirs_.erase(ev.wd);
    return false;
  }
  auto dir = dirs_.find(ev.wd);
  if (dir == dirs_.end() || ev.len == 0) return false;
  std::string path = dir->second + "/" + ev.name;
  // Directories skip the Relevant filter, also when deleted or moved away.
  if (ev.mask & IN_ISDIR) {
    // A new or moved-in directory may already hold files written before its watch began:
    // watch it, and count it a change so that the regeneration reads them.
    if (ev.mask & (IN_CREATE | IN_MOVED_TO)) add(path);
    changed.push_back(path);
    return true;
  }
  if (ev.mask & IN_CREATE) return false;  // the write that follows closes it
  if (!Relevant(root_, path)) return false;
  changed.push_back(path);
  return true;
}

std::vector<std::string> Watcher::Next(std::chrono::milliseconds quiet) {
  std::vector<std::string> changed;
  while (!read(-1, changed)) {
    if (fd_ < 0) return changed;
  }
  // Quiet is counted from the last relevant change; other events do not extend it.
  auto last = std::chrono::steady_clock::now();
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        last + quiet - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    // The cast rounds down, so 1 ms is added: with 99.7 ms left, poll waits 100, not 99.
    if (read(static_cast<int>(left.count()) + 1, changed)) last = std::chrono::steady_clock::now();
  }
  std::sort(changed.begin(), changed.end());
  changed.erase(std::unique(changed.begin(), changed.end()), changed.end());
  return changed;
}

}  // namespace dev
