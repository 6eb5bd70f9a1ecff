#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/file_watch.h"

namespace nubo::platform {

namespace {

class InotifyFolderWatch final : public FolderWatch {
 public:
  InotifyFolderWatch(int inotify_fd, int wake_fd) : inotify_fd_(inotify_fd), wake_fd_(wake_fd) {}
  ~InotifyFolderWatch() override {
    ::close(inotify_fd_);
    ::close(wake_fd_);
  }

  bool wait(std::chrono::milliseconds timeout) override {
    const int ms = timeout.count() > INT_MAX ? -1 : static_cast<int>(std::max<int64_t>(0, timeout.count()));
    pollfd fds[2] = {{inotify_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    int ready = 0;
    do {
      ready = ::poll(fds, 2, ms);
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0) return false;
    if (fds[1].revents & POLLIN) {
      uint64_t count = 0;
      [[maybe_unused]] ssize_t n = ::read(wake_fd_, &count, sizeof count);
    }
    bool changed = false;
    if (fds[0].revents & POLLIN) {
      // Only "something changed" matters; drain what is queued.
      alignas(inotify_event) char buffer[16 * 1024];
      while (::read(inotify_fd_, buffer, sizeof buffer) > 0) changed = true;
    }
    return changed;
  }

  void wake() override {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_fd_, &one, sizeof one);
  }

 private:
  int inotify_fd_;
  int wake_fd_;
};

}  // namespace

Result<std::unique_ptr<FolderWatch>> FolderWatch::open(const std::filesystem::path& folder) {
  const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return Error{std::string("cannot watch files: ") + std::strerror(errno)};
  // Written and closed, created, renamed in or out, times or rights changed, removed.
  const uint32_t mask = IN_CLOSE_WRITE | IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM | IN_ATTRIB |
                        IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
  if (::inotify_add_watch(fd, folder.c_str(), mask) < 0) {
    const std::string err = std::strerror(errno);
    ::close(fd);
    return Error{"cannot watch " + folder.string() + ": " + err};
  }
  const int wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake_fd < 0) {
    const std::string err = std::strerror(errno);
    ::close(fd);
    return Error{"cannot watch files: " + err};
  }
  return std::unique_ptr<FolderWatch>(new InotifyFolderWatch(fd, wake_fd));
}

}  // namespace nubo::platform
