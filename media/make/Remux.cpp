#include "media/make/Remux.h"

#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <iterator>
#include <map>
#include <memory>
#include <optional>

#include "media/container/FfmpegHandles.h"
#include "platform/FileRead.h"
#include "media/make/ParameterSets.h"
#include "media/make/QualityRuns.h"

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

// A track given as spans of its recording read as the one file it stands
// for, through FFmpeg's I/O callbacks.
class SpannedFile {
 public:
  static constexpr int kBufferSize = 1 << 16;

  explicit SpannedFile(const TrackFile& track)
      : file_(track.path), head_(track.head), spans_(track.spans) {
    size_ = head_.size();
    for (const Span& span : spans_) size_ += span.length;
  }
  ~SpannedFile() {
    if (io_) av_freep(&io_->buffer);
    avio_context_free(&io_);
  }
  SpannedFile(const SpannedFile&) = delete;
  SpannedFile& operator=(const SpannedFile&) = delete;

  // The I/O context to open the track with; null when the recording cannot
  // be read.
  AVIOContext* Io() {
    if (!file_.IsOpen()) return nullptr;
    auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferSize));
    if (!buffer) return nullptr;
    io_ = avio_alloc_context(buffer, kBufferSize, 0, this, &SpannedFile::ReadPacket, nullptr,
                             &SpannedFile::Seek);
    if (!io_) av_free(buffer);
    return io_;
  }

 private:
  static int ReadPacket(void* opaque, std::uint8_t* buffer, int size) {
    auto* self = static_cast<SpannedFile*>(opaque);
    const int read = self->Read(reinterpret_cast<char*>(buffer), static_cast<std::size_t>(size));
    return read == 0 ? AVERROR_EOF : read;
  }

  static std::int64_t Seek(void* opaque, std::int64_t offset, int whence) {
    auto* self = static_cast<SpannedFile*>(opaque);
    const auto size = static_cast<std::int64_t>(self->size_);
    switch (whence & ~AVSEEK_FORCE) {
      case AVSEEK_SIZE: return size;
      case SEEK_SET: break;
      case SEEK_CUR: offset += static_cast<std::int64_t>(self->position_); break;
      case SEEK_END: offset += size; break;
      default: return AVERROR(EINVAL);
    }
    if (offset < 0) return AVERROR(EINVAL);
    self->position_ = static_cast<std::uint64_t>(offset);
    return offset;
  }

  // What lies at the position, at most `size` bytes of one span or the head.
  int Read(char* buffer, std::size_t size) {
    std::uint64_t at = position_;
    if (at < head_.size()) {
      const std::size_t n = std::min<std::size_t>(size, head_.size() - at);
      std::copy_n(head_.data() + at, n, buffer);
      position_ += n;
      return static_cast<int>(n);
    }
    at -= head_.size();
    // Spans are few compared with reads: the one reached last is looked at first.
    if (span_ >= spans_.size() || at < start_) {
      span_ = 0;
      start_ = 0;
    }
    for (; span_ < spans_.size() && at >= start_ + spans_[span_].length; ++span_) start_ += spans_[span_].length;
    if (span_ == spans_.size()) return 0;
    const Span& span = spans_[span_];
    const std::size_t n = std::min<std::uint64_t>(size, start_ + span.length - at);
    if (!file_.ReadAt(span.offset + (at - start_), std::span<char>(buffer, n))) return AVERROR(EIO);
    position_ += n;
    return static_cast<int>(n);
  }

  platform::ReadOnlyFile file_;
  const std::string head_;
  const std::vector<Span> spans_;
  std::uint64_t size_ = 0;
  std::uint64_t position_ = 0;
  std::size_t span_ = 0;     // the span read last,
  std::uint64_t start_ = 0;  // and where it starts in the track
  AVIOContext* io_ = nullptr;
};

// One input with the packet it holds next, its times moved as the page
// moved them (microseconds).
struct Track {
  std::unique_ptr<SpannedFile> spanned;  // what the input reads, when spans
  Input input;
  std::vector<TimeShift> shifts;
  int firstOutputStream = 0;
  Packet next{av_packet_alloc()};
  std::int64_t shift = 0;
  bool done = false;
  // Of a track kept in several qualities: which one (0 the one kept), the
  // times it gives, and per stream its decoder settings as the samples
  // carry them when it follows another quality.
  int run = 0;
  std::optional<std::vector<TimeWindow>> windows;
  std::vector<std::string> parameterSets;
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

// Reads the track's next packet that has a time (and that its quality
// gives); done at its end.
void Advance(Track& track) {
  for (;;) {
    av_packet_unref(track.next.get());
    if (av_read_frame(track.input.get(), track.next.get()) < 0) {
      track.done = true;
      return;
    }
    if (track.next->dts == AV_NOPTS_VALUE && track.next->pts == AV_NOPTS_VALUE) continue;
    track.shift = Clamp(ShiftAt(track, track.next->pos));
    if (!track.windows || InWindows(*track.windows, NextShown(track))) return;
  }
}

// Moves a packet's times by microseconds.
void Move(AVPacket* packet, std::int64_t micros, const AVStream* stream) {
  std::int64_t by = av_rescale_q(micros, AV_TIME_BASE_Q, stream->time_base);
  if (packet->dts != AV_NOPTS_VALUE) packet->dts += by;
  if (packet->pts != AV_NOPTS_VALUE) packet->pts += by;
}

// What has been written to one stream of the file.
struct Written {
  std::int64_t lastDts = INT64_MIN;
  const Track* from = nullptr;  // the quality last written
  bool catchingUp = false;      // a quality took over and its times still lie behind
  std::optional<std::int64_t> end;  // of what was written, in the file's time
};

// The output stream a track's next packet goes to.
int OutputOf(const Track& track) { return track.firstOutputStream + track.next->stream_index; }

// How much of a gap in which no track had anything to close: where there is
// video, the amount that lets the pictures go on at their own pace (a
// player's idea of the frame rate comes from their steps); else all of it.
// A stream's next picture is the earliest of its qualities'.
std::int64_t GapToClose(const std::vector<Track>& tracks, const std::vector<Written>& written, std::int64_t moved,
                        std::int64_t gap) {
  std::map<int, std::int64_t> next;  // by output stream of video
  for (const Track& track : tracks) {
    if (track.done || StreamOf(track)->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) continue;
    if (!written[OutputOf(track)].end) continue;
    auto [at, fresh] = next.emplace(OutputOf(track), NextTime(track));
    if (!fresh) at->second = std::min(at->second, NextTime(track));
  }
  for (const auto& [stream, time] : next) {
    std::int64_t own = time + moved - *written[stream].end;
    if (own > 0) return own;
  }
  return gap;
}

// True while another quality of the same track still has pictures to show
// before the window this one's next packet opens: qualities go one after
// the other, whatever their decode times.
bool Waits(const Track& track, const std::vector<Track>& tracks) {
  if (!track.windows) return false;
  const TimeWindow* window = WindowAt(*track.windows, NextShown(track));
  if (!window) return false;
  return std::any_of(tracks.begin(), tracks.end(), [&](const Track& other) {
    return &other != &track && !other.done && other.windows && other.firstOutputStream == track.firstOutputStream &&
           NextShown(other) < window->from;
  });
}

// Opens a track and reads what its streams are.
std::string Open(const TrackFile& file, Track& track) {
  track.shifts = file.shifts;
  AVFormatContext* opened = nullptr;
  if (!file.spans.empty() || !file.head.empty()) {
    track.spanned = std::make_unique<SpannedFile>(file);
    opened = avformat_alloc_context();
    if (!opened) return "内存不足";
    opened->pb = track.spanned->Io();
    opened->flags |= AVFMT_FLAG_CUSTOM_IO;
    if (!opened->pb) {
      avformat_free_context(opened);
      return "无法读取 " + file.path;
    }
  }
  int error = avformat_open_input(&opened, file.path.c_str(), nullptr, nullptr);
  if (error < 0) return Reason("无法读取 " + file.path, error);
  track.input.reset(opened);
  if ((error = avformat_find_stream_info(opened, nullptr)) < 0) return Reason("无法读取 " + file.path, error);
  return {};
}

// The decoder settings of H.264 and H.265 from the stream's configuration;
// nothing for other codecs, and where the samples carry them (Annex B).
std::optional<ParameterSets> ConfigOf(const AVCodecParameters* codec) {
  std::string_view config(reinterpret_cast<const char*>(codec->extradata),
                          codec->extradata ? static_cast<std::size_t>(codec->extradata_size) : 0);
  if (codec->codec_id == AV_CODEC_ID_H264) return ReadAvcConfig(config);
  if (codec->codec_id == AV_CODEC_ID_HEVC) return ReadHevcConfig(config);
  return std::nullopt;
}

// Which times each quality of a track gives: the packets of each are read
// through once.
std::string PlanQualities(const TrackRuns& runs, std::vector<Track>& tracks) {
  std::vector<std::vector<RunPacket>> packets(runs.size());
  for (std::size_t r = 0; r < runs.size(); ++r) {
    Track scan;
    if (std::string error = Open(runs[r], scan); !error.empty()) return error;
    // Where a run holds a picture, the picture's times and key frames
    // decide (its sound follows them): every packet of sound decodes on
    // its own, and sound frames end where no picture does.
    const AVFormatContext* input = scan.input.get();
    const bool picture = std::any_of(input->streams, input->streams + input->nb_streams, [](const AVStream* s) {
      return s->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
    });
    for (Advance(scan); !scan.done; Advance(scan)) {
      if (picture && StreamOf(scan)->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) continue;
      std::int64_t shown = NextShown(scan);
      std::int64_t length = Micros(std::max<std::int64_t>(scan.next->duration, 0), StreamOf(scan));
      packets[r].push_back({shown, Clamp(shown + length), (scan.next->flags & AV_PKT_FLAG_KEY) != 0});
    }
  }
  std::vector<std::vector<TimeWindow>> plan = PlanRuns(packets);
  for (std::size_t r = 0; r < runs.size(); ++r) tracks[tracks.size() - runs.size() + r].windows = plan[r];
  return {};
}

// A packet with the bytes before its own.
Packet Prefixed(const AVPacket* packet, const std::string& prefix) {
  Packet joined(av_packet_alloc());
  if (!joined || av_new_packet(joined.get(), static_cast<int>(prefix.size()) + packet->size) < 0 ||
      av_packet_copy_props(joined.get(), packet) < 0) {
    return nullptr;
  }
  std::copy(prefix.begin(), prefix.end(), joined->data);
  std::copy(packet->data, packet->data + packet->size, joined->data + prefix.size());
  return joined;
}


std::string Mux(const std::vector<TrackRuns>& inputs, const std::string& output,
                Container container) {
  std::vector<Track> tracks;
  AVFormatContext* made = nullptr;
  const char* format = container == Container::kWebm ? "webm" : "mp4";
  int error = avformat_alloc_output_context2(&made, nullptr, format, output.c_str());
  if (error < 0 || !made) return Reason("无法创建 " + output, error);
  Output out(made);
  out->flags |= AVFMT_FLAG_BITEXACT;  // the same tracks give the same file
  for (const TrackRuns& runs : inputs) {
    const int firstOutputStream = static_cast<int>(out->nb_streams);
    for (std::size_t r = 0; r < runs.size(); ++r) {
      Track& track = tracks.emplace_back();
      if (std::string failed = Open(runs[r], track); !failed.empty()) return failed;
      track.firstOutputStream = firstOutputStream;
      track.run = static_cast<int>(r);
      const AVFormatContext* opened = track.input.get();
      for (unsigned s = 0; s < opened->nb_streams; ++s) {
        std::optional<ParameterSets> sets = ConfigOf(opened->streams[s]->codecpar);
        track.parameterSets.push_back(sets ? InSampleForm(*sets) : std::string());
        if (r > 0) continue;  // the kept quality's streams are the file's
        AVStream* stream = avformat_new_stream(out.get(), nullptr);
        if (!stream) return "内存不足";
        if ((error = avcodec_parameters_copy(stream->codecpar, opened->streams[s]->codecpar)) < 0) {
          return Reason("无法复制 " + runs[r].path, error);
        }
        stream->codecpar->codec_tag = 0;
        stream->time_base = opened->streams[s]->time_base;
      }
      if (r > 0 && opened->nb_streams != tracks[tracks.size() - 1 - r].input->nb_streams) {
        return "无法合并不同清晰度的 " + runs[r].path;
      }
    }
    if (runs.size() > 1) {
      if (std::string failed = PlanQualities(runs, tracks); !failed.empty()) return failed;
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
  std::vector<Written> written(out->nb_streams);
  for (;;) {
    Track* earliest = nullptr;
    for (Track& track : tracks) {
      if (track.done || Waits(track, tracks)) continue;
      if (!earliest || NextTime(track) < NextTime(*earliest)) earliest = &track;
    }
    if (!earliest) break;
    std::int64_t time = Clamp(NextTime(*earliest) + moved);
    if (reached && time - *reached > kLongestGap) {
      moved = Clamp(moved - GapToClose(tracks, written, moved, time - *reached));
      time = Clamp(NextTime(*earliest) + moved);
    }
    AVPacket* packet = earliest->next.get();
    const AVStream* from = StreamOf(*earliest);
    const int own = packet->stream_index;
    Move(packet, Clamp(earliest->shift + moved), from);
    std::int64_t end = Clamp(time + Micros(std::max<std::int64_t>(packet->duration, 0), from));
    reached = std::max(reached.value_or(end), end);
    int index = own + earliest->firstOutputStream;
    Written& stream = written[index];
    stream.end = std::max(stream.end.value_or(end), end);
    packet->stream_index = index;
    av_packet_rescale_ts(packet, from->time_base, out->streams[index]->time_base);
    packet->pos = -1;
    // Another quality takes over: the decoder gets its settings first (the
    // kept one's are the file's own), and its first packets, decoded a
    // little ahead of when they show, go just after the last one's. Every
    // key frame of a quality other than the kept one carries its settings
    // too, for a player that seeks to it.
    const bool takesOver = stream.from != earliest && (stream.from || earliest->run > 0);
    const bool key = (packet->flags & AV_PKT_FLAG_KEY) != 0;
    Packet withSettings;
    if ((takesOver || (key && earliest->run > 0)) && !earliest->parameterSets[own].empty()) {
      withSettings = Prefixed(packet, earliest->parameterSets[own]);
      if (!withSettings) return "内存不足";
      packet = withSettings.get();
    }
    if (takesOver && stream.from) stream.catchingUp = true;
    if (stream.catchingUp && packet->dts != AV_NOPTS_VALUE) {
      if (packet->dts > stream.lastDts) {
        stream.catchingUp = false;
      } else if (packet->pts == AV_NOPTS_VALUE || packet->pts > stream.lastDts) {
        packet->dts = stream.lastDts + 1;
      }
    }
    // Samples the page appended over others it had (segments that overlap)
    // come once: a file's times only go forward.
    if (packet->dts == AV_NOPTS_VALUE || packet->dts > stream.lastDts) {
      if (packet->dts != AV_NOPTS_VALUE) stream.lastDts = packet->dts;
      stream.from = earliest;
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

std::string MuxTracks(const std::vector<TrackRuns>& inputs, const std::string& output,
                      Container container) {
  if (inputs.empty() || std::any_of(inputs.begin(), inputs.end(), [](const TrackRuns& runs) { return runs.empty(); })) {
    return "没有可合并的音视频轨道";
  }
  av_log_set_level(AV_LOG_QUIET);
  std::string error = Mux(inputs, output, container);
  if (!error.empty()) std::remove(output.c_str());
  return error;
}

namespace {

// The codec's settings as the samples need them: for H.264 and H.265 the
// length size of their units (the settings themselves go into the samples
// where a quality takes over), 0 where the samples hold start codes.
std::optional<int> UnitLengthSize(const AVCodecParameters* codec) {
  if (std::optional<ParameterSets> sets = ConfigOf(codec)) return sets->lengthSize;
  const auto* config = codec->extradata;
  const int size = codec->extradata ? codec->extradata_size : 0;
  bool startCode = size >= 3 && config[0] == 0 && config[1] == 0 && (config[2] == 1 || (size >= 4 && config[2] == 0 && config[3] == 1));
  if (size == 0 || startCode) return 0;
  return std::nullopt;
}

bool SameSettings(const AVCodecParameters* a, const AVCodecParameters* b) {
  if (a->codec_type != b->codec_type || a->codec_id != b->codec_id) return false;
  if (a->codec_type == AVMEDIA_TYPE_AUDIO) {
    std::string_view one(reinterpret_cast<const char*>(a->extradata), a->extradata ? a->extradata_size : 0);
    std::string_view two(reinterpret_cast<const char*>(b->extradata), b->extradata ? b->extradata_size : 0);
    return a->sample_rate == b->sample_rate && a->ch_layout.nb_channels == b->ch_layout.nb_channels && one == two;
  }
  if (a->codec_type != AVMEDIA_TYPE_VIDEO) return false;
  switch (a->codec_id) {
    case AV_CODEC_ID_VP8: case AV_CODEC_ID_VP9: case AV_CODEC_ID_AV1:
      return true;
    case AV_CODEC_ID_H264: case AV_CODEC_ID_HEVC: {
      std::optional<int> one = UnitLengthSize(a);
      return one && one == UnitLengthSize(b);
    }
    default:
      return false;
  }
}

}  // namespace

bool ContinuesTrack(const TrackFile& kept, const TrackFile& other) {
  av_log_set_level(AV_LOG_QUIET);
  Track one;
  Track two;
  if (!Open(kept, one).empty() || !Open(other, two).empty()) return false;
  if (one.input->nb_streams != two.input->nb_streams || one.input->nb_streams == 0) return false;
  for (unsigned s = 0; s < one.input->nb_streams; ++s) {
    if (!SameSettings(one.input->streams[s]->codecpar, two.input->streams[s]->codecpar)) return false;
  }
  return true;
}

bool HasPicture(const TrackFile& file) {
  Track track;
  if (!Open(file, track).empty()) return false;
  const AVFormatContext* input = track.input.get();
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
