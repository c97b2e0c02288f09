/*
 * Builds and refreshes one row of widgets for each stream that TWholeStreams holds, keyed by the
 * stream's id. Update walks the streams in their order and reuses the row found by id or makes a
 * new one. It then sets the row's text and buttons by the stream's state (offered, being fetched,
 * or ended) and deletes the rows of streams no longer listed. Each row's buttons call
 * TWholeStreams with the row's id, and the window wires that object's OnChanged back to Update.
 * The helpers above the class only turn a fetch's progress into the label's text.
 */
#include "app/StreamRows.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

#include "app/QtText.h"
#include "app/WholeStreams.h"

namespace ravo {
namespace {

constexpr int kRowHeight = 20;

QString Clock(double seconds) {
  const long long s = std::llround(std::max(0.0, seconds));
  return s >= 3600 ? QStringLiteral("%1:%2:%3").arg(s / 3600).arg(s / 60 % 60, 2, 10, QLatin1Char('0')).arg(s % 60, 2, 10, QLatin1Char('0'))
                   : QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}

// Decimal megabytes with one place: 1234567 bytes gives "1.2 MB".
QString Megabytes(double bytes) { return QString::number(bytes / 1e6, 'f', 1) + QStringLiteral(" MB"); }

// The stream's length as its manifest tells before any fetch.
double LengthOf(const TWholeStreams::Stream& s) {
  // Without a total in the manifest, the longest track's sum of part durations counts: video parts
  // of 4, 4 and 2 seconds against 9.5 of audio give 10. The result is 0 when there are no tracks.
  if (s.manifest.duration > 0) return s.manifest.duration;
  double longest = 0;
  for (const media::ManifestTrack& track : s.manifest.tracks) {
    double sum = 0;
    for (const media::ManifestPart& part : track.parts) sum += part.duration;
    longest = std::max(longest, sum);
  }
  return longest;
}

// "，缺少 0:02–0:04、0:10–0:12" for the times left out, or nothing.
QString Missing(const media::StreamFetch::Progress& p) {
  // Nothing is missing, so the label gets no suffix.
  if (p.missing.empty()) return {};
  QStringList times;
  for (const auto& [from, to] : p.missing) times << Clock(from) + QStringLiteral("–") + Clock(to);
  return QStringLiteral("，缺少 ") + times.join(QStringLiteral("、"));
}

// What a fetch does, and of which stream.
QString Doing(const TWholeStreams::Stream& s, const QString& title) {
  return (s.unifying ? QStringLiteral("正在统一清晰度 ") : QStringLiteral("正在下载完整视频 ")) + title;
}

QString Progress(const media::StreamFetch::Progress& p, const QString& doing, const QString& title) {
  // A live recording has no fraction to show, so it shows the seconds recorded instead of a
  // percent and a time left.
  if (p.live) {
    return QStringLiteral("正在录制直播 %1：%2 · %3 · %4/s")
               .arg(title, Clock(p.seconds), Megabytes(static_cast<double>(p.bytes)), Megabytes(p.speed)) +
           Missing(p);
  }
  QString text = QStringLiteral("%1：%2% · %3 · %4/s")
                     .arg(doing)
                     .arg(std::floor(p.fraction * 100))
                     .arg(Megabytes(static_cast<double>(p.bytes)), Megabytes(p.speed));
  // The guard skips an estimate from a tiny, unsteady fraction and keeps a zero speed out of the
  // division.
  if (p.fraction > 0.01 && p.speed > 0) {
    // The bytes so far scale to the whole by the fraction: 20 MB at 0.25 leaves 60 MB, and at 2
    // MB/s that shows as "0:30".
    const double left = static_cast<double>(p.bytes) * (1 - p.fraction) / p.fraction / p.speed;
    text += QStringLiteral(" · 剩余 ") + Clock(left);
  }
  return text + Missing(p);
}

QString Ended(const media::StreamFetch::Progress& p) {
  // No file made means the fetch failed; its notice follows when there is one.
  if (p.files.empty()) {
    return QStringLiteral("下载失败") + (p.notice.empty() ? QString() : QStringLiteral("：") + Text(p.notice));
  }
  return QStringLiteral("已保存 ") + Text(p.files.front()) + Missing(p);
}

}  // namespace

// Starts hidden; Update shows it once any row exists.
TStreamRows::TStreamRows(TWholeStreams& streams, QWidget* parent)
    : QWidget(parent), streams_(streams), layout_(new QVBoxLayout(this)) {
  layout_->setContentsMargins(4, 2, 4, 2);
  layout_->setSpacing(2);
  setVisible(false);
}

TStreamRows::Row TStreamRows::MakeRow(int id) {
  Row row;
  row.widget = new QWidget(this);
  auto* layout = new QHBoxLayout(row.widget);
  layout->setContentsMargins(0, 0, 0, 0);
  row.label = new QLabel(row.widget);
  row.progress = new QProgressBar(row.widget);
  row.progress->setFixedSize(200, kRowHeight - 6);
  // A range of 1000 lets the bar move in tenths of a percent.
  row.progress->setRange(0, 1000);
  row.progress->setTextVisible(false);
  row.fetch = new QToolButton(row.widget);
  row.fetch->setText(QString::fromUtf8(kFetchWhole));
  row.fetch->setPopupMode(QToolButton::MenuButtonPopup);
  row.fetch->setFixedHeight(kRowHeight);
  row.fetch->setMenu(new QMenu(row.fetch));
  row.stop = new QPushButton(QStringLiteral("停止"), row.widget);
  row.close = new QPushButton(QStringLiteral("关闭"), row.widget);
  for (QWidget* button : {static_cast<QWidget*>(row.fetch), static_cast<QWidget*>(row.stop),
                          static_cast<QWidget*>(row.close)}) {
    button->setFixedHeight(kRowHeight);
    button->setFocusPolicy(Qt::NoFocus);
  }
  layout->addWidget(row.label, 1);
  layout->addWidget(row.progress);
  layout->addWidget(row.fetch);
  layout->addWidget(row.stop);
  layout->addWidget(row.close);
  // With MenuButtonPopup only the arrow opens the menu; a click on the button itself fetches
  // quality index 0, the one the label names.
  connect(row.fetch, &QToolButton::clicked, this, [this, id] { streams_.Start(id, 0); });
  connect(row.stop, &QPushButton::clicked, this, [this, id] { streams_.Stop(id); });
  connect(row.close, &QPushButton::clicked, this, [this, id] { streams_.Forget(id); });
  layout_->addWidget(row.widget);
  return row;
}

void TStreamRows::Update() {
  std::map<int, Row> kept;
  for (const auto& s : streams_.Streams()) {
    auto found = rows_.find(s->id);
    // The row is copied by value (widget pointers only) and erased from rows_, so whatever stays
    // in rows_ afterwards belongs to streams that are gone.
    Row row = found != rows_.end() ? found->second : MakeRow(s->id);
    if (found != rows_.end()) rows_.erase(found);
    const bool fetching = s->worker != nullptr;
    // A fetch that is no longer running but left its progress has ended, whether it saved a file
    // or failed.
    const bool ended = !fetching && s->progress.has_value();
    const QString title = s->title.isEmpty() ? QStringLiteral("网页视频") : s->title;
    if (fetching) {
      row.label->setText(s->progress ? Progress(*s->progress, Doing(*s, title), title) : Doing(*s, title));
      // A live recording has no fraction, so its bar stays at 0.
      row.progress->setValue(s->progress && !s->progress->live ? static_cast<int>(s->progress->fraction * 1000) : 0);
    } else if (ended) {
      row.label->setText(Ended(*s->progress));
      row.progress->setValue(1000);
    } else {
      row.label->setText(title + QStringLiteral(" · ") +
                         Text(media::QualityLabel(s->qualities.front(), LengthOf(*s))));
      QMenu* menu = row.fetch->menu();
      // The menu is rebuilt on every update so that it follows the stream's current qualities;
      // each action captures its index by value.
      menu->clear();
      for (std::size_t q = 0; q < s->qualities.size(); ++q) {
        const int id = s->id;
        menu->addAction(Text(media::QualityLabel(s->qualities[q], LengthOf(*s))), this,
                        [this, id, q] { streams_.Start(id, q); });
      }
    }
    row.progress->setVisible(fetching || ended);
    // The fetch button is offered only while the stream still has a page to fetch through.
    row.fetch->setVisible(!fetching && !ended && s->page);
    row.stop->setVisible(fetching);
    row.close->setVisible(ended);
    kept.emplace(s->id, row);
  }
  // Deleting a row's widget also deletes its children and takes it out of the layout.
  for (auto& [id, row] : rows_) delete row.widget;
  rows_ = std::move(kept);
  setVisible(!rows_.empty());
}

// Rows are listed in the streams' order; a stream without a row adds no line.
QStringList TStreamRows::Lines() const {
  QStringList lines;
  for (const auto& s : streams_.Streams()) {
    auto row = rows_.find(s->id);
    if (row != rows_.end()) lines << row->second.label->text();
  }
  return lines;
}

}  // namespace ravo
