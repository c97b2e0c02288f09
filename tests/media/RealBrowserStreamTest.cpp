// Streamed video in real browsers' caches: Debian's chromium and firefox-esr,
// headless with a fresh profile, play each stream of the test site (DASH in
// fMP4, WebM and one file per track, HLS in MPEG-TS, fMP4, sound alone and
// AES-128, tracks in one file each described in JSON, a live HLS stream)
// with tests/players/mini-player.html from a server on 127.0.0.1. Afterwards
// the browser's disk cache holds, under the address it was served at, the
// whole of every file the manifest names for what was played, byte for byte;
// and with monitoring on over the browser's profile, each stream is kept as
// one file that plays from zero for the stream's length.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "media/cache/CacheStreamWorker.h"
#include "platform/FileRead.h"
#include "tests/media/MediaTestSupport.h"
#include "tests/support/StreamSite.h"
#include "tests/support/TestSupport.h"
#include "typedb/CacheEntry.h"
#include "watch/FileSystemWatcher.h"
#include "watch/QueueDispatcher.h"

namespace ravo {
namespace {

namespace fs = std::filesystem;

// The body of the cache entry, or nullopt when the file holds no complete
// entry (or no part of a sparse one from its start).
std::optional<std::string> BodyOf(const platform::ReadOnlyFile& file) {
  std::optional<BodyPieces> pieces = CacheEntryBody(file);
  if (!pieces) return std::nullopt;
  std::string body;
  for (const BodyRange& piece : *pieces) {
    std::string bytes(piece.length, '\0');
    if (!file.ReadAt(piece.offset, bytes)) return std::nullopt;
    body += bytes;
  }
  return body;
}

// One entry of a cache folder.
struct Entry {
  std::string name;  // the file's name, "<hash>_0", "<hash>_s" or 40 hex digits
  std::optional<std::string> body;
};

// The entries of the cache folder by the address they hold.
std::map<std::string, std::vector<Entry>> EntriesIn(const std::string& folder) {
  std::map<std::string, std::vector<Entry>> entries;
  std::error_code ignored;
  for (auto it = fs::recursive_directory_iterator(folder, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    if (!it->is_regular_file(ignored)) continue;
    platform::ReadOnlyFile file(it->path().string());
    std::string address = CacheEntryAddress(file);
    if (address.empty()) continue;
    entries[address].push_back({it->path().filename().string(), BodyOf(file)});
  }
  return entries;
}

// "_0", "_s" or "cache2": the kind of entry, for the messages.
std::string Kind(const std::string& name) {
  if (name.ends_with("_0") || name.ends_with("_s")) return name.substr(name.size() - 2);
  return "cache2";
}

struct Browser {
  const char* program;
  // The page's options for the stream whose tracks are one file each.
  // Firefox keeps no response to a request for a range other than one from
  // the first byte to the end ("bytes=0-"), so a player reading the file in
  // ranges leaves nothing of it in its cache; read as one stream, as a
  // media element reads, the whole file is kept.
  const char* singleFileRead;
};

void PrintTo(const Browser& browser, std::ostream* out) { *out << browser.program; }

class RealBrowserStreamTest : public testing::TestWithParam<Browser> {
 protected:
  static void SetUpTestSuite() {
    if (!test::HaveProgram("ffmpeg") || !test::HaveProgram("python3")) return;
    dir_ = new test::TempDir();
    madeSite_ = test::MakeStreamSite(*dir_ / "site", &siteLog_);
    if (madeSite_) server_ = new test::StreamServer(*dir_ / "site", *dir_ / "server");
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
    delete dir_;
    dir_ = nullptr;
  }

  void SetUp() override {
    if (!test::HaveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    if (!test::HaveProgram("python3")) GTEST_SKIP() << "python3 is not installed";
    if (!test::HaveProgram(GetParam().program)) GTEST_SKIP() << GetParam().program << " is not installed";
    ASSERT_TRUE(madeSite_) << siteLog_;
    ASSERT_TRUE(server_->Up()) << "the stream server did not start: " << server_->Output();
  }

  static std::string Site() { return *dir_ / "site"; }

  // The player's page for a site: a file of a track read as this browser
  // keeps it, and a live stream that starts anew for each play.
  std::string Page(const test::StreamSiteEntry& site) const {
    static int plays = 0;
    const std::string folder = site.folder;
    std::string query = std::string("src=") + site.manifest;
    if (folder == "live") query += "%3Fplay%3D" + std::to_string(++plays);
    if (folder == "dash-single" || folder == "tracks") query += std::string("&read=") + GetParam().singleFileRead;
    if (folder == "dash-climb") query += "&climb=1";
    return server_->Url("/mini-player.html?" + query);
  }

  // The climbing player's stream: one file, whose picture grows where the
  // player's did (two seconds in each of the lower qualities, then the
  // highest), and that the browser plays to its end.
  void ExpectOneTrackThatClimbs(const std::vector<std::string>& made, const std::string& file) {
    EXPECT_EQ(made.size(), 1u) << "another quality was kept apart";
    EXPECT_EQ(media::test::PictureSizes(file), "320x180*50 640x360*50 1280x720*200");
    const std::string served = "made/climb.mp4";
    fs::create_directories(fs::path(Site()) / "made");
    fs::copy_file(file, fs::path(Site()) / served, fs::copy_options::overwrite_existing);
    test::TempDir profile;
    std::string log;
    EXPECT_TRUE(test::PlayInBrowser(GetParam().program, profile.Path(),
                                    server_->Url("/play-file.html?src=" + served), server_->DoneLog(),
                                    std::chrono::seconds(45), &log))
        << log;
    const std::size_t at = log.find("ok=");
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_NEAR(std::atof(log.c_str() + at + 3), 12.0, 0.3) << log;
    EXPECT_NE(log.find("1280x720"), std::string::npos) << log;
    std::cout << "[ " << GetParam().program << " ] the climbing stream's file played: "
              << log.substr(at, log.find('\n', at) - at) << "\n";
  }

  static test::TempDir* dir_;
  static test::StreamServer* server_;
  static bool madeSite_;
  static std::string siteLog_;
};

test::TempDir* RealBrowserStreamTest::dir_ = nullptr;
test::StreamServer* RealBrowserStreamTest::server_ = nullptr;
bool RealBrowserStreamTest::madeSite_ = false;
std::string RealBrowserStreamTest::siteLog_;

TEST_P(RealBrowserStreamTest, CacheHoldsEverySegmentOfEachStreamPlayed) {
  const std::string browser = GetParam().program;
  for (const test::StreamSiteEntry& site : test::kStreamSites) {
    SCOPED_TRACE(browser + " playing " + site.manifest);
    std::string error;
    const std::vector<std::string> files = test::PlayedFiles(Site(), site.manifest, &error);
    ASSERT_FALSE(files.empty()) << error;

    test::TempDir profile;
    std::string log;
    const auto started = std::chrono::steady_clock::now();
    bool played = test::PlayInBrowser(browser, profile.Path(), Page(site), server_->DoneLog(),
                                      std::chrono::seconds(45), &log);
    EXPECT_TRUE(played) << log;
    if (!played) continue;

    const auto entries = EntriesIn(test::CacheFolder(browser, profile.Path()));
    std::map<std::string, int> kinds;
    for (const std::string& file : files) {
      // Served from either host.
      std::string address = server_->Url("/" + file);
      if (!entries.count(address)) address = server_->Url("/" + file, "127.0.0.2");
      const std::string served = test::ReadFile(Site() + "/" + file);
      auto found = entries.find(address);
      if (found == entries.end()) {
        ADD_FAILURE() << "no cache entry for " << address << "\n" << log;
        continue;
      }
      bool whole = false;
      for (const Entry& entry : found->second) {
        if (entry.body == served) {
          whole = true;
          ++kinds[Kind(entry.name)];
        }
      }
      EXPECT_TRUE(whole) << "the cache holds " << address << " in " << found->second.size()
                         << " entries, none with the " << served.size() << " bytes served";
    }
    std::string summary;
    for (const auto& [kind, count] : kinds) summary += " " + std::to_string(count) + " " + kind;
    std::cout << "[ " << browser << " ] " << site.manifest << ": " << files.size() << " files, whole in" << summary
              << " entries ("
              << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started)
                     .count()
              << " ms); " << log.substr(0, log.find('&')) << "\n";
  }
}

// Monitoring over a browser's profile: a watcher reports what the browser
// writes there, and the collector keeps the streams in `videos`.
class Monitoring {
 public:
  Monitoring(const std::string& profile, const std::string& videos) {
    media::CacheStreams::Settings settings;
    settings.capture.folder = videos;
    settings.capture.idle = std::chrono::seconds(3);
    worker_ = std::make_unique<media::CacheStreamWorker>(settings, [this](const media::CacheStreams::Made& made) {
      std::lock_guard lock(mutex_);
      made_.insert(made_.end(), made.files.begin(), made.files.end());
      if (!made.notice.empty()) notice_ = made.notice;
    });
    watcher_.SetWatchedDir(profile);
    watcher_.SetWatchSubTree(true);
    watcher_.SetNotifyFilters({nfFileNameChange, nfDirNameChange});
    watcher_.SetOnStatus([this](const std::string&) { ready_ = true; });
    watcher_.SetOnChange([this](TFileOperation operation, const std::string& path, const std::string& renamed) {
      if (operation == foAdded) worker_->Report(path);
      if (operation == foRenamed) worker_->Report(renamed);
    });
    watcher_.SetActived(true);
    ready_ = test::WaitFor([&] { return ready_; }, std::chrono::seconds(10), Pump());
  }
  ~Monitoring() { watcher_.SetActived(false); }

  bool Ready() const { return ready_; }
  std::function<void()> Pump() {
    return [this] { dispatcher_.RunPending(); };
  }
  std::vector<std::string> Made() {
    std::lock_guard lock(mutex_);
    return made_;
  }
  std::string Notice() {
    std::lock_guard lock(mutex_);
    return notice_;
  }

 private:
  QueueDispatcher dispatcher_;
  TFileSystemWatcher watcher_{dispatcher_};
  std::unique_ptr<media::CacheStreamWorker> worker_;
  bool ready_ = false;
  std::mutex mutex_;
  std::vector<std::string> made_;
  std::string notice_;
};

TEST_P(RealBrowserStreamTest, MonitoringKeepsEachStreamAsOnePlayableFile) {
  if (!media::test::HaveFfmpeg()) GTEST_SKIP() << "ffprobe is not installed";
  const std::string browser = GetParam().program;
  for (const test::StreamSiteEntry& site : test::kStreamSites) {
    SCOPED_TRACE(browser + " playing " + site.manifest);
    test::TempDir profile;
    test::TempDir videos;
    Monitoring monitoring(profile.Path(), videos.Path());
    ASSERT_TRUE(monitoring.Ready()) << "the watcher never said it watches";
    std::string log;
    ASSERT_TRUE(test::PlayInBrowser(browser, profile.Path(), Page(site), server_->DoneLog(),
                                    std::chrono::seconds(45), &log))
        << log;
    // The stream is kept once nothing new has come for the idle time.
    ASSERT_TRUE(test::WaitFor([&] { return !monitoring.Made().empty(); }, std::chrono::seconds(60),
                              monitoring.Pump()))
        << "nothing was made; " << monitoring.Notice();
    const std::vector<std::string> made = monitoring.Made();
    const bool soundAlone = std::string(site.folder) == "hls-audio";
    // The file of the stream is the one with sound; another quality the
    // player touched may have a file of its own.
    std::vector<std::string> withSound;
    for (const std::string& file : made) {
      if (media::test::StreamKinds(file).find("audio") != std::string::npos) withSound.push_back(file);
    }
    ASSERT_EQ(withSound.size(), 1u) << made.size() << " files made, the first " << made[0];
    const std::string& file = withSound[0];
    EXPECT_EQ(fs::path(file).extension(), soundAlone ? ".m4a" : std::string(site.folder).find("webm") != std::string::npos ? ".webm" : ".mp4");
    EXPECT_EQ(media::test::StreamKinds(file), soundAlone ? "audio\n" : "video\naudio\n");
    EXPECT_NEAR(media::test::StartOf(file), 0.0, 0.05);
    EXPECT_NEAR(media::test::DurationOf(file), site.seconds, 0.2);
    std::string errors;
    EXPECT_TRUE(media::test::DecodesCleanly(file, &errors)) << errors;
    if (std::string(site.folder) == "dash-climb") ExpectOneTrackThatClimbs(made, file);
    std::cout << "[ " << browser << " ] " << site.manifest << ": " << made.size() << " file(s), "
              << fs::path(file).filename().string() << " " << media::test::DurationOf(file) << " s\n";
  }
}

INSTANTIATE_TEST_SUITE_P(Browsers, RealBrowserStreamTest,
                         testing::Values(Browser{"chromium", "ranges"}, Browser{"firefox-esr", "stream"}),
                         [](const testing::TestParamInfo<Browser>& info) {
                           std::string name = info.param.program;
                           for (char& c : name) {
                             if (c == '-') c = '_';
                           }
                           return name;
                         });

}  // namespace
}  // namespace ravo
