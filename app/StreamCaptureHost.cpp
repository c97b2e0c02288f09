#include "app/StreamCaptureHost.h"

#include <QCoreApplication>
#include <algorithm>
#include <cmath>
#include <QFile>
#include <QPointer>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>

#include "app/QtText.h"
#include "app/WholeStreams.h"
#include "media/cache/CacheStreamWorker.h"
#include "media/record/StreamCaptureWorker.h"

namespace ravo {
namespace {

// A chunk larger than this is no media segment: it is not kept.
constexpr qsizetype kMaxChunkBase64 = 96 << 20;

// No stream moves its samples further than a year.
constexpr double kMaxOffsetSeconds = 365.0 * 24 * 3600;

QString ReadResource(const QString& name) {
  QFile file(name);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(file.readAll());
}

// The page script, given Qt's QWebChannel without leaving it in the page.
QString PageScript() {
  QString channel = ReadResource(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
  QString capture = ReadResource(QStringLiteral(":/scripts/stream-capture.js"));
  if (channel.isEmpty() || capture.isEmpty()) return {};
  return capture + QStringLiteral("((function () {\n") + channel +
         QStringLiteral("\nreturn QWebChannel;\n})());\n");
}

}  // namespace

TStreamCaptureHost::TStreamCaptureHost(QObject* parent) : QObject(parent) {}

// The workers end (their files are made) before the host goes: the
// reports they send find no host then and are dropped.
TStreamCaptureHost::~TStreamCaptureHost() {
  worker_.reset();
  cacheWorker_.reset();
  finishing_.clear();
}

void TStreamCaptureHost::Install(QWebEngineProfile* profile, const std::vector<QWebEnginePage*>& pages,
                                 TWholeStreams* whole) {
  // The panes keep their streams whole themselves: their cache is not read.
  ownCaches_ = {Bytes(profile->cachePath()), Bytes(profile->persistentStoragePath())};
  QString source = PageScript();
  if (source.isEmpty()) return;
  // One copy in the profile, whichever window installed it last (a
  // profile outlives its windows).
  const QString name = QStringLiteral("ravo-stream-capture");
  for (const QWebEngineScript& old : profile->scripts()->find(name)) profile->scripts()->remove(old);
  QWebEngineScript script;
  script.setName(name);
  script.setSourceCode(source);
  script.setInjectionPoint(QWebEngineScript::DocumentCreation);
  script.setWorldId(QWebEngineScript::MainWorld);
  script.setRunsOnSubFrames(true);
  profile->scripts()->insert(script);
  for (QWebEnginePage* page : pages) {
    auto* channel = new QWebChannel(this);
    channel->registerObject(QStringLiteral("ravoStreams"), new TPageStreams(this, page, whole));
    page->setWebChannel(channel, QWebEngineScript::MainWorld);
  }
}

void TStreamCaptureHost::SetRecording(bool on, const std::string& folder) {
  if (!on) {
    // Ending a worker makes its files, which may take a while for a long
    // stream: each ends on a thread of its own.
    if (worker_) Finish(std::move(worker_));
    if (cacheWorker_) Finish(std::move(cacheWorker_));
    return;
  }
  if (worker_) return;
  toldProtected_ = false;
  protectedFrames_.clear();
  QPointer<TStreamCaptureHost> self(this);
  media::CacheStreams::Settings settings;
  settings.capture.folder = folder;
  settings.skipped = ownCaches_;
  cacheWorker_ = std::make_unique<media::CacheStreamWorker>(
      settings, [self](const media::CacheStreams::Made& made) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, made] {
              if (!self) return;
              if (self->OnSourcesUsed && !made.sources.empty()) self->OnSourcesUsed(made.sources);
              if (!self->OnNotice) return;
              if (!made.notice.empty()) self->OnNotice(made.notice);
              for (const std::string& file : made.files) self->OnNotice("已保存网页视频 " + file);
            },
            Qt::QueuedConnection);
      });
  cacheWorker_->SetKept(kept_);
  worker_ = std::make_unique<media::StreamCaptureWorker>(
      media::StreamCapture::Settings{folder},
      [self](const media::StreamCapture::Ended& ended) {
        // From the worker thread to the main thread.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, ended] {
              if (!self) return;
              if (self->OnNotice) {
                if (!ended.notice.empty()) self->OnNotice(ended.notice);
                for (const std::string& file : ended.files) self->OnNotice("已保存网页视频 " + file);
              }
              if (self->OnMixed) {
                for (const auto& mixed : ended.mixed) self->OnMixed(mixed);
              }
            },
            Qt::QueuedConnection);
      });
}

void TStreamCaptureHost::Finish(std::shared_ptr<void> worker) {
  // Those that have ended are joined (at once) and forgotten.
  std::erase_if(finishing_, [](const Finishing& f) { return f.done->load(); });
  auto done = std::make_shared<std::atomic<bool>>(false);
  finishing_.push_back({done, std::jthread([done, worker = std::move(worker)]() mutable {
                          worker.reset();
                          *done = true;
                        })});
}

void TStreamCaptureHost::ReportFile(const std::string& path) {
  if (cacheWorker_) cacheWorker_->Report(path);
}

void TStreamCaptureHost::SetKept(media::CacheStreams::Kept kept) {
  kept_ = kept;
  if (cacheWorker_) cacheWorker_->SetKept(kept);
}

// A player's id begins with the id of its frame.
bool TStreamCaptureHost::IsProtected(const QString& player) const {
  return std::any_of(protectedFrames_.begin(), protectedFrames_.end(), [&](const QString& frame) {
    return player.startsWith(frame + QLatin1Char('-'));
  });
}

void TStreamCaptureHost::AddSourceBuffer(const QWebEnginePage& page, const QString& player,
                                         const QString& buffer, const QString& mime) {
  if (!worker_ || IsProtected(player)) return;
  worker_->AddBuffer(Bytes(player), Bytes(buffer), mime.toStdString(),
                     {Bytes(page.title()), page.url().toEncoded().toStdString()});
}

void TStreamCaptureHost::AppendBuffer(const QString& player, const QString& buffer,
                                      const QString& base64, double offset) {
  if (!worker_ || base64.size() > kMaxChunkBase64 || IsProtected(player)) return;
  QByteArray bytes = QByteArray::fromBase64(base64.toLatin1());
  // A page's offset is any number: what no stream has (or NaN) moves nothing.
  if (!(std::fabs(offset) <= kMaxOffsetSeconds)) offset = 0;
  worker_->Append(Bytes(player), Bytes(buffer), bytes.toStdString(), std::llround(offset * 1e6));
}

void TStreamCaptureHost::AbortBuffer(const QString& player, const QString& buffer) {
  if (worker_) worker_->Abort(Bytes(player), Bytes(buffer));
}

void TStreamCaptureHost::EndOfStream(const QString& player) {
  if (worker_) worker_->End(Bytes(player));
}

// A frame that asks for protected media keeps none of its streams, those
// begun before and those to come.
void TStreamCaptureHost::ProtectedMedia(const QString& frame) {
  if (!worker_ || frame.isEmpty()) return;
  if (!protectedFrames_.contains(frame)) protectedFrames_ << frame;
  worker_->Discard(Bytes(frame + QLatin1Char('-')));
  if (!toldProtected_ && OnNotice) OnNotice("受保护的视频无法保存");
  toldProtected_ = true;
}

TPageStreams::TPageStreams(TStreamCaptureHost* host, QWebEnginePage* page, TWholeStreams* whole)
    : QObject(host), host_(host), page_(page), whole_(whole) {}

void TPageStreams::addSourceBuffer(const QString& player, const QString& buffer,
                                   const QString& mime) {
  host_->AddSourceBuffer(*page_, player, buffer, mime);
}

void TPageStreams::appendBuffer(const QString& player, const QString& buffer,
                                const QString& base64, double offset) {
  host_->AppendBuffer(player, buffer, base64, offset);
}

void TPageStreams::abortBuffer(const QString& player, const QString& buffer) {
  host_->AbortBuffer(player, buffer);
}

void TPageStreams::endOfStream(const QString& player) { host_->EndOfStream(player); }

void TPageStreams::protectedMedia(const QString& frame) { host_->ProtectedMedia(frame); }

void TPageStreams::manifestLoaded(const QString& frame, const QString& address, const QString& text,
                                  const QString& credentials) {
  if (whole_) whole_->ManifestLoaded(this, page_, frame, address, text, credentials);
}

void TPageStreams::fetched(double id, int status, const QString& base64, double total) {
  if (whole_) whole_->Fetched(id, status, base64, total);
}

}  // namespace ravo
