#include "app/DownloadBar.h"

#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QWebEngineDownloadRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>
#include <algorithm>

#include "capture/Downloads.h"
#include "app/QtText.h"
#include "fsutil/PathText.h"
#include "platform/Files.h"
#include "platform/Origin.h"

namespace ravo {
namespace {

// The bar takes at most this part of the height of the page it is on, and
// never less than one row's worth.
constexpr int kHeightShare = 6;
constexpr int kMinHeight = 30;
// Rows are kept low, so that three of them and the count fit in that share.
constexpr int kRowHeight = 20;

QPushButton* SmallButton(const QString& text, QWidget* parent) {
  auto* button = new QPushButton(text, parent);
  button->setFixedHeight(kRowHeight);
  button->setStyleSheet(QStringLiteral("padding: 0 10px"));
  button->setFocusPolicy(Qt::NoFocus);
  return button;
}

// The pane a widget belongs to, if any.
QWebEngineView* PaneOf(QObject* object) {
  for (auto* widget = qobject_cast<QWidget*>(object); widget; widget = widget->parentWidget()) {
    if (auto* view = qobject_cast<QWebEngineView*>(widget)) return view;
  }
  return nullptr;
}

// A row goes at once from sight and from the bar's order, and from memory
// once the click on one of its buttons that removed it is over.
void Discard(QVBoxLayout* rows, QWidget* row) {
  rows->removeWidget(row);
  row->hide();
  row->deleteLater();
}

bool IsUserInput(QEvent::Type type) {
  return type == QEvent::MouseButtonPress || type == QEvent::KeyPress ||
         type == QEvent::TouchBegin;
}

}  // namespace

TDownloadBar::TDownloadBar(QWebEngineProfile* profile, FolderFn folder, QWidget* parent)
    : QWidget(parent), folder_(std::move(folder)), rows_(new QWidget), more_(new QLabel(this)) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(6, 2, 6, 2);
  auto* scroll = new QScrollArea(this);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setWidget(rows_);
  rowsLayout_ = new QVBoxLayout(rows_);
  rowsLayout_->setContentsMargins(0, 0, 0, 0);
  rowsLayout_->setSpacing(1);
  rowsLayout_->addStretch(1);
  layout->addWidget(scroll, 1);
  // Beside the rows: closing the finished ones, and how many more there are.
  auto* side = new QVBoxLayout;
  side->setSpacing(2);
  auto* close = SmallButton(QStringLiteral("关闭"), this);
  close->setToolTip(QStringLiteral("不再显示已结束的下载"));
  side->addWidget(close);
  side->addWidget(more_);
  side->addStretch(1);
  more_->hide();
  layout->addLayout(side);
  connect(close, &QPushButton::clicked, this, [this] { ClearFinished(); });
  connect(profile, &QWebEngineProfile::downloadRequested, this,
          [this](QWebEngineDownloadRequest* request) { Requested(request); });
  // Clicks and key presses in the panes, wherever in them they land.
  // (It sees the page's resizes too.)
  qApp->installEventFilter(this);
  hide();
}

TDownloadBar::~TDownloadBar() { qApp->removeEventFilter(this); }

bool TDownloadBar::eventFilter(QObject* watched, QEvent* event) {
  if (IsUserInput(event->type())) {
    if (QWebEngineView* pane = PaneOf(watched)) {
      Watch(pane->page());
      gate_.UserInput(pane->page(), DownloadGate::Clock::now());
    }
  } else if (event->type() == QEvent::Resize && watched == parentWidget()) {
    setMaximumHeight(std::max(kMinHeight, parentWidget()->height() / kHeightShare));
  }
  return false;
}

QStringList TDownloadBar::Lines() const {
  QStringList lines;
  for (auto item = items_.rbegin(); item != items_.rend(); ++item) lines << (*item)->label->text();
  return lines;
}

void TDownloadBar::CancelAll() {
  for (const auto& item : items_) {
    if (item->request && !item->request->isFinished()) item->request->cancel();
  }
}

void TDownloadBar::AddressTyped(QWebEnginePage* page, const QUrl& url) {
  std::erase_if(typed_, [&](const Typed& t) { return !t.page || t.page == page; });
  typed_.push_back({page, url});
}

// The address the user typed is a file: its download is what was asked for.
bool TDownloadBar::IsTypedAddress(const QWebEngineDownloadRequest& request) {
  return std::erase_if(typed_, [&](const Typed& t) {
           return t.page == request.page() && t.url == request.url();
         }) > 0;
}

// A page that goes to another address has been left: what was asked for
// on it, its held downloads and its answer go (a click that loads a page
// asked for no download that page starts).
void TDownloadBar::Watch(QWebEnginePage* page) {
  connect(page, &QWebEnginePage::urlChanged, this, &TDownloadBar::PageLeft, Qt::UniqueConnection);
}

// A download not accepted here is cancelled by the engine when this
// returns: a held one is only its address and name until it is allowed.
void TDownloadBar::Requested(QWebEngineDownloadRequest* request) {
  QWebEnginePage* page = request->page();
  if (!page || IsTypedAddress(*request)) {
    Start(request);
    return;
  }
  Watch(page);
  switch (gate_.Request(page, DownloadGate::Clock::now())) {
    case DownloadGate::Verdict::kGo:
      Start(request);
      break;
    case DownloadGate::Verdict::kAsk:
      Ask(page);
      [[fallthrough]];
    case DownloadGate::Verdict::kHold:
      Hold(request, page);
      break;
    case DownloadGate::Verdict::kDrop:
      break;
  }
}

void TDownloadBar::Hold(QWebEngineDownloadRequest* request, QWebEnginePage* page) {
  Question* question = QuestionOf(page);
  if (question && question->held.size() < kMaxHeld) {
    question->held.push_back({request->url(), request->suggestedFileName()});
  }
}

void TDownloadBar::Ask(QWebEnginePage* page) {
  auto question = std::make_unique<Question>();
  question->page = page;
  question->row = new QWidget(rows_);
  auto* layout = new QHBoxLayout(question->row);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* label = new QLabel(QString::fromUtf8(kQuestion), question->row);
  label->setStyleSheet(QStringLiteral("color: #b00000"));
  auto* allow = SmallButton(QStringLiteral("允许"), question->row);
  auto* refuse = SmallButton(QStringLiteral("拒绝"), question->row);
  layout->addWidget(label, 1);
  layout->addWidget(allow);
  layout->addWidget(refuse);
  connect(allow, &QPushButton::clicked, this, [this, page] { Answer(page, true); });
  connect(refuse, &QPushButton::clicked, this, [this, page] { Answer(page, false); });
  connect(page, &QObject::destroyed, question->row, [this, page] { Left(page); });
  rowsLayout_->insertWidget(0, question->row);
  questions_.push_back(std::move(question));
  Relayout();
}

void TDownloadBar::Answer(QWebEnginePage* page, bool allowed) {
  Question* question = QuestionOf(page);
  if (!question) return;
  gate_.Answer(page, allowed);
  std::vector<Held> held = std::move(question->held);
  DropQuestion(page);
  // Each comes back as a download of the page, which now goes on.
  if (allowed) {
    for (const Held& download : held) page->download(download.url, download.name);
  }
}

void TDownloadBar::PageLeft() {
  if (auto* page = qobject_cast<QWebEnginePage*>(sender())) Left(page);
}

void TDownloadBar::Left(QWebEnginePage* page) {
  gate_.Left(page);
  DropQuestion(page);
}

TDownloadBar::Question* TDownloadBar::QuestionOf(const QWebEnginePage* page) {
  auto found = std::find_if(questions_.begin(), questions_.end(),
                            [&](const auto& q) { return q->page == page; });
  return found == questions_.end() ? nullptr : found->get();
}

void TDownloadBar::DropQuestion(const QWebEnginePage* page) {
  std::erase_if(questions_, [&](const std::unique_ptr<Question>& q) {
    if (q->page != page && q->page) return false;
    Discard(rowsLayout_, q->row);
    return true;
  });
  Relayout();
}

// A new row goes on top of the downloads, under the questions.
TDownloadBar::Item& TDownloadBar::AddRow(const QString& name) {
  auto item = std::make_unique<Item>();
  item->row = new QWidget(rows_);
  auto* layout = new QHBoxLayout(item->row);
  layout->setContentsMargins(0, 0, 0, 0);
  item->label = new QLabel(name, item->row);
  item->progress = new QProgressBar(item->row);
  item->progress->setFixedWidth(200);
  item->progress->setFixedHeight(kRowHeight - 6);
  item->progress->setRange(0, 0);  // size not known yet
  item->cancel = SmallButton(QStringLiteral("取消"), item->row);
  layout->addWidget(item->label, 1);
  layout->addWidget(item->progress);
  layout->addWidget(item->cancel);
  rowsLayout_->insertWidget(static_cast<int>(questions_.size()), item->row);
  Item* added = item.get();
  connect(item->cancel, &QPushButton::clicked, this, [this, added] {
    if (!added->finished && added->request) {
      added->request->cancel();
    } else if (added->finished) {
      Close(added);
    }
  });
  items_.push_back(std::move(item));
  Relayout();
  return *added;
}

// The download goes into the folder under a name no file there has; when
// the folder cannot be made or holds every name, it is refused and says so.
void TDownloadBar::Start(QWebEngineDownloadRequest* request) {
  std::string folder = folder_();
  std::string name = Bytes(request->suggestedFileName());
  Item& item = AddRow(request->suggestedFileName());
  std::string error = folder.empty() ? "找不到下载文件夹" : platform::MakeFolders(folder);
  // Downloads still on their way keep their names too.
  auto running = [&](const std::string& candidate) {
    std::string path = JoinPath(folder, candidate);
    return std::any_of(items_.begin(), items_.end(),
                       [&](const auto& other) { return !other->finished && other->path == path; });
  };
  std::string free = error.empty() ? FreeSaveName(folder, name, running) : std::string();
  if (free.empty()) {
    request->cancel();
    item.label->setText(Text("下载失败：" + name + "（" +
                             (error.empty() ? "没有可用的文件名" : error) + "）"));
    Finish(item);
    return;
  }
  item.request = request;
  item.path = JoinPath(folder, free);
  request->setDownloadDirectory(Text(folder));
  request->setDownloadFileName(Text(free));
  Item* shown = &item;
  connect(request, &QWebEngineDownloadRequest::receivedBytesChanged, item.row,
          [this, shown] { Show(*shown); });
  connect(request, &QWebEngineDownloadRequest::totalBytesChanged, item.row,
          [this, shown] { Show(*shown); });
  connect(request, &QWebEngineDownloadRequest::isFinishedChanged, item.row,
          [this, shown] { Finish(*shown); });
  request->accept();
  Show(item);
}

void TDownloadBar::Show(Item& item) {
  QWebEngineDownloadRequest* request = item.request;
  if (!request || request->isFinished()) return;
  qint64 total = request->totalBytes();
  qint64 received = request->receivedBytes();
  if (total > 0) {
    item.progress->setRange(0, 1000);
    item.progress->setValue(static_cast<int>(received * 1000 / total));
  }
  item.label->setText(QStringLiteral("正在下载 %1（%2 KB）")
                          .arg(request->downloadFileName())
                          .arg(received / 1024));
}

void TDownloadBar::Finish(Item& item) {
  item.finished = true;
  item.cancel->setText(QStringLiteral("关闭"));
  item.progress->setRange(0, 1000);
  QWebEngineDownloadRequest* request = item.request;
  if (!request) return;
  QString name = request->downloadFileName();
  switch (request->state()) {
    case QWebEngineDownloadRequest::DownloadCompleted: {
      std::string address = request->url().toEncoded().toStdString();
      platform::SetOriginAddress(item.path, address);
      if (OnSaved) OnSaved(item.path, address);
      item.progress->setValue(1000);
      item.label->setText(QStringLiteral("已下载 %1，保存在 %2")
                              .arg(name, QDir::toNativeSeparators(request->downloadDirectory())));
      return;
    }
    case QWebEngineDownloadRequest::DownloadCancelled:
      item.label->setText(QStringLiteral("已取消下载 %1").arg(name));
      break;
    default:
      item.label->setText(
          QStringLiteral("下载失败：%1（%2）").arg(name, request->interruptReasonString()));
      break;
  }
  // What the download wrote so far is no file of the user's.
  platform::RemoveFile(item.path);
}

void TDownloadBar::Close(Item* item) {
  std::erase_if(items_, [&](const std::unique_ptr<Item>& i) {
    if (i.get() != item) return false;
    Discard(rowsLayout_, i->row);
    return true;
  });
  Relayout();
}

void TDownloadBar::ClearFinished() {
  std::erase_if(items_, [this](const std::unique_ptr<Item>& item) {
    if (item->finished) Discard(rowsLayout_, item->row);
    return item->finished;
  });
  Relayout();
}

// The newest rows are shown, the others counted; the bar shows while it has
// anything to show.
void TDownloadBar::Relayout() {
  std::size_t newer = 0;
  for (auto item = items_.rbegin(); item != items_.rend(); ++item, ++newer) {
    (*item)->row->setVisible(newer < kRowsShown);
  }
  std::size_t hidden = items_.size() > kRowsShown ? items_.size() - kRowsShown : 0;
  more_->setText(QStringLiteral("另有 %1 个下载").arg(hidden));
  more_->setVisible(hidden > 0);
  setVisible(!items_.empty() || !questions_.empty());
}

}  // namespace ravo
