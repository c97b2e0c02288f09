/*
 * Keeps, per web page, the stream manifests that page loaded, and fetches one quality of a stream
 * whole through the page itself. ManifestLoaded records a stream, capped per page, and Watch ties
 * it to the page's navigation, title and destruction. Start and Unify go through Begin, which
 * makes a worker and a fresh random token; the worker's requests and progress are queued back onto
 * the application thread. Send has the page's frame fetch each part, and the answer returns either
 * as base64 through Fetched or as an upload through the receiver, checked against the token, both
 * ending in Deliver. Progressed drops a finished worker, and PageLeft stops fetches and forgets
 * idle streams.
 */
#include "app/WholeStreams.h"

#include <QCoreApplication>
#include <QRandomGenerator>
#include <QWebEnginePage>
#include <algorithm>
#include <cmath>

#include "app/QtText.h"
#include "app/StreamCaptureHost.h"

namespace ravo {
namespace {

// A request's id as the page sees it: the stream's in the high bits, the
// fetch's own below (both well within what a script's number holds).
constexpr double kIdSpan = 4294967296.0;

// Compares a secret in a time that does not tell how much of it matched.
bool SameSecret(const std::string& a, const std::string& b) {
  // Differing lengths return at once; the tokens Begin makes are all 32 hex characters, so only
  // the content's timing is hidden.
  if (a.size() != b.size()) return false;
  unsigned char differ = 0;
  // Every byte is visited and its differing bits ORed in, so the loop's time does not depend on
  // where the first mismatch is.
  for (std::size_t i = 0; i < a.size(); ++i) differ |= static_cast<unsigned char>(a[i] ^ b[i]);
  return differ == 0;
}

// No answer larger than this is a part: it is taken as none.
constexpr qsizetype kMaxAnswerBase64 = 96 << 20;

}  // namespace

TWholeStreams::TWholeStreams(FolderFn folder, QObject* parent)
    : QObject(parent), folder_(std::move(folder)) {
  // The receiver may report from another thread; each report is queued onto the application
  // object's thread and dropped there if this object is gone by then.
  QPointer<TWholeStreams> self(this);
  receiver_ = std::make_unique<TPartReceiver>(
      [self](std::string token, std::uint64_t id, int status, std::optional<std::uint64_t> total, std::string bytes) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, token = std::move(token), id, status, total, bytes = std::move(bytes)]() mutable {
              if (self) self->Uploaded(token, id, status, total, std::move(bytes));
            },
            Qt::QueuedConnection);
      });
}

TWholeStreams::~TWholeStreams() {
  // The workers' reports find no streams then, and are dropped.
  std::vector<std::unique_ptr<Stream>> streams = std::move(streams_);
  streams.clear();
}

// A linear search by id; null means the stream is gone, and every caller then ignores the call.
TWholeStreams::Stream* TWholeStreams::Find(int id) const {
  for (const auto& s : streams_) {
    if (s->id == id) return s.get();
  }
  return nullptr;
}

// A manifest becomes a stream of its page unless it is one that a master
// of the page names (a media playlist of a known stream), or known already
// (a live MPD read again: its newest text is kept).
void TWholeStreams::ManifestLoaded(TPageStreams* channel, QWebEnginePage* page, const QString& frame,
                                   const QString& address, const QString& text, const QString& credentials) {
  std::string where = address.toStdString();
  std::optional<media::Manifest> manifest = media::ReadManifest(text.toStdString(), where);
  // Text that does not read as a manifest is ignored.
  if (!manifest) return;
  for (const auto& s : streams_) {
    if (s->page != page) continue;
    const auto& named = s->manifest.playlists;
    if (std::any_of(named.begin(), named.end(), [&](const auto& p) { return p.address == where; })) return;
    if (s->address == where) {
      // The manifest is refreshed only while idle, so a running fetch keeps the qualities its
      // quality index points into.
      if (!s->worker) {
        s->manifest = std::move(*manifest);
        s->qualities = media::QualitiesOf(s->manifest);
      }
      return;
    }
  }
  std::vector<media::StreamQuality> qualities = media::QualitiesOf(*manifest);
  // A manifest with no quality to offer is not recorded.
  if (qualities.empty()) return;
  // The oldest of the page's streams that is not being fetched makes room.
  std::vector<Stream*> ofPage;
  for (const auto& s : streams_) {
    if (s->page == page) ofPage.push_back(s.get());
  }
  // If all kMaxPerPage streams of the page are fetching, the new manifest is dropped instead.
  if (ofPage.size() >= kMaxPerPage) {
    auto idle = std::find_if(ofPage.begin(), ofPage.end(), [](Stream* s) { return !s->worker; });
    if (idle == ofPage.end()) return;
    const int id = (*idle)->id;
    std::erase_if(streams_, [id](const auto& s) { return s->id == id; });
  }
  auto s = std::make_unique<Stream>();
  // Ids only grow and are never reused, so a late report carrying an old id cannot reach a newer
  // stream.
  s->id = ++made_;
  s->page = page;
  s->channel = channel;
  s->frame = frame;
  s->address = std::move(where);
  s->credentials = credentials.toStdString();
  s->manifest = std::move(*manifest);
  s->qualities = std::move(qualities);
  s->title = page->title();
  streams_.push_back(std::move(s));
  Watch(page);
  Changed();
}

void TWholeStreams::Watch(QWebEnginePage* page) {
  // Pages already destroyed are pruned first; the find below keeps a page from being connected
  // twice.
  std::erase_if(watched_, [](const QPointer<QWebEnginePage>& p) { return !p; });
  if (std::find(watched_.begin(), watched_.end(), page) != watched_.end()) return;
  watched_.push_back(page);
  connect(page, &QWebEnginePage::loadStarted, this, [this, page] { PageLeft(page); });
  connect(page, &QWebEnginePage::titleChanged, this, [this, page](const QString& title) {
    for (const auto& s : streams_) {
      // A fetching stream keeps the title its worker was started with.
      if (s->page == page && !s->worker) s->title = title;
    }
    Changed();
  });
  connect(page, &QObject::destroyed, this, [this, page] { PageLeft(page); });
}

void TWholeStreams::Start(int id, std::size_t quality) { Begin(id, quality, {}); }

void TWholeStreams::Unify(const media::StreamCapture::Mixed& mixed) {
  Stream* s = Find(OfferedAt(mixed.address));
  // Live streams are not unified; the quality must match the mixed file's width and height
  // exactly.
  if (!s || s->manifest.live) return;
  auto same = std::find_if(s->qualities.begin(), s->qualities.end(), [&](const media::StreamQuality& q) {
    return q.width == mixed.width && q.height == mixed.height;
  });
  if (same == s->qualities.end()) return;
  media::StreamFetch::Settings settings;
  // Up to where the last segment played begins, give or take rounding.
  settings.only = {{static_cast<double>(mixed.from) / 1e6, static_cast<double>(mixed.to) / 1e6 + 0.05}};
  settings.replaces = mixed.file;
  Begin(s->id, static_cast<std::size_t>(same - s->qualities.begin()), std::move(settings));
}

void TWholeStreams::Begin(int id, std::size_t quality, media::StreamFetch::Settings settings) {
  Stream* s = Find(id);
  // Nothing starts for an unknown stream, one already fetching, a quality out of range or a page
  // that is gone.
  if (!s || s->worker || quality >= s->qualities.size() || !s->page) return;
  s->quality = quality;
  s->unifying = !settings.replaces.empty();
  s->progress.reset();
  // 128 random bits, hex encoded to 32 characters: the secret an upload must present.
  const quint64 secret[2] = {QRandomGenerator::system()->generate64(), QRandomGenerator::system()->generate64()};
  s->token = QByteArray(reinterpret_cast<const char*>(secret), sizeof secret).toHex().toStdString();
  settings.capture.folder = folder_();
  QPointer<TWholeStreams> self(this);
  // The worker's callbacks carry only the id, so each is looked up again on the application thread
  // and missed if the stream was forgotten meanwhile.
  auto toWindow = [self](std::function<void(TWholeStreams&)> call) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [self, call = std::move(call)] { if (self) call(*self); },
        Qt::QueuedConnection);
  };
  s->worker = std::make_unique<media::StreamFetchWorker>(
      settings, s->manifest, s->address, s->qualities[quality],
      media::StreamCapture::Page{Bytes(s->title), s->page->url().toEncoded().toStdString()},
      [toWindow, id](const media::StreamFetch::Request& r) {
        toWindow([id, r](TWholeStreams& w) { w.Send(id, r); });
      },
      [toWindow, id](const media::StreamFetch::Progress& p) {
        toWindow([id, p](TWholeStreams& w) { w.Progressed(id, p); });
      });
  Changed();
}

// The page's frame makes the request (the script answers through Fetched).
void TWholeStreams::Send(int id, const media::StreamFetch::Request& r) {
  Stream* s = Find(id);
  if (!s || !s->worker || !s->page) return;
  const double first = r.range ? static_cast<double>(r.range->offset) : 0;
  // The range is inclusive: offset 100 and length 50 give 100 to 149; without a range 0 and -1 are
  // sent.
  const double last = r.range ? static_cast<double>(r.range->offset + r.range->length - 1) : -1;
  // Empty when the receiver has no address; otherwise the address, the stream's token and a slash.
  const std::string upload = receiver_->Address().empty() ? std::string() : receiver_->Address() + s->token + "/";
  // Stream 3, request 7 gives 3 × 2^32 + 7 = 12884901895, held exactly by a double.
  emit s->channel->fetchPart(s->frame, static_cast<double>((std::uint64_t{static_cast<unsigned>(id)} << 32) | r.id),
                             QString::fromStdString(r.address), first, last,
                             QString::fromStdString(s->credentials), QString::fromStdString(upload));
}

// The stream a request's id (as the page saw it) belongs to, while it is
// fetched.
TWholeStreams::Stream* TWholeStreams::Fetching(std::uint64_t id) const {
  const std::uint64_t stream = id >> 32;
  // Ids of stream zero or beyond the last made are rejected before any search.
  if (stream == 0 || stream > static_cast<std::uint64_t>(made_)) return nullptr;
  Stream* s = Find(static_cast<int>(stream));
  return s && s->worker ? s : nullptr;
}

void TWholeStreams::Deliver(Stream& s, std::uint64_t id, int status, std::string bytes,
                            std::optional<std::uint64_t> total) {
  media::StreamFetch::Answer answer;
  // The low 32 bits restore the worker's own request id: 12884901895 gives 7.
  answer.id = id & 0xFFFFFFFFu;
  answer.status = status;
  answer.bytes = std::move(bytes);
  answer.total = total;
  s.worker->Take(std::move(answer));
}

void TWholeStreams::Fetched(double id, int status, const QString& base64, double total) {
  // Negative ids, NaN (every comparison fails) and ids past the newest stream are dropped before
  // the cast, which would be undefined out of range.
  if (!(id >= 0 && id < kIdSpan * (made_ + 1))) return;
  Stream* s = Fetching(static_cast<std::uint64_t>(id));
  if (!s) return;
  // A too-large answer reaches the worker as status 0 with no bytes.
  const bool tooLarge = base64.size() > kMaxAnswerBase64;
  Deliver(*s, static_cast<std::uint64_t>(id), tooLarge ? 0 : status,
          tooLarge ? std::string() : QByteArray::fromBase64(base64.toLatin1()).toStdString(),
          total >= 0 && total < 1e18 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(total)) : std::nullopt);
}

void TWholeStreams::Uploaded(const std::string& token, std::uint64_t id, int status,
                             std::optional<std::uint64_t> total, std::string bytes) {
  Stream* s = Fetching(id);
  // Uploads count only with the token of a stream still being fetched.
  if (s && SameSecret(token, s->token)) Deliver(*s, id, status, std::move(bytes), total);
}

void TWholeStreams::Progressed(int id, const media::StreamFetch::Progress& progress) {
  Stream* s = Find(id);
  if (!s || !s->worker) return;
  s->progress = progress;
  // Any state other than kFetching ends the fetch; clearing the token makes later uploads fail the
  // check.
  if (progress.state != media::StreamFetch::Progress::State::kFetching) {
    s->worker.reset();  // over: joins at once
    s->token.clear();
    if (OnNotice) {
      if (!progress.notice.empty()) OnNotice(progress.notice);
      for (const std::string& file : progress.files) OnNotice("已保存网页视频 " + file);
    }
  }
  Changed();
}

void TWholeStreams::Stop(int id) {
  // Only asks the worker to stop; it stays until its progress reports an end.
  if (Stream* s = Find(id); s && s->worker) s->worker->Stop();
}

void TWholeStreams::Forget(int id) {
  // A stream still being fetched is kept.
  std::erase_if(streams_, [id](const auto& s) { return s->id == id && !s->worker; });
  Changed();
}

// Streams not fetched are forgotten; fetches stop, their files made of
// what came (the worker reports it, then the row stays until closed).
void TWholeStreams::PageLeft(QWebEnginePage* page) {
  bool changed = false;
  for (const auto& s : streams_) {
    // Streams already without a page are handled too.
    if (s->page != page && s->page) continue;
    if (s->worker) s->worker->Stop();
    s->page = nullptr;
    changed = true;
  }
  const std::size_t before = streams_.size();
  // Streams that fetched keep their progress and so their row, until Forget removes them.
  std::erase_if(streams_, [](const auto& s) { return !s->page && !s->worker && !s->progress; });
  if (changed || before != streams_.size()) Changed();
}

int TWholeStreams::OfferedAt(const std::string& pageAddress) const {
  if (pageAddress.empty()) return 0;
  // Newest first, so of several idle streams on the same page address the latest offered wins; 0
  // means none.
  for (auto s = streams_.rbegin(); s != streams_.rend(); ++s) {
    const Stream& stream = **s;
    if (stream.page && !stream.worker && stream.page->url().toEncoded().toStdString() == pageAddress) return stream.id;
  }
  return 0;
}

void TWholeStreams::Changed() {
  if (OnChanged) OnChanged();
}

}  // namespace ravo
