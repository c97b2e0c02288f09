/*
 * Drives the main window through its widgets and hooks, in a fixture that shows it and collects
 * reported errors instead of showing them. The tests check the start page, page switching, layout
 * on resize, cell clicks and colours, timer refreshes, opening and saving rows, the address line,
 * and errors thrown inside handlers. Hooks such as askSaveName, askExportName and askYesNo stand
 * in for dialogs, so each test decides the answers. Cell and ClickCell take a 1-based grid row and
 * a 0-based column.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <vector>

#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTest>
#include <QTimer>

#include "app/AdvStringGrid.h"
#include "app/Unit_main.h"
#include "capture/CaptureList.h"
#include "tests/support/Guards.h"
#include "tests/support/QtTestSupport.h"
#include "tests/support/TestSupport.h"
#include "widgets/HyperLabel.h"

namespace ravo {
namespace {

class MainWindowTest : public testing::Test {
 protected:
  MainWindowTest() {
    window.reportError = [this](const std::string& message) { errors.push_back(message); };
    window.show();
  }

  // The grid counts rows from 1 and the model from 0, so row 1 is model row 0.
  QModelIndex Cell(int row, int col) {
    return window.AdvStringGrid1->model()->index(row - 1, col);
  }

  void ClickCell(int row, int col) {
    QRect rect = window.AdvStringGrid1->visualRect(Cell(row, col));
    QTest::mouseClick(window.AdvStringGrid1->viewport(), Qt::LeftButton, {}, rect.center());
  }

  TForm_main window;
  std::vector<std::string> errors;
  test::TempDir dir;
};

TEST_F(MainWindowTest, StartsOnTheStartPictureWithEverythingInPlace) {
  EXPECT_EQ(window.windowTitle(), QStringLiteral("Ravo上网自动下载工具"));
  EXPECT_EQ(window.RzPageControl1->currentIndex(), TForm_main::kStartPage);
  ASSERT_NE(window.Image1->pixmap().toImage().size(), QSize(0, 0));
  EXPECT_EQ(window.Image1->pixmap().size(), QSize(1200, 800));
  EXPECT_EQ(window.Button1->text(), QStringLiteral("开始监视"));
  EXPECT_EQ(window.Button4->text(), QStringLiteral("全盘搜索"));
  EXPECT_EQ(window.Button2->text(), QStringLiteral("另存为"));
  // Each category's box says which it is, starts ticked, and alone decides
  // its category.
  const struct {
    QCheckBox* box;
    const char* caption;
    // A pointer to the bool member of CategorySelection that this box alone must control.
    bool CategorySelection::*category;
  } categories[] = {
      {window.CheckBox1, "监视音乐资源", &CategorySelection::music},
      {window.CheckBox2, "监视频资源", &CategorySelection::video},
      {window.CheckBox3, "监视动画资源", &CategorySelection::flash},
      {window.CheckBox4, "监视图片资源", &CategorySelection::pictures},
      {window.CheckBox5, "监视新格式资源", &CategorySelection::modern},
  };
  // Each box is cleared in turn; only its own category may read false in Ticked(), and it is
  // ticked again so the next round starts with all five ticked.
  for (const auto& c : categories) {
    EXPECT_EQ(c.box->text(), QString::fromUtf8(c.caption));
    EXPECT_TRUE(c.box->isChecked()) << c.caption;
    c.box->setChecked(false);
    for (const auto& other : categories) {
      EXPECT_EQ(window.Ticked().*other.category, other.box != c.box)
          << c.caption << " cleared, " << other.caption;
    }
    c.box->setChecked(true);
  }
  // The grid shows 9 rows before anything is captured, and they hold no file.
  EXPECT_EQ(window.AdvStringGrid1->model()->rowCount(), 9);
  EXPECT_EQ(window.AdvStringGrid1->model()->headerData(1, Qt::Horizontal),
            QStringLiteral("类型"));
  EXPECT_TRUE(window.Timer1->isActive());
  EXPECT_EQ(window.Timer1->interval(), 1000);
  EXPECT_FALSE(window.Panel2->isHidden());
  EXPECT_TRUE(window.Panel3->isHidden());
  EXPECT_TRUE(errors.empty());
}

// Clicking the capture button twice stays on the capture page, and no button leads back to the
// start page.
TEST_F(MainWindowTest, TopButtonsSwitchPagesAndTheStartPageNeverReturns) {
  QTest::mouseClick(window.BitBtn1, Qt::LeftButton);
  EXPECT_EQ(window.RzPageControl1->currentIndex(), TForm_main::kCapturePage);
  QTest::mouseClick(window.BitBtn1, Qt::LeftButton);
  EXPECT_EQ(window.RzPageControl1->currentIndex(), TForm_main::kCapturePage);
  QTest::mouseClick(window.BitBtn2, Qt::LeftButton);
  EXPECT_EQ(window.RzPageControl1->currentIndex(), TForm_main::kBrowserPage);
  QTest::mouseClick(window.BitBtn1, Qt::LeftButton);
  EXPECT_EQ(window.RzPageControl1->currentIndex(), TForm_main::kCapturePage);
}

// Whatever the window's size, the grid spans it right below the top bar,
// the status bar lies along its bottom edge, and the check boxes, buttons
// and links between them stay where they were, clear of both.
TEST_F(MainWindowTest, ResizingKeepsGridOnTopAndStatusBarAtTheBottom) {
  // Layout settles through events, so placed() is waited for; the grid's top must equal Panel4's
  // height, and the status bar's bottom must be height - 1 because QRect::bottom is inclusive.
  window.BitBtn1Click();
  QWidget* grid = window.AdvStringGrid1;
  QWidget* status = window.StatusBar1;
  const std::vector<QWidget*> between = {
      window.CheckBox1, window.CheckBox2, window.CheckBox3, window.CheckBox4, window.CheckBox5,
      window.Button4,   window.Button1,   window.Button2,   window.HyperLabel1, window.HyperLabel2};
  auto inWindow = [&](QWidget* w) { return QRect(w->mapTo(&window, QPoint(0, 0)), w->size()); };
  auto placed = [&] {
    return inWindow(grid).top() == window.Panel4->height() && inWindow(grid).left() == 0 &&
           grid->width() == window.width() && inWindow(status).bottom() == window.height() - 1 &&
           inWindow(status).left() == 0 && status->width() == window.width();
  };
  ASSERT_TRUE(test::WaitForQt(placed, std::chrono::seconds(5)));
  // Grid and status heights, and the place of every widget between them, are recorded once at the
  // start and must stay the same at every size below.
  const int gridHeight = grid->height();
  const int statusHeight = status->height();
  std::vector<QRect> designPlaces;
  for (QWidget* w : between) designPlaces.push_back(inWindow(w));

  // The sizes grow, shrink and shrink again; after each resize both the size and the layout are
  // waited for.
  for (QSize size : {QSize(1400, 900), QSize(1200, 700), QSize(1045, 613)}) {
    window.resize(size);
    EXPECT_TRUE(test::WaitForQt([&] { return window.size() == size && placed(); },
                                std::chrono::seconds(5)))
        << size.width() << "x" << size.height() << ": grid " << grid->width() << " wide at "
        << inWindow(grid).top() << ", status bar bottom at " << inWindow(status).bottom();
    EXPECT_EQ(grid->height(), gridHeight);
    EXPECT_EQ(status->height(), statusHeight);
    for (std::size_t i = 0; i < between.size(); ++i) {
      const QRect place = inWindow(between[i]);
      EXPECT_EQ(place, designPlaces[i]) << between[i]->metaObject()->className() << " " << i;
      // Each widget between must lie strictly below the grid and above the status bar.
      EXPECT_GT(place.top(), inWindow(grid).bottom()) << i;
      EXPECT_LT(place.bottom(), inWindow(status).top()) << i;
      EXPECT_TRUE(between[i]->isVisible()) << i;
    }
  }
}

TEST_F(MainWindowTest, ClickShowsTheRowsFileNameWhicheverColumn) {
  window.BitBtn1Click();
  window.Captured().AddCapturedRow(dir / "a.mp3", ".mp3");
  window.Captured().AddCapturedRow(dir / "photo.dat", ".jpg");
  // Row 2 clicked in its size column still shows that row's file name.
  ClickCell(2, 2);
  EXPECT_EQ(window.StatusText(), "photo.dat");
  ClickCell(1, 1);
  EXPECT_EQ(window.StatusText(), "a.mp3");
}

TEST_F(MainWindowTest, GridColoursComeFromTheColourRules) {
  // 1536 bytes is 1536 / 1024 = 1.50kB; a .flv stored as .dat has a hidden type.
  test::WriteFile(dir / "movie.dat", std::string(1536, 'x'));
  test::WriteFile(dir / "song.mp3", "ID3");
  window.Captured().AddCapturedRow(dir / "movie.dat", ".flv");  // a hidden type, 1.50kB
  window.Captured().AddCapturedRow(dir / "song.mp3", ".mp3");   // neither
  for (int row = 1; row <= 2; ++row) {
    for (int col = 0; col < 3; ++col) {
      // A background is shown exactly when the colour rules give the cell a colour, and then in
      // that colour; CellColour takes the column first, then the row.
      QVariant shown = window.AdvStringGrid1->model()->data(Cell(row, col), Qt::BackgroundRole);
      std::optional<Rgb> rule = window.Captured().CellColour(col, row);
      ASSERT_EQ(shown.isValid(), rule.has_value()) << row << "," << col;
      if (rule) {
        EXPECT_EQ(shown.value<QBrush>().color(), QColor(rule->r, rule->g, rule->b))
            << row << "," << col;
      }
    }
  }
  // The rules colour the first row's type and size, and nothing of the second.
  EXPECT_TRUE(window.Captured().CellColour(1, 1) && window.Captured().CellColour(2, 1));
  EXPECT_FALSE(window.Captured().CellColour(1, 2) || window.Captured().CellColour(2, 2));
}

TEST_F(MainWindowTest, TimerRefreshesSizes) {
  // The row is added before its file exists, and the file is written afterwards, so "2.00kB" (2048
  // / 1024) can only appear after a timer refresh.
  window.Captured().AddCapturedRow(dir / "grow.mp3", ".mp3");
  test::WriteFile(dir / "grow.mp3", std::string(2048, 'x'));
  EXPECT_TRUE(test::WaitFor(
      [&] { return window.AdvStringGrid1->model()->data(Cell(1, 2)).toString() == "2.00kB"; },
      std::chrono::seconds(5), [] { QTest::qWait(20); }));
}

// Each double click opens its row's file once; so does 打开 in the rows'
// menu. Every open is appended to the opener's log, so a second open of the
// same file shows.
TEST_F(MainWindowTest, DoubleClickOpensTheCurrentRowsFile) {
  // The opener appends each opened path and a newline to its log, and HasOpened compares the whole
  // log, so both the order and the number of opens are checked.
  test::RecordingOpener opener(dir.Path());
  window.BitBtn1Click();
  window.Captured().AddCapturedRow(dir / "first.mp3", ".mp3");
  window.Captured().AddCapturedRow(dir / "last.mp3", ".mp3");
  auto doubleClick = [&](int row) {
    // A single click first makes the row current, then the double click opens it.
    QRect rect = window.AdvStringGrid1->visualRect(Cell(row, 0));
    QTest::mouseClick(window.AdvStringGrid1->viewport(), Qt::LeftButton, {}, rect.center());
    QTest::mouseDClick(window.AdvStringGrid1->viewport(), Qt::LeftButton, {}, rect.center());
  };
  std::string log = dir / "last.mp3\n";
  doubleClick(2);
  EXPECT_TRUE(opener.HasOpened(log)) << opener.Opened();
  log += dir / "first.mp3\n";
  doubleClick(1);
  EXPECT_TRUE(opener.HasOpened(log)) << opener.Opened();
  log += dir / "first.mp3\n";
  // The current row is still row 1, so first.mp3 is opened a second time.
  window.MenuOpen->trigger();
  EXPECT_TRUE(opener.HasOpened(log)) << opener.Opened();
  EXPECT_TRUE(errors.empty());
}

TEST_F(MainWindowTest, SaveAsSuggestsTheNameWithTypeAndCopies) {
  test::WriteFile(dir / "a.MP3", "music");
  window.Captured().AddCapturedRow(dir / "a.MP3", ".mp3");
  window.AdvStringGrid1->SelectRow(1);
  std::string suggested;
  window.askSaveName = [&](const std::string& name) -> std::optional<std::string> {
    suggested = name;
    return dir / "copy.mp3";
  };
  window.Button2->click();
  // The type is appended to the whole file name even when the extension matches in another case:
  // "a.MP3" + ".mp3" gives "a.MP3.mp3".
  EXPECT_EQ(suggested, "a.MP3.mp3");
  EXPECT_EQ(test::ReadFile(dir / "copy.mp3"), "music");
  EXPECT_TRUE(errors.empty());

  // A failed copy is reported with its reason, not swallowed.
  window.askSaveName = [&](const std::string&) -> std::optional<std::string> {
    // The target is the source file itself, so the copy fails; one error is reported and the file
    // keeps "music".
    return dir / "a.MP3";
  };
  window.Button2->click();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(test::ReadFile(dir / "a.MP3"), "music");
}

TEST_F(MainWindowTest, SaveAsCopiesTheRowChosenEvenWhenRowsMoveMeanwhile) {
  test::WriteFile(dir / "first.mp3", "first");
  test::WriteFile(dir / "second.mp3", "second");
  window.Captured().AddCapturedRow(dir / "first.mp3", ".mp3");
  window.Captured().AddCapturedRow(dir / "second.mp3", ".mp3");
  window.AdvStringGrid1->SelectRow(2);
  window.askSaveName = [&](const std::string&) -> std::optional<std::string> {
    // Removing row 1 while the dialog is open moves second.mp3 up to row 1, yet "second" must
    // still be what gets copied.
    window.Captured().RemoveRow(1);  // a report handled while the dialog is open
    return dir / "copy.mp3";
  };
  window.Button2->click();
  EXPECT_EQ(test::ReadFile(dir / "copy.mp3"), "second");
  EXPECT_TRUE(errors.empty());
}

TEST_F(MainWindowTest, SaveAsOnARowWithoutAFileDoesNothing) {
  bool asked = false;
  window.askSaveName = [&](const std::string&) -> std::optional<std::string> {
    asked = true;
    return dir / "x";
  };
  // Row 3 of the empty starting rows has no file, so no dialog opens.
  window.AdvStringGrid1->SelectRow(3);
  window.Button2->click();
  EXPECT_FALSE(asked);
  EXPECT_TRUE(errors.empty());
}

TEST_F(MainWindowTest, EnterInTheAddressLineShowsPaneOneAgain) {
  window.BitBtn2Click();
  window.Panel3->show();
  window.Panel2->hide();
  window.Edit1->setText(QStringLiteral("about:blank"));
  // A held key sends repeated releases on X11: only the real one counts.
  QTest::keyPress(window.Edit1, Qt::Key_Return);
  // The final true marks an autorepeat release, which must leave the panes as they are.
  QKeyEvent repeated(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier, QString(), true);
  QApplication::sendEvent(window.Edit1, &repeated);
  EXPECT_TRUE(window.Panel2->isHidden());
  QTest::keyRelease(window.Edit1, Qt::Key_Return);
  EXPECT_FALSE(window.Panel2->isHidden());
  EXPECT_TRUE(window.Panel3->isHidden());
  window.Panel3->show();
  window.Panel2->hide();
  // "浏览" loads pane 1 but keeps Panel2 hidden.
  window.Button3->click();  // "浏览" loads pane 1 out of sight
  EXPECT_TRUE(window.Panel2->isHidden());
  EXPECT_TRUE(errors.empty());
}

// Whatever a handler throws, an engine's error or a dialog's, reaches the
// error report once, and the window goes on.
TEST_F(MainWindowTest, AnErrorThrownInAHandlerReachesTheErrorReport) {
  test::WriteFile(dir / "a.mp3", "music");
  window.BitBtn1Click();
  window.Captured().AddCapturedRow(dir / "a.mp3", ".mp3");
  window.AdvStringGrid1->SelectRow(1);
  // Its folders do not exist, and the failed export must not create them.
  const std::string unwritable = dir / "no/such/folder/list.csv";
  const struct {
    const char* what;
    std::function<void()> prepare;
    std::function<void()> act;
    std::string report;
  } cases[] = {
      {"导出列表… to a folder that is not there",
       [&] {
         window.askExportName = [&](const std::string&) -> std::optional<std::string> {
           return unwritable;
         };
       },
       [&] { window.MenuExport->trigger(); }, "无法写入文件 " + unwritable},
      {"另存为 whose dialog fails",
       [&] {
         window.askSaveName = [](const std::string&) -> std::optional<std::string> {
           throw std::runtime_error("对话框无法打开");
         };
       },
       [&] { window.Button2->click(); }, "对话框无法打开"},
      {"全盘搜索 whose question throws what is no standard exception",
       [&] { window.askYesNo = [](const std::string&) -> bool { throw 42; }; },
       [&] { window.Button4->click(); }, "未知错误"},
  };
  // Errors are cleared for each case so each must report exactly one message; prepare installs the
  // failing hook before act triggers it.
  for (const auto& c : cases) {
    errors.clear();
    c.prepare();
    c.act();
    EXPECT_EQ(errors, std::vector<std::string>{c.report}) << c.what;
  }
  // After its question threw, the search button is back to its idle text.
  EXPECT_EQ(window.Button4->text(), QStringLiteral("全盘搜索"));
  EXPECT_FALSE(std::filesystem::exists(dir / "no"));

  // The window goes on: the next 另存为 copies.
  errors.clear();
  // The same window, after all three failures, still copies.
  window.askSaveName = [&](const std::string&) -> std::optional<std::string> {
    return dir / "copy.mp3";
  };
  window.Button2->click();
  EXPECT_EQ(test::ReadFile(dir / "copy.mp3"), "music");
  EXPECT_TRUE(errors.empty());
}

}  // namespace
}  // namespace ravo
