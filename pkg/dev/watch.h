#pragma once
// Change notification for a directory tree (inotify): the edits of an application's sources.
#include <chrono>
#include <map>
#include <string>
#include <string_view>
#include <vector>

struct inotify_event;

namespace dev {

// Whether a change of the file at path (below the application root `root`) can change what the
// generator makes: not its own output (*.gen.*, root/pub/gen/), not a temporary or an editor's
// backup (dot files, "~", ".swp", vim's probe "4913"), not C++ (that is for the rebuild).
bool Relevant(std::string_view root, std::string_view path);

class Watcher {
 public:
  // Watches root and every directory below it, and those created later.
  explicit Watcher(std::string root);
  ~Watcher();
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

  bool ok() const { return fd_ >= 0; }
  // Waits for a relevant change, then until `quiet` passes with no further one, so that a burst
  // of changes (an editor's save, a checkout) comes as one batch: the changed paths, sorted.
  std::vector<std::string> Next(std::chrono::milliseconds quiet);

 private:
  void add(const std::string& dir);  // dir and everything below it
  // Reads the pending events into changed; false when nothing arrived within timeout.
  bool read(int timeoutMs, std::vector<std::string>& changed);
  // One event: true when it adds a change to changed.
  bool take(const inotify_event& ev, std::vector<std::string>& changed);

  std::string root_;
  int fd_ = -1;
  std::map<int, std::string> dirs_;  // by watch descriptor
};

}  // namespace dev
