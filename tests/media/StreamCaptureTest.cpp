// A player's streams kept while the page plays them, and made into one file
// when the stream ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "media/record/StreamCapture.h"
#include "platform/Files.h"
#include "platform/Origin.h"
#include "tests/media/MediaTestSupport.h"

namespace ravo::media {
namespace {

namespace fs = std::filesystem;

class StreamCaptureTest : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (!test::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg and ffprobe are needed to make the media";
    dash = test::MakeDash(dir / "dash", GetParam());
  }
  const char* mime(bool video) const {
    if (GetParam()) return video ? "video/webm; codecs=\"vp9\"" : "audio/webm; codecs=\"opus\"";
    return video ? "video/mp4; codecs=\"avc1.64000d\"" : "audio/mp4; codecs=\"mp4a.40.2\"";
  }
  std::vector<std::string> FilesIn(const std::string& folder) const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  ravo::test::TempDir dir;
  test::Dash dash;
  std::optional<std::uint64_t> free = std::uint64_t{100} << 30;
  StreamCapture::Clock::time_point now{};
  StreamCapture capture{{dir / "videos"},
                        [this](const std::string&) { return free; },
                        [this] { return now; }};
};

TEST_P(StreamCaptureTest, APlayersVideoAndSoundGrowAsPlayedAndEndAsOneFile) {
  capture.AddBuffer("p1", "v", mime(true));
  capture.AddBuffer("p1", "a", mime(false));
  const auto& v = dash.video.media;
  const auto& a = dash.audio.media;
  for (const auto& [buffer, chunk] : std::vector<std::pair<const char*, const std::string*>>{
           {"v", &dash.video.init}, {"a", &dash.audio.init}, {"v", &v[0]}, {"a", &a[0]},
           {"v", &v[2]}, {"a", &a[1]}, {"v", &v[1]}, {"v", &v[2]}, {"a", &a[2]}, {"v", &v[3]},
           {"a", &a[3]}, {"a", &a[4]}}) {
    ASSERT_EQ(capture.Append("p1", buffer, *chunk), "");
  }
  // While it plays: the video grows under the file's final name; the sound
  // has a name that is never listed.
  std::vector<std::string> playing = FilesIn(dir / "videos");
  ASSERT_EQ(playing.size(), 2u);
  std::string final = playing[0].ends_with(".download") ? playing[1] : playing[0];
  EXPECT_TRUE(final.starts_with("网页视频 ")) << final;
  EXPECT_TRUE(final.ends_with(ExtensionOf(GetParam() ? Container::kWebm : Container::kMp4)));

  StreamCapture::Ended ended = capture.End("p1");
  ASSERT_EQ(ended.files.size(), 1u) << ended.notice;
  EXPECT_EQ(ended.files[0], dir / ("videos/" + final));
  EXPECT_EQ(FilesIn(dir / "videos"), std::vector<std::string>{final});
  std::string streams;
  ASSERT_TRUE(test::Shell("ffprobe -v error -show_entries stream=codec_type -of csv=p=0 '" +
                              ended.files[0] + "'",
                          &streams));
  EXPECT_EQ(streams, "video\naudio\n");
  std::string errors;
  EXPECT_TRUE(test::DecodesCleanly(ended.files[0], &errors)) << errors;
  EXPECT_NEAR(test::DurationOf(ended.files[0]), 4.0, 0.5);
  EXPECT_EQ(capture.Recording(), 0u);
}

TEST_P(StreamCaptureTest, ADiskShortOfRoomStopsTheStreamOnceAndOtherTypesAreNotKept) {
  capture.AddBuffer("p1", "v", mime(true));
  capture.AddBuffer("p2", "t", "video/mp2t");
  EXPECT_EQ(capture.Append("p1", "v", dash.video.init), "");
  EXPECT_EQ(capture.Append("p2", "t", dash.video.init), "");
  free = (std::uint64_t{1} << 30) + 10;
  EXPECT_NE(capture.Append("p1", "v", dash.video.media[0]).find("磁盘剩余空间不足"),
            std::string::npos);
  EXPECT_EQ(capture.Append("p1", "v", dash.video.media[1]), "");  // said once
  EXPECT_EQ(FilesIn(dir / "videos").size(), 1u);
  EXPECT_EQ(fs::file_size(dir / ("videos/" + FilesIn(dir / "videos")[0])), dash.video.init.size());
}

// Bytes that are no media stop the stream, said once; what was kept before
// them is made into the file.
TEST_P(StreamCaptureTest, BytesThatAreNoMediaStopTheStreamOnce) {
  capture.AddBuffer("p1", "v", mime(true));
  EXPECT_EQ(capture.Append("p1", "v", dash.video.init), "");
  EXPECT_EQ(capture.Append("p1", "v", dash.video.media[0]), "");
  const std::string garbage(64, '\x01');
  EXPECT_EQ(capture.Append("p1", "v", garbage), "网页视频的数据无法识别，已停止保存");
  EXPECT_EQ(capture.Append("p1", "v", dash.video.media[1]), "");
  StreamCapture::Ended ended = capture.End("p1");
  ASSERT_EQ(ended.files.size(), 1u) << ended.notice;
  EXPECT_NEAR(test::DurationOf(ended.files[0]), 1.0, 0.2);
}

TEST_P(StreamCaptureTest, AStreamWithNothingAppendedForHalfAMinuteEnds) {
  capture.AddBuffer("p1", "v", mime(true));
  capture.Append("p1", "v", dash.video.init);
  capture.Append("p1", "v", dash.video.media[0]);
  now += std::chrono::seconds(29);
  EXPECT_TRUE(capture.EndIdle().files.empty());
  now += std::chrono::seconds(1);
  EXPECT_EQ(capture.EndIdle().files.size(), 1u);
  EXPECT_EQ(capture.Recording(), 0u);
}

// A stream's file is named after its page from its first byte: the title,
// else the last name of the address, else the time; the name stays inside
// the videos folder whatever the page says, and a name that is taken gets
// " (1)". The file notes the page's address.
TEST_P(StreamCaptureTest, TheFileIsNamedAfterItsPage) {
  struct Case {
    const char* what;
    StreamCapture::Page page;
    std::string name;  // empty: only checked to stay in the folder
  };
  const std::string ext = ExtensionOf(GetParam() ? Container::kWebm : Container::kMp4);
  const Case cases[] = {
      {"a title", {"第1集 - 我的视频", "https://v.cn/play/1"}, "第1集 - 我的视频"},
      {"the same title again", {"第1集 - 我的视频", "https://v.cn/play/1"}, "第1集 - 我的视频 (1)"},
      {"no title", {"", "https://v.cn/play/%E8%A7%86%E9%A2%91.html?id=3"}, "视频"},
      {"a title that is a path", {"../../x/../", "https://v.cn/"}, "_.._x_.._"},
      {"a title of dots", {"..", "https://v.cn/"}, ""},
      {"a title with a root and controls", {"/\x01\n", ""}, "___"},
      {"a title of 4,000 bytes", {std::string(4000, 'T'), ""}, std::string(120, 'T')},
      {"a title in GBK bytes", {"\xC4\xE3\xBA\xC3", ""}, "____"},
      {"four-byte characters", {"\xF0\x9F\x8E\xAC 电影", ""}, "\xF0\x9F\x8E\xAC 电影"},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::string player = "p" + std::to_string(++n);
    capture.AddBuffer(player, "v", mime(true), c.page);
    capture.Append(player, "v", dash.video.init);
    capture.Append(player, "v", dash.video.media[0]);
    std::vector<std::string> growing = FilesIn(dir / "videos");
    StreamCapture::Ended ended = capture.End(player);
    ASSERT_EQ(ended.files.size(), 1u) << c.what << ended.notice;
    fs::path file(ended.files[0]);
    EXPECT_EQ(file.parent_path(), fs::path(dir / "videos")) << c.what;
    EXPECT_LE(file.filename().string().size(), 255u) << c.what;
    // The growing file already had the name.
    EXPECT_NE(std::find(growing.begin(), growing.end(), file.filename().string()), growing.end())
        << c.what;
    if (c.name.empty()) {
      EXPECT_TRUE(file.filename().string().starts_with("网页视频 ")) << c.what;
    } else {
      EXPECT_EQ(file.filename().string(), c.name + ext) << c.what;
    }
    EXPECT_EQ(platform::OriginAddress(file), c.page.address) << c.what;
  }
}

// A player that starts low and climbs: the file holds the whole played
// time in one track, the picture size changing where the player's did, the
// kept quality's segment where both qualities had one; no frame is encoded
// again. Another codec cannot go on in the same track: it is a file of its
// own.
TEST_P(StreamCaptureTest, AQualityChangeIsOneFileWhereTheCodecAllowsIt) {
  struct Case {
    const char* what;
    std::string codec;
    std::string sizes;  // of the player's file; empty: another file is made
  };
  std::vector<Case> cases{{"the same codec, a smaller picture", "", "160x120*25 320x240*75"}};
  if (GetParam()) cases.push_back({"another codec", "libvpx", ""});
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::Dash low = test::MakeDash(dir / ("low" + c.codec), GetParam(), "160x120", c.codec);
    const std::string player = "climb" + std::to_string(++n);
    capture.AddBuffer(player, "v", mime(true), {"climb" + std::to_string(n), ""});
    capture.AddBuffer(player, "a", mime(false));
    const auto& v = dash.video.media;
    const auto& a = dash.audio.media;
    for (const auto& [buffer, chunk] : std::vector<std::pair<const char*, const std::string*>>{
             {"v", &low.video.init}, {"a", &dash.audio.init}, {"v", &low.video.media[0]},
             {"v", &low.video.media[1]}, {"v", &dash.video.init}, {"v", &v[1]}, {"v", &v[2]},
             {"v", &v[3]}, {"a", &a[0]}, {"a", &a[1]}, {"a", &a[2]}, {"a", &a[3]}}) {
      ASSERT_EQ(capture.Append(player, buffer, *chunk), "");
    }
    StreamCapture::Ended ended = capture.End(player);
    ASSERT_FALSE(ended.files.empty()) << ended.notice;
    const std::string& file = ended.files[0];
    std::string errors;
    EXPECT_TRUE(test::DecodesCleanly(file, &errors)) << errors;
    EXPECT_EQ(test::StreamKinds(file), "video\naudio\n");
    EXPECT_NEAR(test::StartOf(file), 0.0, 0.05);
    if (c.sizes.empty()) {
      ASSERT_EQ(ended.files.size(), 2u);
      EXPECT_EQ(fs::path(ended.files[1]).filename(), "climb" + std::to_string(n) + " (2)" + ExtensionOf(Container::kWebm));
      EXPECT_EQ(test::PictureSizes(file), "320x240*75");
    } else {
      EXPECT_EQ(ended.files.size(), 1u);
      EXPECT_EQ(test::PictureSizes(file), c.sizes);
      EXPECT_NEAR(test::DurationOf(file), 4.0, 0.1);
    }
    // An MP4 file of two qualities is told, with the size it mostly has
    // and the times its segments begin, to be fetched in that one.
    if (!GetParam()) {
      ASSERT_EQ(ended.mixed.size(), 1u);
      const StreamCapture::Mixed& mixed = ended.mixed[0];
      EXPECT_EQ(mixed.file, file);
      EXPECT_EQ(std::make_pair(mixed.width, mixed.height), std::make_pair(320, 240));
      EXPECT_EQ(std::make_pair(mixed.from, mixed.to), std::make_pair(std::int64_t{0}, std::int64_t{3000000}));
    } else {
      EXPECT_TRUE(ended.mixed.empty());
    }
  }
  if (GetParam()) return;
  // A player that fetched the low segment again in the better quality
  // leaves a file of that one alone: nothing to tell.
  test::Dash low = test::MakeDash(dir / "again", false, "160x120", "");
  capture.AddBuffer("again", "v", mime(true), {"again", ""});
  for (const std::string* chunk : {&low.video.init, &low.video.media[0], &dash.video.init, &dash.video.media[0],
                                   &dash.video.media[1], &dash.video.media[2], &dash.video.media[3]}) {
    ASSERT_EQ(capture.Append("again", "v", *chunk), "");
  }
  StreamCapture::Ended ended = capture.End("again");
  ASSERT_EQ(ended.files.size(), 1u) << ended.notice;
  EXPECT_EQ(test::PictureSizes(ended.files[0]), "320x240*100");
  EXPECT_TRUE(ended.mixed.empty());
}

INSTANTIATE_TEST_SUITE_P(Containers, StreamCaptureTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("WebM") : std::string("Mp4");
                         });

// The streams a page may play: fragmented MP4 and WebM cut into segment
// files, and MP4 in one file per track with a segment index before each
// fragment, read in byte ranges.
enum class Source { kMp4, kWebm, kSingleFileMp4 };

// How a page may cut what it appends to one buffer.
using Chunks = std::vector<std::string>;
struct Split {
  const char* what;
  std::function<Chunks(const test::Segments&)> cut;
};

std::string Joined(const test::Segments& s) {
  std::string all = s.init;
  for (const std::string& m : s.media) all += m;
  return all;
}

Chunks Pieces(const std::string& all, std::size_t size) {
  Chunks chunks;
  for (std::size_t at = 0; at < all.size(); at += size) chunks.push_back(all.substr(at, size));
  return chunks;
}

const Split kSplits[] = {
    {"whole segments",
     [](const test::Segments& s) {
       Chunks c{s.init};
       c.insert(c.end(), s.media.begin(), s.media.end());
       return c;
     }},
    {"16 KB pieces", [](const test::Segments& s) { return Pieces(Joined(s), 16 << 10); }},
    {"single bytes", [](const test::Segments& s) { return Pieces(Joined(s), 1); }},
    {"init and first segment in one append",
     [](const test::Segments& s) {
       Chunks c{s.init + s.media[0]};
       c.insert(c.end(), s.media.begin() + 1, s.media.end());
       return c;
     }},
    {"two segments an append",
     [](const test::Segments& s) {
       Chunks c{s.init};
       for (std::size_t i = 0; i < s.media.size(); i += 2) {
         c.push_back(s.media[i] + (i + 1 < s.media.size() ? s.media[i + 1] : ""));
       }
       return c;
     }},
    {"appends ending in a box's header and in its middle",
     [](const test::Segments& s) {
       Chunks c;
       std::string rest;
       for (const std::string* segment : [&] {
              std::vector<const std::string*> all{&s.init};
              for (const std::string& m : s.media) all.push_back(&m);
              return all;
            }()) {
         std::string bytes = rest + *segment;
         std::size_t head = rest.size() + 5;
         std::size_t middle = rest.size() + segment->size() / 2;
         c.push_back(bytes.substr(0, head));
         c.push_back(bytes.substr(head, middle - head));
         rest = bytes.substr(middle);
       }
       c.push_back(rest);
       return c;
     }},
};

class StreamSplitTest : public testing::TestWithParam<Source> {
 protected:
  void SetUp() override {
    if (!test::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg and ffprobe are needed to make the media";
    dash = source() == Source::kSingleFileMp4 ? test::MakeSingleFileDash(dir / "dash")
                                              : test::MakeDash(dir / "dash", webm());
    ASSERT_FALSE(dash.video.media.empty());
    ASSERT_FALSE(dash.audio.media.empty());
  }
  Source source() const { return GetParam(); }
  bool webm() const { return source() == Source::kWebm; }
  const char* mime(bool video) const {
    if (webm()) return video ? "video/webm; codecs=\"vp9\"" : "audio/webm; codecs=\"opus\"";
    return video ? "video/mp4; codecs=\"avc1.64000d\"" : "audio/mp4; codecs=\"mp4a.40.2\"";
  }

  // The stream played by a page that appends the two tracks' chunks in
  // turn, with the buffers' timestampOffset, and ends it: the file made.
  struct Append {
    bool video;
    const std::string* bytes;
    std::int64_t offset = 0;
  };
  std::string Play(const std::string& name, const std::vector<Append>& appends) {
    StreamCapture capture{{dir / name}, [](const std::string&) { return std::uint64_t{100} << 30; },
                          StreamCapture::Clock::now};
    capture.AddBuffer("p", "v", mime(true));
    capture.AddBuffer("p", "a", mime(false));
    for (const Append& a : appends) {
      EXPECT_EQ(capture.Append("p", a.video ? "v" : "a", *a.bytes, a.offset), "");
    }
    StreamCapture::Ended ended = capture.End("p");
    EXPECT_EQ(ended.files.size(), 1u) << ended.notice;
    return ended.files.empty() ? std::string() : ended.files[0];
  }
  std::string Play(const std::string& name, const Chunks& video, const Chunks& audio) {
    std::vector<Append> appends;
    for (std::size_t i = 0; i < std::max(video.size(), audio.size()); ++i) {
      if (i < video.size()) appends.push_back({true, &video[i]});
      if (i < audio.size()) appends.push_back({false, &audio[i]});
    }
    return Play(name, appends);
  }

  // One file with picture and sound that starts at zero, lasts `seconds`
  // and decodes cleanly.
  void ExpectPlays(const std::string& file, double seconds, const std::string& what) {
    EXPECT_EQ(test::StreamKinds(file), "video\naudio\n") << what;
    EXPECT_NEAR(test::StartOf(file), 0.0, 0.05) << what;
    EXPECT_NEAR(test::DurationOf(file), seconds, 0.2) << what;
    std::string errors;
    EXPECT_TRUE(test::DecodesCleanly(file, &errors)) << what << errors;
  }

  ravo::test::TempDir dir;
  test::Dash dash;
};

// However the page cuts its bytes, the file is the one whole segments give.
TEST_P(StreamSplitTest, EverySplitGivesTheFileOfWholeSegments) {
  std::string whole;
  int n = 0;
  for (const Split& split : kSplits) {
    std::string file =
        Play("videos" + std::to_string(++n), split.cut(dash.video), split.cut(dash.audio));
    ASSERT_FALSE(file.empty()) << split.what;
    ExpectPlays(file, 4.0, split.what);
    std::string bytes = ravo::test::ReadFile(file);
    if (whole.empty()) whole = bytes;
    EXPECT_TRUE(bytes == whole) << split.what;  // bytes: no dump
  }
}

// A player that skips ahead loads nothing for a while: the gap is closed.
// Segments 1 and 2 of each track are never loaded.
TEST_P(StreamSplitTest, ASkipAheadIsClosed) {
  const test::Segments& v = dash.video;
  const test::Segments& a = dash.audio;
  std::string file = Play("videos", {{true, &v.init}, {false, &a.init}, {true, &v.media[0]},
                                     {false, &a.media[0]}, {true, &v.media[3]}, {false, &a.media[3]}});
  ExpectPlays(file, 2.0, "skipped");
}

// A page that plays the same two seconds twice, the second time moved on
// by its buffers' timestampOffset (a second period, an advert): both are
// kept, one after the other.
TEST_P(StreamSplitTest, ThePagesTimestampOffsetIsFollowed) {
  const test::Segments& v = dash.video;
  const test::Segments& a = dash.audio;
  std::vector<Append> appends{{true, &v.init}, {false, &a.init}};
  for (std::int64_t offset : {0, 2000000}) {
    for (int i = 0; i < 2; ++i) {
      appends.push_back({true, &v.media[i], offset});
      appends.push_back({false, &a.media[i], offset});
    }
  }
  std::string file = Play("videos", appends);
  ExpectPlays(file, 4.0, "two periods");
  EXPECT_EQ(test::PacketCount(file, "v"), 100);
}

INSTANTIATE_TEST_SUITE_P(Sources, StreamSplitTest,
                         testing::Values(Source::kMp4, Source::kWebm, Source::kSingleFileMp4),
                         [](const testing::TestParamInfo<Source>& info) {
                           switch (info.param) {
                             case Source::kMp4: return std::string("Mp4");
                             case Source::kWebm: return std::string("WebM");
                             default: return std::string("SingleFileMp4");
                           }
                         });

// Times carried over from the stream's source (MPEG-TS turned into
// fragmented MP4 in the page starts at 1.4 s): the file starts at zero and
// lasts as long as the stream.
// What adaptive players do around a change of quality, in MP4 (where the
// settings of each quality go into the samples): the file keeps every
// picture once, decodes from its start and from a key frame in the middle.
TEST(StreamQualityTest, EveryPictureIsKeptAroundAChangeOfQuality) {
  if (!test::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg and ffprobe are needed to make the media";
  ravo::test::TempDir dir;
  const test::Dash high = test::MakeDash(dir / "high", false, "320x240");
  const test::Dash low = test::MakeDash(dir / "low", false, "160x120");
  const test::Dash bframes = test::MakeDash(dir / "bframes", false, "320x240", "", "-preset superfast -bf 3");
  struct Append {
    const test::Segments* quality;
    int segment;  // -1: the quality's initialization segment
    std::int64_t offset = 0;
  };
  struct Case {
    const char* what;
    std::vector<Append> appends;
    std::string sizes;
    double seconds;
    double seekTo;  // where decoding must also start cleanly
  };
  const Case cases[] = {
      {"another quality, then a skip ahead in the kept one",
       {{&high.video, -1}, {&high.video, 0}, {&low.video, -1}, {&low.video, 1}, {&high.video, -1},
        {&high.video, 2, 30000000}, {&high.video, 3, 30000000}},
       "320x240*25 160x120*25 320x240*50", 4.0, 2.2},
      {"from a quality without B-frames to one with them",
       {{&low.video, -1}, {&low.video, 0}, {&bframes.video, -1}, {&bframes.video, 1}, {&bframes.video, 2},
        {&bframes.video, 3}},
       "160x120*25 320x240*75", 4.0, 2.2},
      {"two key frames of the other quality, sought to the second",
       {{&low.video, -1}, {&low.video, 0}, {&low.video, 1}, {&high.video, -1}, {&high.video, 2},
        {&high.video, 3}},
       "160x120*50 320x240*50", 4.0, 1.2},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StreamCapture capture{{dir / ("videos" + std::to_string(++n))},
                          [](const std::string&) { return std::uint64_t{100} << 30; }, StreamCapture::Clock::now};
    capture.AddBuffer("p", "v", "video/mp4");
    for (const Append& a : c.appends) {
      const std::string& bytes = a.segment < 0 ? a.quality->init : a.quality->media[a.segment];
      ASSERT_EQ(capture.Append("p", "v", bytes, a.offset), "");
    }
    StreamCapture::Ended ended = capture.End("p");
    ASSERT_EQ(ended.files.size(), 1u) << ended.notice;
    const std::string& file = ended.files[0];
    EXPECT_EQ(test::PictureSizes(file), c.sizes);
    EXPECT_NEAR(test::DurationOf(file), c.seconds, 0.1);
    std::string errors;
    EXPECT_TRUE(test::DecodesCleanly(file, &errors)) << errors;
    EXPECT_TRUE(test::DecodesCleanly(file, &errors, c.seekTo)) << errors;
  }
}

// MPEG-TS segments of two qualities, picture and sound in each, in one
// buffer: the kept quality dips to the other for one segment in the middle,
// and the file holds each second once, from the quality that had it.
TEST(StreamQualityTest, MpegTsQualitiesOfOneBufferAreOneTrack) {
  if (!test::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg and ffprobe are needed to make the media";
  ravo::test::TempDir dir;
  const std::vector<std::string> high = test::MakeHls(dir / "high", false, "320x240");
  const std::vector<std::string> low = test::MakeHls(dir / "low", false, "160x120");
  ASSERT_EQ(high.size(), 4u);
  ASSERT_EQ(low.size(), 4u);
  StreamCapture capture{{dir / "videos"}, [](const std::string&) { return std::uint64_t{100} << 30; },
                        StreamCapture::Clock::now};
  capture.AddBuffer("p", "main", Container::kTs);
  for (int n : {0, 1, 3}) ASSERT_EQ(capture.AppendWhole("p", "main", high[n], n * 1000000, "high"), "");
  for (int n : {1, 2}) ASSERT_EQ(capture.AppendWhole("p", "main", low[n], n * 1000000, "low"), "");
  StreamCapture::Ended ended = capture.End("p");
  ASSERT_EQ(ended.files.size(), 1u) << ended.notice;
  const std::string& file = ended.files[0];
  EXPECT_EQ(test::StreamKinds(file), "video\naudio\n");
  EXPECT_EQ(test::PictureSizes(file), "320x240*50 160x120*25 320x240*25");
  EXPECT_NEAR(test::StartOf(file), 0.0, 0.05);
  EXPECT_NEAR(test::DurationOf(file), 4.0, 0.2);
  std::string errors;
  EXPECT_TRUE(test::DecodesCleanly(file, &errors)) << errors;
}

TEST(StreamStartTest, AStreamThatStartsLateStartsAtZero) {
  if (!test::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg and ffprobe are needed to make the media";
  ravo::test::TempDir dir;
  test::Dash dash = test::MakeDash(dir / "dash", false, "320x240", "", "-output_ts_offset 1.4");
  StreamCapture capture{{dir / "videos"}, [](const std::string&) { return std::uint64_t{100} << 30; },
                        StreamCapture::Clock::now};
  capture.AddBuffer("p", "v", "video/mp4");
  capture.AddBuffer("p", "a", "audio/mp4");
  for (const auto& [buffer, segments] : {std::pair{"v", &dash.video}, std::pair{"a", &dash.audio}}) {
    capture.Append("p", buffer, segments->init);
    for (const std::string& m : segments->media) capture.Append("p", buffer, m);
  }
  StreamCapture::Ended ended = capture.End("p");
  ASSERT_EQ(ended.files.size(), 1u) << ended.notice;
  EXPECT_NEAR(test::StartOf(ended.files[0]), 0.0, 0.05);
  EXPECT_NEAR(test::DurationOf(ended.files[0]), 4.0, 0.2);
}

}  // namespace
}  // namespace ravo::media
