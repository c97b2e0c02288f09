// A stream fetched whole in one quality from its manifest, the answers
// coming in any order, some late or failing, and made into one file.
#include "media/fetch/StreamFetch.h"
#include "media/fetch/StreamFetchWorker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <filesystem>
#include <map>
#include <random>

#include "tests/media/MediaTestSupport.h"

namespace ravo::media {
namespace {

namespace fs = std::filesystem;
using ravo::test::ReadFile;
using ravo::test::WriteFile;
using test::Shell;

constexpr const char* kSite = "http://h/";

// Makes media in `dir` by a shell command; false (and why) when it fails.
bool Make(const std::string& dir, const std::string& command) {
  fs::create_directories(dir);
  std::string output;
  if (Shell("cd '" + dir + "' && " + command, &output)) return true;
  ADD_FAILURE() << command << "\n" << output;
  return false;
}

const std::string kSource =
    "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc=size=640x360:rate=25:duration=6 "
    "-f lavfi -i sine=frequency=440:duration=6 ";
// Two qualities of the picture (640x360, 320x180) and the sound.
const std::string kTwoQualities =
    "-filter_complex '[0:v]split=2[a][b];[b]scale=320:180[b2]' -map '[a]' -map '[b2]' -map 1:a "
    "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 50 -b:v:0 800k -b:v:1 200k -c:a aac ";

// An HLS master of the two qualities in fMP4, with the sound as a group of
// its own.
const std::string kHlsMaster =
    "-f hls -hls_time 2 -hls_list_size 0 -hls_segment_type fmp4 -master_pl_name master.m3u8 "
    "-var_stream_map 'v:0,agroup:aud v:1,agroup:aud a:0,agroup:aud,default:yes' "
    "-hls_segment_filename 's%v_%d.m4s' -hls_fmp4_init_filename init.mp4 'p%v.m3u8'";
// DASH of the same in segments of 2 s, picture and sound apart; the rest
// of the options (how segments are named, the MPD's name) follow.
const std::string kDash = "-f dash -seg_duration 2 -adaptation_sets 'id=0,streams=v id=1,streams=a' ";

// AES-128 HLS of one playlist: MPEG-TS segments of 2 s from media sequence
// 5, the first with the IV in its key tag, the others with the sequence
// number as IV.
bool MakeAesHls(const std::string& dir) {
  if (!Make(dir, kSource + "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 50 -c:a aac -f hls -hls_time 2 "
                           "-hls_list_size 0 -hls_segment_filename 'c%d.ts' clear.m3u8")) {
    return false;
  }
  const std::string key = "000102030405060708090a0b0c0d0e0f";
  WriteFile(dir + "/k.bin", std::string("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f", 16));
  std::string playlist = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:5\n";
  for (int n = 0; n < 3; ++n) {
    char iv[40];
    std::snprintf(iv, sizeof iv, "%032x", n == 0 ? 0xabcd : 5 + n);
    std::string cipher = test::EncryptAes128(dir, ReadFile(dir + "/c" + std::to_string(n) + ".ts"), key, iv);
    if (cipher.empty()) return false;
    WriteFile(dir + "/s" + std::to_string(n) + ".ts", cipher);
    if (n == 0) playlist += "#EXT-X-KEY:METHOD=AES-128,URI=\"k.bin\",IV=0x" + std::string(iv) + "\n";
    if (n == 1) playlist += "#EXT-X-KEY:METHOD=AES-128,URI=\"k.bin\"\n";
    playlist += "#EXTINF:2,\ns" + std::to_string(n) + ".ts\n";
  }
  WriteFile(dir + "/p.m3u8", playlist + "#EXT-X-ENDLIST\n");
  return true;
}

// Per-track files with an index each, named by an MPD's SegmentBase.
bool MakeTrackFilesDash(const std::string& dir) {
  const std::string fragmented = " -movflags frag_keyframe+empty_moov+default_base_moof+global_sidx ";
  if (!Make(dir, kSource + "-map 0:v -c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 25" + fragmented +
                     "v.mp4 -map 1:a -c:a aac" + fragmented + "a.mp4")) {
    return false;
  }
  WriteFile(dir + "/s.mpd", R"(<MPD type="static" mediaPresentationDuration="PT6S"><Period>
    <AdaptationSet contentType="video"><Representation id="v" bandwidth="900000" width="640" height="360">
    <BaseURL>v.mp4</BaseURL><SegmentBase indexRange="700-900"/></Representation></AdaptationSet>
    <AdaptationSet contentType="audio"><Representation id="a" bandwidth="69000"><BaseURL>a.mp4</BaseURL>
    <SegmentBase/></Representation></AdaptationSet></Period></MPD>)");
  return true;
}

// Two periods of 3 s, each made on its own (its segments' times from 0, the
// second's picture another pattern), in one MPD: the second begins where
// the first ends, as a break inserted into a stream does.
bool MakeTwoPeriodDash(const std::string& dir) {
  const char* patterns[] = {"testsrc", "smptebars"};
  std::string mpd = R"(<MPD type="static" mediaPresentationDuration="PT6S">)";
  for (int p = 0; p < 2; ++p) {
    const std::string folder = "p" + std::to_string(p);
    if (!Make(dir + "/" + folder, std::string("ffmpeg -hide_banner -loglevel error -y -f lavfi -i ") + patterns[p] +
                                      "=size=640x360:rate=25:duration=3 -f lavfi -i sine=frequency=440:duration=3 "
                                      "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 25 -c:a aac " + kDash +
                                      "-use_timeline 1 s.mpd")) {
      return false;
    }
    const std::string made = ReadFile(dir + "/" + folder + "/s.mpd");
    const std::size_t from = made.find("<AdaptationSet");
    const std::size_t to = made.rfind("</Period>");
    if (from == std::string::npos || to == std::string::npos || to < from) return false;
    mpd += "<Period id=\"" + folder + "\" start=\"PT" + std::to_string(3 * p) + "S\" duration=\"PT3S\"><BaseURL>" + folder +
           "/</BaseURL>" + made.substr(from, to - from) + "</Period>";
  }
  WriteFile(dir + "/s.mpd", mpd + "</MPD>");
  return true;
}

// The served site: the folder's files under kSite, ranges answered as a
// server does; an address may fail a number of times first (status 500),
// or never be answered.
struct Site {
  std::map<std::string, std::string> files;
  std::map<std::string, int> failures;  // -1: never answered
  std::map<std::string, int> asked;  // address@offset
  // Text served at an address that changes as time goes on (a live
  // playlist).
  std::map<std::string, std::function<std::string()>> changing;

  explicit Site(const std::string& dir) {
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
      if (entry.is_regular_file()) files[kSite + fs::relative(entry.path(), dir).string()] = ReadFile(entry.path());
    }
  }
  // nullopt: no answer comes.
  std::optional<StreamFetch::Answer> Serve(const StreamFetch::Request& r) {
    ++asked[r.address + (r.range ? "@" + std::to_string(r.range->offset) : "")];
    StreamFetch::Answer a;
    a.id = r.id;
    if (auto f = failures.find(r.address); f != failures.end() && f->second != 0) {
      if (f->second < 0) return std::nullopt;
      --f->second;
      a.status = 500;
      return a;
    }
    if (auto text = changing.find(r.address); text != changing.end()) files[r.address] = text->second();
    auto file = files.find(r.address);
    if (file == files.end()) {
      a.status = 404;
      return a;
    }
    if (!r.range) {
      a.status = 200;
      a.bytes = file->second;
      return a;
    }
    a.status = 206;
    a.bytes = file->second.substr(std::min<std::size_t>(r.range->offset, file->second.size()), r.range->length);
    a.total = file->second.size();
    return a;
  }
};

class StreamFetchTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!test::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg and ffprobe are needed to make the media";
  }

  // Fetches the best quality of the manifest from the site, answering the
  // requests in a shuffled order, and time going on only while nothing is
  // asked (timeouts, pauses before retries, a live playlist's refresh).
  // `until`: a condition to stop the fetch at (clock seconds).
  StreamFetch::Progress Fetch(Site& site, const std::string& manifestAddress, double stopAt = 0,
                              std::size_t pieceBytes = 4 << 20,
                              const std::function<void(StreamFetch::Settings&)>& adjust = {}) {
    std::optional<Manifest> manifest = ReadManifest(site.files[manifestAddress], manifestAddress);
    EXPECT_TRUE(manifest);
    if (!manifest) return {};
    std::vector<StreamQuality> qualities = QualitiesOf(*manifest);
    EXPECT_FALSE(qualities.empty());
    if (qualities.empty()) return {};
    std::vector<StreamFetch::Request> asked;
    StreamFetch::Settings settings;
    settings.capture.folder = dir / "videos";
    settings.pieceBytes = pieceBytes;
    if (adjust) adjust(settings);
    StreamFetch fetch(
        settings, *manifest, manifestAddress, qualities.front(), {"测试视频", manifestAddress},
        [&](const StreamFetch::Request& r) { asked.push_back(r); },
        [](const std::string&) { return std::optional<std::uint64_t>(std::uint64_t{100} << 30); },
        [&] { return now; });
    fetch.Start();
    std::mt19937 random(7);
    for (int step = 0; step < 100000 && fetch.Now().state == StreamFetch::Progress::State::kFetching; ++step) {
      if (stopAt > 0 && now - StreamFetch::Clock::time_point{} >= std::chrono::duration<double>(stopAt)) {
        fetch.Stop();
        break;
      }
      if (asked.empty()) {
        now += std::chrono::milliseconds(500);
        fetch.Tick();
        continue;
      }
      std::swap(asked[random() % asked.size()], asked.back());
      StreamFetch::Request r = std::move(asked.back());
      asked.pop_back();
      if (std::optional<StreamFetch::Answer> answer = site.Serve(r)) fetch.Take(std::move(*answer));
    }
    return fetch.Now();
  }

  ravo::test::TempDir dir;
  StreamFetch::Clock::time_point now{};
};

// A stream of several periods (a break inserted in it, with fewer
// qualities): each quality takes the picture of the same rank in every
// period, the best where a period has fewer, and each period's best sound.
TEST(StreamQualitiesTest, EachPeriodGivesThePictureOfTheSameRank) {
  std::optional<Manifest> m = ReadManifest(R"(<MPD mediaPresentationDuration="PT10S">
      <Period duration="PT8S"><AdaptationSet contentType="video"><SegmentTemplate duration="2" media="$RepresentationID$-$Number$.m4s"/>
        <Representation id="low" width="640" height="360" bandwidth="800000"/>
        <Representation id="high" width="1280" height="720" bandwidth="2500000"/></AdaptationSet>
      <AdaptationSet contentType="audio"><SegmentTemplate duration="2" media="$RepresentationID$-$Number$.m4s"/>
        <Representation id="a64" bandwidth="64000"/><Representation id="a128" bandwidth="128000"/></AdaptationSet></Period>
      <Period><AdaptationSet contentType="video"><SegmentTemplate duration="2" media="break-$Number$.m4s"/>
        <Representation id="break" width="640" height="360" bandwidth="500000"/></AdaptationSet>
      <AdaptationSet contentType="audio"><SegmentTemplate duration="2" media="break-a-$Number$.m4s"/>
        <Representation id="breaka" bandwidth="64000"/></AdaptationSet></Period></MPD>)",
                                           "http://h/s.mpd");
  ASSERT_TRUE(m);
  std::vector<StreamQuality> qualities = QualitiesOf(*m);
  std::vector<std::string> taken;
  for (const StreamQuality& q : qualities) {
    std::string ids = std::to_string(q.width) + "x" + std::to_string(q.height) + ":";
    for (std::size_t t : q.tracks) ids += " " + m->tracks[t].run.substr(m->tracks[t].run.find('#') + 1);
    taken.push_back(ids);
  }
  EXPECT_EQ(taken, (std::vector<std::string>{"1280x720: high a128 break breaka", "640x360: low a128 break breaka"}));
  EXPECT_EQ(qualities[0].bandwidth, 2628000u);
}

// Each delivery gives one file of the whole stream, in its best quality
// alone, with picture and sound.
TEST_F(StreamFetchTest, EachDeliveryGivesTheWholeStreamInItsBestQuality) {
  auto ffmpeg = [](const std::string& options) {
    return [options](const std::string& d) { return Make(d, kSource + kTwoQualities + options); };
  };
  const struct {
    const char* name;
    const char* manifest;
    std::function<bool(const std::string&)> make;
    std::size_t pieceBytes;
  } cases[] = {
      {"HLS master, fMP4, a sound group", "master.m3u8", ffmpeg(kHlsMaster), 4 << 20},
      {"DASH SegmentTemplate with a timeline", "s.mpd", ffmpeg(kDash + "-use_timeline 1 s.mpd"), 4 << 20},
      {"DASH SegmentTemplate by number", "s.mpd", ffmpeg(kDash + "-use_timeline 0 s.mpd"), 4 << 20},
      {"DASH SegmentList of ranges of one file per track, its head unnamed", "s.mpd",
       ffmpeg(kDash + "-single_file 1 s.mpd"), 4 << 20},
      {"DASH SegmentBase per-track files in pieces", "s.mpd", MakeTrackFilesDash, 64 << 10},
      {"AES-128 HLS, IV in the tag and from the sequence", "p.m3u8", MakeAesHls, 4 << 20},
      {"DASH of two periods, each with its own times", "s.mpd", MakeTwoPeriodDash, 4 << 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string site = dir / c.name;
    ASSERT_TRUE(c.make(site));
    Site served(site);
    StreamFetch::Progress progress = Fetch(served, kSite + std::string(c.manifest), 0, c.pieceBytes);
    ASSERT_EQ(progress.state, StreamFetch::Progress::State::kDone) << progress.notice;
    ASSERT_EQ(progress.files.size(), 1u);
    const std::string& file = progress.files[0];
    EXPECT_EQ(fs::path(file).filename().string().substr(0, 12), "测试视频");
    EXPECT_NEAR(test::DurationOf(file), 6.0, 0.2);
    EXPECT_EQ(test::StreamKinds(file), "video\naudio\n");
    const std::string sizes = test::PictureSizes(file);
    EXPECT_TRUE(sizes == "640x360*150" || sizes == "320x240*150") << sizes;
    EXPECT_TRUE(test::DecodesCleanly(file));
    EXPECT_TRUE(progress.missing.empty());
    EXPECT_DOUBLE_EQ(progress.fraction, 1.0);
    // Each part once: only what failed is asked again.
    for (const auto& [address, times] : served.asked) EXPECT_EQ(times, 1) << address;
    fs::remove_all(dir / "videos");
  }
}

// The times of a stream that a file played in another quality holds are
// fetched alone, and the file made of them takes that file's place; one
// that came with a part missing leaves it.
TEST_F(StreamFetchTest, OnlyTheTimesAskedForAreFetchedToTakeAFilesPlace) {
  const std::string site = dir / "hls";
  ASSERT_TRUE(Make(site, kSource + kTwoQualities + kHlsMaster));
  const std::string played = dir / "played.mp4";
  for (bool failing : {false, true}) {
    SCOPED_TRACE(failing ? "a part missing" : "whole");
    WriteFile(played, "played in two qualities");
    Site served(site);
    if (failing) served.failures[std::string(kSite) + "s0_2.m4s"] = -1;
    StreamFetch::Progress progress = Fetch(served, std::string(kSite) + "master.m3u8", 0, 4 << 20, [&](StreamFetch::Settings& s) {
      s.only = {{2.0, 4.0 + 1e-2}};  // up to the last part's start
      s.replaces = played;
    });
    ASSERT_EQ(progress.state, StreamFetch::Progress::State::kDone) << progress.notice;
    ASSERT_EQ(progress.files.size(), 1u);
    EXPECT_EQ(served.asked.count(std::string(kSite) + "s0_0.m4s"), 0u);
    EXPECT_EQ(served.asked.count(std::string(kSite) + "s0_1.m4s"), 1u);
    if (!failing) {
      EXPECT_DOUBLE_EQ(progress.fraction, 1.0);
      EXPECT_EQ(progress.files[0], played);
      EXPECT_EQ(test::PictureSizes(played), "640x360*100");
      EXPECT_EQ(test::StreamKinds(played), "video\naudio\n");
    } else {
      EXPECT_NE(progress.files[0], played);
      EXPECT_EQ(ReadFile(played), "played in two qualities");
      EXPECT_EQ(test::PictureSizes(progress.files[0]), "640x360*50");
    }
    fs::remove_all(dir / "videos");
  }
}

// A part that fails is asked again after a pause, a few times; one that
// never comes is left out and its time told; without its initialization
// segment a track is left out whole.
TEST_F(StreamFetchTest, FailedPartsAreAskedAgainThenToldAsMissing) {
  const std::string site = dir / "hls";
  ASSERT_TRUE(Make(site, kSource + kTwoQualities + kHlsMaster));
  const struct {
    const char* name;
    const char* address;
    int failures;  // -1: never answered
    int asked;
    std::vector<std::pair<double, double>> missing;
    const char* kinds;
  } cases[] = {
      {"500 twice, then the part", "s0_1.m4s", 2, 3, {}, "video\naudio\n"},
      {"a part that never comes", "s0_1.m4s", -1, 4, {{2, 4}}, "video\naudio\n"},
      {"a part that always fails", "s0_2.m4s", 100, 4, {{4, 6}}, "video\naudio\n"},
      {"the sound's initialization never comes", "init_2.mp4", -1, 4, {{0, 6.04}}, "video\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Site served(site);
    served.failures[kSite + std::string(c.address)] = c.failures;
    StreamFetch::Progress progress = Fetch(served, kSite + std::string("master.m3u8"));
    ASSERT_EQ(progress.state, StreamFetch::Progress::State::kDone) << progress.notice;
    EXPECT_EQ(served.asked[kSite + std::string(c.address)], c.asked);
    ASSERT_EQ(progress.missing.size(), c.missing.size());
    for (std::size_t i = 0; i < c.missing.size(); ++i) {
      EXPECT_NEAR(progress.missing[i].first, c.missing[i].first, 0.01);
      EXPECT_NEAR(progress.missing[i].second, c.missing[i].second, 0.01);
    }
    ASSERT_EQ(progress.files.size(), 1u);
    EXPECT_EQ(test::StreamKinds(progress.files[0]), c.kinds);
    EXPECT_TRUE(test::DecodesCleanly(progress.files[0]));
    fs::remove_all(dir / "videos");
  }
}

// A live playlist is recorded from its newest part on, read again as its
// target duration says, until the fetch is stopped or the stream ends.
TEST_F(StreamFetchTest, ALiveStreamIsRecordedFromThePressUntilStoppedOrEnded) {
  const std::string site = dir / "live";
  ASSERT_TRUE(Make(site, kSource + "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 25 -c:a aac "
                                   "-f hls -hls_time 1 -hls_list_size 0 -hls_segment_filename 's%d.ts' all.m3u8"));
  const struct {
    const char* name;
    double stopAt;  // 0: not stopped
    double seconds;
  } cases[] = {
      {"stopped after 3 s", 3, 3},
      {"ended by the playlist", 0, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    now = {};
    Site served(site);
    // The window of the three newest of the six segments, the newest being
    // the second's; the last one ends the stream.
    auto window = [this] {
      const int newest = std::min(5, 2 + static_cast<int>(std::chrono::duration<double>(now.time_since_epoch()).count()));
      std::string text = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXT-X-MEDIA-SEQUENCE:" + std::to_string(newest - 2) + "\n";
      for (int n = newest - 2; n <= newest; ++n) text += "#EXTINF:1,\ns" + std::to_string(n) + ".ts\n";
      return newest == 5 ? text + "#EXT-X-ENDLIST\n" : text;
    };
    const std::string address = kSite + std::string("live.m3u8");
    served.files[address] = window();
    served.changing[address] = window;
    StreamFetch::Progress progress = Fetch(served, address, c.stopAt);
    ASSERT_EQ(progress.state, StreamFetch::Progress::State::kDone) << progress.notice;
    EXPECT_TRUE(progress.live);
    ASSERT_EQ(progress.files.size(), 1u);
    EXPECT_NEAR(test::DurationOf(progress.files[0]), c.seconds, 0.2);
    EXPECT_EQ(test::StreamKinds(progress.files[0]), "video\naudio\n");
    EXPECT_TRUE(test::DecodesCleanly(progress.files[0]));
    EXPECT_EQ(served.asked.count(kSite + std::string("s1.ts")), 0u);
    fs::remove_all(dir / "videos");
  }
}

// On its own thread, the fetch takes answers from another; stopped (the
// page closed) it makes the file of what came, at once.
TEST_F(StreamFetchTest, TheWorkerFetchesOnItsThreadAndMakesWhatCameWhenStopped) {
  const std::string site = dir / "dash";
  ASSERT_TRUE(Make(site, kSource + kTwoQualities +
                             kDash + "-use_timeline 0 s.mpd"));
  for (const bool closed : {false, true}) {
    SCOPED_TRACE(closed ? "the page closed after 4 answers" : "fetched whole");
    Site served(site);
    const std::string address = kSite + std::string("s.mpd");
    std::optional<Manifest> manifest = ReadManifest(served.files[address], address);
    ASSERT_TRUE(manifest);
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<StreamFetch::Request> asked;
    std::optional<StreamFetch::Progress> last;
    StreamFetch::Settings settings;
    settings.capture.folder = dir / "videos";
    auto worker = std::make_unique<StreamFetchWorker>(
        settings, *manifest, address, QualitiesOf(*manifest).front(), StreamCapture::Page{"whole", address},
        [&](const StreamFetch::Request& r) {
          std::lock_guard lock(mutex);
          asked.push_back(r);
          changed.notify_all();
        },
        [&](const StreamFetch::Progress& p) {
          std::lock_guard lock(mutex);
          if (p.state != StreamFetch::Progress::State::kFetching) last = p;
          changed.notify_all();
        });
    for (int answered = 0; !closed || answered < 4; ++answered) {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return !asked.empty() || last; });
      if (last) break;
      StreamFetch::Request r = asked.front();
      asked.pop_front();
      lock.unlock();
      worker->Take(*served.Serve(r));
    }
    worker.reset();
    ASSERT_TRUE(last);
    ASSERT_EQ(last->files.size(), 1u);
    const double seconds = test::DurationOf(last->files[0]);
    EXPECT_EQ(test::StreamKinds(last->files[0]), "video\naudio\n");
    if (closed) {
      EXPECT_GT(seconds, 0.5);
      EXPECT_LT(seconds, 5.0);
    } else {
      EXPECT_NEAR(seconds, 6.0, 0.2);
    }
    EXPECT_TRUE(test::DecodesCleanly(last->files[0]));
    fs::remove_all(dir / "videos");
  }
}

}  // namespace
}  // namespace ravo::media
