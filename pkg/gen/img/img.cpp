#include "gen/img/img.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "utils/console.h"
#include "utils/files.h"

extern char** environ;

namespace gen::img {
namespace {

// The last element of a path, trailing "/" ignored: "." for an empty path, "/" for slashes only.
std::string lastElement(std::string_view path) {
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return "/";
  if (auto slash = path.rfind('/'); slash != std::string_view::npos) path.remove_prefix(slash + 1);
  return std::string(path);
}

// Whether the file can be opened and read; the error names the step that failed. Only the first
// byte is read: the pass needs to know, not the content.
utils::Error readable(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return utils::SystemError("open", path, errno);
  char byte;
  ssize_t n;
  do n = ::read(fd, &byte, 1);
  while (n < 0 && errno == EINTR);
  int err = errno;
  ::close(fd);
  if (n < 0) return utils::SystemError("read", path, err);
  return {};
}

// Runs `bash -c command` (bash found on the search path, this process's environment and working
// directory), drops what it prints and waits for it to end.
utils::Error runShell(const std::string& command) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return utils::SystemError("pipe", "for bash", errno);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
  char arg0[] = "bash", arg1[] = "-c";
  char* argv[] = {arg0, arg1, const_cast<char*>(command.c_str()), nullptr};
  pid_t pid = 0;
  int rc = ::posix_spawnp(&pid, "bash", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (rc != 0) {
    ::close(out[0]);
    return utils::SystemError("start", "bash", rc);
  }
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n > 0 || (n < 0 && errno == EINTR)) continue;
    break;
  }
  ::close(out[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return utils::SystemError("wait", "bash", errno);
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  if (WIFEXITED(status)) return utils::Error("exit status " + std::to_string(WEXITSTATUS(status)));
  return utils::Error("killed by signal " + std::to_string(WTERMSIG(status)));
}

}  // namespace

void Process(const std::string& htmlDir, domquery::Node& tag) {
  std::string imgSrc = tag.GetAttribute("src");
  std::string fileName = lastElement(imgSrc);
  if (imgSrc.find("app/") == std::string::npos) imgSrc = htmlDir + "/" + imgSrc;
  if (auto at = imgSrc.find("/app/"); at != std::string::npos) imgSrc.replace(at, 5, "app/");
  if (utils::Error err = readable(imgSrc)) {
    utils::Line(err.text());
    return;
  }

  auto cropValue = [&tag](const char* name) {
    std::string value = tag.GetAttribute(name);
    return value.empty() ? std::string("0") : value;
  };
  std::string w = tag.GetAttribute("w"), h = tag.GetAttribute("h"), q = tag.GetAttribute("q");
  std::string cx = cropValue("cx"), cy = cropValue("cy"), cw = cropValue("cw"),
              ch = cropValue("ch");

  std::string command = "convert " + imgSrc + " -auto-orient";
  if (!w.empty() || !h.empty()) command += " -resize " + w + "x" + h;
  command += " -crop " + cw + "x" + ch + "+" + cx + "+" + cy;
  if (!q.empty()) command += " -quality " + q;

  std::string stem = fileName.substr(0, fileName.find('.'));
  std::string newImgSrc = "app/pub/gen/" + stem + w + h + cx + cy + cw + ch + q + ".webp";

  utils::Error missing = readable(newImgSrc);
  if (!missing) {
    tag.SetAttribute("src", "/" + newImgSrc);
    return;
  }
  utils::Line(missing.text());
  if (utils::Error err = runShell(command + " " + newImgSrc)) utils::Line(err.text());
  // The page points at the variant even when the conversion failed: a later start makes it.
  tag.SetAttribute("src", "/" + newImgSrc);
  for (const char* marker : {"webp", "w", "h", "cx", "cy", "cw", "ch"}) tag.RemoveAttribute(marker);
}

}  // namespace gen::img
