/*
 * Makes thumbnails on a single worker thread. Request stores the newest job in pending_ under the
 * mutex, replacing one not yet begun, and wakes the worker. Work takes the job, decodes it through
 * MakeThumbnail, and queues OnReady with the job's ticket back to the loader's thread. The
 * destructor asks the worker to stop and joins it before the other members are destroyed.
 */
#include "app/ThumbnailLoader.h"

#include <QBuffer>
#include <QImageReader>

#include "media/preview/VideoFrame.h"

namespace ravo {
namespace {

QImage PictureThumbnail(const std::string& path, int maxEdge) {
  std::optional<std::string> bytes = PreviewBytes(path);
  if (!bytes) return {};
  // fromRawData does not copy, so bytes must outlive data, buffer and reader; all four are local,
  // and read() finishes decoding before the function returns.
  QByteArray data = QByteArray::fromRawData(bytes->data(), static_cast<qsizetype>(bytes->size()));
  QBuffer buffer(&data);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  reader.setDecideFormatFromContent(true);
  QSize size = reader.size();
  // Asking the reader for a scaled size lets it decode smaller: 1000 x 500 with an edge of 240
  // gives 240 x 120. This step is skipped when the format does not tell its size up front.
  if (size.isValid() && (size.width() > maxEdge || size.height() > maxEdge)) {
    reader.setScaledSize(size.scaled(maxEdge, maxEdge, Qt::KeepAspectRatio));
  }
  QImage image = reader.read();
  if (image.isNull()) return {};
  // This catches readers that did not scale, or whose size was unknown before reading.
  if (image.width() > maxEdge || image.height() > maxEdge) {
    image = image.scaled(maxEdge, maxEdge, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  }
  return image;
}

QImage VideoThumbnail(const std::string& path, int maxEdge, std::stop_token stop) {
  std::optional<media::RgbFrame> frame =
      media::VideoFrameNear(path, media::kThumbnailSecond, maxEdge, std::move(stop));
  if (!frame) return {};
  // The image wraps the frame's packed RGB bytes, 3 per pixel, without copying; copy() lets the
  // result outlive the frame.
  QImage image(frame->rgb.data(), frame->width, frame->height, frame->width * 3,
               QImage::Format_RGB888);
  return image.copy();
}

}  // namespace

QImage MakeThumbnail(const std::string& path, PreviewKind kind, int maxEdge, std::stop_token stop) {
  switch (kind) {
    case PreviewKind::kPicture:
      return PictureThumbnail(path, maxEdge);
    case PreviewKind::kVideo:
      return VideoThumbnail(path, maxEdge, std::move(stop));
    case PreviewKind::kNone:
      break;
  }
  return {};
}

TThumbnailLoader::TThumbnailLoader(QObject* parent)
    : QObject(parent), worker_([this](std::stop_token stop) { Work(stop); }) {}

// The worker is told to stop and waited for (see the header).
TThumbnailLoader::~TThumbnailLoader() {
  worker_.request_stop();
  worker_.join();
}

void TThumbnailLoader::Work(std::stop_token stop) {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      // wait returns false only when the stop is asked for with no job pending, which ends the
      // worker.
      if (!wake_.wait(lock, stop, [this] { return pending_.has_value(); })) return;
      job = std::move(*pending_);
      pending_.reset();
    }
    QImage image = MakeThumbnail(job.path, job.kind, kThumbnailEdge, stop);
    // A thumbnail finished after the stop was asked for is dropped.
    if (stop.stop_requested()) return;
    // Queued to the loader's thread: dropped there if the loader is gone.
    QMetaObject::invokeMethod(
        this,
        [this, ticket = job.ticket, image = std::move(image)] {
          if (OnReady) OnReady(ticket, image);
        },
        Qt::QueuedConnection);
  }
}

void TThumbnailLoader::Request(int ticket, const std::string& path, PreviewKind kind) {
  std::lock_guard lock(mutex_);
  // A newer request overwrites one not yet taken; a stale result that was already under way still
  // comes back with its old ticket.
  pending_ = Job{ticket, path, kind};
  wake_.notify_all();
}

}  // namespace ravo
