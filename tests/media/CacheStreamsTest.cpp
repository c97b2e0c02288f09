// Streams put back together from what a browser's cache holds: segments in
// cache entries (Chromium and Firefox) or plain files, reported in any
// order, grouped by their manifest or by address and content, made into one
// file per stream.
#include "media/cache/CacheStreams.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <random>

#include "media/cache/CacheStreamWorker.h"
#include "media/record/StreamCaptureWorker.h"
#include "tests/media/MediaTestSupport.h"
#include "tests/support/Deadline.h"
#include "tests/typedb/CacheEntryWriter.h"

namespace ravo::media {
namespace {

using test::HaveFfmpeg;
namespace fs = std::filesystem;

// A collector over a fake clock; files written into `cache` and reported.
class CacheStreamsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg and ffprobe are not installed";
  }

  CacheStreams& Streams() {
    if (!streams_) {
      CacheStreams::Settings settings;
      settings.capture.folder = dir_ / "videos";
      settings.skipped = skipped_;
      streams_ = std::make_unique<CacheStreams>(
          settings, [](const std::string&) { return std::optional<std::uint64_t>(); },
          [this] { return now_; });
    }
    return *streams_;
  }

  // A Chromium simple-cache entry (or, every other one, a Firefox cache2
  // entry) of the response at the address, reported.
  std::string Cache(const std::string& address, const std::string& body) {
    ++entries_;
    char name[64];
    std::string path;
    if (entries_ % 2) {
      std::snprintf(name, sizeof name, "cache/%016x_0", entries_ * 7919u);
      path = dir_.Write(name, ravo::test::SimpleCacheEntry(
                                  body, {.key = "1/0/_dk_http://127.0.0.1 http://127.0.0.1 " + address}));
    } else {
      std::snprintf(name, sizeof name, "cache2/entries/%040X", entries_ * 7919u);
      path = dir_.Write(name, ravo::test::Cache2Entry(body, {.key = "a,:" + address}));
    }
    Streams().Report(path);
    return path;
  }

  // Ticks until the reported files are read, `seconds` of the fake clock.
  CacheStreams::Made Run(int seconds) {
    CacheStreams::Made all;
    for (int i = 0; i < seconds; ++i) {
      now_ += std::chrono::seconds(1);
      CacheStreams::Made made = Streams().Tick();
      all.files.insert(all.files.end(), made.files.begin(), made.files.end());
      all.sources.insert(all.sources.end(), made.sources.begin(), made.sources.end());
      if (!made.notice.empty()) all.notice = made.notice;
    }
    return all;
  }

  // The file holds these kinds of track, starts at zero, lasts as long and
  // decodes cleanly.
  static void ExpectPlays(const std::string& file, const std::string& kinds, double seconds) {
    SCOPED_TRACE(file);
    EXPECT_EQ(test::StreamKinds(file), kinds);
    EXPECT_NEAR(test::StartOf(file), 0.0, 0.05);
    EXPECT_NEAR(test::DurationOf(file), seconds, 0.2);
    std::string errors;
    EXPECT_TRUE(test::DecodesCleanly(file, &errors)) << errors;
  }

  ravo::test::TempDir dir_;
  std::vector<std::string> skipped_;
  CacheStreams::Clock::time_point now_{};
  std::unique_ptr<CacheStreams> streams_;
  unsigned entries_ = 0;
};

TEST_F(CacheStreamsTest, SegmentsWithoutTheirManifestInAnyOrderWithOneMissingMakeOneFile) {
  test::Dash dash = test::MakeDash(dir_ / "made", false);
  ASSERT_EQ(dash.video.media.size(), 4u);
  const std::string site = "http://127.0.0.1:8000/v/";
  std::vector<std::pair<std::string, std::string>> responses = {
      {site + "init-stream0.m4s", dash.video.init}, {site + "init-stream1.m4s", dash.audio.init}};
  for (std::size_t i = 0; i < 4; ++i) {
    char name[64];
    if (i != 2) {  // the third second of picture never reached the cache
      std::snprintf(name, sizeof name, "chunk-stream0-%05zu.m4s", i + 1);
      responses.emplace_back(site + name, dash.video.media[i]);
    }
    std::snprintf(name, sizeof name, "chunk-stream1-%05zu.m4s", i + 1);
    responses.emplace_back(site + name, dash.audio.media[i]);
  }
  std::shuffle(responses.begin(), responses.end(), std::mt19937(ravo::test::EnvOr("RAVO_SEED", 7)));
  std::vector<std::string> inits;
  for (const auto& [address, body] : responses) {
    std::string path = Cache(address, body);
    if (address.find("init-") != std::string::npos) inits.push_back(path);
  }
  CacheStreams::Made made = Run(5);
  EXPECT_TRUE(made.files.empty()) << "the stream is not idle yet";
  EXPECT_EQ(Streams().Streams(), 1u);
  made = Run(31);
  ASSERT_EQ(made.files.size(), 1u) << made.notice;
  const std::string& file = made.files[0];
  EXPECT_EQ(fs::path(file).filename(), "127.0.0.1 v.mp4");
  EXPECT_EQ(test::StreamKinds(file), "video\naudio\n");
  EXPECT_NEAR(test::StartOf(file), 0.0, 0.05);
  EXPECT_EQ(test::PacketCount(file, "v"), 75) << "three of the four seconds, each once";
  EXPECT_NEAR(test::DurationOf(file), 4.0, 0.2);
  std::string errors;
  EXPECT_TRUE(test::DecodesCleanly(file, &errors)) << errors;
  for (const std::string& init : inits) {
    EXPECT_NE(std::find(made.sources.begin(), made.sources.end(), init), made.sources.end())
        << "an initialization segment that went into the file is told";
  }
  EXPECT_EQ(Streams().Streams(), 0u);
}

TEST_F(CacheStreamsTest, TheManifestJoinsTracksThatTheirAddressesKeepApart) {
  test::Dash dash = test::MakeDash(dir_ / "made", false);
  const std::string site = "http://cdn.example.com/show/";
  // Picture and sound in folders of their own, names sharing nothing.
  Cache(site + "manifest.mpd",
        R"(<?xml version="1.0"?><MPD><Period>
           <AdaptationSet contentType="video"><BaseURL>pic/</BaseURL>
             <SegmentTemplate initialization="IS.mp4" media="$Number$.m4s"/>
             <Representation id="v" bandwidth="1"/></AdaptationSet>
           <AdaptationSet contentType="audio"><BaseURL>snd/</BaseURL>
             <SegmentTemplate initialization="IS.mp4" media="$Number$.m4s"/>
             <Representation id="a" bandwidth="1"/></AdaptationSet></Period></MPD>)");
  Run(2);
  Cache(site + "pic/IS.mp4", dash.video.init);
  Cache(site + "snd/IS.mp4", dash.audio.init);
  for (std::size_t i = 0; i < 4; ++i) {
    Cache(site + "snd/" + std::to_string(i + 1) + ".m4s", dash.audio.media[i]);
    Cache(site + "pic/" + std::to_string(i + 1) + ".m4s", dash.video.media[i]);
  }
  Run(2);
  CacheStreams::Made made = Streams().EndAll();
  ASSERT_EQ(made.files.size(), 1u) << made.notice;
  EXPECT_EQ(fs::path(made.files[0]).filename(), "cdn.example.com manifest.mp4");
  EXPECT_EQ(test::StreamKinds(made.files[0]), "video\naudio\n");
  EXPECT_EQ(test::PacketCount(made.files[0], "v"), 100);
}

TEST_F(CacheStreamsTest, MpegTsBecomesMp4AndSoundAloneM4a) {
  const struct {
    bool soundOnly;
    const char* extension;
    const char* kinds;
  } cases[] = {{false, ".mp4", "video\naudio\n"}, {true, ".m4a", "audio\n"}};
  for (const auto& c : cases) {
    std::string folder = c.soundOnly ? "radio" : "tv";
    std::vector<std::string> segments = test::MakeHls(dir_ / ("made-" + folder), c.soundOnly);
    ASSERT_GE(segments.size(), 4u);
    // Newest first, one fetched twice (a player seeking back).
    for (int n = static_cast<int>(segments.size()) - 1; n >= 0; --n) {
      Cache("https://live.example.cn/" + folder + "/seg" + std::to_string(n) + ".ts", segments[n]);
    }
    Cache("https://live.example.cn/" + folder + "/seg1.ts?again", segments[1]);
    Run(5);
  }
  CacheStreams::Made made = Streams().EndAll();
  ASSERT_EQ(made.files.size(), 2u) << made.notice;
  std::sort(made.files.begin(), made.files.end());
  for (std::size_t i = 0; i < 2; ++i) {
    const auto& c = cases[i == 0 ? 1 : 0];  // "…radio.m4a" sorts first
    const std::string& file = made.files[i];
    EXPECT_EQ(fs::path(file).extension(), c.extension) << file;
    EXPECT_EQ(test::StreamKinds(file), c.kinds) << file;
    EXPECT_NEAR(test::StartOf(file), 0.0, 0.05) << file;
    EXPECT_NEAR(test::DurationOf(file), 4.0, 0.2) << file;
    std::string errors;
    EXPECT_TRUE(test::DecodesCleanly(file, &errors)) << file << errors;
  }
}

// A live stream's playlist is never cached and each of its segments has a
// name used once: the segments join by what they hold, in the order of
// their times.
TEST_F(CacheStreamsTest, LiveSegmentsWithoutAPlaylistJoinByWhatTheyHold) {
  std::vector<std::string> segments = test::MakeHls(dir_ / "made");
  ASSERT_EQ(segments.size(), 4u);
  const char* names[] = {"a7Qx9.ts", "00f3e1c2b.ts", "zz.ts?sig=81", "k-5521.ts"};
  std::vector<std::size_t> order = {2, 0, 3, 1};
  for (std::size_t n : order) Cache(std::string("https://live.cn/ch/") + names[n], segments[n]);
  Run(5);
  CacheStreams::Made made = Streams().EndAll();
  ASSERT_EQ(made.files.size(), 1u) << made.notice;
  const std::string& file = made.files[0];
  EXPECT_EQ(fs::path(file).filename(), "live.cn ch.mp4");
  ExpectPlays(file, "video\naudio\n", 4.0);
}

// Sites that describe their streams in JSON serve each track as one
// fragmented MP4 file with an index, the sound often from another host: the
// picture and the sound of one video pair up by their length and names,
// and another video served from the same path is another file. A track of
// no partner stays as it is.
TEST_F(CacheStreamsTest, WholeTracksWithoutAManifestPairIntoOneFile) {
  test::TrackFiles tracks = test::MakeTrackFiles(dir_ / "made");
  test::TrackFiles next = test::MakeTrackFiles(dir_ / "next", 2);
  test::TrackFiles lone = test::MakeTrackFiles(dir_ / "lone", 3);
  ASSERT_FALSE(tracks.video.empty());
  ASSERT_FALSE(next.video.empty());
  ASSERT_FALSE(lone.audio.empty());
  std::vector<std::string> paired = {
      Cache("https://v1.example.cn/videoplayback?id=9f2c&itag=137&sig=AB12", tracks.video),
      Cache("https://a7.example.cn/videoplayback?id=9f2c&itag=140&sig=77Q", tracks.audio)};
  Cache("https://v1.example.cn/videoplayback?id=3e01&itag=137&sig=X1", next.video);
  Cache("https://a7.example.cn/videoplayback?id=3e01&itag=140&sig=X2", next.audio);
  Cache("https://a7.example.cn/sound/other.mp4?sig=5", lone.audio);  // no partner
  Run(5);
  CacheStreams::Made made = Streams().EndAll();
  ASSERT_EQ(made.files.size(), 2u) << made.notice;
  std::sort(made.files.begin(), made.files.end(),
            [](const std::string& a, const std::string& b) { return test::DurationOf(a) > test::DurationOf(b); });
  EXPECT_EQ(fs::path(made.files[0]).filename().string().rfind("v1.example.cn videoplayback", 0), 0u);
  ExpectPlays(made.files[0], "video\naudio\n", 4.0);
  ExpectPlays(made.files[1], "video\naudio\n", 2.0);
  for (const std::string& track : paired) {
    EXPECT_NE(std::find(made.sources.begin(), made.sources.end(), track), made.sources.end())
        << "a track that went into the file gives way to it";
  }
}

// A player that reads each track in pieces of a fixed size, the range in
// the address beside tokens made anew for each request: the pieces are put
// back together by offset, in whatever order they came, and what follows a
// piece that never came is left out.
TEST_F(CacheStreamsTest, PiecesNamedByTheirRangeBecomeTheirFile) {
  test::TrackFiles tracks = test::MakeTrackFiles(dir_ / "made");
  ASSERT_FALSE(tracks.video.empty());
  const struct {
    const char* site;
    bool lastVideoPieceMissing;
    int videoPackets;
  } cases[] = {{"whole.cn", false, 100}, {"holed.cn", true, -1}};
  constexpr std::size_t kPiece = 20000;
  std::mt19937 shuffle(ravo::test::EnvOr("RAVO_SEED", 7));
  for (const auto& c : cases) {
    std::vector<std::pair<std::string, std::string>> responses;
    int request = 0;
    for (const auto& [itag, bytes] : {std::pair<int, const std::string&>{137, tracks.video}, {140, tracks.audio}}) {
      for (std::size_t at = 0; at < bytes.size(); at += kPiece) {
        const bool last = at + kPiece >= bytes.size();
        if (c.lastVideoPieceMissing && itag == 137 && last) continue;
        const std::size_t end = std::min(bytes.size(), at + kPiece) - 1;
        responses.emplace_back(std::string("https://") + c.site + "/videoplayback?id=77&itag=" +
                                   std::to_string(itag) + "&range=" + std::to_string(at) + "-" +
                                   std::to_string(end) + "&sig=" + std::to_string(++request),
                               bytes.substr(at, end + 1 - at));
      }
    }
    std::shuffle(responses.begin(), responses.end(), shuffle);
    for (const auto& [address, body] : responses) Cache(address, body);
  }
  Run(8);
  CacheStreams::Made made = Streams().EndAll();
  ASSERT_EQ(made.files.size(), 2u) << made.notice;
  std::sort(made.files.begin(), made.files.end());
  EXPECT_EQ(fs::path(made.files[0]).filename(), "holed.cn videoplayback.mp4");
  EXPECT_EQ(fs::path(made.files[1]).filename(), "whole.cn videoplayback.mp4");
  ExpectPlays(made.files[1], "video\naudio\n", 4.0);
  EXPECT_EQ(test::PacketCount(made.files[1], "v"), 100);
  const std::string& holed = made.files[0];
  EXPECT_EQ(test::StreamKinds(holed), "video\naudio\n");
  EXPECT_LT(test::PacketCount(holed, "v"), 100) << "the picture after the hole is left out";
  EXPECT_GT(test::PacketCount(holed, "v"), 25);
  std::string errors;
  EXPECT_TRUE(test::DecodesCleanly(holed, &errors)) << errors;
  for (const auto& left : fs::directory_iterator(dir_ / "videos")) {
    EXPECT_FALSE(left.path().filename().string().starts_with(".ravo-pieces")) << "pieces' files go at the end";
  }
}

TEST_F(CacheStreamsTest, AMasterPlaylistNamesTheStreamWhenItsPlaylistCameFirst) {
  std::vector<std::string> segments = test::MakeHls(dir_ / "made");
  const std::string site = "https://tv.example.cn/show/";
  std::string playlist = "#EXTM3U\n";
  for (std::size_t n = 0; n < segments.size(); ++n) playlist += "seg" + std::to_string(n) + ".ts\n";
  Cache(site + "hd/index.m3u8", playlist);
  Run(2);
  Cache(site + "master.m3u8", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nhd/index.m3u8\n");
  Run(2);
  for (std::size_t n = 0; n < segments.size(); ++n) Cache(site + "hd/seg" + std::to_string(n) + ".ts", segments[n]);
  Run(2);
  CacheStreams::Made made = Streams().EndAll();
  ASSERT_EQ(made.files.size(), 1u) << made.notice;
  EXPECT_EQ(fs::path(made.files[0]).filename(), "tv.example.cn master.mp4");
}

// HLS encrypted whole with AES-128: the key file is cached beside the
// segments, and the IV is the tag's or the segment's sequence number. The
// responses come in any order; without the key nothing is kept.
TEST_F(CacheStreamsTest, Aes128HlsIsDecryptedWithTheKeyTheCacheHolds) {
  const std::string keyHex = "000102030405060708090a0b0c0d0e0f";
  const std::string key("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f", 16);
  const struct {
    const char* site;
    bool ivInTag;
    bool keyCached;
  } cases[] = {{"tag.cn", true, true}, {"seq.cn", false, true}, {"nokey.cn", true, false}};
  std::vector<std::string> segments = test::MakeHls(dir_ / "made");
  ASSERT_EQ(segments.size(), 4u);
  const std::string tagIv = "f0e1d2c3b4a5968778695a4b3c2d1e0f";
  for (const auto& c : cases) {
    const std::string base = std::string("https://") + c.site + "/vod/";
    std::string playlist = "#EXTM3U\n#EXT-X-MEDIA-SEQUENCE:7\n#EXT-X-KEY:METHOD=AES-128,URI=\"/keys/k?t=1\"" +
                           (c.ivInTag ? ",IV=0x" + tagIv : std::string()) + "\n";
    std::vector<std::pair<std::string, std::string>> responses;
    for (std::size_t n = 0; n < segments.size(); ++n) {
      char iv[33];
      std::snprintf(iv, sizeof iv, "%032zx", 7 + n);
      std::string cipher = test::EncryptAes128(dir_.Path(), segments[n], keyHex, c.ivInTag ? tagIv : iv);
      ASSERT_FALSE(cipher.empty());
      const std::string name = "s" + std::to_string(n) + ".ts";
      playlist += "#EXTINF:1,\n" + name + "\n";
      responses.emplace_back(base + name, cipher);
    }
    responses.emplace_back(base + "index.m3u8", playlist + "#EXT-X-ENDLIST\n");
    if (c.keyCached) responses.emplace_back(std::string("https://") + c.site + "/keys/k?t=1", key);
    std::shuffle(responses.begin(), responses.end(), std::mt19937(ravo::test::EnvOr("RAVO_SEED", 7)));
    for (const auto& [address, body] : responses) Cache(address, body);
  }
  CacheStreams::Made made = Run(8);
  EXPECT_EQ(made.notice, "加密视频的密钥不在缓存中，无法保存");
  made = Streams().EndAll();
  ASSERT_EQ(made.files.size(), 2u) << made.notice;
  std::sort(made.files.begin(), made.files.end());
  EXPECT_EQ(fs::path(made.files[0]).filename(), "seq.cn index.mp4");
  EXPECT_EQ(fs::path(made.files[1]).filename(), "tag.cn index.mp4");
  for (const std::string& file : made.files) ExpectPlays(file, "video\naudio\n", 4.0);
}

// Scraps that look like a stream make no file: under a second of media, or
// segments whose picture does not decode.
TEST_F(CacheStreamsTest, WhatDoesNotPlayIsNotKept) {
  std::vector<std::string> ts = test::MakeHls(dir_ / "hls");
  test::Dash dash = test::MakeDash(dir_ / "made", false);
  ASSERT_GE(ts.size(), 1u);
  ASSERT_GE(dash.video.media.size(), 3u);
  // A third of a one-second segment.
  Cache("http://short.cn/a/seg0.ts", ts[0].substr(0, ts[0].size() / 3 / 188 * 188));
  // Three seconds of fragments whose coded picture is noise.
  Cache("http://noise.cn/v/init-stream0.m4s", dash.video.init);
  std::mt19937 noise(3);
  for (std::size_t i = 0; i < 3; ++i) {
    std::string fragment = dash.video.media[i];
    std::size_t mdat = fragment.find("mdat");
    ASSERT_NE(mdat, std::string::npos);
    for (std::size_t b = mdat + 4; b < fragment.size(); ++b) fragment[b] = static_cast<char>(noise());
    Cache("http://noise.cn/v/chunk-stream0-0000" + std::to_string(i + 1) + ".m4s", fragment);
  }
  Run(5);
  CacheStreams::Made made = Streams().EndAll();
  EXPECT_TRUE(made.files.empty()) << made.files[0];
  EXPECT_TRUE(made.sources.empty());
  if (fs::exists(dir_ / "videos")) {
    for (const auto& left : fs::recursive_directory_iterator(dir_ / "videos")) ADD_FAILURE() << left.path();
  }
}

TEST_F(CacheStreamsTest, ProtectedStreamsAndFoldersLeftAloneKeepNothing) {
  test::Dash dash = test::MakeDash(dir_ / "made", false);
  std::vector<std::string> ts = test::MakeHls(dir_ / "hls");
  skipped_ = {dir_ / "panes"};  // where the program's own panes cache
  // A playlist with a key: its segments are not kept.
  Cache("http://k.cn/p/index.m3u8", "#EXTM3U\n#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"skd://k\"\n"
                                    "seg0.ts\nseg1.ts\n");
  EXPECT_EQ(Run(2).notice, "受保护的视频无法保存");
  Cache("http://k.cn/p/seg0.ts", ts[0]);
  // Protected fMP4: a sample entry that says so.
  std::string init = dash.video.init;
  init.replace(init.find("avc1"), 4, "encv");
  Cache("http://drm.cn/v/init-stream0.m4s", init);
  Cache("http://drm.cn/v/chunk-stream0-00001.m4s", dash.video.media[0]);
  // A clear stream in the skipped folder.
  auto skipped = [&](const std::string& name, const std::string& body) {
    Streams().Report(dir_.Write("panes/" + name, ravo::test::SimpleCacheEntry(
                                                      body, {.key = "http://clear.cn/v/" + name})));
  };
  skipped("init-stream0.m4s", dash.video.init);
  for (std::size_t i = 0; i < 4; ++i) {
    skipped("chunk-stream0-0000" + std::to_string(i + 1) + ".m4s", dash.video.media[i]);
  }
  Cache("http://drm.cn/v/chunk-stream0-00002.m4s", dash.video.media[1]);
  CacheStreams::Made made = Run(3);
  EXPECT_TRUE(made.notice.empty()) << "told once";
  made = Streams().EndAll();
  EXPECT_TRUE(made.files.empty());
  EXPECT_TRUE(made.notice.empty());
  EXPECT_FALSE(fs::exists(dir_ / "videos") && !fs::is_empty(dir_ / "videos"));
}

TEST_F(CacheStreamsTest, ATrackFileThatGrowsIsFedOnlyWhatItGained) {
  test::Dash dash = test::MakeSingleFileDash(dir_ / "made");
  ASSERT_EQ(dash.video.media.size(), 4u);
  const std::string site = "http://127.0.0.1:8000/single/";
  Cache(site + "stream.mpd", R"(<MPD><Period>
      <AdaptationSet contentType="video"><Representation id="0"><BaseURL>v.mp4</BaseURL>
        <SegmentBase indexRange="0-1"/></Representation></AdaptationSet>
      <AdaptationSet contentType="audio"><Representation id="1"><BaseURL>a.mp4</BaseURL>
        <SegmentBase indexRange="0-1"/></Representation></AdaptationSet></Period></MPD>)");
  Run(2);
  // The browser fetches each file in ranges: its sparse entry grows.
  auto write = [&](const std::string& name, const test::Segments& track, std::size_t parts) {
    std::vector<std::string> ranges{ravo::test::SparseRange(0, track.init)};
    std::uint64_t at = track.init.size();
    for (std::size_t i = 0; i < parts; ++i) {
      ranges.push_back(ravo::test::SparseRange(at, track.media[i]));
      at += track.media[i].size();
    }
    return dir_.Write("cache/" + name + "_s", ravo::test::SparseCacheEntry(ranges, site + name + ".mp4"));
  };
  Streams().Report(write("v", dash.video, 1));
  Streams().Report(write("a", dash.audio, 4));
  Run(3);
  std::uint64_t whole = dash.video.init.size() + dash.audio.init.size();
  for (std::size_t n = 2; n <= 4; ++n) {
    write("v", dash.video, n);  // grown: no new report, only a new size
    Run(3);
  }
  for (const auto& part : {dash.video.media, dash.audio.media}) {
    for (const std::string& bytes : part) whole += bytes.size();
  }
  std::uint64_t recorded = 0;
  for (const auto& file : fs::directory_iterator(dir_ / "videos")) recorded += file.file_size();
  EXPECT_LT(recorded, whole + whole / 2) << "what was fed before is not fed again";
  CacheStreams::Made made = Streams().EndAll();
  ASSERT_EQ(made.files.size(), 1u) << made.notice;
  EXPECT_EQ(test::StreamKinds(made.files[0]), "video\naudio\n");
  EXPECT_EQ(test::PacketCount(made.files[0], "v"), 100);
}

TEST_F(CacheStreamsTest, OnlyWhatWentIntoTheFileIsToldAsItsSource) {
  test::Dash dash = test::MakeDash(dir_ / "made", false);
  std::vector<std::string> ts = test::MakeHls(dir_ / "hls");
  const std::string site = "http://h.cn/v/";
  std::string init = Cache(site + "init-stream0.m4s", dash.video.init);
  std::vector<std::string> fed;
  for (std::size_t i = 0; i < 4; ++i) {
    fed.push_back(Cache(site + "chunk-stream0-0000" + std::to_string(i + 1) + ".m4s", dash.video.media[i]));
  }
  Run(5);
  // An MPEG-TS segment in the same folder: the stream is MP4, it is turned away.
  std::string turnedAway = Cache(site + "seg0.ts", ts[0]);
  Run(5);
  CacheStreams::Made made = Streams().EndAll();
  ASSERT_EQ(made.files.size(), 1u) << made.notice;
  auto told = [&](const std::string& path) {
    return std::find(made.sources.begin(), made.sources.end(), path) != made.sources.end();
  };
  EXPECT_TRUE(told(init));
  for (const std::string& path : fed) EXPECT_TRUE(told(path)) << path;
  EXPECT_FALSE(told(turnedAway));
}

TEST_F(CacheStreamsTest, AFragmentWhoseInitCannotBeToldApartWaits) {
  test::Dash dash = test::MakeDash(dir_ / "made", false);
  // Picture and sound inits side by side, both of track 1; the fragment's
  // name shares nothing with either.
  Cache("http://h.cn/v/video.mp4", dash.video.init);
  Cache("http://h.cn/v/audio.mp4", dash.audio.init);
  Cache("http://h.cn/v/1.m4s", dash.video.media[0]);
  Run(5);
  EXPECT_EQ(Streams().Streams(), 0u);
  EXPECT_EQ(Streams().Waiting(), 1u);
}

TEST_F(CacheStreamsTest, ASegmentNoStreamTakesWaitsABoundedTime) {
  test::Dash dash = test::MakeDash(dir_ / "made", false);
  Cache("http://h.cn/v/chunk-stream0-00001.m4s", dash.video.media[0]);
  Run(3);
  EXPECT_EQ(Streams().Waiting(), 1u);
  // Its initialization segment comes in time: the segment is taken.
  Cache("http://h.cn/v/init-stream0.m4s", dash.video.init);
  Run(2);
  EXPECT_EQ(Streams().Waiting(), 0u);
  EXPECT_EQ(Streams().Streams(), 1u);
  // One whose initialization segment never comes goes without a word.
  Cache("http://h.cn/w/chunk-stream0-00001.m4s", dash.video.media[0]);
  Run(2);
  EXPECT_EQ(Streams().Waiting(), 1u);
  CacheStreams::Made made = Run(150);
  EXPECT_EQ(Streams().Waiting(), 0u);
  EXPECT_EQ(made.files.size(), 1u) << "only the stream that had its init";
  EXPECT_TRUE(made.notice.empty());
}

// Monitoring stops, or the program ends, while streams are under way: the
// workers make their files as they go, for the panes' players and for the
// browsers' caches alike.
TEST_F(CacheStreamsTest, StoppingTheWorkersMakesTheStreamsUnderWay) {
  test::Dash dash = test::MakeDash(dir_ / "made", false);
  std::mutex mutex;
  std::vector<std::string> made;
  auto collect = [&](const std::vector<std::string>& files) {
    std::lock_guard lock(mutex);
    made.insert(made.end(), files.begin(), files.end());
  };
  auto worker = std::make_unique<CacheStreamWorker>(
      CacheStreams::Settings{.capture = {.folder = dir_ / "videos"}},
      [&](const CacheStreams::Made& m) { collect(m.files); });
  auto panes = std::make_unique<StreamCaptureWorker>(
      StreamCapture::Settings{.folder = dir_ / "panes"},
      [&](const StreamCapture::Ended& e) { collect(e.files); });
  const std::string site = "http://h.cn/v/";
  auto write = [&](const std::string& name, const std::string& body) {
    worker->Report(dir_.Write("cache/" + name + "_0", ravo::test::SimpleCacheEntry(
                                                          body, {.key = "_dk_s s " + site + name})));
  };
  write("init-stream0.m4s", dash.video.init);
  panes->AddBuffer("p", "v", "video/mp4", {"页面", "http://h.cn/page"});
  panes->Append("p", "v", dash.video.init);
  for (std::size_t i = 0; i < dash.video.media.size(); ++i) {
    write("chunk-stream0-0000" + std::to_string(i + 1) + ".m4s", dash.video.media[i]);
    panes->Append("p", "v", dash.video.media[i]);
  }
  // The collector has taken the segments once its file is seen growing.
  ASSERT_TRUE(ravo::test::WaitFor([&] { return fs::exists(dir_ / "videos/h.cn v.mp4"); },
                                  std::chrono::seconds(20)));
  // Each stops within seconds, its file made on the way.
  ravo::test::FinishesWithin(std::chrono::seconds(30), "stopping the workers", [&] {
    worker.reset();
    panes.reset();
  });
  std::lock_guard lock(mutex);
  ASSERT_EQ(made.size(), 2u);
  for (const std::string& file : made) {
    EXPECT_EQ(test::PacketCount(file, "v"), 100) << file;
    EXPECT_TRUE(test::DecodesCleanly(file)) << file;
  }
}

}  // namespace
}  // namespace ravo::media
