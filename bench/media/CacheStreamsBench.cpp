// What keeping a stream that another browser played costs the program: the
// segments of a DASH folder (made by ffmpeg, see run.sh) are written as a
// browser's cache entries (Chromium's simple cache, one per response, the
// manifest too), reported, collected and made into one file. Prints the
// time, CPU and peak memory of collecting and of making the file, and the
// ratio of collecting's CPU to that of the bare system calls that read the
// entries and write their bodies once (what any keeping of them takes).
//
//   ravo-bench-cache-streams DASH_FOLDER WORK_FOLDER SECONDS_OF_MEDIA
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/media/ProcessCost.h"
#include "media/CacheStreams.h"
#include "tests/typedb/CacheEntryWriter.h"

namespace {

using ravo::bench::CpuSeconds;
using ravo::bench::PeakKilobytes;

namespace fs = std::filesystem;

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// read(2) each entry whole and write(2) it to one file: the floor.
double BareCopyCpu(const std::vector<std::string>& entries, const std::string& target) {
  double start = CpuSeconds();
  int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char> buffer(1 << 20);
  for (const std::string& entry : entries) {
    int in = ::open(entry.c_str(), O_RDONLY);
    for (ssize_t n; (n = ::read(in, buffer.data(), buffer.size())) > 0;) {
      if (::write(out, buffer.data(), static_cast<std::size_t>(n)) != n) std::abort();
    }
    ::close(in);
  }
  ::fsync(out);
  ::close(out);
  return CpuSeconds() - start;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s DASH_FOLDER WORK_FOLDER SECONDS_OF_MEDIA\n", argv[0]);
    return 2;
  }
  const std::string dash = argv[1];
  const fs::path work = argv[2];
  const double mediaSeconds = std::atof(argv[3]);
  fs::create_directories(work / "cache");
  // The cache as a browser leaves it: every response an entry.
  std::vector<std::string> entries;
  std::uint64_t bytes = 0;
  for (const auto& file : fs::directory_iterator(dash)) {
    std::string body = Read(file.path().string());
    bytes += body.size();
    char name[32];
    std::snprintf(name, sizeof name, "%016zx_0", entries.size() * 7919 + 1);
    std::string path = (work / "cache" / name).string();
    std::ofstream(path, std::ios::binary)
        << ravo::test::SimpleCacheEntry(
               body, {.key = "1/0/_dk_http://127.0.0.1 http://127.0.0.1 http://127.0.0.1:8000/v/" +
                             file.path().filename().string()});
    entries.push_back(path);
  }
  double before = PeakKilobytes() / 1024.0;

  using Clock = std::chrono::steady_clock;
  ravo::media::CacheStreams::Clock::time_point now{};
  ravo::media::CacheStreams::Settings settings;
  settings.capture.folder = (work / "videos").string();
  ravo::media::CacheStreams streams(
      settings, [](const std::string&) { return std::optional<std::uint64_t>(); }, [&] { return now; });
  auto start = Clock::now();
  double cpuStart = CpuSeconds();
  for (const std::string& entry : entries) streams.Report(entry);
  for (int i = 0; i < 3; ++i) {
    now += std::chrono::seconds(1);
    streams.Tick();
  }
  double collectWall = std::chrono::duration<double>(Clock::now() - start).count();
  double collectCpu = CpuSeconds() - cpuStart;
  ravo::media::CacheStreams::Made made = streams.EndAll();
  double totalWall = std::chrono::duration<double>(Clock::now() - start).count();
  double totalCpu = CpuSeconds() - cpuStart;
  double bare = BareCopyCpu(entries, (work / "bare-copy").string());

  std::printf("stream: %.1f s of media, %.1f MB in %zu cache entries\n", mediaSeconds, bytes / 1e6,
              entries.size());
  std::printf("collecting: %.2f s wall, %.2f s CPU (%.3f%% of one core over the playing time)\n",
              collectWall, collectCpu, 100.0 * collectCpu / mediaSeconds);
  std::printf("making the file: %.2f s wall, %.2f s CPU\n", totalWall - collectWall,
              totalCpu - collectCpu);
  std::printf("bare read and write of the entries: %.2f s CPU; collecting / bare: %.2f\n", bare,
              bare > 0 ? collectCpu / bare : 0.0);
  std::printf("peak memory: %.1f MB (%.1f MB before collecting)\n", PeakKilobytes() / 1024.0, before);
  if (!made.notice.empty()) std::printf("notice: %s\n", made.notice.c_str());
  for (const std::string& file : made.files) std::printf("made: %s\n", file.c_str());
  return made.files.size() == 1 ? 0 : 1;
}
