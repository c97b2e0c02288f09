#include "media/Remux.h"

#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>

#include "media/FfmpegHandles.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/mathematics.h>
}

namespace ravo::media {
namespace {

std::string Reason(const std::string& what, int error) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(error, text, sizeof text);
  return what + "：" + text;
}

struct OutputCloser {
  void operator()(AVFormatContext* context) const {
    if (context->pb) avio_closep(&context->pb);
    avformat_free_context(context);
  }
};
using Output = std::unique_ptr<AVFormatContext, OutputCloser>;

// Nothing loaded in any track for longer than this is a skip ahead: the
// file closes the gap.
constexpr std::int64_t kLongestGap = AV_TIME_BASE;

// One input with the packet it holds next, its times moved as the page
// moved them (microseconds).
struct Track {
  Input input;
  std::vector<TimeShift> shifts;
  int firstOutputStream = 0;
  Packet next{av_packet_alloc()};
  std::int64_t shift = 0;
  std::optional<std::int64_t> end;  // of what was written of it, in the file's time
  bool done = false;
};

// Times from a page may be anything: sums stay within a range no real
// stream comes near (about 36,000 years either way) instead of wrapping.
constexpr std::int64_t kTimeLimit = std::int64_t{1} << 60;

std::int64_t Clamp(std::int64_t t) { return std::clamp(t, -kTimeLimit, kTimeLimit); }

std::int64_t Micros(std::int64_t ts, const AVStream* stream) {
  return Clamp(av_rescale_q(ts, stream->time_base, AV_TIME_BASE_Q));
}

// The page's shift of the samples at a place in the track's file.
std::int64_t ShiftAt(const Track& track, std::int64_t pos) {
  if (pos < 0) return track.shift;
  auto after = std::upper_bound(
      track.shifts.begin(), track.shifts.end(), static_cast<std::uint64_t>(pos),
      [](std::uint64_t at, const TimeShift& shift) { return at < shift.position; });
  return after == track.shifts.begin() ? 0 : std::prev(after)->microseconds;
}

// Reads the track's next packet that has a time; done at its end.
void Advance(Track& track) {
  for (;;) {
    av_packet_unref(track.next.get());
    if (av_read_frame(track.input.get(), track.next.get()) < 0) {
      track.done = true;
      return;
    }
    if (track.next->dts != AV_NOPTS_VALUE || track.next->pts != AV_NOPTS_VALUE) {
      track.shift = Clamp(ShiftAt(track, track.next->pos));
      return;
    }
  }
}

const AVStream* StreamOf(const Track& track) {
  return track.input->streams[track.next->stream_index];
}

// When the track's next packet is decoded, and when shown, in microseconds.
std::int64_t NextTime(const Track& track) {
  const AVPacket* p = track.next.get();
  return Clamp(Micros(p->dts != AV_NOPTS_VALUE ? p->dts : p->pts, StreamOf(track)) + track.shift);
}
std::int64_t NextShown(const Track& track) {
  const AVPacket* p = track.next.get();
  return Clamp(Micros(p->pts != AV_NOPTS_VALUE ? p->pts : p->dts, StreamOf(track)) + track.shift);
}

// Moves a packet's times by microseconds.
void Move(AVPacket* packet, std::int64_t micros, const AVStream* stream) {
  std::int64_t by = av_rescale_q(micros, AV_TIME_BASE_Q, stream->time_base);
  if (packet->dts != AV_NOPTS_VALUE) packet->dts += by;
  if (packet->pts != AV_NOPTS_VALUE) packet->pts += by;
}

// How much of a gap in which no track had anything to close: where there is
// video, the amount that lets the pictures go on at their own pace (a
// player's idea of the frame rate comes from their steps); else all of it.
std::int64_t GapToClose(const std::vector<Track>& tracks, std::int64_t moved, std::int64_t gap) {
  for (const Track& track : tracks) {
    if (track.done || !track.end || StreamOf(track)->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) {
      continue;
    }
    std::int64_t own = NextTime(track) + moved - *track.end;
    if (own > 0) return own;
  }
  return gap;
}

std::string Mux(const std::vector<TrackFile>& inputs, const std::string& output,
                Container container) {
  std::vector<Track> tracks(inputs.size());
  AVFormatContext* made = nullptr;
  const char* format = container == Container::kWebm ? "webm" : "mp4";
  int error = avformat_alloc_output_context2(&made, nullptr, format, output.c_str());
  if (error < 0 || !made) return Reason("无法创建 " + output, error);
  Output out(made);
  out->flags |= AVFMT_FLAG_BITEXACT;  // the same tracks give the same file
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const std::string& path = inputs[i].path;
    tracks[i].shifts = inputs[i].shifts;
    AVFormatContext* opened = nullptr;
    if ((error = avformat_open_input(&opened, path.c_str(), nullptr, nullptr)) < 0) {
      return Reason("无法读取 " + path, error);
    }
    tracks[i].input.reset(opened);
    if ((error = avformat_find_stream_info(opened, nullptr)) < 0) {
      return Reason("无法读取 " + path, error);
    }
    tracks[i].firstOutputStream = static_cast<int>(out->nb_streams);
    for (unsigned s = 0; s < opened->nb_streams; ++s) {
      AVStream* stream = avformat_new_stream(out.get(), nullptr);
      if (!stream) return "内存不足";
      if ((error = avcodec_parameters_copy(stream->codecpar, opened->streams[s]->codecpar)) < 0) {
        return Reason("无法复制 " + path, error);
      }
      stream->codecpar->codec_tag = 0;
      stream->time_base = opened->streams[s]->time_base;
    }
  }
  if ((error = avio_open(&out->pb, output.c_str(), AVIO_FLAG_WRITE)) < 0) {
    return Reason("无法写入 " + output, error);
  }
  if ((error = avformat_write_header(out.get(), nullptr)) < 0) {
    return Reason("无法写入 " + output, error);
  }
  // The file starts at zero: every track is moved by the same amount, so
  // that picture and sound stay together.
  std::optional<std::int64_t> start;
  for (Track& track : tracks) {
    Advance(track);
    if (!track.done) start = std::min(start.value_or(INT64_MAX), NextShown(track));
  }
  std::int64_t moved = -start.value_or(0);
  std::optional<std::int64_t> reached;  // where what is written so far ends
  std::vector<std::int64_t> lastDts(out->nb_streams, INT64_MIN);
  for (;;) {
    Track* earliest = nullptr;
    for (Track& track : tracks) {
      if (!track.done && (!earliest || NextTime(track) < NextTime(*earliest))) earliest = &track;
    }
    if (!earliest) break;
    std::int64_t time = Clamp(NextTime(*earliest) + moved);
    if (reached && time - *reached > kLongestGap) {
      moved = Clamp(moved - GapToClose(tracks, moved, time - *reached));
      time = Clamp(NextTime(*earliest) + moved);
    }
    AVPacket* packet = earliest->next.get();
    const AVStream* from = StreamOf(*earliest);
    Move(packet, Clamp(earliest->shift + moved), from);
    std::int64_t end = Clamp(time + Micros(std::max<std::int64_t>(packet->duration, 0), from));
    earliest->end = std::max(earliest->end.value_or(end), end);
    reached = std::max(reached.value_or(end), end);
    int index = packet->stream_index + earliest->firstOutputStream;
    packet->stream_index = index;
    av_packet_rescale_ts(packet, from->time_base, out->streams[index]->time_base);
    packet->pos = -1;
    // Samples the page appended over others it had (segments that overlap)
    // come once: a file's times only go forward.
    if (packet->dts == AV_NOPTS_VALUE || packet->dts > lastDts[index]) {
      if (packet->dts != AV_NOPTS_VALUE) lastDts[index] = packet->dts;
      if ((error = av_interleaved_write_frame(out.get(), packet)) < 0) {
        return Reason("无法写入 " + output, error);
      }
    }
    Advance(*earliest);
  }
  if ((error = av_write_trailer(out.get())) < 0) return Reason("无法写入 " + output, error);
  return {};
}

}  // namespace

std::string MuxTracks(const std::vector<TrackFile>& inputs, const std::string& output,
                      Container container) {
  if (inputs.empty()) return "没有可合并的音视频轨道";
  av_log_set_level(AV_LOG_QUIET);
  std::string error = Mux(inputs, output, container);
  if (!error.empty()) std::remove(output.c_str());
  return error;
}

bool HasPicture(const std::string& file) {
  AVFormatContext* opened = nullptr;
  if (avformat_open_input(&opened, file.c_str(), nullptr, nullptr) < 0) return false;
  Input input(opened);
  for (unsigned s = 0; s < input->nb_streams; ++s) {
    const AVCodecParameters* codec = input->streams[s]->codecpar;
    if (codec->codec_type == AVMEDIA_TYPE_VIDEO && !(input->streams[s]->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
      return true;
    }
  }
  return false;
}

bool Playable(const std::string& file, double shortest) {
  // Packets read in all before a track that decodes no frame fails it.
  constexpr int kMaxPackets = 2048;
  AVFormatContext* opened = nullptr;
  if (avformat_open_input(&opened, file.c_str(), nullptr, nullptr) < 0) return false;
  Input input(opened);
  if (avformat_find_stream_info(input.get(), nullptr) < 0 || input->nb_streams == 0 ||
      input->duration == AV_NOPTS_VALUE ||
      input->duration < static_cast<std::int64_t>(shortest * AV_TIME_BASE)) {
    return false;
  }
  std::vector<Decoder> decoders;
  for (unsigned i = 0; i < input->nb_streams; ++i) {
    const AVCodecParameters* parameters = input->streams[i]->codecpar;
    const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
    Decoder decoder(codec ? avcodec_alloc_context3(codec) : nullptr);
    if (!decoder || avcodec_parameters_to_context(decoder.get(), parameters) < 0) return false;
    decoder->thread_count = 1;
    if (avcodec_open2(decoder.get(), codec, nullptr) < 0) return false;
    decoders.push_back(std::move(decoder));
  }
  std::vector<bool> decoded(decoders.size(), false);
  std::size_t pending = decoders.size();
  Packet packet(av_packet_alloc());
  Frame frame(av_frame_alloc());
  if (!packet || !frame) return false;
  auto take = [&](std::size_t track, const AVPacket* sent) {
    if (decoded[track]) return;
    if (avcodec_send_packet(decoders[track].get(), sent) < 0 && sent) return;
    if (avcodec_receive_frame(decoders[track].get(), frame.get()) == 0) {
      decoded[track] = true;
      --pending;
    }
  };
  for (int read = 0; read < kMaxPackets && pending > 0; ++read) {
    if (av_read_frame(input.get(), packet.get()) < 0) break;
    if (static_cast<std::size_t>(packet->stream_index) < decoders.size()) {
      take(static_cast<std::size_t>(packet->stream_index), packet.get());
    }
    av_packet_unref(packet.get());
  }
  // What the decoders still hold (a short file's only frames).
  for (std::size_t track = 0; track < decoders.size() && pending > 0; ++track) take(track, nullptr);
  return pending == 0;
}

}  // namespace ravo::media
