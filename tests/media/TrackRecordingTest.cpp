// The segments a page's player appends, as ffmpeg cuts real media for
// streaming: recognised, and put back in order into files that play.
#include <gtest/gtest.h>

#include "media/container/MediaSegment.h"
#include "media/container/SegmentStream.h"
#include "media/record/TrackRecording.h"
#include "tests/media/MediaTestSupport.h"

namespace ravo::media {
namespace {

TEST(MediaSegmentTest, TheMimeTypeNamesTheContainer) {
  EXPECT_EQ(ContainerOfMime("video/mp4; codecs=\"avc1.64001f\""), Container::kMp4);
  EXPECT_EQ(ContainerOfMime("audio/mp4;codecs=mp4a.40.2"), Container::kMp4);
  EXPECT_EQ(ContainerOfMime(" VIDEO/WEBM ; codecs=vp9"), Container::kWebm);
  EXPECT_EQ(ContainerOfMime("audio/webm"), Container::kWebm);
  EXPECT_EQ(ContainerOfMime("video/mp2t"), std::nullopt);
  EXPECT_EQ(ContainerOfMime(""), std::nullopt);
}

// Bytes that are no container, or a container cut short, give no segment
// and are never read beyond their end.
TEST(SegmentStreamTest, DamagedOrCutBytesGiveNoSegment) {
  struct Case {
    const char* what;
    Container container;
    std::string bytes;
    bool broken;  // nothing more is read
  };
  const Case cases[] = {
      {"nothing", Container::kMp4, "", false},
      {"a box cut in its header", Container::kMp4, std::string("\0\0\0\x01moof", 8), false},
      {"a box smaller than its header", Container::kMp4, std::string("\0\0\0\x04moof", 8), true},
      {"a box whose type is no text", Container::kMp4, std::string("\0\0\0\x10\x01\x02\x03\x04", 8),
       true},
      {"a moof without its mdat", Container::kMp4, std::string("\0\0\0\x10moof\0\0\0\x08traf", 16),
       false},
      {"a WebM ID of five bytes", Container::kWebm, std::string("\x04\x43\xB6\x75\x01\x81", 6), true},
      {"a cluster cut short", Container::kWebm, std::string("\x1F\x43\xB6\x75\x88\xE7\x81", 7),
       false},
      {"a block of unknown size", Container::kWebm, std::string("\xA3\xFF\x00", 3), true},
  };
  for (const Case& c : cases) {
    SegmentStream stream(c.container);
    EXPECT_TRUE(stream.Feed(c.bytes).empty()) << c.what;
    EXPECT_TRUE(stream.Finish().empty()) << c.what;
    EXPECT_EQ(stream.Broken(), c.broken) << c.what;
  }
}

// What the initialization segments of one stream may hold in memory is
// bounded: past it the stream is refused, however it is cut.
TEST(SegmentStreamTest, InitializationSegmentsHaveABoundedShare) {
  const std::uint64_t mib = 1 << 20;
  // Tracks of 1 MiB, its size as an 8-byte number.
  std::string tracks = "\x16\x54\xAE\x6B";
  tracks += '\x01';
  for (int shift = 48; shift >= 0; shift -= 8) tracks += static_cast<char>((mib >> shift) & 0xFF);
  tracks += std::string(mib, '\0');
  SegmentStream stream(Container::kWebm);
  std::size_t inits = 0;
  for (int i = 0; i < 80 && !stream.Broken(); ++i) inits += stream.Feed(tracks).size();
  EXPECT_TRUE(stream.Broken());
  EXPECT_LE(inits * (tracks.size() + 12), SegmentStream::kMaxInitBytes);
}

class TrackRecordingTest : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (!test::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg and ffprobe are needed to make the media";
    dash = test::MakeDash(dir / "dash", webm());
    ASSERT_FALSE(dash.video.init.empty());
    ASSERT_EQ(dash.video.media.size(), 4u);
  }
  bool webm() const { return GetParam(); }
  Container container() const { return webm() ? Container::kWebm : Container::kMp4; }

  ravo::test::TempDir dir;
  test::Dash dash;
};

// Each segment is found where it lies in the stream, at its decode time:
// the fragment or cluster itself, without the boxes a segment may carry
// besides (styp, sidx).
TEST_P(TrackRecordingTest, SegmentsAreFoundAtTheirTimes) {
  EXPECT_EQ(JoinableCodecs(container(), dash.video.init),
            webm() ? std::optional<std::string>("V_VP9") : std::nullopt);
  EXPECT_EQ(JoinableCodecs(container(), dash.audio.init),
            webm() ? std::optional<std::string>("A_OPUS") : std::nullopt);
  SegmentStream stream(container());
  std::vector<SegmentStream::Found> found = stream.Feed(dash.video.init);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].kind, SegmentStream::Found::kInit);
  std::uint64_t offset = dash.video.init.size();
  for (std::size_t i = 0; i < dash.video.media.size(); ++i) {
    const std::string& segment = dash.video.media[i];
    found = stream.Feed(segment);
    ASSERT_EQ(found.size(), 1u) << i;
    EXPECT_EQ(found[0].kind, SegmentStream::Found::kMedia) << i;
    EXPECT_EQ(found[0].offset + found[0].length, offset + segment.size()) << i;
    EXPECT_GE(found[0].offset, offset) << i;
    ASSERT_TRUE(found[0].time.has_value()) << i;
    EXPECT_NEAR(static_cast<double>(*found[0].time), 1e6 * static_cast<double>(i), 1e5) << i;
    offset += segment.size();
  }
  EXPECT_FALSE(stream.Broken());
}

// A player that seeks back appends a segment again and one out of order:
// the recording holds each once, in time order, and plays from start to end.
TEST_P(TrackRecordingTest, SeekingAroundGivesOneFileInTimeOrder) {
  for (const test::Segments* stream : {&dash.video, &dash.audio}) {
    std::string track = dir / "track.part";
    TrackRecording recording(container(), track, 100 << 20);
    const std::vector<std::string>& m = stream->media;
    std::vector<const std::string*> order{&stream->init, &m[0], &m[2], &m[1], &m[2], &m[3], &m[1]};
    for (std::size_t i = 4; i < m.size(); ++i) order.push_back(&m[i]);
    for (const std::string* chunk : order) {
      ASSERT_EQ(recording.Append(*chunk), TrackRecording::Appended::kWritten);
    }
    std::string error;
    std::vector<TrackFile> files = recording.Assemble(dir / "whole", error);
    ASSERT_EQ(files.size(), 1u) << error;
    // The same as the stream played straight through.
    TrackRecording straight(container(), dir / "straight.part", 100 << 20);
    ASSERT_EQ(straight.Append(stream->init), TrackRecording::Appended::kWritten);
    for (const std::string& segment : m) {
      ASSERT_EQ(straight.Append(segment), TrackRecording::Appended::kWritten);
    }
    std::vector<TrackFile> expected = straight.Assemble(dir / "straight", error);
    ASSERT_EQ(expected.size(), 1u) << error;
    EXPECT_TRUE(ravo::test::ReadFile(files[0].path) == ravo::test::ReadFile(expected[0].path));
    std::string errors;
    EXPECT_TRUE(test::DecodesCleanly(files[0].path, &errors)) << errors;
    EXPECT_NEAR(test::DurationOf(files[0].path), 4.0, 0.5);
  }
}

// Another quality with an initialization segment of its own: WebM with the
// same codecs stays one file (the codec's bitstream carries the new
// picture size); MP4, whose decoder settings are in the initialization
// segment, and WebM with another codec continue in a second file.
// Appending the first again goes back to the first file.
TEST_P(TrackRecordingTest, AnotherQualityStaysInOneFileWhereTheCodecsAllowIt) {
  struct Case {
    const char* what;
    std::string codec;
    bool oneFile;
  };
  std::vector<Case> cases{{"same codec, smaller picture", "", webm()}};
  if (webm()) cases.push_back({"another codec", "libvpx", false});
  for (const Case& c : cases) {
    test::Dash other = test::MakeDash(dir / ("other" + c.codec), webm(), "160x120", c.codec);
    TrackRecording recording(container(), dir / "track.part", 100 << 20);
    const std::vector<std::string>& a = dash.video.media;
    const std::vector<std::string>& b = other.video.media;
    for (const std::string* chunk : std::initializer_list<const std::string*>{
             &dash.video.init, &a[0], &a[1], &other.video.init, &b[2], &b[3], &dash.video.init,
             &a[2]}) {
      ASSERT_EQ(recording.Append(*chunk), TrackRecording::Appended::kWritten);
    }
    std::string error;
    std::vector<TrackFile> files = recording.Assemble(dir / ("clip" + c.codec), error);
    std::string errors;
    if (c.oneFile) {
      // Segment 2 came from the other quality first: its repeat is dropped,
      // and the four seconds are there once (25 pictures a second).
      ASSERT_EQ(files.size(), 1u) << c.what << error;
      EXPECT_EQ(test::PacketCount(files[0].path, "v"), 100) << c.what;
      EXPECT_TRUE(test::DecodesCleanly(files[0].path, &errors)) << c.what << errors;
    } else {
      ASSERT_EQ(files.size(), 2u) << c.what << error;
      EXPECT_EQ(files[1].path, dir / ("clip" + c.codec + " (2)" + ExtensionOf(container())));
      EXPECT_EQ(test::PacketCount(files[0].path, "v"), 75) << c.what;  // a0 a1 a2
      EXPECT_EQ(test::PacketCount(files[1].path, "v"), 50) << c.what;  // b2 b3
      for (const TrackFile& file : files) {
        EXPECT_TRUE(test::DecodesCleanly(file.path, &errors)) << c.what << errors;
      }
    }
  }
}

TEST_P(TrackRecordingTest, ARecordingStopsAtItsLimitAndKeepsWhatItHas) {
  TrackRecording recording(container(), dir / "track.part",
                           dash.video.init.size() + dash.video.media[0].size());
  EXPECT_EQ(recording.Append(dash.video.init), TrackRecording::Appended::kWritten);
  EXPECT_EQ(recording.Append(dash.video.media[0]), TrackRecording::Appended::kWritten);
  EXPECT_EQ(recording.Append(dash.video.media[1]), TrackRecording::Appended::kTooLarge);
  EXPECT_EQ(recording.Size(), dash.video.init.size() + dash.video.media[0].size());
  EXPECT_EQ(ravo::test::ReadFile(recording.Path()).size(), recording.Size());
}

// A WebM cluster of unknown size (as recorders and live streams write
// them) ends where the next one begins, where the page aborts, or where the
// stream ends: its whole blocks are kept each time.
TEST_P(TrackRecordingTest, AClusterOfUnknownSizeEndsWhereTheStreamSaysSo) {
  if (!webm()) GTEST_SKIP() << "MP4 boxes always say their size";
  auto unknownSize = [](std::string cluster) {
    // The size follows the 4-byte ID; its first byte's leading zeros say
    // its length, and all ones after the marker say "unknown".
    auto first = static_cast<unsigned char>(cluster[4]);
    int length = 1;
    while (length < 8 && !(first & (0x80 >> (length - 1)))) ++length;
    cluster[4] = static_cast<char>((0x80 >> (length - 1)) | (0xFF >> length));
    for (int i = 1; i < length; ++i) cluster[4 + static_cast<std::size_t>(i)] = '\xFF';
    return cluster;
  };
  const std::vector<std::string>& m = dash.video.media;
  for (const char* end : {"next cluster", "abort", "finish"}) {
    SegmentStream stream(container());
    stream.Feed(dash.video.init);
    std::vector<SegmentStream::Found> found = stream.Feed(unknownSize(m[0]));
    EXPECT_TRUE(found.empty()) << end;
    if (std::string(end) == "next cluster") found = stream.Feed(m[1]);
    if (std::string(end) == "abort") found = stream.Reset();
    if (std::string(end) == "finish") found = stream.Finish();
    ASSERT_GE(found.size(), 1u) << end;
    EXPECT_EQ(found[0].offset, dash.video.init.size()) << end;
    EXPECT_EQ(found[0].length, m[0].size()) << end;
    ASSERT_TRUE(found[0].time.has_value()) << end;
    EXPECT_LT(*found[0].time, 100000) << end;  // the first cluster, at the start
  }
}

INSTANTIATE_TEST_SUITE_P(Containers, TrackRecordingTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("WebM") : std::string("Mp4");
                         });

}  // namespace
}  // namespace ravo::media
