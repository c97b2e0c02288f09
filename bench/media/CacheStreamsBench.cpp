// What keeping a stream that another browser played costs the program: the
// files of a stream's folder (made by ffmpeg, see run.sh: DASH segments,
// AES-128 HLS with its key, or one file per track) are written as a
// browser's cache entries (Chromium's simple cache, one per response, the
// manifest too), reported, collected and made into one file. With
// PIECE_BYTES each file is cached in pieces of that size, the range and a
// token of its own in each address, as players that read a file in ranges
// leave it. Prints the time, CPU and peak memory of collecting and of
// making the file, the ratio of collecting's CPU to that of the bare system
// calls that read the entries and write their bodies once (what any
// keeping of them takes), and the ratio of making the file to a plain copy
// of those bytes into one file.
//
//   ravo-bench-cache-streams FOLDER WORK_FOLDER SECONDS_OF_MEDIA [PIECE_BYTES]
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/media/ProcessCost.h"
#include "media/cache/CacheStreams.h"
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

struct Cost {
  double cpu = 0;
  double wall = 0;
};

// read(2) each entry whole and write(2) it to one file, and fsync(2) it:
// the floor.
Cost BareCopy(const std::vector<std::string>& entries, const std::string& target) {
  double start = CpuSeconds();
  auto wallStart = std::chrono::steady_clock::now();
  int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char> buffer(1 << 20);
  for (const std::string& entry : entries) {
    int in = ::open(entry.c_str(), O_RDONLY);
    for (ssize_t n; (n = ::read(in, buffer.data(), buffer.size())) > 0;) {
      if (::write(out, buffer.data(), static_cast<std::size_t>(n)) != n) std::abort();
    }
    ::close(in);
  }
  // Kept means on the disk: the made file is too before it takes its name.
  ::fsync(out);
  ::close(out);
  return {CpuSeconds() - start, std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count()};
}

// The file's bytes as one cache entry each, or in pieces whose addresses
// carry their range and a token.
void Cache(const fs::path& file, const fs::path& cache, std::uint64_t pieceBytes,
                               std::size_t& made) {
  const std::string body = Read(file.string());
  const std::string address = "http://127.0.0.1:8000/v/" + file.filename().string();
  const std::uint64_t step = pieceBytes > 0 ? pieceBytes : std::max<std::uint64_t>(body.size(), 1);
  for (std::uint64_t at = 0; at < body.size() || (at == 0 && body.empty()); at += step) {
    const std::uint64_t end = std::min<std::uint64_t>(body.size(), at + step);
    std::string key = address;
    if (pieceBytes > 0) {
      key += "?range=" + std::to_string(at) + "-" + std::to_string(end - 1) + "&sig=" +
             std::to_string(made * 2654435761u % 1000000007u);
    }
    char name[32];
    std::snprintf(name, sizeof name, "%016zx_0", ++made * 7919);
    std::string path = (cache / name).string();
    std::ofstream(path, std::ios::binary) << ravo::test::SimpleCacheEntry(
        body.substr(at, end - at), {.key = "1/0/_dk_http://127.0.0.1 http://127.0.0.1 " + key});
    if (body.empty()) break;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr, "usage: %s FOLDER WORK_FOLDER SECONDS_OF_MEDIA [PIECE_BYTES]\n", argv[0]);
    return 2;
  }
  const std::string folder = argv[1];
  const fs::path work = argv[2];
  const double mediaSeconds = std::atof(argv[3]);
  const std::uint64_t pieceBytes = argc == 5 ? std::strtoull(argv[4], nullptr, 10) : 0;
  fs::create_directories(work / "cache");
  // The cache as a browser leaves it: every response an entry, written by a
  // child process so that the memory it takes is not counted as ours.
  std::uint64_t bytes = 0;
  for (const auto& file : fs::directory_iterator(folder)) bytes += file.file_size();
  const pid_t writer = ::fork();
  if (writer == 0) {
    std::size_t made = 0;
    for (const auto& file : fs::directory_iterator(folder)) Cache(file.path(), work / "cache", pieceBytes, made);
    std::_Exit(0);
  }
  int status = 0;
  if (writer < 0 || ::waitpid(writer, &status, 0) != writer || status != 0) {
    std::fprintf(stderr, "the cache entries could not be written\n");
    return 1;
  }
  std::vector<std::string> entries;  // in the order they were written
  for (const auto& entry : fs::directory_iterator(work / "cache")) entries.push_back(entry.path().string());
  std::sort(entries.begin(), entries.end());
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
  // Long enough for segments without a manifest to be grouped.
  for (int i = 0; i < 15; ++i) {
    now += std::chrono::seconds(1);
    streams.Tick();
  }
  double collectWall = std::chrono::duration<double>(Clock::now() - start).count();
  double collectCpu = CpuSeconds() - cpuStart;
  ravo::media::CacheStreams::Made kept = streams.EndAll();
  double totalWall = std::chrono::duration<double>(Clock::now() - start).count();
  double totalCpu = CpuSeconds() - cpuStart;
  const Cost bare = BareCopy(entries, (work / "bare-copy").string());
  const double makingWall = totalWall - collectWall;

  std::printf("stream: %.1f s of media, %.1f MB in %zu cache entries\n", mediaSeconds, bytes / 1e6,
              entries.size());
  std::printf("collecting: %.2f s wall, %.2f s CPU (%.3f%% of one core over the playing time)\n",
              collectWall, collectCpu, 100.0 * collectCpu / mediaSeconds);
  std::printf("making the file: %.2f s wall, %.2f s CPU\n", makingWall, totalCpu - collectCpu);
  std::printf("bare read and write of the entries: %.2f s CPU, %.2f s wall; collecting / bare: %.2f (CPU)\n",
              bare.cpu, bare.wall, bare.cpu > 0 ? collectCpu / bare.cpu : 0.0);
  std::printf("making the file / plain copy of its bytes into one file: %.2f (wall)\n",
              bare.wall > 0 ? makingWall / bare.wall : 0.0);
  std::printf("peak memory: %.1f MB (%.1f MB before collecting)\n", PeakKilobytes() / 1024.0, before);
  if (!kept.notice.empty()) std::printf("notice: %s\n", kept.notice.c_str());
  for (const std::string& file : kept.files) std::printf("made: %s\n", file.c_str());
  return kept.files.size() == 1 ? 0 : 1;
}
