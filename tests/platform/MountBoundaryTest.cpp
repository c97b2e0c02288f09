// Walks and watches on a real btrfs filesystem laid out as Fedora lays out
// its disk: the subvolume "root" and the subvolume "home" mounted at two
// places, an unmounted subvolume inside a folder, and another filesystem
// mounted inside. Then a network filesystem whose server never answers.
// Runs as root in a private mount namespace, on a loop file and a FUSE
// device; skips where the kernel or the machine refuses.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>

#include "fsutil/velFindFile.h"
#include "platform/ChangePort.h"
#include "platform/Drives.h"
#include "platform/Process.h"
#include "platform/posix/MountTable.h"
#include "tests/support/Deadline.h"
#include "tests/support/ShellCommand.h"
#include "tests/support/TestSupport.h"
#include "tests/platform/ChangeCollector.h"
#include "tests/platform/FileClock.h"

namespace ravo {
namespace {

// A failed set-up command says what it printed.
bool Shell(const std::string& command, std::string* output = nullptr) {
  std::string text;
  bool ok = test::Shell(command, &text);
  if (!ok) std::fprintf(stderr, "%s: %s", command.c_str(), text.c_str());
  if (output) *output = text;
  return ok;
}

// Mounts made from here on are this process's own and go with it; the
// reason when the kernel refuses.
std::string EnterPrivateMountNamespace() {
  if (::unshare(CLONE_NEWNS) != 0 ||
      ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return std::string("the kernel refuses a private mount namespace: ") + std::strerror(errno);
  }
  return {};
}

class MountBoundaryTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (::geteuid() != 0) {
      skip_ = "needs root (a private mount namespace and a loop device)";
      return;
    }
    skip_ = EnterPrivateMountNamespace();
    if (!skip_.empty()) return;
    dir_ = new test::TempDir();
    const test::TempDir& d = *dir_;
    std::string image = d / "disk.img";
    if (!Shell("truncate -s 300M '" + image + "' && mkfs.btrfs -q '" + image + "'") ||
        !Shell("mkdir -p '" + (d / "top") + "' '" + (d / "root") + "' '" + (d / "home") + "'") ||
        !Shell("mount -o loop '" + image + "' '" + (d / "top") + "'")) {
      skip_ = "btrfs on a loop device cannot be made here (mkfs.btrfs, loop devices, btrfs module)";
      return;
    }
    bool made = Shell("btrfs -q subvolume create '" + (d / "top/root") + "'") &&
                Shell("btrfs -q subvolume create '" + (d / "top/home") + "'") &&
                Shell("mkdir -p '" + (d / "top/root/data") + "' '" + (d / "top/root/inner") + "'") &&
                Shell("btrfs -q subvolume create '" + (d / "top/root/data/sub") + "'");
    std::string device;
    made = made && Shell("findmnt -n -o SOURCE '" + (d / "top") + "'", &device);
    while (!device.empty() && device.back() == '\n') device.pop_back();
    made = made && Shell("mount -o subvol=root '" + device + "' '" + (d / "root") + "'") &&
           Shell("mount -o subvol=home '" + device + "' '" + (d / "home") + "'") &&
           Shell("umount '" + (d / "top") + "'") &&
           Shell("mount -t tmpfs none '" + (d / "root/inner") + "'");
    if (!made) {
      skip_ = "btrfs subvolumes could not be made and mounted";
      return;
    }
    test::WriteFile(d / "root/top.jpg", "j");
    test::WriteFile(d / "root/data/sub/in-subvolume.jpg", "j");
    test::WriteFile(d / "root/inner/other-filesystem.jpg", "j");
    test::WriteFile(d / "home/ann/Downloads/film.mp4", "m");
    platform::WaitUntilFileClockPasses(d / "home/ann/Downloads/film.mp4");
  }

  static void TearDownTestSuite() {
    if (dir_) {
      for (const char* m : {"root/inner", "root", "home", "top"}) {
        ::umount2((*dir_ / m).c_str(), MNT_DETACH);
      }
    }
    delete dir_;
    dir_ = nullptr;
  }

  void SetUp() override {
    if (!skip_.empty()) GTEST_SKIP() << skip_;
  }

  static std::string Path(const std::string& rel) { return *dir_ / rel; }

  static inline std::string skip_;
  static inline test::TempDir* dir_ = nullptr;
};

TEST_F(MountBoundaryTest, BothSubvolumesAreFixedDrives) {
  std::set<std::string> fixed;
  for (const platform::Drive& drive : platform::CurrentDrives()) {
    if (drive.type == platform::kDriveFixed) fixed.insert(drive.root);
  }
  EXPECT_EQ(fixed.count(Path("root") + "/"), 1u);
  EXPECT_EQ(fixed.count(Path("home") + "/"), 1u);

  std::string table;
  ASSERT_TRUE(Shell(platform::ExecutableDir() + "ravo-scan --drives", &table));
  EXPECT_NE(table.find("\tfixed\t" + Path("root") + "/\n"), std::string::npos) << table;
  EXPECT_NE(table.find("\tfixed\t" + Path("home") + "/\n"), std::string::npos) << table;
}

// The walk goes into the unmounted subvolume (a device number of its own)
// and stops at the filesystem mounted inside.
TEST_F(MountBoundaryTest, TheWalkEntersSubvolumesAndStopsAtMountPoints) {
  std::set<std::string> files;
  FindFiles(Path("root"), ".jpg", [&](const std::string& path, std::int32_t kind, bool&) {
    if (kind == kFoundMatch) files.insert(path.substr(Path("root").size()));
  });
  EXPECT_EQ(files, (std::set<std::string>{"/top.jpg", "/data/sub/in-subvolume.jpg"}));

  std::string listed;
  ASSERT_TRUE(Shell(platform::ExecutableDir() + "ravo-scan --categories video '" + Path("home") + "'",
                  &listed));
  EXPECT_NE(listed.find(".mp4\t" + Path("home") + "/ann/Downloads/film.mp4"), std::string::npos)
      << listed;
}

TEST_F(MountBoundaryTest, TheWatchEntersSubvolumesAndStopsAtMountPoints) {
  auto dir = platform::ChangeDirectory::Open(Path("root"), {});
  ASSERT_TRUE(dir);
  platform::ChangeCollector collector(*dir);
  ASSERT_TRUE(test::WaitFor([&] { return collector.SawNotice("已开始监视"); }));
  test::WriteFile(Path("root/inner/unseen.jpg"), "x");
  test::WriteFile(Path("root/data/sub/new.jpg"), "x");
  test::WriteFile(Path("root/sentinel"), "");
  platform::ChangeCollector::Records expected{{platform::kChangeAdded, "data/sub/new.jpg"}};
  EXPECT_EQ(collector.Until({platform::kChangeAdded, "sentinel"}), expected);
}

// A network filesystem whose server never answers: a FUSE mount of the type
// sshfs mounts as, on a device nobody reads. Any look at it (a stat, an
// open, a watch) waits until the device is closed, so walks, watches and
// the drive table must go by the mount table alone. Each call that could
// wait runs under a deadline.
class DeadServerTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (::geteuid() != 0) {
      skip_ = "needs root (a private mount namespace and a FUSE mount)";
      return;
    }
    skip_ = EnterPrivateMountNamespace();
    if (!skip_.empty()) return;
    dir_ = new test::TempDir();
    test::WriteFile(Path("local/here.jpg"), "j");
    std::filesystem::create_directories(Path("local/share"));
    // A watch set up from now on counts what is there as there before; the
    // share is looked at before it is mounted, never after.
    platform::WaitUntilFileClockPasses(Path("local/share"));
    fuse_ = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fuse_ < 0) {
      skip_ = std::string("no FUSE device: ") + std::strerror(errno);
      return;
    }
    const std::string options =
        "fd=" + std::to_string(fuse_) + ",rootmode=40000,user_id=0,group_id=0";
    if (::mount("nas:/export", Path("local/share").c_str(), "fuse.sshfs", MS_NOSUID | MS_NODEV,
                options.c_str()) != 0) {
      skip_ = std::string("a FUSE filesystem cannot be mounted here: ") + std::strerror(errno);
    }
  }

  static void TearDownTestSuite() {
    if (dir_) ::umount2(Path("local/share").c_str(), MNT_DETACH);
    // Closing the device lets go of anything still waiting for the server.
    if (fuse_ >= 0) ::close(fuse_);
    fuse_ = -1;
    delete dir_;
    dir_ = nullptr;
  }

  void SetUp() override {
    if (!skip_.empty()) GTEST_SKIP() << skip_;
    // What the program reads of the mount table.
    const platform::MountPoints mounts = platform::MountPoints::Current();
    const platform::MountEntry* mount = mounts.MountOf(Path("local/share/x"));
    ASSERT_TRUE(mount && mount->fsType == "fuse.sshfs") << "the share is not in the mount table";
  }

  static std::string Path(const std::string& rel) { return *dir_ / rel; }

  static inline std::string skip_;
  static inline test::TempDir* dir_ = nullptr;
  static inline int fuse_ = -1;
};

TEST_F(DeadServerTest, IsARemoteDriveInTheDriveTable) {
  auto drives = test::FinishesWithin("reading the drive table",
                                     [] { return platform::CurrentDrives(); });
  auto share = std::find_if(drives.begin(), drives.end(), [](const platform::Drive& d) {
    return d.root == Path("local/share") + "/";
  });
  ASSERT_NE(share, drives.end());
  EXPECT_EQ(share->type, platform::kDriveRemote);

  std::string table;
  ASSERT_TRUE(test::FinishesWithin("ravo-scan --drives", [&] {
    return Shell(platform::ExecutableDir() + "ravo-scan --drives", &table);
  }));
  EXPECT_NE(table.find("\tremote\t" + Path("local/share") + "/\n"), std::string::npos) << table;
}

TEST_F(DeadServerTest, AWalkNeitherEntersItNorStartsInIt) {
  std::set<std::string> found;
  auto recorder = [&](const std::string& path, std::int32_t kind, bool&) {
    if (kind != kFoundDirectory) found.insert(path);
  };
  test::FinishesWithin("a walk of the folder that holds the share",
                       [&] { FindFiles(Path("local"), "*.*", recorder); });
  EXPECT_EQ(found, std::set<std::string>{Path("local/here.jpg")});

  found.clear();
  EXPECT_EQ(test::FinishesWithin(
                "a walk started on the share",
                [&] { return FindFiles(Path("local/share/films"), "*.*", recorder); }),
            0);
  EXPECT_TRUE(found.empty());

  std::string listed;
  ASSERT_TRUE(test::FinishesWithin("ravo-scan of the folder that holds the share", [&] {
    return Shell(
        platform::ExecutableDir() + "ravo-scan --categories pictures '" + Path("local") + "'",
        &listed);
  }));
  EXPECT_NE(listed.find("\t" + Path("local/here.jpg")), std::string::npos) << listed;
}

TEST_F(DeadServerTest, AWatchLeavesItAloneAndWatchesTheRest) {
  std::unique_ptr<platform::ChangeDirectory> share, local;
  test::FinishesWithin("opening watches on the share and on the folder that holds it", [&] {
    share = platform::ChangeDirectory::Open(Path("local/share"), {});
    local = platform::ChangeDirectory::Open(Path("local"), {});
  });
  ASSERT_TRUE(share && local);
  auto onShare = std::make_unique<platform::ChangeCollector>(*share);
  auto onLocal = std::make_unique<platform::ChangeCollector>(*local);
  EXPECT_TRUE(test::WaitFor([&] { return onShare->SawNotice("不监视网络文件系统"); }));
  if (test::WaitFor([&] { return onLocal->SawNotice("已开始监视"); })) {
    test::WriteFile(Path("local/sentinel.jpg"), "");
    EXPECT_EQ(onLocal->Until({platform::kChangeAdded, "sentinel.jpg"}),
              platform::ChangeCollector::Records{});
  } else {
    ADD_FAILURE() << "setting up the watch of the folder that holds the share did not finish";
  }
  test::FinishesWithin("ending the watches", [&] {
    onShare.reset();
    onLocal.reset();
    share.reset();
    local.reset();
  });
}

}  // namespace
}  // namespace ravo
