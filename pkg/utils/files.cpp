#include "files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "utils/ascii.h"

namespace utils {

Error SystemError(std::string_view op, std::string_view path, int err) {
  std::string reason = std::strerror(err);
  // The C library capitalises its texts; error values here read as one lower-case sentence.
  if (!reason.empty() && !(reason.size() > 1 && IsUpper(reason[1]))) reason[0] = ToLower(reason[0]);
  std::string text(op);
  text += ' ';
  text += path;
  text += ": ";
  text += reason;
  return Error(std::move(text));
}

namespace {
thread_local const std::map<std::string, std::string>* stagedFiles = nullptr;
}  // namespace

void StageReads(const std::map<std::string, std::string>* staged) { stagedFiles = staged; }

Result<std::string> ReadFile(const std::string& path) {
  if (stagedFiles) {
    if (auto it = stagedFiles->find(path); it != stagedFiles->end()) return {it->second, {}};
  }
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {{}, SystemError("open", path, errno)};
  std::string data;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_size > 0) data.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return {{}, SystemError("read", path, err)};
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return {std::move(data), {}};
}

Error WriteFile(const std::string& path, std::string_view data, unsigned mode) {
  // Written over from the start and then cut to the new length, rather than opened with O_TRUNC:
  // ext4 flushes a file to disk on close when it was truncated to zero and written again, which
  // made rewriting many generated files wait on the disk. The end state is the same.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, mode);
  if (fd < 0) return SystemError("open", path, errno);
  const size_t size = data.size();
  struct stat st {};
  bool longer = ::fstat(fd, &st) != 0 || static_cast<size_t>(st.st_size) > size;
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return SystemError("write", path, err);
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  if (longer && ::ftruncate(fd, static_cast<off_t>(size)) != 0) {
    int err = errno;
    ::close(fd);
    return SystemError("truncate", path, err);
  }
  if (::close(fd) != 0) return SystemError("close", path, errno);
  return {};
}

Error ReplaceFile(const std::string& path, std::string_view data, unsigned mode) {
  // Beside the file, so that the rename stays on one file system; hidden, so that watchers and
  // walks that skip dot files pass it over.
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  std::string tmp = dir + "." + path.substr(dir.size()) + ".tmp";
  ::unlink(tmp.c_str());  // a leftover of a run that died keeps its old mode otherwise
  if (Error err = WriteFile(tmp, data, mode)) return err;
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return SystemError("rename", path, err);
  }
  return {};
}

}  // namespace utils
