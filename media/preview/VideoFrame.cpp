/*
 * Decodes one video frame for a preview still, feeding FFmpeg through a custom I/O context that
 * reads the file's content pieces as one continuous stream. BodyStream holds the read position and
 * total size, and ReadBody and SeekBody are the callbacks FFmpeg calls with it as opaque.
 * VideoFrameNear opens the input, picks the best video stream, seeks when the duration allows,
 * then decodes until one frame comes out, which ToRgb scales to RGB24. The BodyStream must outlive
 * the I/O and format contexts, which point to it.
 */
#include "media/preview/VideoFrame.h"

#include <algorithm>
#include <memory>

#include "media/container/FfmpegHandles.h"
#include "platform/FileRead.h"
#include "typedb/CacheEntry.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace ravo::media {
namespace {

// Packets read before giving up on a frame.
constexpr int kMaxPackets = 4096;
constexpr int kIoBufferSize = 64 * 1024;

// The bytes FFmpeg reads: the body pieces of one open file, as one stream.
struct BodyStream {
  BodyStream(const std::string& path, std::stop_token token) : file(path), stop(std::move(token)) {}
  platform::ReadOnlyFile file;
  std::stop_token stop;
  BodyPieces pieces;
  std::uint64_t size = 0;
  std::uint64_t position = 0;

  // Maps the stream position onto the piece holding it, so a read never spans two pieces. Example:
  // pieces of 100 and 50 bytes, position 120, wanted 64: start reaches 100 at the second piece,
  // inPiece is 20, and n = min(64, 30) = 30. A position past every piece gives EOF.
  int Read(std::uint8_t* buffer, int wanted) {
    std::uint64_t start = 0;
    for (const BodyRange& piece : pieces) {
      if (position < start + piece.length) {
        std::uint64_t inPiece = position - start;
        auto n = static_cast<std::size_t>(
            std::min<std::uint64_t>(static_cast<std::uint64_t>(wanted), piece.length - inPiece));
        std::span<char> out(reinterpret_cast<char*>(buffer), n);
        if (!file.ReadAt(piece.offset + inPiece, out)) return AVERROR(EIO);
        position += n;
        return static_cast<int>(n);
      }
      start += piece.length;
    }
    return AVERROR_EOF;
  }

  // AVSEEK_SIZE only asks for the total size and leaves the position alone. A target past the end
  // is accepted; the next Read then returns EOF.
  std::int64_t Seek(std::int64_t offset, int whence) {
    if (whence & AVSEEK_SIZE) return static_cast<std::int64_t>(size);
    std::int64_t base = 0;
    switch (whence & ~AVSEEK_FORCE) {
      case SEEK_SET: base = 0; break;
      case SEEK_CUR: base = static_cast<std::int64_t>(position); break;
      case SEEK_END: base = static_cast<std::int64_t>(size); break;
      default: return AVERROR(EINVAL);
    }
    std::int64_t target = base + offset;
    if (target < 0) return AVERROR(EINVAL);
    position = static_cast<std::uint64_t>(target);
    return target;
  }
};

int ReadBody(void* opaque, std::uint8_t* buffer, int size) {
  auto* body = static_cast<BodyStream*>(opaque);
  // AVERROR_EXIT makes FFmpeg abandon the call in progress, so a stop also ends a long probe or
  // seek.
  if (body->stop.stop_requested()) return AVERROR_EXIT;
  return body->Read(buffer, size);
}

std::int64_t SeekBody(void* opaque, std::int64_t offset, int whence) {
  return static_cast<BodyStream*>(opaque)->Seek(offset, whence);
}

struct IoFree {
  void operator()(AVIOContext* io) const {
    // Frees the context's current buffer, which FFmpeg may have replaced, rather than the one
    // first allocated.
    av_freep(&io->buffer);
    avio_context_free(&io);
  }
};
struct ScaleFree {
  void operator()(SwsContext* context) const { sws_freeContext(context); }
};

std::optional<RgbFrame> ToRgb(const AVFrame& frame, int maxEdge) {
  if (frame.width <= 0 || frame.height <= 0) return std::nullopt;
  // Only shrinks: 1920x1080 with maxEdge 320 gives scale 1/6 and 320x180. Each edge stays at least
  // 1.
  double scale = std::min(1.0, static_cast<double>(maxEdge) / std::max(frame.width, frame.height));
  RgbFrame out;
  out.width = std::max(1, static_cast<int>(frame.width * scale));
  out.height = std::max(1, static_cast<int>(frame.height * scale));
  std::unique_ptr<SwsContext, ScaleFree> scaler(sws_getContext(
      frame.width, frame.height, static_cast<AVPixelFormat>(frame.format), out.width, out.height,
      AV_PIX_FMT_RGB24, SWS_AREA, nullptr, nullptr, nullptr));
  if (!scaler) return std::nullopt;
  out.rgb.resize(static_cast<std::size_t>(out.width) * out.height * 3);
  std::uint8_t* planes[4] = {out.rgb.data(), nullptr, nullptr, nullptr};
  // A stride of width * 3 keeps rows without padding, as RgbFrame requires.
  int strides[4] = {out.width * 3, 0, 0, 0};
  if (sws_scale(scaler.get(), frame.data, frame.linesize, 0, frame.height, planes, strides) <= 0) {
    return std::nullopt;
  }
  return out;
}

}  // namespace

std::optional<RgbFrame> VideoFrameNear(const std::string& path, double second, int maxEdge,
                                       std::stop_token stop) {
  BodyStream body(path, stop);
  if (!body.file.IsOpen()) return std::nullopt;
  body.pieces = ContentPieces(body.file);
  for (const BodyRange& piece : body.pieces) body.size += piece.length;
  // No pieces or only empty ones hold no video.
  if (body.size == 0) return std::nullopt;

  auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferSize));
  if (!buffer) return std::nullopt;
  std::unique_ptr<AVIOContext, IoFree> io(
      avio_alloc_context(buffer, kIoBufferSize, 0, &body, ReadBody, nullptr, SeekBody));
  if (!io) {
    // The context was not made, so the buffer is still ours to free.
    av_free(buffer);
    return std::nullopt;
  }
  AVFormatContext* made = avformat_alloc_context();
  if (!made) return std::nullopt;
  made->pb = io.get();
  // Marks pb as the caller's, so closing the input leaves it to IoFree.
  made->flags |= AVFMT_FLAG_CUSTOM_IO;
  if (avformat_open_input(&made, nullptr, nullptr, nullptr) < 0) return std::nullopt;
  Input input(made);
  if (avformat_find_stream_info(input.get(), nullptr) < 0) return std::nullopt;
  const AVCodec* codec = nullptr;
  int stream = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
  if (stream < 0 || !codec) return std::nullopt;
  Decoder decoder(avcodec_alloc_context3(codec));
  if (!decoder ||
      avcodec_parameters_to_context(decoder.get(), input->streams[stream]->codecpar) < 0) {
    return std::nullopt;
  }
  // One thread, so a frame comes out without the delay of frame threading.
  decoder->thread_count = 1;
  if (avcodec_open2(decoder.get(), codec, nullptr) < 0) return std::nullopt;

  const std::int64_t at = static_cast<std::int64_t>(second * AV_TIME_BASE);
  // Seeks only when the video is over twice as long as the target. With second 1.0, at is
  // 1,000,000; a 1.5 s video (1,500,000) is not seeked and gives its first frame.
  if (input->duration != AV_NOPTS_VALUE && input->duration > 2 * at) {
    // Where the video cannot seek, its first frame serves.
    av_seek_frame(input.get(), -1, at, AVSEEK_FLAG_BACKWARD);
  }
  Packet packet(av_packet_alloc());
  Frame frame(av_frame_alloc());
  if (!packet || !frame) return std::nullopt;
  // Other streams' packets are dropped. At the end, one null packet drains the decoder, and the
  // first frame it yields is taken.
  for (int read = 0; read < kMaxPackets && !stop.stop_requested(); ++read) {
    bool ended = av_read_frame(input.get(), packet.get()) < 0;
    if (!ended && packet->stream_index != stream) {
      av_packet_unref(packet.get());
      continue;
    }
    // At the end the decoder is drained of what it still holds.
    int sent = avcodec_send_packet(decoder.get(), ended ? nullptr : packet.get());
    av_packet_unref(packet.get());
    // A packet the decoder refuses is skipped; on EAGAIN a frame may still be waiting.
    if (sent < 0 && sent != AVERROR(EAGAIN) && !ended) continue;
    if (avcodec_receive_frame(decoder.get(), frame.get()) == 0) return ToRgb(*frame, maxEdge);
    if (ended) break;
  }
  return std::nullopt;
}

}  // namespace ravo::media
