// Streamed video kept while monitoring is on, in the user's videos folder:
// what the panes' pages append to their media sources (the program's side
// of the script the panes run in every page, reached from the pages through
// Qt WebChannel as "ravoStreams"), and the segments other browsers leave in
// their caches (the files the drives' watchers report). Each goes to a
// worker of its own; the window only shows what they make.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "media/cache/CacheStreams.h"

class QWebEnginePage;
class QWebEngineProfile;
class QWebChannel;

namespace ravo {
namespace media {
class CacheStreamWorker;
class StreamCaptureWorker;
}

class TWholeStreams;

class TStreamCaptureHost : public QObject {
  Q_OBJECT
 public:
  // What the user is told (a protected video, a full disk) and the files
  // made, on the main thread.
  using NoticeFn = std::function<void(const std::string& text)>;

  explicit TStreamCaptureHost(QObject* parent = nullptr);
  ~TStreamCaptureHost() override;

  // The script into every page and frame of the profile, a channel of its
  // own into each of the pages; the manifests the pages load go to
  // `whole`, whose requests the pages make.
  void Install(QWebEngineProfile* profile, const std::vector<QWebEnginePage*>& pages,
               TWholeStreams* whole = nullptr);

  // On: streams go into the folder. Off: nothing more is written, and what
  // was being recorded is made into files in the background (the window
  // does not wait for it; closing the program does).
  void SetRecording(bool on, const std::string& folder);
  bool Recording() const { return worker_ != nullptr; }

  // A file the watchers saw made or renamed: a browser's cached segment
  // perhaps. Which streams of other browsers are kept.
  void ReportFile(const std::string& path);
  void SetKept(media::CacheStreams::Kept kept);

  NoticeFn OnNotice;
  // The cache's files that went into a stream's file (their rows may go).
  std::function<void(const std::vector<std::string>& sources)> OnSourcesUsed;
  // A file the panes made of a stream played in several qualities.
  std::function<void(const media::StreamCapture::Mixed&)> OnMixed;

  // What the pages' script says, with the page it runs in (whose title and
  // address name the stream's file).
  void AddSourceBuffer(const QWebEnginePage& page, const QString& player, const QString& buffer,
                       const QString& mime);
  void AppendBuffer(const QString& player, const QString& buffer, const QString& base64,
                    double offset);
  void AbortBuffer(const QString& player, const QString& buffer);
  void EndOfStream(const QString& player);
  void ProtectedMedia(const QString& frame);

 private:
  std::unique_ptr<media::StreamCaptureWorker> worker_;
  std::unique_ptr<media::CacheStreamWorker> cacheWorker_;
  // Workers ending their last streams, each on a thread of its own.
  struct Finishing {
    std::shared_ptr<std::atomic<bool>> done;
    std::jthread thread;
  };
  std::vector<Finishing> finishing_;
  void Finish(std::shared_ptr<void> worker);
  std::vector<std::string> ownCaches_;   // the panes' own: never read
  media::CacheStreams::Kept kept_;
  bool IsProtected(const QString& player) const;

  QStringList protectedFrames_;  // frames that asked for protected media
  bool toldProtected_ = false;
};

// The object the script of one page reaches as "ravoStreams": what it is
// told goes to the host with the page it came from.
class TPageStreams : public QObject {
  Q_OBJECT
 public:
  TPageStreams(TStreamCaptureHost* host, QWebEnginePage* page, TWholeStreams* whole);

  Q_INVOKABLE void addSourceBuffer(const QString& player, const QString& buffer,
                                   const QString& mime);
  // `offset`: the buffer's timestampOffset, in seconds.
  Q_INVOKABLE void appendBuffer(const QString& player, const QString& buffer,
                                const QString& base64, double offset);
  Q_INVOKABLE void abortBuffer(const QString& player, const QString& buffer);
  Q_INVOKABLE void endOfStream(const QString& player);
  Q_INVOKABLE void protectedMedia(const QString& frame);

  // A manifest a player of the frame loaded, with the request's
  // credentials mode; the answer to a request the program asked for.
  Q_INVOKABLE void manifestLoaded(const QString& frame, const QString& address, const QString& text,
                                  const QString& credentials);
  Q_INVOKABLE void fetched(double id, int status, const QString& base64, double total);

 signals:
  // The program asks the frame to fetch an address (bytes first to last,
  // or all when last < 0) as its player did, and to hand the answer to
  // `upload` (the program's address and the fetch's token), else through
  // fetched().
  void fetchPart(const QString& frame, double id, const QString& address, double first, double last,
                 const QString& credentials, const QString& upload);

 private:
  TStreamCaptureHost* host_;
  QWebEnginePage* page_;
  TWholeStreams* whole_;
};

}  // namespace ravo
