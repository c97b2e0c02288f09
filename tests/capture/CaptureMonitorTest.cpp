/*
 * Drives CaptureMonitor through OnChange reports and Tick calls. The fixture injects the ticked
 * categories, a fake identifier that reads each file's head, and a hand-set clock. The monitor
 * identifies each reported file, lists it in the CaptureList when its type is ticked, and keeps
 * files whose head is not yet written waiting for later Ticks. It also follows renames of files
 * and folders and turns identification errors into a returned status text. The end-to-end fixture
 * replaces the fakes with a real watcher, dispatcher and type database.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <set>
#include <utility>

#include "capture/CaptureMonitor.h"
#include "fsutil/PathText.h"
#include "tests/support/TestSupport.h"
#include "tests/typedb/CacheEntryWriter.h"
#include "watch/QueueDispatcher.h"

namespace ravo {
namespace {

namespace fs = std::filesystem;
using Row = std::pair<std::string, std::string>;  // name, type

std::string JpegHead() {
  // The literal holds a NUL byte, so its length is given. The head is then padded to 64 bytes,
  // enough for the monitor to treat it as complete.
  std::string head("\xFF\xD8\xFF\xE0\x00\x10JFIF", 10);
  head.resize(64, '\x01');
  return head;
}

// 60 bytes that match no head the identifier knows, so the type falls back to the name; the tests
// treat this as a full head of text.
const std::string kText(60, 't');

class CaptureMonitorTest : public testing::Test {
 protected:
  // Identifies as the database would here: a JPEG head is ".jpg", a WebP
  // head ".webp", a PDF ".pdf", anything else goes by the name.
  std::string Identify(const std::string& path) {
    // Counted so tests can check that a report is identified exactly once.
    ++identified;
    // Paths in failing make identification throw, which the monitor must turn into a status text
    // naming the path.
    if (failing.count(path)) throw TypeDbIoError("类型数据库无法读取");
    std::string head = test::ReadFile(path);
    // starts_with compares literally, so the dots in the WebP prefix are not wildcards and only
    // the exact text the tests write matches.
    std::string type = head.starts_with("\xFF\xD8\xFF")        ? ".jpg"
                       : head.starts_with("RIFF....WEBP")       ? ".webp"
                       : head.starts_with("%PDF")               ? ".pdf"
                                                                : ExtOf(path);
    // std::exchange empties the hook before calling it, so it runs once even if identification
    // happens again.
    if (afterIdentify) std::exchange(afterIdentify, nullptr)();
    return type;
  }

  std::string Report(TFileOperation op, const std::string& name, const std::string& newName = {}) {
    // An empty new name stays empty instead of becoming dir / "", which would be the folder's own
    // path.
    return monitor.OnChange(op, dir / name, newName.empty() ? "" : dir / newName);
  }

  std::vector<Row> Rows() const {
    std::vector<Row> rows;
    for (int r = 1; r <= list.CapturedCount(); ++r) {
      // Also checks that each name cell stays in step with the row's path.
      EXPECT_EQ(grid.Cell(CaptureList::kNameCol, r), NameOf(*list.PathOfRow(r)));
      rows.emplace_back(NameOf(*list.PathOfRow(r)), grid.Cell(CaptureList::kTypeCol, r));
    }
    return rows;
  }

  test::TempDir dir;
  StringGrid grid{3, 1};
  CaptureList list{grid};
  CategorySelection ticked;
  int identified = 0;
  std::set<std::string> failing;
  std::function<void()> afterIdentify;  // runs once, right after an identification
  // Starts at the clock's epoch and only moves when a test advances it, so waiting periods are
  // exact.
  CaptureMonitor::Clock::time_point now{};
  // Declared last because members are built in declaration order and the monitor holds the list
  // and the callbacks that use the fields above.
  CaptureMonitor monitor{list, [this] { return ticked; },
                         [this](const std::string& path) { return Identify(path); },
                         [this] { return now; }};
};

// listedAs is empty when the file must not be listed; amber means the type cell is coloured
// because the name does not show the type.
struct ReportCase {
  const char* name;
  std::string content;
  CategorySelection ticked;
  std::optional<std::string> listedAs;
  bool amber = false;
};

// gtest prints a parameter through this, so failures show the file name only.
void PrintTo(const ReportCase& c, std::ostream* out) { *out << c.name; }

class ReportTest : public CaptureMonitorTest, public testing::WithParamInterface<ReportCase> {};

TEST_P(ReportTest, AReportedFileIsListedWhenItsRealTypeIsTicked) {
  const ReportCase& c = GetParam();
  ticked = c.ticked;
  test::WriteFile(dir / c.name, c.content);
  EXPECT_EQ(Report(foAdded, c.name), "");
  // Even a file that ends up unlisted is identified once.
  EXPECT_EQ(identified, 1);
  if (!c.listedAs) {
    EXPECT_TRUE(Rows().empty());
    return;
  }
  EXPECT_EQ(Rows(), (std::vector<Row>{{c.name, *c.listedAs}}));
  EXPECT_EQ(list.CellColour(CaptureList::kTypeCol, 1).has_value(), c.amber);
}

// The field order is music, video, flash, pictures, modern; kAll is the selection ticked at start.
constexpr CategorySelection kAll{};
constexpr CategorySelection kNone{false, false, false, false, false};
constexpr CategorySelection kVideoOnly{false, true, false, false, false};
constexpr CategorySelection kPicturesOnly{false, false, false, true, false};

INSTANTIATE_TEST_SUITE_P(
    Cases, ReportTest,
    testing::Values(ReportCase{"photo.dat", JpegHead(), kAll, ".jpg", true},
                    ReportCase{"song.mp3", kText, kAll, ".mp3"},
                    ReportCase{"clip.rm", kText, kVideoOnly, ".rm"},
                    ReportCase{"clip.mpeg", kText, kAll, std::nullopt},
                    ReportCase{"photo.dat", JpegHead(), kNone, std::nullopt},
                    ReportCase{"song.mp3", kText, kPicturesOnly, std::nullopt},
                    // The browser engine's files still being written are never listed.
                    ReportCase{".org.chromium.Chromium.a1B2c3", JpegHead(), kAll, std::nullopt},
                    ReportCase{"clip.mp4.crdownload", kText, kAll, std::nullopt}));

TEST_F(CaptureMonitorTest, ARemovedFileIsNotListedAndItsEarlierRowStays) {
  test::WriteFile(dir / "kept.mp3", kText);
  Report(foAdded, "kept.mp3");
  fs::remove(dir / "kept.mp3");
  // A removal report never deletes a row, including for a file that was never listed.
  EXPECT_EQ(Report(foRemoved, "kept.mp3"), "");
  EXPECT_EQ(Report(foRemoved, "never.mp3"), "");
  EXPECT_EQ(Rows(), (std::vector<Row>{{"kept.mp3", ".mp3"}}));
  list.RefreshSizes();
  // The kept row's file is gone, so its size shows 0.
  EXPECT_EQ(grid.Cell(CaptureList::kSizeCol, 1), "0");
}

struct RenameCase {
  const char* what;
  std::string oldName;
  std::string content;
  std::string newName;
  std::vector<Row> rows;
};

void PrintTo(const RenameCase& c, std::ostream* out) { *out << c.what; }

class RenameTest : public CaptureMonitorTest, public testing::WithParamInterface<RenameCase> {};

TEST_P(RenameTest, ARenameFollowsTheFileAndNeverListsTheOldName) {
  const RenameCase& c = GetParam();
  test::WriteFile(dir / c.oldName, c.content);
  Report(foAdded, c.oldName);
  // The rename happens on disk before it is reported, because the monitor reads the file under its
  // new name.
  fs::rename(dir / c.oldName, dir / c.newName);
  EXPECT_EQ(Report(foRenamed, c.oldName, c.newName), "");
  EXPECT_EQ(Rows(), c.rows) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RenameTest,
    testing::Values(
        RenameCase{"captured row moves", "a.mp3", kText, "b.mp3", {{"b.mp3", ".mp3"}}},
        RenameCase{"finished download", "pic.jpg.crdownload", JpegHead(), "pic.jpg",
                   {{"pic.jpg", ".jpg"}}},
        RenameCase{"new type not ticked: the row goes", "a.mp3", kText, "a.txt", {}},
        RenameCase{"not captured before: captured now", "dl.part", kText, "song.mp3",
                   {{"song.mp3", ".mp3"}}},
        RenameCase{"the engine's download done", ".org.chromium.Chromium.Xy12Zq", JpegHead(),
                   "photo.dat", {{"photo.dat", ".jpg"}}},
        RenameCase{"a pane's download done", "clip.mp4.download", kText, "clip.mp4",
                   {{"clip.mp4", ".mp4"}}}));

// A download that made its final name as an empty place-holder and renames
// its finished file over it leaves one row; so does a listed file renamed
// over another listed one (a stream's file made anew that takes the place
// of the one first made).
TEST_F(CaptureMonitorTest, AFileRenamedOverAListedOneTakesItsRow) {
  // Each round ends by deleting the file and every row, so the second variant starts empty.
  for (const char* from : {"film.webm.download", "film (1).webm"}) {
    SCOPED_TRACE(from);
    // The empty place-holder is listed by its name, as .webm; the file renamed over it takes that
    // row and shows its content type, .jpg.
    test::WriteFile(dir / "film.webm", "");
    Report(foAdded, "film.webm");
    test::WriteFile(dir / from, JpegHead());
    Report(foAdded, from);
    fs::rename(dir / from, dir / "film.webm");
    Report(foRenamed, from, "film.webm");
    EXPECT_EQ(Rows(), (std::vector<Row>{{"film.webm", ".jpg"}}));
    fs::remove(dir / "film.webm");
    while (list.CapturedCount() > 0) list.RemoveRow(1);
  }
}

TEST_F(CaptureMonitorTest, FilesCapturedInARenamedFolderAreFollowedThere) {
  test::WriteFile(dir / "dl/a.mp3", kText);
  Report(foAdded, "dl/a.mp3");
  fs::rename(dir / "dl", dir / "music");
  // The captured path under dl is moved to music, as CaptureList::MoveFolder does.
  EXPECT_EQ(Report(foRenamed, "dl", "music"), "");
  ASSERT_EQ(list.CapturedCount(), 1);
  EXPECT_EQ(list.PathOfRow(1), dir / "music/a.mp3");
}

TEST_F(CaptureMonitorTest, AFileWaitedForInARenamedFolderIsStillCaptured) {
  test::WriteFile(dir / "dl/photo.dat", "");
  Report(foAdded, "dl/photo.dat");
  // An empty .dat file is not listed by its name but waits for its head.
  ASSERT_EQ(monitor.WaitingCount(), 1u);
  fs::rename(dir / "dl", dir / "pictures");
  Report(foRenamed, "dl", "pictures");
  test::WriteFile(dir / "pictures/photo.dat", JpegHead());
  // The waiting entry was moved with the folder, so this Tick reads the file at its new path.
  monitor.Tick();
  ASSERT_EQ(list.CapturedCount(), 1);
  EXPECT_EQ(list.PathOfRow(1), dir / "pictures/photo.dat");
}

TEST_F(CaptureMonitorTest, AFileReportedEmptyIsCapturedOnceItsHeadArrives) {
  test::WriteFile(dir / "photo.dat", "");
  Report(foAdded, "photo.dat");
  EXPECT_TRUE(Rows().empty());
  // A Tick while the file is still empty keeps it waiting.
  monitor.Tick();
  EXPECT_TRUE(Rows().empty());

  test::WriteFile(dir / "photo.dat", JpegHead().substr(0, 20));
  // 59 seconds stays within the minute of waiting; the 20-byte head is too short to settle the
  // type.
  now += std::chrono::seconds(59);
  monitor.Tick();
  test::WriteFile(dir / "photo.dat", JpegHead() + "more");
  monitor.Tick();
  EXPECT_EQ(Rows(), (std::vector<Row>{{"photo.dat", ".jpg"}}));
  EXPECT_EQ(monitor.WaitingCount(), 0u);
}

// A file created empty and then written (a copy, a download) is first known
// by its name only: its row then follows what its head says it is.
TEST_F(CaptureMonitorTest, AFileCapturedByItsNameShowsTheTypeOfItsContentOnceWritten) {
  test::WriteFile(dir / "photo.jpg", "");
  test::WriteFile(dir / "fake.jpg", "");
  test::WriteFile(dir / "real.jpg", "");
  for (const char* name : {"photo.jpg", "fake.jpg", "real.jpg"}) Report(foAdded, name);
  // Empty files are listed by their name's type while they wait.
  EXPECT_EQ(Rows(), (std::vector<Row>{{"photo.jpg", ".jpg"}, {"fake.jpg", ".jpg"},
                                      {"real.jpg", ".jpg"}}));
  test::WriteFile(dir / "photo.jpg", "RIFF....WEBP" + kText);  // a WebP by its head
  test::WriteFile(dir / "fake.jpg", "%PDF-1.7" + kText);       // no wanted type
  test::WriteFile(dir / "real.jpg", JpegHead());
  monitor.Tick();
  // After the Tick, photo.jpg shows its WebP content, fake.jpg's row goes because PDF is not a
  // ticked type, and nothing is left waiting.
  EXPECT_EQ(Rows(), (std::vector<Row>{{"photo.jpg", ".webp"}, {"real.jpg", ".jpg"}}));
  EXPECT_TRUE(list.CellColour(CaptureList::kTypeCol, 1).has_value());  // the name hides it
  EXPECT_EQ(monitor.WaitingCount(), 0u);
}

TEST_F(CaptureMonitorTest, AHeadWrittenWhileTheReportIsIdentifiedIsNotMissed) {
  test::WriteFile(dir / "race.dat", "");
  // Runs right after the empty file was identified, so the report sees it empty and queues it; the
  // Tick then finds the head.
  afterIdentify = [&] { test::WriteFile(dir / "race.dat", JpegHead()); };
  Report(foAdded, "race.dat");
  EXPECT_TRUE(Rows().empty());
  monitor.Tick();
  EXPECT_EQ(Rows(), (std::vector<Row>{{"race.dat", ".jpg"}}));
}

TEST_F(CaptureMonitorTest, WaitingEndsAfterAMinuteWhenTheHeadIsCompleteOrTheFileIsGone) {
  for (const char* name : {"late.dat", "text.dat", "gone.dat", "removed.dat"}) {
    test::WriteFile(dir / name, "");
    Report(foAdded, name);
  }
  EXPECT_EQ(monitor.WaitingCount(), 4u);
  // text.dat leaves the queue because its head is complete, gone.dat because it no longer exists,
  // and removed.dat because it was reported removed.
  test::WriteFile(dir / "text.dat", kText);  // a full head of no wanted type
  fs::remove(dir / "gone.dat");
  Report(foRemoved, "removed.dat");
  monitor.Tick();
  EXPECT_EQ(monitor.WaitingCount(), 1u);

  // Once the period is over, late.dat is dropped without being identified again, even though its
  // head has arrived by then.
  now += CaptureMonitor::kRecheckPeriod + std::chrono::seconds(1);
  test::WriteFile(dir / "late.dat", JpegHead());
  monitor.Tick();
  EXPECT_EQ(monitor.WaitingCount(), 0u);
  EXPECT_TRUE(Rows().empty());
}

TEST_F(CaptureMonitorTest, AnIdentificationErrorDropsThatReportOnly) {
  test::WriteFile(dir / "bad.mp3", kText);
  test::WriteFile(dir / "good.mp3", kText);
  failing.insert(dir / "bad.mp3");
  std::string status = Report(foAdded, "bad.mp3");
  // The status text names the failing path and carries the identifier's error text.
  EXPECT_NE(status.find(dir / "bad.mp3"), std::string::npos) << status;
  EXPECT_NE(status.find("类型数据库无法读取"), std::string::npos) << status;
  EXPECT_EQ(Report(foAdded, "good.mp3"), "");

  // The same in a re-check: the waiting file is dropped, the others go on.
  test::WriteFile(dir / "bad.dat", "");
  test::WriteFile(dir / "fine.dat", "");
  Report(foAdded, "bad.dat");
  Report(foAdded, "fine.dat");
  // bad.dat is made to fail only after it was queued, so the failure happens during the Tick.
  failing.insert(dir / "bad.dat");
  test::WriteFile(dir / "bad.dat", JpegHead());
  test::WriteFile(dir / "fine.dat", JpegHead());
  // The Tick returns the error but still finishes fine.dat, and drops bad.dat from the queue.
  EXPECT_NE(monitor.Tick(), "");
  EXPECT_EQ(Rows(), (std::vector<Row>{{"good.mp3", ".mp3"}, {"fine.dat", ".jpg"}}));
  EXPECT_EQ(monitor.WaitingCount(), 0u);
}

TEST_F(CaptureMonitorTest, StartingEmptiesTheListAndStoppingKeepsIt) {
  monitor.Start();
  for (const char* name : {"a.mp3", "b.mp3"}) {
    test::WriteFile(dir / name, kText);
    Report(foAdded, name);
  }
  monitor.Stop();
  EXPECT_EQ(Rows().size(), 2u);
  int rowCount = grid.RowCount();
  // Start forgets the captured paths and clears the name cells but keeps the grid's row count and
  // the header.
  monitor.Start();
  EXPECT_EQ(list.CapturedCount(), 0);
  EXPECT_EQ(grid.RowCount(), rowCount);
  EXPECT_EQ(grid.Cell(CaptureList::kNameCol, 1), "");
  EXPECT_EQ(grid.Cell(CaptureList::kNameCol, 0), "文件名");
}

// The watcher, the monitoring rules and the real type database together.
class MonitoringEndToEndTest : public testing::Test {
 protected:
  void SetUp() override {
    // The watcher's reports go straight into the monitor; the first status notice is taken as the
    // sign that watching has begun before any file is written.
    watcher.SetWatchedDir(dir.Path());
    watcher.SetOnStatus([this](const std::string& text) { notices.push_back(text); });
    watcher.SetOnChange([this](TFileOperation op, const std::string& a, const std::string& b) {
      monitor.OnChange(op, a, b);
    });
    monitor.Start();
    watcher.SetActived(true);
    ASSERT_TRUE(Pumped([&] { return !notices.empty(); }));
  }

  bool Pumped(const std::function<bool()>& condition) {
    // Waits up to 10 seconds, running the dispatcher's queued work and a monitor Tick on each
    // round, because watcher events reach the monitor only through the dispatcher.
    return test::WaitFor(condition, std::chrono::seconds(10), [this] {
      dispatcher.RunPending();
      monitor.Tick();
    });
  }

  test::TempDir dir;
  StringGrid grid{3, 1};
  CaptureList list{grid};
  // Given only the list and a default selection, so the type database identifies the files.
  CaptureMonitor monitor{list, [] { return CategorySelection{}; }};
  QueueDispatcher dispatcher;
  std::vector<std::string> notices;
  // Declared last, so it is built after the dispatcher it uses and destroyed before the monitor
  // and list that its callbacks reach.
  TFileSystemWatcher watcher{dispatcher};
};

TEST_F(MonitoringEndToEndTest, APictureWrittenIntoAFileCreatedEmptyIsListedByItsHead) {
  test::WriteFile(dir / "photo.dat", "");
  // An empty .dat file first shows up as a waiting entry.
  ASSERT_TRUE(Pumped([&] { return monitor.WaitingCount() == 1; }));
  test::WriteFile(dir / "photo.dat", JpegHead());
  ASSERT_TRUE(Pumped([&] { return list.CapturedCount() == 1; }));
  EXPECT_EQ(grid.Cell(CaptureList::kTypeCol, 1), ".jpg");
  EXPECT_EQ(list.CellColour(CaptureList::kTypeCol, 1), kHiddenTypeColour);
}

TEST_F(MonitoringEndToEndTest, AGrowingFileRenamedWhenDoneLeavesOneRowForItsNewName) {
  test::WriteFile(dir / "a.mp3", kText);
  ASSERT_TRUE(Pumped([&] { return list.CapturedCount() == 1; }));
  // The file grows before the rename, so the watcher reports both a change and a rename; the
  // monitor must still end with one row for b.mp3.
  test::WriteFile(dir / "a.mp3", kText + kText);
  fs::rename(dir / "a.mp3", dir / "b.mp3");
  ASSERT_TRUE(Pumped([&] { return list.PathOfRow(1) == dir / "b.mp3"; }));
  EXPECT_EQ(list.CapturedCount(), 1);
  EXPECT_EQ(grid.Cell(CaptureList::kNameCol, 1), "b.mp3");
}

TEST_F(MonitoringEndToEndTest, ABrowserCacheEntryIsListedByItsBodyOnceComplete) {
  std::string entry = test::SimpleCacheEntry(test::kPngBody);
  std::string start = test::SimpleCacheEntryStart(test::SimpleEntryParts{}.key);
  test::WriteFile(dir / "Cache_Data/0123456789abcdef_0", start + test::kPngBody);
  // A cache entry's start followed by the body is not yet complete, so the file waits unlisted.
  ASSERT_TRUE(Pumped([&] { return monitor.WaitingCount() == 1; }));
  EXPECT_EQ(list.CapturedCount(), 0);
  test::WriteFile(dir / "Cache_Data/0123456789abcdef_0", entry);
  ASSERT_TRUE(Pumped([&] { return list.CapturedCount() == 1; }));
  // The complete entry is listed by the type of its body.
  EXPECT_EQ(grid.Cell(CaptureList::kTypeCol, 1), ".png");
}

}  // namespace
}  // namespace ravo
