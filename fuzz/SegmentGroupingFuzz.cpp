// Arbitrary bytes as what a browser's cache holds while monitoring is on:
// the input is cut into responses ("address\nbody", separated by
// "\n--ravo--\n"), each written as a Chromium cache entry and reported,
// and collected into streams over a clock that moves on its own. Whatever
// the responses hold, the collector reads within its bounds, makes files
// only in its own folder, and tells only reported files as their sources.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>

#include "fuzz/FuzzSupport.h"
#include "media/cache/CacheStreams.h"
#include "tests/typedb/CacheEntryWriter.h"

namespace {

using ravo::fuzz::Expect;
using ravo::media::CacheStreams;

constexpr std::string_view kSeparator = "\n--ravo--\n";
constexpr int kMaxResponses = 16;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const ravo::fuzz::ScratchDir scratch;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::filesystem::path root = std::filesystem::path(scratch.Write("probe", "")).parent_path();
  scratch.Remove(root / "probe");
  const std::filesystem::path cache = root / "cache";
  const std::filesystem::path videos = root / "videos";
  std::filesystem::create_directories(cache);

  CacheStreams::Clock::time_point now{};
  CacheStreams::Settings settings;
  settings.capture.folder = videos.string();
  CacheStreams streams(
      settings, [](const std::string&) { return std::optional<std::uint64_t>(); }, [&] { return now; });
  std::set<std::string> reported;
  for (int n = 0; n < kMaxResponses && !input.empty(); ++n) {
    std::size_t end = input.find(kSeparator);
    std::string_view response = input.substr(0, end);
    input = end == std::string_view::npos ? std::string_view{} : input.substr(end + kSeparator.size());
    std::size_t eol = response.find('\n');
    std::string address(response.substr(0, eol));
    std::string body(eol == std::string_view::npos ? std::string_view{} : response.substr(eol + 1));
    std::string path = scratch.Write(
        "cache/" + std::to_string(n) + "_0",
        ravo::test::SimpleCacheEntry(body, {.key = "1/0/_dk_s s " + address}));
    streams.Report(path);
    reported.insert(path);
  }
  CacheStreams::Made made;
  // Long enough for segments without a manifest to be grouped by what they
  // hold (they wait two seconds for one first).
  for (int tick = 0; tick < 6; ++tick) {
    now += std::chrono::seconds(1);
    CacheStreams::Made some = streams.Tick();
    made.files.insert(made.files.end(), some.files.begin(), some.files.end());
    made.sources.insert(made.sources.end(), some.sources.begin(), some.sources.end());
  }
  CacheStreams::Made last = streams.EndAll();
  made.files.insert(made.files.end(), last.files.begin(), last.files.end());
  made.sources.insert(made.sources.end(), last.sources.begin(), last.sources.end());
  for (const std::string& file : made.files) {
    Expect(std::filesystem::path(file).parent_path() == videos, "files are made in their folder only");
  }
  for (const std::string& source : made.sources) {
    Expect(reported.count(source) == 1, "sources are reported files");
  }
  std::filesystem::remove_all(cache);
  std::filesystem::remove_all(videos);
  return 0;
}
