#include "app/Unit_main.h"

#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QMenu>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFile>
#include <QFileDialog>
#include <QFrame>
#include <QGridLayout>
#include <QHeaderView>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QStatusBar>
#include <QWebEngineProfile>
#include <QTimer>
#include <QVBoxLayout>

#include "app/AdvStringGrid.h"
#include "capture/CaptureCsv.h"
#include "app/ThumbnailLoader.h"
#include "capture/CapturedFile.h"
#include "app/ErrorReport.h"
#include "app/JpegImage.h"
#include "app/LinkTargets.h"
#include "browser/BrowserPair.h"
#include "widgets/HyperLabel.h"
#include "app/velDialogs.h"
#include "fsutil/velwindows.h"
#include "capture/BrowsingFolders.h"
#include "fsutil/FileNames.h"
#include "fsutil/PathText.h"
#include "app/DownloadBar.h"
#include "capture/Downloads.h"
#include "app/QtText.h"
#include "platform/Drives.h"
#include "typedb/CacheEntry.h"

namespace ravo {
namespace {

// Where streamed video goes: the panes' streams, and those fetched whole.
std::string StreamsFolder() {
  return JoinPath(UserFolder(CurrentUserEnvironment(), "VIDEOS", "Videos"), "Ravo上网自动下载工具");
}

// "宋体" where it exists, else the CJK fonts a Linux desktop has.
QFont SongTi(int pixelSize, bool bold = false) {
  QFont font;
  font.setFamilies({QStringLiteral("宋体"), QStringLiteral("SimSun"),
                    QStringLiteral("Noto Serif CJK SC"), QStringLiteral("Noto Sans CJK SC"),
                    QStringLiteral("WenQuanYi Zen Hei")});
  font.setPixelSize(pixelSize);
  font.setBold(bold);
  return font;
}

// A page whose top child fills its width at a fixed height and whose bottom
// child is aligned to the bottom edge; other children keep their design place.
class TopBottomPage : public QWidget {
 public:
  using QWidget::QWidget;
  void Align(QWidget* top, int topHeight, QWidget* bottom, int bottomHeight) {
    top_ = top;
    topHeight_ = topHeight;
    bottom_ = bottom;
    bottomHeight_ = bottomHeight;
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    if (top_) top_->setGeometry(0, 0, width(), topHeight_);
    if (bottom_) bottom_->setGeometry(0, height() - bottomHeight_, width(), bottomHeight_);
  }

 private:
  QWidget* top_ = nullptr;
  int topHeight_ = 0;
  QWidget* bottom_ = nullptr;
  int bottomHeight_ = 0;
};

QPushButton* MakeButton(QWidget* parent, const char* caption, QRect place) {
  auto* button = new QPushButton(Text(caption), parent);
  button->setGeometry(place);
  return button;
}

QCheckBox* MakeCheckBox(QWidget* parent, const char* caption, int left) {
  auto* box = new QCheckBox(Text(caption), parent);
  box->setGeometry(left, 316, 141, 23);
  box->setChecked(true);
  return box;
}

QPixmap StartPicture() {
  QFile file(QStringLiteral(":/pictures/start.jpg"));
  if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("start picture missing");
  QByteArray bytes = file.readAll();
  std::string error;
  RgbImage image =
      DecodeJpeg(reinterpret_cast<const std::uint8_t*>(bytes.constData()), bytes.size(), error);
  if (image.width == 0) throw std::runtime_error("start picture: " + error);
  QImage picture(image.rgb.data(), image.width, image.height, image.width * 3,
                 QImage::Format_RGB888);
  return QPixmap::fromImage(picture.copy());
}

}  // namespace

constexpr char kStartMonitoring[] = "开始监视";
constexpr char kStopMonitoring[] = "中止监视";
constexpr char kStartSearch[] = "全盘搜索";
constexpr char kStopSearch[] = "停止搜索";
// The widest status panel 1 shows an address, in pixels.
constexpr int kSourcePanelWidth = 600;

TForm_main::TForm_main(QWidget* parent)
    : QWidget(parent),
      grid_(3, 10),
      captured_(grid_),
      search_(captured_),
      monitoring_(dispatcher_, captured_, [this] { return Ticked(); },
                  {.status = [this](const std::string& text) { SetStatusText(text); },
                   .warnings = [this](const std::string& text) { ShowWarnings(text); },
                   .reported =
                       [this](TFileOperation operation, const std::string& fileName1,
                              const std::string& fileName2) {
                         // Every new file may be a browser's cached segment.
                         if (operation == foAdded) StreamCapture1->ReportFile(fileName1);
                         if (operation == foRenamed) StreamCapture1->ReportFile(fileName2);
                       },
                   .captured = {}}) {
  setWindowTitle(Text(kAppTitle));
  setFont(SongTi(16));
  setAutoFillBackground(true);
  reportError = [this](const std::string& message) { ShowErrorReport(this, message); };
  askYesNo = AskYesNo;
  askSaveName = [this](const std::string& suggested) -> std::optional<std::string> {
    QString chosen = QFileDialog::getSaveFileName(this, QString(), Text(suggested), QString(),
                                                  nullptr, QFileDialog::DontConfirmOverwrite);
    if (chosen.isEmpty()) return std::nullopt;
    return Bytes(chosen);
  };
  askFolder = [this]() -> std::optional<std::string> {
    QString chosen = QFileDialog::getExistingDirectory(
        this, QStringLiteral("保存到文件夹"), Text(DownloadFolder(CurrentUserEnvironment())));
    if (chosen.isEmpty()) return std::nullopt;
    return Bytes(chosen);
  };
  askExportName = [this](const std::string& suggested) -> std::optional<std::string> {
    QString chosen = QFileDialog::getSaveFileName(this, QStringLiteral("导出列表"), Text(suggested),
                                                  QStringLiteral("CSV 文件 (*.csv)"));
    if (chosen.isEmpty()) return std::nullopt;
    return Bytes(chosen);
  };

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  BuildTopBar();
  RzPageControl1 = new QStackedWidget(this);
  layout->addWidget(Panel4);
  layout->addWidget(RzPageControl1, 1);
  BuildCapturePage();
  BuildBrowserPage();
  BuildStartPage();
  RzPageControl1->setCurrentIndex(kStartPage);

  Timer1 = new QTimer(this);
  Timer1->setInterval(1000);
  // Files reported before their head was written are looked at again while
  // monitoring is on, whatever the size refresh is doing.
  recheckTimer_ = new QTimer(this);
  recheckTimer_->setInterval(250);
  BuildWatchers();
  batchSave_ = new TBatchSaveDialog(this, dispatcher_);
  batchSave_->OnFinished = [this](const std::string& summary, bool failed) {
    if (failed) {
      reportError(summary);
    } else {
      SetStatusText(summary);
    }
  };
  ConnectHandlers();
  Timer1->start();

  // The design size: the pages get 1045 x 528 below the 85-pixel top bar.
  resize(1045, 613);
  if (QScreen* screen = this->screen()) {
    move(screen->availableGeometry().center() - rect().center());
  }
  Run([this] { FormCreate(); });
}

TForm_main::~TForm_main() {
  // The grid view goes before the grid it shows, which is a member, and a
  // batch being saved (stopped and waited for) before the dispatcher it
  // posts through.
  delete AdvStringGrid1;
  delete batchSave_;
}

void TForm_main::BuildTopBar() {
  Panel4 = new QWidget(this);
  Panel4->setFixedHeight(85);
  BitBtn1 = MakeButton(Panel4, "下载资源", {57, 9, 162, 66});
  BitBtn2 = MakeButton(Panel4, "浏览网页", {255, 10, 162, 66});
  BitBtn1->setIcon(QIcon(QStringLiteral(":/pictures/capture.png")));
  BitBtn2->setIcon(QIcon(QStringLiteral(":/pictures/browse.png")));
  BitBtn1->setIconSize({32, 32});
  BitBtn2->setIconSize({32, 32});
}

void TForm_main::BuildCapturePage() {
  auto* page = new TopBottomPage(RzPageControl1);
  TabSheet1 = page;
  AdvStringGrid1 = new TAdvStringGrid(grid_, page);
  AdvStringGrid1->setFont(SongTi(14));
  AdvStringGrid1->horizontalHeader()->setFont(SongTi(14, true));
  AdvStringGrid1->verticalHeader()->setDefaultSectionSize(21);
  AdvStringGrid1->setColumnWidth(0, 681);
  AdvStringGrid1->setColumnWidth(1, 145);
  AdvStringGrid1->setColumnWidth(2, 180);

  CheckBox1 = MakeCheckBox(page, "监视音乐资源", 88);
  CheckBox2 = MakeCheckBox(page, "监视频资源", 276);
  CheckBox3 = MakeCheckBox(page, "监视动画资源", 464);
  CheckBox4 = MakeCheckBox(page, "监视图片资源", 652);
  CheckBox5 = MakeCheckBox(page, "监视新格式资源", 840);
  Button4 = MakeButton(page, "全盘搜索", {127, 365, 133, 57});
  Button1 = MakeButton(page, "开始监视", {327, 365, 133, 57});
  Button2 = MakeButton(page, "另存为", {528, 365, 133, 57});

  HyperLabel1 = new THyperLabel(QStringLiteral("了解定做软件"), page);
  HyperLabel1->setGeometry(698, 378, 120, 19);
  HyperLabel1->SetURL(Text(kMakerHomePage));
  HyperLabel2 = new THyperLabel(QStringLiteral("联系作者"), page);
  HyperLabel2->setGeometry(703, 423, 80, 19);
  HyperLabel2->SetURL(Text(kMakerContactPage));
  for (THyperLabel* link : {HyperLabel1, HyperLabel2}) {
    link->setFont(SongTi(19, true));
    QFont hover = SongTi(16);
    hover.setUnderline(true);
    link->SetHoverFont(hover);
  }

  StatusBar1 = new QStatusBar(page);
  StatusBar1->setSizeGripEnabled(false);
  statusPanel_ = new QLabel(StatusBar1);
  StatusBar1->addWidget(statusPanel_, 1);
  sourcePanel_ = new QLabel(StatusBar1);
  sourcePanel_->setTextFormat(Qt::PlainText);
  sourcePanel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  StatusBar1->addWidget(sourcePanel_, 2);
  warningPanel_ = new QLabel(StatusBar1);
  warningPanel_->setStyleSheet(QStringLiteral("color: #b00000"));
  warningPanel_->setWordWrap(false);
  warningPanel_->hide();
  StatusBar1->addPermanentWidget(warningPanel_);
  page->Align(AdvStringGrid1, 289, StatusBar1, 27);
  BuildRowMenu();

  QWidget::setTabOrder(AdvStringGrid1, CheckBox1);
  QWidget::setTabOrder(CheckBox1, CheckBox2);
  QWidget::setTabOrder(CheckBox2, CheckBox3);
  QWidget::setTabOrder(CheckBox3, CheckBox4);
  QWidget::setTabOrder(CheckBox4, CheckBox5);
  QWidget::setTabOrder(CheckBox5, Button1);
  QWidget::setTabOrder(Button1, Button2);
  QWidget::setTabOrder(Button2, Button4);
  RzPageControl1->addWidget(page);
}

void TForm_main::BuildRowMenu() {
  PopupMenu1 = new QMenu(AdvStringGrid1);
  MenuOpen = PopupMenu1->addAction(QStringLiteral("打开"));
  MenuOpenFolder = PopupMenu1->addAction(QStringLiteral("打开所在文件夹"));
  MenuCopyPath = PopupMenu1->addAction(QStringLiteral("复制路径"));
  MenuCopyAddress = PopupMenu1->addAction(QStringLiteral("复制网址"));
  PopupMenu1->addSeparator();
  MenuSaveAs = PopupMenu1->addAction(QStringLiteral("另存为…"));
  MenuExport = PopupMenu1->addAction(QStringLiteral("导出列表…"));
  PopupMenu1->addSeparator();
  MenuFetchWhole = PopupMenu1->addAction(QString::fromUtf8(TStreamRows::kFetchWhole));
  AdvStringGrid1->setContextMenuPolicy(Qt::CustomContextMenu);
  // A picture or a video shows a thumbnail while the pointer rests on it.
  PreviewTip1 = new QFrame(this, Qt::ToolTip | Qt::FramelessWindowHint);
  PreviewTip1->setObjectName(QStringLiteral("PreviewTip1"));
  PreviewTip1->setStyleSheet(
      QStringLiteral("#PreviewTip1 { background: white; border: 1px solid #808080 }"));
  auto* tipLayout = new QVBoxLayout(PreviewTip1);
  tipLayout->setContentsMargins(3, 3, 3, 3);
  tipLayout->setSpacing(2);
  Preview1 = new QLabel(PreviewTip1);
  PreviewSource1 = new QLabel(PreviewTip1);
  PreviewSource1->setTextFormat(Qt::PlainText);
  tipLayout->addWidget(Preview1);
  tipLayout->addWidget(PreviewSource1);
  PreviewTip1->hide();
  thumbnails_ = new TThumbnailLoader(this);
}

void TForm_main::BuildBrowserPage() {
  TabSheet2 = new QWidget(RzPageControl1);
  auto* layout = new QGridLayout(TabSheet2);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  Panel1 = new QWidget(TabSheet2);
  Panel1->setFixedHeight(71);
  Label1 = new QLabel(QStringLiteral("网址"), Panel1);
  Label1->setGeometry(12, 22, 32, 16);
  Edit1 = new QLineEdit(Panel1);
  Edit1->setGeometry(54, 17, 849, 24);
  Button3 = MakeButton(Panel1, "浏览", {918, 8, 82, 40});
  // The two panes lie on top of each other; one is visible at a time.
  Panel2 = new QWidget(TabSheet2);
  Panel3 = new QWidget(TabSheet2);
  for (QWidget* panel : {Panel2, Panel3}) {
    auto* fill = new QVBoxLayout(panel);
    fill->setContentsMargins(0, 0, 0, 0);
  }
  web = new TVelWebBrowser(Panel2);
  web2 = new TVelWebBrowser(Panel3);
  Panel2->layout()->addWidget(web);
  Panel3->layout()->addWidget(web2);
  browsers_ = std::make_unique<TBrowserPair>(*web, *Panel2, *web2, *Panel3);
  // Downloads that pages start are shown below the panes while there are any.
  DownloadBar1 = new TDownloadBar(
      BrowserProfile(), [] { return DownloadFolder(CurrentUserEnvironment()); }, TabSheet2);
  DownloadBar1->OnSaved = [this](const std::string& path, const std::string& address) {
    captured_.SetSourceOfPath(path, address);
  };
  layout->addWidget(Panel1, 0, 0);
  layout->addWidget(Panel2, 1, 0);
  layout->addWidget(Panel3, 1, 0);
  layout->addWidget(DownloadBar1, 2, 0);
  // The streams the pages play, each of which can be fetched whole.
  WholeStreams1 = new TWholeStreams([] { return StreamsFolder(); }, this);
  StreamRows1 = new TStreamRows(*WholeStreams1, TabSheet2);
  WholeStreams1->OnChanged = [this] { StreamRows1->Update(); };
  WholeStreams1->OnNotice = [this](const std::string& text) { SetStatusText(text); };
  layout->addWidget(StreamRows1, 3, 0);
  layout->setRowStretch(1, 1);
  // Videos that pages stream to their players are kept while monitoring is on.
  StreamCapture1 = new TStreamCaptureHost(this);
  StreamCapture1->Install(BrowserProfile(), {web->page(), web2->page()}, WholeStreams1);
  StreamCapture1->OnNotice = [this](const std::string& text) { SetStatusText(text); };
  StreamCapture1->OnMixed = [this](const media::StreamCapture::Mixed& mixed) { WholeStreams1->Unify(mixed); };
  // A browser's cached segments listed on their own give way to the file
  // made of them.
  StreamCapture1->OnSourcesUsed = [this](const std::vector<std::string>& sources) {
    for (const std::string& path : sources) {
      while (int row = captured_.RowOfPath(path)) captured_.RemoveRow(row);
    }
  };
  RzPageControl1->addWidget(TabSheet2);
}

void TForm_main::BuildStartPage() {
  TabSheet3 = new QWidget(RzPageControl1);
  auto* layout = new QVBoxLayout(TabSheet3);
  layout->setContentsMargins(0, 0, 0, 0);
  Image1 = new QLabel(TabSheet3);
  Image1->setScaledContents(true);  // stretched, proportions not kept
  Image1->setMinimumSize(1, 1);
  layout->addWidget(Image1);
  RzPageControl1->addWidget(TabSheet3);
  Run([this] { Image1->setPixmap(StartPicture()); });
}

void TForm_main::BuildWatchers() {
  FileSystemWatcher1 = &monitoring_.Watcher(0);
  FileSystemWatcher2 = &monitoring_.Watcher(1);
  FileSystemWatcher3 = &monitoring_.Watcher(2);
  FileSystemWatcher4 = &monitoring_.Watcher(3);
  FileSystemWatcher5 = &monitoring_.Watcher(4);
}

void TForm_main::ConnectHandlers() {
  connect(Button1, &QPushButton::clicked, this, [this] { Run([this] { Button1Click(); }); });
  connect(Button4, &QPushButton::clicked, this, [this] { Run([this] { Button4Click(); }); });
  for (QCheckBox* box : {CheckBox1, CheckBox2, CheckBox3, CheckBox4, CheckBox5}) {
    connect(box, &QCheckBox::toggled, this, [this] { KeepStreamsAsTicked(); });
  }
  connect(recheckTimer_, &QTimer::timeout, this, [this] { Run([this] { monitoring_.Recheck(); }); });
  connect(BitBtn1, &QPushButton::clicked, this, [this] { Run([this] { BitBtn1Click(); }); });
  connect(BitBtn2, &QPushButton::clicked, this, [this] { Run([this] { BitBtn2Click(); }); });
  connect(Button2, &QPushButton::clicked, this, [this] { Run([this] { Button2Click(); }); });
  connect(Timer1, &QTimer::timeout, this, [this] { Run([this] { Timer1Timer(); }); });
  AdvStringGrid1->OnClickCell = [this](int row, int col) {
    Run([=, this] { AdvStringGrid1ClickCell(row, col); });
  };
  AdvStringGrid1->OnDblClick = [this] { Run([this] { AdvStringGrid1DblClick(); }); };
  connect(AdvStringGrid1, &QWidget::customContextMenuRequested, this, [this](QPoint at) {
    HidePreview();
    bool captured = !SelectedCapturedRows().empty();
    for (QAction* action : {MenuOpen, MenuOpenFolder, MenuCopyPath, MenuSaveAs}) {
      action->setEnabled(captured);
    }
    std::vector<int> rows = SelectedCapturedRows();
    MenuCopyAddress->setEnabled(std::any_of(rows.begin(), rows.end(), [this](int row) {
      return !captured_.SourceOfRow(row).address.empty();
    }));
    MenuExport->setEnabled(captured_.CapturedCount() > 0);
    MenuFetchWhole->setEnabled(!StreamsOfRows(rows).empty());
    PopupMenu1->popup(AdvStringGrid1->viewport()->mapToGlobal(at));
  });
  connect(MenuOpen, &QAction::triggered, this, [this] { Run([this] { AdvStringGrid1DblClick(); }); });
  connect(MenuOpenFolder, &QAction::triggered, this, [this] { Run([this] { OpenFolderOfRow(); }); });
  connect(MenuCopyPath, &QAction::triggered, this, [this] { Run([this] { CopyPaths(); }); });
  connect(MenuCopyAddress, &QAction::triggered, this, [this] { Run([this] { CopyAddresses(); }); });
  connect(MenuSaveAs, &QAction::triggered, this, [this] { Run([this] { Button2Click(); }); });
  connect(MenuExport, &QAction::triggered, this, [this] { Run([this] { ExportList(); }); });
  connect(MenuFetchWhole, &QAction::triggered, this, [this] {
    Run([this] {
      for (int stream : StreamsOfRows(SelectedCapturedRows())) WholeStreams1->Start(stream, 0);
    });
  });
  AdvStringGrid1->OnRestOnRow = [this](int row, QPoint at) { PreviewRow(row, at); };
  AdvStringGrid1->OnLeaveRow = [this] { HidePreview(); };
  thumbnails_->OnReady = [this](int ticket, const QImage& image) { ShowPreview(ticket, image); };
  connect(Button3, &QPushButton::clicked, this, [this] { Run([this] { Button3Click(); }); });
  Edit1->installEventFilter(this);
  web->OnNewWindow2 = [this](TVelWebBrowser& sender, TDispatch& ppDisp, bool& cancel) {
    webNewWindow2(sender, ppDisp, cancel);
  };
  web2->OnNewWindow2 = [this](TVelWebBrowser& sender, TDispatch& ppDisp, bool& cancel) {
    web2NewWindow2(sender, ppDisp, cancel);
  };
  for (TVelWebBrowser* pane : {web, web2}) {
    pane->OnError = [this](const std::exception& error) { reportError(error.what()); };
  }
  AdvStringGrid1->OnGetCellColor = [this](int row, int col, QBrush& brush) {
    AdvStringGrid1GetCellColor(row, col, brush);
  };
}

bool TForm_main::eventFilter(QObject* watched, QEvent* event) {
  // A held key repeats its release on X11 (Windows sends one): only the
  // real release counts.
  if (watched == Edit1 && event->type() == QEvent::KeyRelease &&
      !static_cast<QKeyEvent*>(event)->isAutoRepeat()) {
    int key = static_cast<QKeyEvent*>(event)->key();
    Run([this, key] { Edit1KeyUp(key); });
  }
  return QWidget::eventFilter(watched, event);
}

void TForm_main::Run(const std::function<void()>& handler) {
  Guarded(handler, [this](const std::string& message) { reportError(message); });
}

void TForm_main::FormCreate() {
  browsers_->StartUp();
  RzPageControl1->setCurrentIndex(kStartPage);
}

void TForm_main::BitBtn1Click() { RzPageControl1->setCurrentIndex(kCapturePage); }

void TForm_main::BitBtn2Click() { RzPageControl1->setCurrentIndex(kBrowserPage); }

void TForm_main::Timer1Timer() { monitoring_.RefreshSizes(); }

void TForm_main::AdvStringGrid1ClickCell(int row, int /*col*/) {
  SetStatusText(grid_.Cell(CaptureList::kNameCol, row));
  // A long address is cut in its middle, whole in its tip.
  QString address = Text(captured_.SourceOfRow(row).address);
  sourcePanel_->setText(
      sourcePanel_->fontMetrics().elidedText(address, Qt::ElideMiddle, kSourcePanelWidth));
  sourcePanel_->setToolTip(address);
}

void TForm_main::AdvStringGrid1DblClick() {
  if (std::optional<std::string> path = captured_.PathOfRow(grid_.CurrentRow())) {
    ShellOpenFile(openable_.PathToOpen(*path), "");
  }
}

CategorySelection TForm_main::Ticked() const {
  return {CheckBox1->isChecked(), CheckBox2->isChecked(), CheckBox3->isChecked(),
          CheckBox4->isChecked(), CheckBox5->isChecked()};
}

void TForm_main::Button1Click() {
  if (Bytes(Button1->text()) == kStartMonitoring) {
    // Where the panes and the user's browsers put what is browsed is
    // watched first on whichever drive holds it.
    monitoring_.Start({.first = BrowsingFolders(CurrentUserEnvironment(),
                                                Bytes(BrowserProfile()->cachePath()))});
    Timer1->start();
    Button1->setText(Text(kStopMonitoring));
    recheckTimer_->start();
    KeepStreamsAsTicked();
    StreamCapture1->SetRecording(true, StreamsFolder());
  } else {
    Timer1->stop();
    Button1->setText(Text(kStartMonitoring));
    recheckTimer_->stop();
    monitoring_.Stop();
    StreamCapture1->SetRecording(false, {});
  }
}

// Other browsers' streams are kept while a category of them is ticked:
// video or the new formats for a stream with a picture, music or the new
// formats for one of sound alone.
void TForm_main::KeepStreamsAsTicked() {
  CategorySelection ticked = Ticked();
  StreamCapture1->SetKept({ticked.video || ticked.modern, ticked.music || ticked.modern});
}

void TForm_main::Button4Click() {
  if (Bytes(Button4->text()) != kStartSearch) {
    search_.RequestStop();
    Button4->setText(Text(kStartSearch));
    return;
  }
  // A stopped walk that is still unwinding finishes before a new one starts.
  if (search_.IsRunning()) return;
  bool disguised = askYesNo("是否搜索扩展名隐藏的文件？");
  Button4->setText(Text(kStopSearch));
  Timer1->stop();
  SearchHooks hooks;
  hooks.pump = [] { QCoreApplication::processEvents(QEventLoop::AllEvents); };
  hooks.status = [this](const std::string& path) { SetStatusText(path); };
  search_.Start(Ticked(), disguised, hooks);
  Button4->setText(Text(kStartSearch));
}

void TForm_main::closeEvent(QCloseEvent* event) {
  // A search runs inside its button's handler: end it so that the program
  // can end as soon as the walk has unwound.
  search_.RequestStop();
  QWidget::closeEvent(event);
}

std::vector<int> TForm_main::SelectedCapturedRows() const {
  std::vector<int> rows;
  for (int row : AdvStringGrid1->SelectedRows()) {
    if (captured_.PathOfRow(row)) rows.push_back(row);
  }
  return rows;
}

void TForm_main::Button2Click() {
  if (std::vector<int> rows = SelectedCapturedRows(); rows.size() > 1) {
    SaveRows(rows);
    return;
  }
  int row = grid_.CurrentRow();
  // A row left over from before a reset has no file behind it: nothing to
  // save. The file is taken before the dialog: reports handled while it is
  // open may move the rows.
  std::optional<std::string> source = captured_.PathOfRow(row);
  if (!source) return;
  std::optional<std::string> target = askSaveName(captured_.SuggestedSaveName(row));
  if (!target) return;
  std::string error = SaveCapturedFile(*source, *target);
  if (!error.empty()) throw std::runtime_error(error);
}

void TForm_main::SaveRows(const std::vector<int>& rows) {
  if (batchSave_->Saving()) return;
  // Files and names are taken before the dialog: reports handled while it
  // is open may move the rows.
  std::vector<SaveItem> items;
  for (int row : rows) items.push_back({*captured_.PathOfRow(row), captured_.BatchSaveName(row)});
  std::optional<std::string> folder = askFolder();
  if (folder) batchSave_->Start(std::move(items), *folder);
}

void TForm_main::OpenFolderOfRow() {
  if (std::optional<std::string> path = captured_.PathOfRow(grid_.CurrentRow())) {
    ShellOpenFile(FolderOf(*path), "");
  }
}

void TForm_main::CopyPaths() {
  std::string text;
  for (int row : SelectedCapturedRows()) {
    if (!text.empty()) text += '\n';
    text += *captured_.PathOfRow(row);
  }
  if (!text.empty()) QGuiApplication::clipboard()->setText(Text(text));
}

// The streams, each once, that the rows' files were made of and that
// their pages, still open, can fetch whole.
std::vector<int> TForm_main::StreamsOfRows(const std::vector<int>& rows) const {
  std::vector<int> streams;
  for (int row : rows) {
    const int stream = WholeStreams1->OfferedAt(captured_.SourceOfRow(row).address);
    if (stream && std::find(streams.begin(), streams.end(), stream) == streams.end()) streams.push_back(stream);
  }
  return streams;
}

void TForm_main::CopyAddresses() {
  std::string text;
  for (int row : SelectedCapturedRows()) {
    std::string address = captured_.SourceOfRow(row).address;
    if (address.empty()) continue;
    if (!text.empty()) text += '\n';
    text += address;
  }
  if (!text.empty()) QGuiApplication::clipboard()->setText(Text(text));
}

void TForm_main::ExportList() {
  std::optional<std::string> target =
      askExportName(JoinPath(DownloadFolder(CurrentUserEnvironment()), "捕获列表.csv"));
  if (!target) return;
  std::string error = ExportCaptureList(captured_, *target);
  if (!error.empty()) throw std::runtime_error(error);
  SetStatusText("已导出 " + std::to_string(captured_.CapturedCount()) + " 行到 " + *target);
}

// The widest the tip shows an address, in pixels: a longer one is cut in
// its middle.
constexpr int kPreviewSourceWidth = 480;

// The tip shows at once where the file came from, when that is known; a
// thumbnail joins it when the loader has made one.
void TForm_main::PreviewRow(int row, QPoint globalPos) {
  std::optional<std::string> path = captured_.PathOfRow(row);
  PreviewKind kind =
      path ? PreviewKindOf(grid_.Cell(CaptureList::kTypeCol, row)) : PreviewKind::kNone;
  std::string address = captured_.SourceOfRow(row).address;
  ++previewTicket_;
  previewPos_ = globalPos;
  Preview1->hide();
  PreviewTip1->hide();
  if (address.empty()) {
    PreviewSource1->hide();
  } else {
    const QFontMetrics& metrics = PreviewSource1->fontMetrics();
    auto line = [&](const std::string& text) {
      return metrics.elidedText(Text(text), Qt::ElideMiddle, kPreviewSourceWidth);
    };
    std::string name = PortableFileName(NameFromAddress(address), kMaxAddressLength);
    PreviewSource1->setText((name.empty() ? QString() : line(name) + QLatin1Char('\n')) +
                            line(address));
    PreviewSource1->show();
    ShowPreviewTip();
  }
  if (kind != PreviewKind::kNone) thumbnails_->Request(previewTicket_, *path, kind);
}

void TForm_main::ShowPreview(int ticket, const QImage& image) {
  // An answer for a row the pointer has left, or a file that could not be
  // decoded, shows nothing.
  if (ticket != previewTicket_ || image.isNull()) return;
  Preview1->setPixmap(QPixmap::fromImage(image));
  Preview1->show();
  ShowPreviewTip();
}

void TForm_main::ShowPreviewTip() {
  PreviewTip1->adjustSize();
  PreviewTip1->move(previewPos_ + QPoint(16, 16));
  PreviewTip1->show();
}

void TForm_main::HidePreview() {
  ++previewTicket_;
  PreviewTip1->hide();
}

void TForm_main::AdvStringGrid1GetCellColor(int row, int col, QBrush& brush) {
  if (std::optional<Rgb> colour = captured_.CellColour(col, row)) {
    brush = QBrush(QColor(colour->r, colour->g, colour->b));
  }
}

// An address the user typed is asked for: a file there is downloaded.
void TForm_main::Button3Click() {
  DownloadBar1->AddressTyped(web->page(), TVelWebBrowser::UrlOf(Edit1->text()));
  browsers_->Navigate1(Edit1->text());
}

void TForm_main::Edit1KeyUp(int key) {
  if (key == Qt::Key_Return || key == Qt::Key_Enter) {
    DownloadBar1->AddressTyped(web->page(), TVelWebBrowser::UrlOf(Edit1->text()));
  }
  browsers_->AddressKeyUp(key, Edit1->text());
}

void TForm_main::webNewWindow2(TVelWebBrowser& sender, TDispatch& ppDisp, bool& cancel) {
  browsers_->WebNewWindow2(sender, ppDisp, cancel);
}

void TForm_main::web2NewWindow2(TVelWebBrowser& sender, TDispatch& ppDisp, bool& cancel) {
  browsers_->Web2NewWindow2(sender, ppDisp, cancel);
}

void TForm_main::SetStatusText(const std::string& text) { statusPanel_->setText(Text(text)); }

std::string TForm_main::StatusText() const { return Bytes(statusPanel_->text()); }

std::string TForm_main::SourceText() const { return Bytes(sourcePanel_->toolTip()); }

// The widest the watchers' warnings are shown, in pixels.
constexpr int kWarningPanelWidth = 800;

void TForm_main::ShowWarnings(const std::string& text) {
  // Long texts are shortened in the middle to leave room for the status
  // text; the whole text is the panel's tool tip.
  QString full = Text(text);
  warningPanel_->setText(
      warningPanel_->fontMetrics().elidedText(full, Qt::ElideMiddle, kWarningPanelWidth));
  warningPanel_->setToolTip(full);
  warningPanel_->setVisible(!text.empty());
}

std::string TForm_main::WarningText() const { return Bytes(warningPanel_->toolTip()); }

}  // namespace ravo
