// What the first bytes of a cached segment tell: container, init or media,
// tracks and their kinds, protection, and a TS segment's time.
#include "media/cache/SegmentProbe.h"

#include <gtest/gtest.h>

#include "tests/media/MediaTestSupport.h"

namespace ravo::media {
namespace {

using test::HaveFfmpeg;

// Only the first occurrence of `from` is replaced. When it is absent the bytes come back
// unchanged, so a protection case built on it would then fail its check.
std::string Replaced(std::string bytes, const std::string& from, const std::string& to) {
  std::size_t at = bytes.find(from);
  if (at != std::string::npos) bytes.replace(at, from.size(), to);
  return bytes;
}

TEST(SegmentProbeTest, MadeSegmentsAreToldByContainerPartTracksAndKind) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg and ffprobe are not installed";
  ravo::test::TempDir dir;
  test::Dash mp4 = test::MakeDash(dir / "mp4", false);
  test::Dash webm = test::MakeDash(dir / "webm", true);
  std::vector<std::string> ts = test::MakeHls(dir / "hls");
  std::vector<std::string> tsSound = test::MakeHls(dir / "hls-sound", true);
  ASSERT_FALSE(mp4.video.media.empty());
  ASSERT_FALSE(webm.audio.media.empty());
  // At least two TS segments are needed, because the timing check below compares segments 0 and 1.
  ASSERT_GE(ts.size(), 2u);
  ASSERT_FALSE(tsSound.empty());
  // This one-piece MP4, made without fragmenting, is expected to be told as no container at all,
  // like the picture and the text.
  ASSERT_TRUE(test::Shell("cd '" + dir.Path() + "' && ffmpeg -v error -f lavfi -i "
                          "testsrc=duration=1 -c:v libx264 -preset ultrafast whole.mp4"));

  // Cases with no container only have their container compared; their other fields are
  // placeholders.
  const struct {
    const char* name;
    std::string bytes;
    std::optional<Container> container;
    bool init, media, video, audio;
    std::string codecs;
  } cases[] = {
      {"mp4 video init", mp4.video.init, Container::kMp4, true, false, true, false, "avc1"},
      {"mp4 audio init", mp4.audio.init, Container::kMp4, true, false, false, true, "mp4a"},
      {"mp4 fragment", mp4.video.media[1], Container::kMp4, false, true, false, false, ""},
      {"mp4 init and fragments", mp4.video.init + mp4.video.media[0], Container::kMp4, true, true,
       true, false, "avc1"},
      {"webm audio init", webm.audio.init, Container::kWebm, true, false, false, true, "A_OPUS"},
      {"webm cluster", webm.video.media[1], Container::kWebm, false, true, false, false, ""},
      {"ts, picture and sound", ts[1], Container::kTs, false, true, true, true, "h264,aac"},
      {"ts, sound alone", tsSound[0], Container::kTs, false, true, false, true, "aac"},
      {"a whole mp4 file", ravo::test::ReadFile(dir / "whole.mp4"), std::nullopt, false, false, false, false, ""},
      {"a picture", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(100, 'p'), std::nullopt, false, false, false, false, ""},
      {"text", "#EXTM3U\nseg1.ts\n", std::nullopt, false, false, false, false, ""},
      {"cut before its tables", ts[1].substr(0, 100), std::nullopt, false, false, false, false, ""},
  };
  for (const auto& c : cases) {
    SegmentProbe probe = ProbeSegment(c.bytes);
    EXPECT_EQ(probe.container, c.container) << c.name;
    // A probe that found no container is not held to any other field.
    if (!c.container) continue;
    EXPECT_EQ(probe.init, c.init) << c.name;
    EXPECT_EQ(probe.media, c.media) << c.name;
    EXPECT_EQ(probe.video, c.video) << c.name;
    EXPECT_EQ(probe.audio, c.audio) << c.name;
    EXPECT_EQ(probe.codecs, c.codecs) << c.name;
    EXPECT_FALSE(probe.encrypted) << c.name;
    // Every told segment, even a fragment or cluster with no init, must name at least one track.
    EXPECT_FALSE(probe.tracks.empty()) << c.name;
  }
  // A fragment names the track of its initialization segment.
  EXPECT_EQ(ProbeSegment(mp4.video.media[0]).tracks, ProbeSegment(mp4.video.init).tracks);
  // A WebM cluster likewise names the same tracks as its initialization segment.
  EXPECT_EQ(ProbeSegment(webm.audio.media[0]).tracks, ProbeSegment(webm.audio.init).tracks);

  // TS segments are timed, one second apart.
  std::optional<std::int64_t> first = ProbeSegment(ts[0]).time;
  std::optional<std::int64_t> second = ProbeSegment(ts[1]).time;
  ASSERT_TRUE(first && second);
  // Times are in microseconds: segments one second apart differ by 1e6, give or take 1e5 (0.1 s).
  EXPECT_NEAR(static_cast<double>(*second - *first), 1e6, 1e5);

  // Protection in any of its forms.
  std::string scrambled = ts[1];
  // The loop walks whole 188-byte TS packets; a trailing partial packet is left as it is.
  for (std::size_t at = 0; at + 188 <= scrambled.size(); at += 188) {
    // The low five bits of byte 1 and all of byte 2 form the 13-bit PID. Packets with PID 0 (the
    // PAT) are left alone. In every other packet, the top bit of byte 3, the high bit of the
    // scrambling-control field, is set.
    if ((static_cast<unsigned char>(scrambled[at + 1]) & 0x1F) != 0 || scrambled[at + 2] != 0) {
      scrambled[at + 3] = static_cast<char>(scrambled[at + 3] | 0x80);
    }
  }
  for (const auto& [name, bytes] : std::vector<std::pair<std::string, std::string>>{
           {"encv entry", Replaced(mp4.video.init, "avc1", "encv")},
           {"enca entry", Replaced(mp4.audio.init, "mp4a", "enca")},
           {"senc in a fragment", Replaced(mp4.video.media[0], "trun", "senc")},
           {"scrambled TS", scrambled}}) {
    EXPECT_TRUE(ProbeSegment(bytes).encrypted) << name;
  }
}

}  // namespace
}  // namespace ravo::media
