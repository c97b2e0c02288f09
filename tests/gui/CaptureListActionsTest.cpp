// What the user does with many rows in the real window: "另存为" on a
// selection saves them all into a folder, the rows' menu copies paths and
// exports the list, and resting the pointer on a picture or a video shows
// a thumbnail made off the main thread.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QHelpEvent>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <filesystem>

#include "app/AdvStringGrid.h"
#include "capture/CaptureCsv.h"
#include "app/Unit_main.h"
#include "tests/support/QtTestSupport.h"
#include "tests/support/ShellCommand.h"
#include "tests/support/TestSupport.h"

namespace ravo {
namespace {

// Fixture whose dialogs never block: save-name questions are counted and cancelled, folder
// questions are counted and answered with the kept folder, and errors are collected instead of
// shown.
class CaptureListActionsTest : public testing::Test {
 protected:
  CaptureListActionsTest() {
    window.reportError = [this](const std::string& message) { errors.push_back(message); };
    window.askSaveName = [this](const std::string&) -> std::optional<std::string> {
      ++saveQuestions;
      return std::nullopt;
    };
    window.askFolder = [this]() -> std::optional<std::string> {
      ++folderQuestions;
      return target;
    };
    // The kept folder must exist before a batch save writes into it, because askFolder hands its
    // path back as the chosen folder.
    std::filesystem::create_directory(target);
    window.show();
    // Switches to the capture page before any test adds rows.
    window.BitBtn1Click();
  }

  // Counts only the direct entries of the folder, without recursing, so it tells exactly how many
  // files a batch wrote there.
  std::size_t FilesIn(const std::string& folder) {
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator(folder), {}));
  }

  // Rests the pointer on a row, as the user does until a tool tip would show.
  void RestOn(int row) {
    // Rows are 1-based like the grid, so row 1 is model row 0; the pointer rests on the centre of
    // the row's first cell.
    QWidget* viewport = window.AdvStringGrid1->viewport();
    QPoint at = window.AdvStringGrid1->visualRect(
                    window.AdvStringGrid1->model()->index(row - 1, 0)).center();
    // The tool tip event is sent at once and synchronously to the viewport, where the grid takes
    // its hover events, so no hover delay is waited for.
    QHelpEvent event(QEvent::ToolTip, at, viewport->mapToGlobal(at));
    QApplication::sendEvent(viewport, &event);
  }

  TForm_main window;
  std::vector<std::string> errors;
  int saveQuestions = 0;
  int folderQuestions = 0;
  test::TempDir dir;
  // Declared after dir so that dir already exists when this path is built from it.
  std::string target = dir / "kept";
};

TEST_F(CaptureListActionsTest, SaveAsOnTwoHundredRowsSavesThemAllWithoutAQuestionEach) {
  for (int i = 0; i < 200; ++i) {
    // Half of them share a name, as cache entries of one site do.
    std::string name = i % 2 ? "image" : "clip" + std::to_string(i) + ".mp4";
    std::string path = dir.Write("cache/" + std::to_string(i) + "/" + name, std::to_string(i));
    // The 100 "image" rows have no extension and are typed .jpg, so the saved name gains it: the
    // first is "image.jpg" with content "1", and each later one gets a number, up to "image
    // (99).jpg" holding "199".
    window.Captured().AddCapturedRow(path, i % 2 ? ".jpg" : ".mp4");
  }
  window.AdvStringGrid1->selectAll();
  window.Button2->click();
  // The batch runs in the background; the test waits until the window says it is no longer saving.
  ASSERT_TRUE(test::WaitForQt([&] { return !window.SavingBatch(); }, std::chrono::seconds(60)));
  EXPECT_EQ(folderQuestions, 1);
  EXPECT_EQ(saveQuestions, 0);
  EXPECT_EQ(FilesIn(target), 200u);
  EXPECT_EQ(test::ReadFile(target + "/image.jpg"), "1");
  EXPECT_EQ(test::ReadFile(target + "/image (99).jpg"), "199");
  EXPECT_EQ(test::ReadFile(target + "/clip0.mp4"), "0");
  EXPECT_EQ(window.StatusText(), "已保存 200 个文件到 " + target);
  EXPECT_TRUE(errors.empty());
}

// The middle row names a file that was never written, so two files are saved and one error lists
// the count and then, on its own line, the failed file's name followed by a full-width colon.
TEST_F(CaptureListActionsTest, FailuresAreListedAtTheEndAndTheRestSaved) {
  window.Captured().AddCapturedRow(dir.Write("a.mp3", "a"), ".mp3");
  window.Captured().AddCapturedRow(dir / "gone.mp3", ".mp3");
  window.Captured().AddCapturedRow(dir.Write("b.mp3", "b"), ".mp3");
  window.AdvStringGrid1->selectAll();
  window.Button2->click();
  ASSERT_TRUE(test::WaitForQt([&] { return !window.SavingBatch(); }));
  EXPECT_EQ(FilesIn(target), 2u);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("已保存 2 个文件"), std::string::npos) << errors[0];
  EXPECT_NE(errors[0].find("\ngone.mp3："), std::string::npos) << errors[0];
}

// One selected row goes through the per-file save question, which the fixture cancels, so no
// folder question is asked and nothing is written.
TEST_F(CaptureListActionsTest, OneSelectedRowIsSavedAsBeforeAndACancelledFolderSavesNothing) {
  window.Captured().AddCapturedRow(dir.Write("a.mp3", "a"), ".mp3");
  window.Captured().AddCapturedRow(dir.Write("b.mp3", "b"), ".mp3");
  window.AdvStringGrid1->SelectRow(2);
  window.Button2->click();
  EXPECT_EQ(saveQuestions, 1);
  EXPECT_EQ(folderQuestions, 0);

  // An empty answer means the folder dialog was cancelled, so no batch may start.
  window.askFolder = [] { return std::optional<std::string>(); };
  window.AdvStringGrid1->selectAll();
  window.MenuSaveAs->trigger();
  EXPECT_FALSE(window.SavingBatch());
  EXPECT_EQ(FilesIn(target), 0u);
  EXPECT_TRUE(errors.empty());
}

TEST_F(CaptureListActionsTest, TheMenuCopiesSelectedPathsAndExportsTheWholeList) {
  window.Captured().AddCapturedRow(dir.Write("照片.dat", "jpeg"), ".jpg");
  window.Captured().AddCapturedRow(dir.Write("歌.mp3", "mp3"), ".mp3");
  window.Captured().AddCapturedRow(dir.Write("c.flv", "flv"), ".flv");
  window.AdvStringGrid1->selectAll();
  // Paths are joined with "\n" in row order, with no trailing newline.
  window.MenuCopyPath->trigger();
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(),
            (dir / "照片.dat") + "\n" + (dir / "歌.mp3") + "\n" + (dir / "c.flv"));

  std::string suggested;
  // Records the suggested name, which must end in "/捕获列表.csv", and writes the export to list.csv
  // in the temporary folder.
  window.askExportName = [&](const std::string& name) -> std::optional<std::string> {
    suggested = name;
    return dir / "list.csv";
  };
  window.MenuExport->trigger();
  EXPECT_TRUE(suggested.ends_with("/捕获列表.csv")) << suggested;
  EXPECT_EQ(test::ReadFile(dir / "list.csv"), CaptureListCsv(window.Captured()));
  // The row is written as file name, type, size in bytes ("jpeg" is 4 bytes) and an empty last
  // field, ending in CRLF.
  EXPECT_NE(test::ReadFile(dir / "list.csv").find("照片.dat,.jpg,4,\r\n"), std::string::npos);
  EXPECT_TRUE(errors.empty());
}

// The 800x400 picture must show as 240x120, keeping its 2:1 shape, with its centre pixel at (120,
// 60) still red; the second row holds WebP data under a name without an extension.
TEST_F(CaptureListActionsTest, RestingOnAPictureOrVideoShowsAThumbnailAndOtherRowsNone) {
  QImage picture(800, 400, QImage::Format_RGB32);
  picture.fill(Qt::red);
  ASSERT_TRUE(picture.save(QString::fromStdString(dir / "photo.jpg"), "JPEG"));
  ASSERT_TRUE(picture.save(QString::fromStdString(dir / "cached"), "WEBP")) << "WebP plugin";
  window.Captured().AddCapturedRow(dir / "photo.jpg", ".jpg");
  window.Captured().AddCapturedRow(dir / "cached", ".webp");
  // 3000 bytes of 'x' under a .jpg name cannot be decoded.
  window.Captured().AddCapturedRow(dir.Write("broken.jpg", std::string(3000, 'x')), ".jpg");
  window.Captured().AddCapturedRow(dir.Write("song.mp3", "ID3"), ".mp3");
  // The video row is checked only when ffmpeg could make the 320x240 clip; its thumbnail keeps 4:3
  // as 240x180.
  bool video = test::Shell("ffmpeg -v error -y -f lavfi -i testsrc=s=320x240:d=2 -c:v libx264 '" +
                           (dir / "clip.mp4") + "'");
  window.Captured().AddCapturedRow(dir / "clip.mp4", ".mp4");

  for (int row : {1, 2}) {
    RestOn(row);
    ASSERT_TRUE(test::WaitForQt([&] { return window.Preview1->isVisible(); })) << row;
    QSize shown = window.Preview1->pixmap().size();
    EXPECT_EQ(shown, QSize(240, 120)) << row;
    EXPECT_EQ(window.Preview1->pixmap().toImage().pixelColor(120, 60).red() > 200, true) << row;
    RestOn(4);  // a song: the thumbnail goes at once
    EXPECT_FALSE(window.Preview1->isVisible());
  }
  if (video) {
    RestOn(5);
    ASSERT_TRUE(test::WaitForQt([&] { return window.Preview1->isVisible(); }));
    EXPECT_EQ(window.Preview1->pixmap().size(), QSize(240, 180));
    RestOn(4);
  }
  // An undecodable picture shows nothing and reports nothing.
  RestOn(3);
  // Lets a late background thumbnail arrive, if one were coming, before checking that none is
  // shown.
  test::RunEventsFor(std::chrono::milliseconds(1000));
  EXPECT_FALSE(window.Preview1->isVisible());
  EXPECT_TRUE(errors.empty());
}

// Where a row's file came from: under the thumbnail of the tip, with the
// name taken from the address; in status panel 1 when the row is clicked;
// copied by "复制网址"; and it names cache entries saved many at once.
TEST_F(CaptureListActionsTest, ARowsSourceIsShownCopiedAndNamesWhatIsSaved) {
  QImage picture(200, 100, QImage::Format_RGB32);
  picture.fill(Qt::blue);
  ASSERT_TRUE(picture.save(QString::fromStdString(dir / "1a2b_0"), "JPEG"));
  // The label's first line expected below, "猫.jpg", is this address's last path segment with its
  // escapes undone and the query dropped.
  const std::string pictureAddress = "https://p.cn/img/%E7%8C%AB.jpg?w=1";
  const std::string songAddress = "https://m.cn/music/歌.mp3";
  // The third argument gives the row a source address; plain.mp3 is added without one.
  window.Captured().AddCapturedRow(dir / "1a2b_0", ".jpg", {pictureAddress, true});
  window.Captured().AddCapturedRow(dir.Write("3c4d_0", "ID3"), ".mp3", {songAddress, true});
  window.Captured().AddCapturedRow(dir.Write("plain.mp3", "ID3"), ".mp3");

  RestOn(2);  // no thumbnail for a song: the address alone
  ASSERT_TRUE(test::WaitForQt([&] { return window.PreviewTip1->isVisible(); }));
  EXPECT_FALSE(window.Preview1->isVisible());
  EXPECT_EQ(window.PreviewSource1->text(), QString::fromStdString("歌.mp3\n" + songAddress));
  RestOn(1);
  ASSERT_TRUE(test::WaitForQt([&] { return window.Preview1->isVisible(); }));
  EXPECT_EQ(window.PreviewSource1->text(), QString::fromStdString("猫.jpg\n" + pictureAddress));
  RestOn(3);  // nothing to show
  EXPECT_FALSE(window.PreviewTip1->isVisible());

  // The first argument is the row: row 2 shows its file name in the status text and its address in
  // the source panel, and row 3 has no source, so that panel is emptied.
  window.AdvStringGrid1->OnClickCell(2, 1);
  EXPECT_EQ(window.StatusText(), "3c4d_0");
  EXPECT_EQ(window.SourceText(), songAddress);
  window.AdvStringGrid1->OnClickCell(3, 0);
  EXPECT_EQ(window.SourceText(), "");

  window.AdvStringGrid1->selectAll();
  // Only rows with a source are copied, so plain.mp3 adds no line.
  window.MenuCopyAddress->trigger();
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(), pictureAddress + "\n" + songAddress);

  // Three selected rows make a batch save: rows with a source are named from their address, and
  // plain.mp3 keeps its own file name.
  window.Button2->click();
  ASSERT_TRUE(test::WaitForQt([&] { return !window.SavingBatch(); }, std::chrono::seconds(60)));
  EXPECT_TRUE(std::filesystem::exists(target + "/猫.jpg"));
  EXPECT_EQ(test::ReadFile(target + "/歌.mp3"), "ID3");
  EXPECT_EQ(test::ReadFile(target + "/plain.mp3"), "ID3");
  EXPECT_TRUE(errors.empty());
}

}  // namespace
}  // namespace ravo
