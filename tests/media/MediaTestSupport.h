// Media made at test time with ffmpeg: a few seconds of video and audio cut
// into the segments a page's player would fetch and append.
#pragma once

#include <string>
#include <vector>

#include "tests/support/ShellCommand.h"
#include "tests/support/TestSupport.h"

namespace ravo::media::test {

using ravo::test::Shell;

// True when ffmpeg and ffprobe are there.
bool HaveFfmpeg();

// The segments of one stream: the initialization segment, then the media
// segments in order.
struct Segments {
  std::string init;
  std::vector<std::string> media;
};

// Four seconds of 25 fps video (H.264 in fragmented MP4, or VP9 in WebM;
// `size` as WxH) and of sine audio (AAC or Opus), cut in one-second
// segments in `dir`. Stream 0 is the video, stream 1 the audio.
struct Dash {
  Segments video;
  Segments audio;
};
// `videoCodec` replaces the container's usual video encoder (libvpx for VP8);
// `options` go to ffmpeg before the output's ("-output_ts_offset 1.4").
Dash MakeDash(const std::string& dir, bool webm, const std::string& size = "320x240",
              const std::string& videoCodec = "", const std::string& options = "");

// The same four seconds as fragmented MP4 in one file per track, with a
// segment index (sidx) before each fragment, cut where a player fetching
// byte ranges cuts it: the initialization segment (ftyp, moov), then each
// sidx with its moof and mdat.
Dash MakeSingleFileDash(const std::string& dir);

// The same four seconds as one fragmented MP4 file per track, each with
// one index of its fragments (sidx) after its initialization, as a player
// reads it in byte ranges; `seconds` sets the length.
struct TrackFiles {
  std::string video;
  std::string audio;
};
TrackFiles MakeTrackFiles(const std::string& dir, int seconds = 4);

// The same four seconds (H.264 and AAC, or the sound alone) as HLS:
// MPEG-TS segments of one second, "seg<n>.ts" from 0, and "index.m3u8".
// The segments' bytes in order.
std::vector<std::string> MakeHls(const std::string& dir, bool soundOnly = false,
                                 const std::string& size = "320x240");

// The bytes encrypted as HLS encrypts a segment with AES-128 (CBC, PKCS#7),
// by the openssl command; the key and IV as 32 hexadecimal digits. Empty
// when openssl fails.
std::string EncryptAes128(const std::string& dir, const std::string& bytes, const std::string& keyHex,
                          const std::string& ivHex);

// Seconds of media in the file (the end of its last packet), by ffprobe;
// negative when it cannot tell.
double DurationOf(const std::string& path);

// The time the file starts at (its first packet), by ffprobe; NaN when it
// cannot tell.
double StartOf(const std::string& path);

// "video\naudio\n": the kinds of the file's streams, in order.
std::string StreamKinds(const std::string& path);

// The packets of the file's first stream of a kind ("v", "a"); -1 when
// ffprobe cannot tell.
int PacketCount(const std::string& path, const std::string& kind);

// The picture sizes of the file's first video stream as decoded, in order,
// each with its number of frames: "160x120*25 320x240*75".
std::string PictureSizes(const std::string& path);

// True when ffmpeg decodes the whole file without an error; from `seconds`
// on when given (a seek to the key frame before).
bool DecodesCleanly(const std::string& path, std::string* errors = nullptr, double seconds = 0);

}  // namespace ravo::media::test
