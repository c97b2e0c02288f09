// Thumbnails of captured files for the preview, made off the main thread:
// the engine reads the picture (or a cache entry's body) and Qt decodes it
// scaled down; a video gives a frame from its first seconds. Only the
// newest request counts: one not yet begun is replaced by the next.
//
// The worker thread is the loader's: closing the window stops it and waits
// for it. That wait is short: a video's decoding stops before its next read
// once the stop is asked for, and a picture is at most kMaxPreviewBytes read
// from a local drive (monitoring never watches, nor the search walks, a
// network filesystem) and decoded scaled down. What it was making then is
// never delivered.
#pragma once

#include <QImage>
#include <QObject>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "capture/Preview.h"

namespace ravo {

// The largest edge of a thumbnail, in pixels.
inline constexpr int kThumbnailEdge = 240;

// The thumbnail of the file, or a null image when it cannot be decoded (or
// the stop was asked for). Blocking: for the loader's worker and for tests.
QImage MakeThumbnail(const std::string& path, PreviewKind kind, int maxEdge = kThumbnailEdge,
                     std::stop_token stop = {});

class TThumbnailLoader : public QObject {
  Q_OBJECT
 public:
  explicit TThumbnailLoader(QObject* parent = nullptr);
  ~TThumbnailLoader() override;

  void Request(int ticket, const std::string& path, PreviewKind kind);

  // On the main thread, for each request that was worked on: its ticket and
  // the thumbnail (a null image when there is none).
  std::function<void(int ticket, const QImage& image)> OnReady;

 private:
  struct Job {
    int ticket;
    std::string path;
    PreviewKind kind;
  };
  void Work(std::stop_token stop);

  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::optional<Job> pending_;
  std::jthread worker_;  // last: it starts once the rest is there
};

}  // namespace ravo
