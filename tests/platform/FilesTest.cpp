#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "platform/FileRead.h"
#include "platform/Files.h"
#include "platform/Process.h"
#include "platform/Shell.h"
#include "tests/support/Deadline.h"
#include "tests/support/Guards.h"
#include "tests/support/ShellCommand.h"
#include "tests/support/TestSupport.h"

namespace ravo::platform {
namespace {

TEST(CopyFileReplacingTest, CopiesAndReplacesAnExistingTarget) {
  test::TempDir dir;
  test::WriteFile(dir / "a.mp3", "new content");
  test::WriteFile(dir / "b.mp3", "old content that is longer");
  EXPECT_EQ(CopyFileReplacing(dir / "a.mp3", dir / "b.mp3"), "");
  EXPECT_EQ(test::ReadFile(dir / "b.mp3"), "new content");
  // No temporary file is left beside the target.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 2);
}

TEST(CopyFileReplacingTest, RefusesToCopyAFileOntoItself) {
  test::TempDir dir;
  test::WriteFile(dir / "a.jpg", "picture");
  ASSERT_EQ(link((dir / "a.jpg").c_str(), (dir / "hard.jpg").c_str()), 0);
  ASSERT_EQ(symlink((dir / "a.jpg").c_str(), (dir / "soft.jpg").c_str()), 0);
  for (const char* target : {"a.jpg", "hard.jpg", "soft.jpg"}) {
    EXPECT_NE(CopyFileReplacing(dir / "a.jpg", dir / target), "") << target;
    EXPECT_EQ(test::ReadFile(dir / "a.jpg"), "picture") << target;
  }
}

TEST(CopyFileReplacingTest, FailuresAreReportedAndLeaveTheTargetIntact) {
  test::TempDir dir;
  test::WriteFile(dir / "target", "keep me");
  EXPECT_NE(CopyFileReplacing(dir / "missing", dir / "target"), "");
  EXPECT_NE(CopyFileReplacing(dir.Path(), dir / "target"), "");
  EXPECT_EQ(test::ReadFile(dir / "target"), "keep me");
  EXPECT_NE(CopyFileReplacing(dir / "target", dir / "no/such/folder/x"), "");
}

TEST(CopyFileReplacingTest, RefusesPipesWithoutWaitingForAWriter) {
  test::TempDir dir;
  ASSERT_EQ(mkfifo((dir / "fifo.mp3").c_str(), 0600), 0);
  EXPECT_NE(test::FinishesWithin(
                "copying from a pipe without a writer",
                [&] { return CopyFileReplacing(dir / "fifo.mp3", dir / "copy.mp3"); }),
            "");
  EXPECT_FALSE(std::filesystem::exists(dir / "copy.mp3"));
}

// A stopped copy and a target that must be kept: the copy leaves nothing,
// and the file that was there is untouched.
TEST(CopyFileReplacingTest, AStoppedCopyOrAKeptTargetLeavesNothingBehind) {
  test::TempDir dir;
  test::WriteFile(dir / "big.mp4", std::string(3 << 20, 'v'));
  test::WriteFile(dir / "there.mp4", "keep me");
  std::stop_source stopped;
  stopped.request_stop();
  CopyControl stop{stopped.get_token(), false};
  CopyControl keep{{}, true};
  EXPECT_EQ(CopyFileReplacing(dir / "big.mp4", dir / "copy.mp4", stop), kCopyStopped);
  EXPECT_EQ(CopyFileReplacing(dir / "big.mp4", dir / "there.mp4", keep), kTargetExists);
  EXPECT_EQ(test::ReadFile(dir / "there.mp4"), "keep me");
  EXPECT_EQ(CopyFileReplacing(dir / "big.mp4", dir / "new.mp4", keep), "");
  EXPECT_EQ(test::ReadFile(dir / "new.mp4").size(), std::size_t{3} << 20);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"big.mp4", "new.mp4", "there.mp4"}));
}

// CopyFileRangesReplacing with the ranges written in place.
std::string CopyRanges(const ReadOnlyFile& source, std::vector<FileRange> ranges,
                       const std::string& target) {
  return CopyFileRangesReplacing(source, ranges, target);
}

TEST(CopyFileRangesReplacingTest, CopiesExactlyTheRangesInTheirOrder) {
  test::TempDir dir;
  test::WriteFile(dir / "entry", "HEADERbodyTRAILER");
  test::WriteFile(dir / "body.png", "an older and longer file");
  ReadOnlyFile entry(dir / "entry");
  EXPECT_EQ(CopyRanges(entry, {{6, 4}}, dir / "body.png"), "");
  EXPECT_EQ(test::ReadFile(dir / "body.png"), "body");
  EXPECT_EQ(CopyRanges(entry, {{10, 7}, {0, 6}, {6, 0}, {6, 2}}, dir / "pieces"), "");
  EXPECT_EQ(test::ReadFile(dir / "pieces"), "TRAILERHEADERbo");
  EXPECT_EQ(CopyRanges(entry, {}, dir / "empty"), "");
  EXPECT_EQ(test::ReadFile(dir / "empty"), "");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 4);
}

TEST(CopyFileRangesReplacingTest, ARangeTheFileNoLongerHoldsReplacesNothing) {
  test::TempDir dir;
  test::WriteFile(dir / "entry", "HEADERbody");
  test::WriteFile(dir / "target", "keep me");
  ReadOnlyFile entry(dir / "entry");
  for (std::uint64_t offset : {6ull, 11ull, ~0ull - 2}) {
    EXPECT_NE(CopyRanges(entry, {{offset, 5}}, dir / "target"), "") << offset;
  }
  // One range beyond the end spoils the copy of all.
  EXPECT_NE(CopyRanges(entry, {{0, 6}, {8, 3}}, dir / "target"), "");
  EXPECT_EQ(test::ReadFile(dir / "target"), "keep me");
  // Neither the source itself nor another name of it is ever written.
  ASSERT_EQ(link((dir / "entry").c_str(), (dir / "hard").c_str()), 0);
  EXPECT_NE(CopyRanges(entry, {{6, 4}}, dir / "hard"), "");
  EXPECT_EQ(test::ReadFile(dir / "entry"), "HEADERbody");
  EXPECT_NE(CopyRanges(ReadOnlyFile(dir / "missing"), {{0, 1}}, dir / "target"), "");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 3);
}

// The reason the platform gives: what failed, then the system's words for
// the error.
std::string Failure(const std::string& what, int error) {
  return what + "：" + std::strerror(error);
}

TEST(RenameReplacingTest, ReplacesTheTargetOrSaysWhyNotAndLeavesBothAsTheyWere) {
  test::TempDir dir;
  test::WriteFile(dir / "new.csv", "new");
  test::WriteFile(dir / "list.csv", "old");
  EXPECT_EQ(RenameReplacing(dir / "new.csv", dir / "list.csv"), "");
  EXPECT_EQ(test::ReadFile(dir / "list.csv"), "new");
  EXPECT_FALSE(std::filesystem::exists(dir / "new.csv"));

  test::WriteFile(dir / "from", "from");
  test::WriteFile(dir / "folder/inside", "kept");
  const struct {
    std::string from;
    std::string to;
    int error;
  } failures[] = {
      {dir / "missing", dir / "list.csv", ENOENT},
      {dir / "from", dir / "no/such/folder/x", ENOENT},
      {dir / "from", dir / "folder", EISDIR},
  };
  for (const auto& f : failures) {
    EXPECT_EQ(RenameReplacing(f.from, f.to), Failure("无法改名为 " + f.to, f.error)) << f.to;
  }
  EXPECT_EQ(test::ReadFile(dir / "from"), "from");
  EXPECT_EQ(test::ReadFile(dir / "list.csv"), "new");
  EXPECT_EQ(test::ReadFile(dir / "folder/inside"), "kept");
}

TEST(MakeFoldersTest, MakesEveryMissingFolderOrNamesTheOneThatCannotBe) {
  test::TempDir dir;
  test::WriteFile(dir / "file", "x");
  const struct {
    std::string path;
    std::string result;  // empty: made
  } cases[] = {
      {dir / "a/b/c", ""},
      {dir / "a/b/c", ""},  // there already
      {dir / "a/d/", ""},
      {dir / "file/sub/deeper", Failure("无法创建文件夹 " + (dir / "file/sub"), ENOTDIR)},
      {dir / "file", Failure("无法创建文件夹 " + (dir / "file"), ENOTDIR)},
      {"", Failure("无法创建文件夹", ENOENT)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MakeFolders(c.path), c.result) << c.path;
    if (c.result.empty()) EXPECT_TRUE(std::filesystem::is_directory(c.path)) << c.path;
  }
  EXPECT_EQ(test::ReadFile(dir / "file"), "x");

  // A relative path is made in the working folder.
  test::ScopedWorkingFolder inDir(dir.Path());
  EXPECT_EQ(MakeFolders("rel/sub"), "");
  EXPECT_TRUE(std::filesystem::is_directory(dir / "rel/sub"));
}

// Runs `check` in a child process with a mount namespace of its own, so
// that what it mounts goes with it. The child exits 0 when the check held,
// 1 when not (having said why on standard error), kCannotMount when the
// machine refuses.
constexpr int kCannotMount = 77;
int InMountNamespace(const std::function<int()>& check) {
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      std::_Exit(kCannotMount);
    }
    int result = check();
    std::fflush(nullptr);
    std::_Exit(result);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(FreeSpaceTest, IsWhatAnOrdinaryUserMayStillWrite) {
  test::TempDir dir;
  EXPECT_EQ(FreeSpace(dir / "missing"), std::nullopt);
  int result = InMountNamespace([&]() -> int {
    bool ok = true;
    auto expect = [&](bool holds, const char* what) {
      if (!holds) std::fprintf(stderr, "failed: %s\n", what);
      ok = ok && holds;
    };
    // A filesystem of 1 MiB: all of it is free, then all but the 256 KiB written.
    std::filesystem::create_directories(dir / "small");
    if (::mount("ravo-test", (dir / "small").c_str(), "tmpfs", 0, "size=1m") != 0) {
      return kCannotMount;
    }
    expect(FreeSpace(dir / "small") == std::uint64_t{1} << 20, "an empty 1 MiB filesystem is free");
    test::WriteFile(dir / "small/quarter", std::string(256 << 10, 'x'));
    expect(FreeSpace(dir / "small/quarter") == std::uint64_t{768} << 10,
           "256 KiB written leave 768 KiB, asked through a file on it");
    // Half of 32 MiB kept for root: less than half is free for a user,
    // whoever asks.
    std::filesystem::create_directories(dir / "reserved");
    if (!test::Shell("truncate -s 32M '" + (dir / "disk.img") + "' && mkfs.ext4 -q -m 50 '" +
                     (dir / "disk.img") + "' && mount -o loop '" + (dir / "disk.img") + "' '" +
                     (dir / "reserved") + "'")) {
      return kCannotMount;
    }
    std::optional<std::uint64_t> free = FreeSpace(dir / "reserved");
    expect(free && *free > 0 && *free < std::uint64_t{16} << 20,
           "the blocks kept for root are not free for a user");
    return ok ? 0 : 1;
  });
  if (result == kCannotMount) {
    GTEST_SKIP() << "needs root to mount a tmpfs and an ext4 loop file "
                    "in a private mount namespace";
  }
  EXPECT_EQ(result, 0) << "see the child's output above";
}

TEST(ReadOnlyFileTest, ReadsAnywhereButOnlyWhatIsThere) {
  test::TempDir dir;
  test::WriteFile(dir / "file", "0123456789");
  ReadOnlyFile file(dir / "file");
  ASSERT_TRUE(file.IsOpen());
  EXPECT_EQ(file.Size(), 10u);
  std::string buffer(3, '\0');
  EXPECT_TRUE(file.ReadAt(7, buffer));
  EXPECT_EQ(buffer, "789");
  EXPECT_FALSE(file.ReadAt(8, buffer));
  EXPECT_FALSE(file.ReadAt(~0ull - 1, buffer));
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  for (const std::string& path : {dir / "fifo", dir.Path(), dir / "missing"}) {
    ReadOnlyFile other(path);
    EXPECT_FALSE(other.IsOpen()) << path;
    EXPECT_FALSE(other.Size()) << path;
    EXPECT_FALSE(other.ReadAt(0, buffer)) << path;
  }
}

TEST(MakePrivateTempDirTest, MakesANewFolderOnlyItsOwnerMayEnter) {
  std::string first = MakePrivateTempDir("ravo-test-");
  std::string second = MakePrivateTempDir("ravo-test-");
  ASSERT_FALSE(first.empty());
  EXPECT_NE(first, second);
  struct stat st {};
  ASSERT_EQ(stat(first.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  std::filesystem::remove(first);
  std::filesystem::remove(second);
}

TEST(ShellTest, OpensWithTheDesktopOpenerInTheFilesFolder) {
  test::TempDir dir;
  test::RecordingOpener opener(dir.Path());
  test::WriteFile(dir / "media/a.mp3", "x");
  EXPECT_TRUE(ShellOpen(dir / "media/a.mp3", "", dir / "media/"));
  EXPECT_TRUE(opener.HasOpened(dir / "media/a.mp3\n")) << opener.Opened();
  EXPECT_EQ(opener.RanIn(), dir / "media\n");
  {
    test::ScopedEnv missing("RAVO_OPENER", dir / "no-such-opener");
    EXPECT_FALSE(ShellOpen(dir / "media/a.mp3", "", ""));
  }
  // Opened again, in the working folder: each open is seen.
  EXPECT_TRUE(ShellOpen(dir / "media/a.mp3", "", ""));
  EXPECT_TRUE(opener.HasOpened(dir / "media/a.mp3\n" + dir / "media/a.mp3\n")) << opener.Opened();
}

TEST(ProcessTest, ExecutableDirIsTheFolderOfTheTest) {
  std::string dir = ExecutableDir();
  ASSERT_FALSE(dir.empty());
  EXPECT_EQ(dir.back(), '/');
  EXPECT_TRUE(std::filesystem::exists(dir + "platform_test"));
}

}  // namespace
}  // namespace ravo::platform
