/*
 * Runs the real window with drive C: mapped to a fresh temporary folder, then turns on monitoring
 * or the whole-disk search and writes files there to see what the grid lists. Watcher reports are
 * handled asynchronously, so checks poll with short Qt waits and use a sentinel file: once its row
 * appears, reports for files written before it have been handled. The search, by contrast, returns
 * from its button click only when it ends or is stopped. The fixture opens the capture page and
 * collects errors, and it destroys the window before its other members.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCheckBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <filesystem>

#include "app/AdvStringGrid.h"
#include "app/Unit_main.h"
#include "platform/Drives.h"
#include "tests/support/Guards.h"
#include "tests/support/TestSupport.h"

namespace ravo {
namespace {

// The explicit length 11 keeps the embedded zero bytes that a C-string constructor would stop at;
// the 80 'x' bytes pad the head out.
const std::string kJpegHead = std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00", 11) + std::string(80, 'x');

// The window with drive C: pointed at a fresh temporary folder.
class WindowOnTempDriveTest : public testing::Test {
 protected:
  WindowOnTempDriveTest() {
    window = std::make_unique<TForm_main>();
    window->reportError = [this](const std::string& message) { errors.push_back(message); };
    window->BitBtn1Click();
    window->show();
  }
  // Destroying the window here, before any member is destroyed, keeps errors, the drive table and
  // the folder alive while it closes; members alone would destroy errors first, though the
  // window's error hook writes into it.
  ~WindowOnTempDriveTest() override { window.reset(); }

  std::string Cell(int col, int row) { return window->Captured().Grid().Cell(col, row); }

  // Waits up to 10 seconds, pumping Qt events every 10 ms, for at least count rows.
  bool WaitForRows(int count) {
    return test::WaitFor([&] { return window->Captured().CapturedCount() >= count; },
                         std::chrono::seconds(10), [] { QTest::qWait(10); });
  }

  // Monitoring on, and waited for until the watcher says its watches are in
  // force.
  void StartMonitoring() {
    // Button1 toggles monitoring; the status text starts with "已开始监视" only once the watches are in
    // force.
    window->Button1->click();
    ASSERT_TRUE(test::WaitFor([&] { return window->StatusText().find("已开始监视") == 0; },
                              std::chrono::seconds(10), [] { QTest::qWait(10); }))
        << "the watcher never said it watches: " << window->StatusText();
  }

  // Writes a picture that is always listed and waits for its row: the
  // reports written before it have been handled by then.
  void WriteSentinelAndWait(const std::string& name = "sentinel.jpg") {
    test::WriteFile(drive / name, kJpegHead);
    ASSERT_TRUE(test::WaitFor([&] { return window->Captured().RowOfPath(drive / name) > 0; },
                              std::chrono::seconds(10), [] { QTest::qWait(10); }))
        << "the sentinel " << name << " was never listed";
  }

  test::TempDir drive;
  // Declared after drive, so the folder exists when its path becomes drive C:.
  test::ScopedDriveTable drives{{{'C', drive.Path() + "/", platform::kDriveFixed}}};
  std::unique_ptr<TForm_main> window;
  std::vector<std::string> errors;
};

using MonitoringWindowTest = WindowOnTempDriveTest;

// photo.dat has JPEG content and must be listed as .jpg with the hidden-type colour, song.mp3 as
// .mp3, and notes.txt not at all.
TEST_F(MonitoringWindowTest, CapturesByRealTypeWithTheAmberCellForHiddenTypes) {
  StartMonitoring();
  EXPECT_EQ(window->Button1->text(), QStringLiteral("中止监视"));
  test::WriteFile(drive / "cache/photo.dat", kJpegHead);
  test::WriteFile(drive / "song.mp3", "just some text, long enough to fill the whole header......");
  test::WriteFile(drive / "notes.txt", "no media: never listed");
  ASSERT_TRUE(WaitForRows(2));
  // Waiting for 2 rows alone would not prove notes.txt had been handled; the sentinel does.
  WriteSentinelAndWait();
  std::map<std::string, std::string> typeOf;
  for (int row = 1; row <= window->Captured().CapturedCount(); ++row) typeOf[Cell(0, row)] = Cell(1, row);
  EXPECT_EQ(typeOf["photo.dat"], ".jpg");
  EXPECT_EQ(typeOf["song.mp3"], ".mp3");
  EXPECT_EQ(window->Captured().CapturedCount(), 3) << "the two, and the sentinel; not the text";
  int photoRow = window->Captured().RowOfPath(drive / "cache/photo.dat");
  EXPECT_EQ(window->Captured().CellColour(1, photoRow), kHiddenTypeColour);
  EXPECT_TRUE(errors.empty());
}

TEST_F(MonitoringWindowTest, AGrowingDownloadThatIsRenamedLeavesOneRowForTheNewName) {
  StartMonitoring();
  test::WriteFile(drive / "a.mp3", "ID3");
  ASSERT_TRUE(WaitForRows(1));
  test::WriteFile(drive / "a.mp3", "ID3" + std::string(5000, 'm'));
  // The rename follows the growth at once; the row must end up as b.mp3, and RowOfPath gives 0 for
  // the old name, which has no row.
  std::filesystem::rename(drive / "a.mp3", drive / "b.mp3");
  ASSERT_TRUE(test::WaitFor([&] { return Cell(0, 1) == "b.mp3"; }, std::chrono::seconds(10),
                            [] { QTest::qWait(10); }));
  WriteSentinelAndWait();
  EXPECT_EQ(window->Captured().CapturedCount(), 2) << "b.mp3 and the sentinel";
  EXPECT_EQ(window->Captured().PathOfRow(1), drive / "b.mp3");
  EXPECT_EQ(window->Captured().RowOfPath(drive / "a.mp3"), 0);
}

TEST_F(MonitoringWindowTest, NothingOfAnUntickedCategoryIsListed) {
  // Pictures unticked; music stays ticked for the sentinel.
  for (QCheckBox* box : {window->CheckBox2, window->CheckBox3, window->CheckBox4, window->CheckBox5}) {
    box->setChecked(false);
  }
  StartMonitoring();
  test::WriteFile(drive / "photo.jpg", kJpegHead);
  test::WriteFile(drive / "sentinel.mp3", "ID3" + std::string(60, 's'));
  ASSERT_TRUE(test::WaitFor([&] { return window->Captured().RowOfPath(drive / "sentinel.mp3") > 0; },
                            std::chrono::seconds(10), [] { QTest::qWait(10); }));
  EXPECT_EQ(window->Captured().RowOfPath(drive / "photo.jpg"), 0);
  EXPECT_EQ(window->Captured().CapturedCount(), 1);
}

TEST_F(MonitoringWindowTest, OnOffOnEmptiesTheListButOffKeepsIt) {
  StartMonitoring();
  test::WriteFile(drive / "photo.jpg", kJpegHead);
  ASSERT_TRUE(WaitForRows(1));
  // Turning monitoring off stops the timer but keeps the rows; turning it on again empties the
  // list and restarts the timer.
  window->Button1->click();
  EXPECT_EQ(window->Button1->text(), QStringLiteral("开始监视"));
  EXPECT_FALSE(window->Timer1->isActive());
  EXPECT_EQ(Cell(0, 1), "photo.jpg");
  window->Button1->click();
  EXPECT_EQ(window->Captured().CapturedCount(), 0);
  EXPECT_EQ(Cell(0, 1), "");
  EXPECT_TRUE(window->Timer1->isActive());
}

using SearchWindowTest = WindowOnTempDriveTest;

TEST_F(SearchWindowTest, ListsMediaAndDisguisedFilesOnlyWhenAskedTo) {
  test::WriteFile(drive / "movie.flv", "not really a video, but named as one");
  test::WriteFile(drive / "sub/photo.dat", kJpegHead);
  test::WriteFile(drive / "sub/readme.txt", "text");
  std::string question;
  window->askYesNo = [&](const std::string& q) {
    question = q;
    return false;
  };
  // Answering no lists only files named as media, so movie.flv is found and photo.dat, named .dat,
  // is not.
  window->Button4->click();
  EXPECT_EQ(question, "是否搜索扩展名隐藏的文件？");
  EXPECT_EQ(window->Button4->text(), QStringLiteral("全盘搜索"));
  ASSERT_EQ(window->Captured().CapturedCount(), 1);
  EXPECT_EQ(Cell(1, 1), ".flv");
  EXPECT_FALSE(window->Timer1->isActive());
  EXPECT_EQ(window->StatusText(), "");

  window->askYesNo = [](const std::string&) { return true; };
  window->Button4->click();
  // Two rows, not three: the second search starts from an empty list and, answered yes, finds
  // photo.dat by its content.
  ASSERT_EQ(window->Captured().CapturedCount(), 2);
  EXPECT_EQ(window->Captured().RowOfPath(drive / "sub/photo.dat") > 0, true);
  EXPECT_TRUE(errors.empty());
}

TEST_F(SearchWindowTest, StopEndsTheWalkAndKeepsRowsFoundSoFar) {
  // 3000 files in 30 folders, d0 to d29, with 100 in each.
  for (int i = 0; i < 3000; ++i) {
    test::WriteFile(drive / ("d" + std::to_string(i / 100) + "/f" + std::to_string(i) + ".jpg"), "x");
  }
  window->askYesNo = [](const std::string&) { return false; };
  // "停止搜索" is pressed once the search has listed some rows, while it
  // lets events through.
  int listedAtStop = -1;
  QTimer poll;
  // A zero-interval timer fires whenever the search lets events through; at the first chance with
  // at least 10 rows it presses stop once.
  QObject::connect(&poll, &QTimer::timeout, window.get(), [&] {
    if (listedAtStop >= 0 || window->Captured().CapturedCount() < 10) return;
    EXPECT_EQ(window->Button4->text(), QStringLiteral("停止搜索"));
    listedAtStop = window->Captured().CapturedCount();
    window->Button4->click();
    EXPECT_EQ(window->Button4->text(), QStringLiteral("全盘搜索"));
  });
  poll.start(0);
  // Returns only when the search has ended, here through the stop.
  window->Button4->click();
  poll.stop();
  ASSERT_GE(listedAtStop, 10) << "the search never let the stop through";
  EXPECT_FALSE(window->Search().IsRunning());
  const int kept = window->Captured().CapturedCount();
  EXPECT_GE(kept, listedAtStop) << "rows found before the stop are kept";
  EXPECT_LT(kept, 3000) << "the walk ended early";
  for (int row = 1; row <= kept; ++row) {
    std::optional<std::string> path = window->Captured().PathOfRow(row);
    ASSERT_TRUE(path);
    EXPECT_TRUE(std::filesystem::exists(*path)) << *path;
  }
  EXPECT_EQ(window->Button4->text(), QStringLiteral("全盘搜索"));
}

TEST_F(SearchWindowTest, RowsFromBeforeTheSearchKeepTheirTextsWithoutPaths) {
  // The row is added before the search, which clears the count to 0 but leaves the grid's text
  // behind with no path.
  window->Captured().AddCapturedRow(drive / "old.mp3", ".mp3");
  window->askYesNo = [](const std::string&) { return false; };
  window->Button4->click();  // finds nothing: the drive holds no media
  EXPECT_EQ(window->Captured().CapturedCount(), 0);
  EXPECT_EQ(Cell(0, 1), "old.mp3");
  EXPECT_FALSE(window->Captured().PathOfRow(1));
}

}  // namespace
}  // namespace ravo
