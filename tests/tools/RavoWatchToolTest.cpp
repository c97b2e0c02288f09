// The ravo-watch program, run as a user runs it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include "platform/Process.h"
#include "tests/support/TestSupport.h"

namespace ravo {
namespace {

// The tool in a child process, its output read through pipes.
class Tool {
 public:
  // Forks and execs ravo-watch with stdout and stderr on two pipes; they are close-on-exec, so the
  // child keeps only the copies dup2 made on fds 1 and 2.
  explicit Tool(std::vector<std::string> args) {
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    std::string program = platform::ExecutableDir() + "ravo-watch";
    args.insert(args.begin(), program);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::dup2(err[1], 2);
      ::execv(program.c_str(), argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    // The parent has closed the write ends above, so a read returns 0 once the tool exits; the
    // read ends are made non-blocking so Drain never waits.
    out_ = out[0];
    err_ = err[0];
    ::fcntl(out_, F_SETFL, O_NONBLOCK);
    ::fcntl(err_, F_SETFL, O_NONBLOCK);
  }

  // A tool that Stop did not reap is killed and reaped here, so no process outlives the test.
  ~Tool() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(out_);
    ::close(err_);
  }

  // Each poll appends whatever the pipe holds to the stored text and searches all of it, so text
  // that arrived in an earlier call still matches.
  bool WaitForOutput(const std::string& text) {
    return test::WaitFor([&] { return Drain(out_, stdout_).find(text) != std::string::npos; });
  }
  bool WaitForStatus(const std::string& text) {
    return test::WaitFor([&] { return Drain(err_, stderr_).find(text) != std::string::npos; });
  }
  // Reads any bytes still buffered first, so the result is everything printed so far.
  const std::string& Output() { return Drain(out_, stdout_); }

  // Sends the signal and returns the exit status, if the tool ended in time.
  std::optional<int> Stop(int signal) {
    ::kill(pid_, signal);
    // Polls with WNOHANG until the child is reaped or WaitFor gives up; on a timeout status_ stays
    // empty and the destructor kills the tool.
    test::WaitFor([&] {
      int status;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
      return status_.has_value();
    });
    // A death by signal is reported like a timeout, as nullopt, so only an exit the tool made by
    // itself yields a code.
    if (!status_ || !WIFEXITED(*status_)) return std::nullopt;
    return WEXITSTATUS(*status_);
  }

 private:
  // Stops at 0 (writer closed) or -1 (with O_NONBLOCK, nothing buffered right now).
  static const std::string& Drain(int fd, std::string& into) {
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) into.append(buffer, static_cast<std::size_t>(n));
    return into;
  }

  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  std::string stdout_;
  std::string stderr_;
  // Set once waitpid has reaped the child; after that the destructor neither kills nor waits.
  std::optional<int> status_;
};

class RavoWatchToolTest : public testing::Test {
 protected:
  test::TempDir dir;
};

TEST_F(RavoWatchToolTest, PrintsEachChangeAsALineAndEndsCleanlyOnSigterm) {
  // The status line on stderr marks that watching has begun; the file changes start only after it.
  Tool tool({dir.Path()});
  ASSERT_TRUE(tool.WaitForStatus("已开始监视"));
  test::WriteFile(dir / "a.txt", "a");
  std::filesystem::rename(dir / "a.txt", dir / "b.txt");
  std::filesystem::remove(dir / "b.txt");
  // Waiting for the last event covers the earlier ones. Each line is the event, a tab, the path, a
  // tab, then the new path for a rename and nothing otherwise.
  EXPECT_TRUE(tool.WaitForOutput("removed\t" + (dir / "b.txt") + "\t\n"));
  EXPECT_EQ(tool.Output(), "added\t" + (dir / "a.txt") + "\t\n" +
                               "renamed\t" + (dir / "a.txt") + "\t" + (dir / "b.txt") + "\n" +
                               "removed\t" + (dir / "b.txt") + "\t\n");
  EXPECT_EQ(tool.Stop(SIGTERM), 0);
}

TEST_F(RavoWatchToolTest, CaptureModePrintsTheRealTypeOfEachCapturedFileAndEndsOnSigint) {
  Tool tool({"--capture", dir.Path()});
  ASSERT_TRUE(tool.WaitForStatus("已开始监视"));
  std::string jpeg("\xFF\xD8\xFF\xE0", 4);
  jpeg.resize(64, '\x01');
  test::WriteFile(dir / "notes.txt", std::string(60, 'n'));
  // photo.dat is created empty, then rewritten with content the tool is expected to type as .jpg,
  // so the capture must reflect the final content.
  test::WriteFile(dir / "cache/photo.dat", "");
  test::WriteFile(dir / "cache/photo.dat", jpeg);
  test::WriteFile(dir / "song.mp3", std::string(60, 's'));
  EXPECT_TRUE(tool.WaitForOutput(".mp3\t" + (dir / "song.mp3") + "\n"));
  EXPECT_TRUE(tool.WaitForOutput(".jpg\t" + (dir / "cache/photo.dat") + "\n"));
  // notes.txt was written first, yet the test expects no line for it at all.
  EXPECT_EQ(tool.Output().find("notes.txt"), std::string::npos);
  EXPECT_EQ(tool.Stop(SIGINT), 0);
}

TEST_F(RavoWatchToolTest, AnUnknownOptionGetsTheUsage) {
  Tool tool({"--bogus"});
  EXPECT_TRUE(tool.WaitForStatus("用法"));
  // Signal 0 only probes; the tool has already ended with status 2 after printing the usage, and
  // Stop just reaps it.
  EXPECT_EQ(tool.Stop(0), 2);
}

}  // namespace
}  // namespace ravo
