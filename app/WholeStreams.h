// The streams the panes' pages load (their manifests, told by the page
// script), each of which the user can have fetched whole: the fetch runs
// on a worker of its own (media/fetch), and its requests are made by the
// page itself, from the frame whose player loaded the manifest, with the
// credentials mode the player used, so that nothing is fetched that the
// page could not fetch, and no cookie is sent that its own request would
// not carry. The page hands the bytes to the program's own address on
// 127.0.0.1 with the fetch's secret token, else (where the page may not
// reach it) as text through its channel. A page that goes elsewhere or closes ends its fetches: what
// came is made into the file.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWebEnginePage>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/PartReceiver.h"
#include "media/fetch/StreamFetchWorker.h"

namespace ravo {

class TPageStreams;

class TWholeStreams : public QObject {
  Q_OBJECT
 public:
  // The folder the files go to, asked at each fetch.
  using FolderFn = std::function<std::string()>;

  // Streams known per page, at most (a page that loads more forgets its
  // oldest that is not being fetched).
  static constexpr std::size_t kMaxPerPage = 8;

  explicit TWholeStreams(FolderFn folder, QObject* parent = nullptr);
  // Every fetch stops and its file is made before the program goes.
  ~TWholeStreams() override;

  struct Stream {
    int id = 0;
    QPointer<QWebEnginePage> page;
    TPageStreams* channel = nullptr;  // of the page, which asks its frame
    QString frame;
    std::string address;
    std::string credentials;
    media::Manifest manifest;
    std::vector<media::StreamQuality> qualities;  // best first
    QString title;
    std::unique_ptr<media::StreamFetchWorker> worker;
    std::optional<media::StreamFetch::Progress> progress;
    std::size_t quality = 0;  // the one fetched
    bool unifying = false;    // ... to make a file played in several qualities again in it
    std::string token;        // of its uploads, while it is fetched
  };
  const std::vector<std::unique_ptr<Stream>>& Streams() const { return streams_; }

  // The page script's news.
  void ManifestLoaded(TPageStreams* channel, QWebEnginePage* page, const QString& frame,
                      const QString& address, const QString& text, const QString& credentials);
  void Fetched(double id, int status, const QString& base64, double total);
  // The same, handed to the program's own address (TPartReceiver).
  void Uploaded(const std::string& token, std::uint64_t id, int status, std::optional<std::uint64_t> total,
                std::string bytes);

  // The user's presses: fetch the stream in one of its qualities; stop it
  // (the file is made of what came); forget a row that has ended.
  void Start(int stream, std::size_t quality);

  // A file the panes made of a stream played in several qualities: while
  // its page is open, the played times are fetched in the quality the
  // file mostly has, and the file so made takes its place.
  void Unify(const media::StreamCapture::Mixed& mixed);
  void Stop(int stream);
  void Forget(int stream);

  // The page went to another address or closed.
  void PageLeft(QWebEnginePage* page);

  // The newest stream that a page open at the address (as a made file
  // notes it) has loaded and that is not being fetched; 0 when none.
  int OfferedAt(const std::string& pageAddress) const;

  std::function<void()> OnChanged;                      // rows to show anew
  std::function<void(const std::string&)> OnNotice;     // for the status bar

 private:
  Stream* Find(int id) const;
  Stream* Fetching(std::uint64_t id) const;
  void Deliver(Stream& s, std::uint64_t id, int status, std::string bytes, std::optional<std::uint64_t> total);
  void Watch(QWebEnginePage* page);
  void Begin(int stream, std::size_t quality, media::StreamFetch::Settings settings);
  void Send(int stream, const media::StreamFetch::Request& request);
  void Progressed(int stream, const media::StreamFetch::Progress& progress);
  void Changed();

  FolderFn folder_;
  std::unique_ptr<TPartReceiver> receiver_;
  std::vector<std::unique_ptr<Stream>> streams_;
  std::vector<QPointer<QWebEnginePage>> watched_;
  int made_ = 0;
};

}  // namespace ravo
