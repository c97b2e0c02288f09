// The desktop's opener is xdg-open; RAVO_OPENER names another program
// (tests point it at a recorder so that nothing is really opened).
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/Files.h"
#include "platform/Shell.h"

extern char** environ;

namespace ravo::platform {
namespace {

std::string Opener() {
  const char* custom = std::getenv("RAVO_OPENER");
  return (custom && *custom) ? custom : "xdg-open";
}

// One thread for all the openers started: it waits for each to end, so
// that no zombie is left behind and a slow opener never blocks the window.
// It waits on each child's pidfd (or, where the kernel has none, looks
// again once a second), and is stopped and joined when the program ends;
// openers still running then are the system's to reap.
class Reaper {
 public:
  static Reaper& Instance() {
    static Reaper reaper;
    return reaper;
  }

  void Add(pid_t pid) {
    int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    {
      std::lock_guard lock(mutex_);
      added_.push_back({pid, fd});
    }
    Wake();
  }

  ~Reaper() {
    thread_.request_stop();
    Wake();
    thread_.join();
    for (const Child& child : children_) {
      if (child.fd >= 0) ::close(child.fd);
    }
    ::close(wakeFd_);
  }

 private:
  struct Child {
    pid_t pid;
    int fd;  // its pidfd, or -1
  };

  Reaper() : wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), thread_([this](std::stop_token stop) { Run(stop); }) {}

  void Wake() {
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wakeFd_, &one, sizeof one);
  }

  void Run(std::stop_token stop) {
    while (!stop.stop_requested()) {
      {
        std::lock_guard lock(mutex_);
        children_.insert(children_.end(), added_.begin(), added_.end());
        added_.clear();
      }
      // A child that ended is reaped; one whose pidfd is not readable yet is
      // still running, and waitpid with WNOHANG says so too.
      std::erase_if(children_, [](const Child& child) {
        int status = 0;
        pid_t done = ::waitpid(child.pid, &status, WNOHANG);
        if (done == 0) return false;
        if (child.fd >= 0) ::close(child.fd);
        return true;
      });
      std::vector<pollfd> fds{{wakeFd_, POLLIN, 0}};
      bool withoutFd = false;
      for (const Child& child : children_) {
        if (child.fd >= 0) fds.push_back({child.fd, POLLIN, 0});
        withoutFd |= child.fd < 0;
      }
      ::poll(fds.data(), fds.size(), withoutFd ? 1000 : -1);
      std::uint64_t count = 0;
      [[maybe_unused]] ssize_t n = ::read(wakeFd_, &count, sizeof count);
    }
  }

  int wakeFd_;
  std::mutex mutex_;
  std::vector<Child> added_;     // handed over by Add
  std::vector<Child> children_;  // the thread's own
  std::jthread thread_;          // last: it starts once the rest is there
};

// Starts the opener with one argument; the reaper waits for it.
bool Spawn(const std::string& argument, const std::string& workingDir) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!workingDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, workingDir.c_str());
  std::string program = Opener();
  std::vector<char*> argv = {program.data(), const_cast<char*>(argument.c_str()), nullptr};
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  Reaper::Instance().Add(pid);
  return true;
}

// "scheme:" at the start, unless what follows the colon is a port number
// ("host:8080", "host:8080/page").
bool NamesScheme(std::string_view target) {
  std::size_t colon = target.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  std::string_view scheme = target.substr(0, colon);
  auto schemeChar = [](unsigned char c) {
    return std::isalnum(c) || c == '+' || c == '-' || c == '.';
  };
  if (!std::isalpha(static_cast<unsigned char>(scheme[0])) ||
      !std::all_of(scheme.begin(), scheme.end(), schemeChar)) {
    return false;
  }
  std::string_view rest = target.substr(colon + 1);
  std::string_view port = rest.substr(0, rest.find('/'));
  auto digit = [](unsigned char c) { return std::isdigit(c) != 0; };
  return port.empty() || !std::all_of(port.begin(), port.end(), digit);
}

}  // namespace

// xdg-open takes no parameters for the program it starts; they are dropped.
bool ShellOpen(const std::string& file, const std::string& /*parameters*/,
               const std::string& workingDir) {
  return Spawn(file, workingDir);
}

bool OpenInWebBrowser(const std::string& url) { return Spawn(url, ""); }

bool ShellOpenTarget(const std::string& target) {
  if (target.empty()) return false;
  if (QueryFile(target).exists || NamesScheme(target)) return Spawn(target, "");
  return Spawn("http://" + target, "");
}

}  // namespace ravo::platform
