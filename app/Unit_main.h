// The main window: two page buttons on top, and three pages without tabs —
// the capture page, the browser page and the start picture.
#pragma once

#include <QWidget>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "capture/CaptureList.h"
#include "capture/Categories.h"
#include "capture/DriveMonitoring.h"
#include "capture/FullDiskSearch.h"
#include "capture/OpenableCopies.h"
#include "app/QtDispatcher.h"
#include "capture/StringGrid.h"
#include "app/BatchSaveDialog.h"
#include "app/DownloadBar.h"
#include "app/StreamCaptureHost.h"
#include "app/StreamRows.h"
#include "app/WholeStreams.h"
#include "browser/VelwebBrowser.h"

class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QMenu;
class QAction;
class QPushButton;
class QStackedWidget;
class QStatusBar;
class QTimer;

namespace ravo {

class TAdvStringGrid;
class TBrowserPair;
class TThumbnailLoader;
class THyperLabel;

class TForm_main : public QWidget {
  Q_OBJECT
 public:
  explicit TForm_main(QWidget* parent = nullptr);
  ~TForm_main() override;

  // Pages of RzPageControl1.
  static constexpr int kCapturePage = 0;
  static constexpr int kBrowserPage = 1;
  static constexpr int kStartPage = 2;

  // Handlers.
  void FormCreate();
  void BitBtn1Click();
  void BitBtn2Click();
  void Timer1Timer();
  void AdvStringGrid1ClickCell(int row, int col);
  void AdvStringGrid1DblClick();
  void Button2Click();
  void AdvStringGrid1GetCellColor(int row, int col, QBrush& brush);
  void Button1Click();
  void KeepStreamsAsTicked();
  void Button4Click();
  void Button3Click();
  void Edit1KeyUp(int key);
  // The rows' context menu.
  void OpenFolderOfRow();
  void CopyPaths();
  // The addresses the selected rows came from, one a line.
  void CopyAddresses();
  void ExportList();
  void webNewWindow2(TVelWebBrowser& sender, TDispatch& ppDisp, bool& cancel);
  void web2NewWindow2(TVelWebBrowser& sender, TDispatch& ppDisp, bool& cancel);

  // Status panel 0 of StatusBar1.
  void SetStatusText(const std::string& text);
  std::string StatusText() const;
  // Status panel 1: where the clicked row's file came from.
  std::string SourceText() const;
  // The watchers' lasting warnings, as shown.
  std::string WarningText() const;

  CaptureList& Captured() { return captured_; }
  // True while a batch started by "另存为" is saving.
  bool SavingBatch() const { return batchSave_->Saving(); }
  const FullDiskSearch& Search() const { return search_; }

  // The check boxes, as the capture rules read them.
  CategorySelection Ticked() const;

  // Dialogs, replaceable so that tests answer them.
  std::function<bool(const std::string& question)> askYesNo;
  std::function<std::optional<std::string>(const std::string& suggestedName)> askSaveName;
  std::function<std::optional<std::string>()> askFolder;
  std::function<std::optional<std::string>(const std::string& suggestedName)> askExportName;
  std::function<void(const std::string& message)> reportError;

  // Components.
  QWidget* Panel4;
  QPushButton* BitBtn1;
  QPushButton* BitBtn2;
  QStackedWidget* RzPageControl1;
  QWidget* TabSheet1;
  QWidget* TabSheet2;
  QWidget* TabSheet3;
  QLabel* Image1;
  TAdvStringGrid* AdvStringGrid1;
  QMenu* PopupMenu1;
  QAction* MenuOpen;
  QAction* MenuOpenFolder;
  QAction* MenuCopyPath;
  QAction* MenuCopyAddress;
  QAction* MenuSaveAs;
  QAction* MenuExport;
  QAction* MenuFetchWhole;  // the stream a row's file was made of, whole, while its page is open
  // The tip beside a row the pointer rests on: a thumbnail of a picture or a
  // video (Preview1), and under it where the file came from.
  QFrame* PreviewTip1;
  QLabel* Preview1;
  QLabel* PreviewSource1;
  QCheckBox* CheckBox1;
  QCheckBox* CheckBox2;
  QCheckBox* CheckBox3;
  QCheckBox* CheckBox4;
  QCheckBox* CheckBox5;
  QPushButton* Button1;
  QPushButton* Button2;
  QPushButton* Button4;
  THyperLabel* HyperLabel1;
  THyperLabel* HyperLabel2;
  QStatusBar* StatusBar1;
  QWidget* Panel1;
  QLabel* Label1;
  QLineEdit* Edit1;
  QPushButton* Button3;
  QWidget* Panel2;
  TVelWebBrowser* web;
  QWidget* Panel3;
  TVelWebBrowser* web2;
  TDownloadBar* DownloadBar1;
  TStreamCaptureHost* StreamCapture1;
  TWholeStreams* WholeStreams1;
  TStreamRows* StreamRows1;
  QTimer* Timer1;
  TFileSystemWatcher* FileSystemWatcher1;
  TFileSystemWatcher* FileSystemWatcher2;
  TFileSystemWatcher* FileSystemWatcher3;
  TFileSystemWatcher* FileSystemWatcher4;
  TFileSystemWatcher* FileSystemWatcher5;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void BuildTopBar();
  void BuildCapturePage();
  void BuildBrowserPage();
  void BuildStartPage();
  void BuildWatchers();
  void ConnectHandlers();
  void BuildRowMenu();
  void ShowWarnings(const std::string& text);
  // The selected rows that have a file behind them.
  std::vector<int> SelectedCapturedRows() const;
  std::vector<int> StreamsOfRows(const std::vector<int>& rows) const;
  void SaveRows(const std::vector<int>& rows);
  void PreviewRow(int row, QPoint globalPos);
  void ShowPreview(int ticket, const QImage& image);
  void HidePreview();
  void ShowPreviewTip();
  bool eventFilter(QObject* watched, QEvent* event) override;
  // Runs a handler through the standard error report.
  void Run(const std::function<void()>& handler);

  // Declared in the order they may be destroyed in reverse: the watchers go
  // first, then what their reports reach, the dispatcher last.
  QtDispatcher dispatcher_;
  StringGrid grid_;
  CaptureList captured_;
  FullDiskSearch search_;
  // The drives' watchers and the capture rules they feed.
  DriveMonitoring monitoring_;
  QLabel* statusPanel_;
  QLabel* sourcePanel_;
  // Warnings of the watchers (a part of a drive cannot be watched), one per
  // watcher, shown beside the status text until monitoring is switched off.
  QLabel* warningPanel_;
  QTimer* recheckTimer_;
  std::unique_ptr<TBrowserPair> browsers_;
  OpenableCopies openable_;
  // A batch of "另存为" and its progress; posts through dispatcher_.
  TBatchSaveDialog* batchSave_;
  TThumbnailLoader* thumbnails_;
  // The newest preview asked for; older answers are dropped.
  int previewTicket_ = 0;
  QPoint previewPos_;
};

}  // namespace ravo
