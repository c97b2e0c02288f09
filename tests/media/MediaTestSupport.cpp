/*
 * Builds small test streams by running ffmpeg or openssl through Shell in a given folder, reads
 * the written files back, and asks ffprobe or ffmpeg about the results. The DASH makers produce an
 * initialization piece and media pieces for each of two streams, either from numbered chunk files
 * or by cutting one fragmented MP4 at its top-level boxes. The HLS maker returns its numbered .ts
 * segments. The probes parse ffprobe's CSV output, and each has its own failure value (-1, NaN or
 * empty) so tests can tell when a probe did not run. Each maker writes into the folder it is
 * given, so a second call into the same folder overwrites the first call's files.
 */
#include "tests/media/MediaTestSupport.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>

namespace ravo::media::test {

// Both ffmpeg and ffprobe must run for the media tests that depend on them.
bool HaveFfmpeg() { return Shell("ffmpeg -version && ffprobe -version"); }

namespace {

// Reads init-stream<N><ext>, then chunks numbered from 1 with five digits, such as
// chunk-stream0-00001.m4s. The first empty read ends the list.
Segments Collect(const std::string& dir, int stream, const char* ext) {
  Segments segments;
  segments.init = ravo::test::ReadFile(dir + "/init-stream" + std::to_string(stream) + ext);
  for (int n = 1;; ++n) {
    char name[64];
    std::snprintf(name, sizeof name, "/chunk-stream%d-%05d%s", stream, n, ext);
    std::string bytes = ravo::test::ReadFile(dir + name);
    if (bytes.empty()) break;
    segments.media.push_back(std::move(bytes));
  }
  return segments;
}

// The ffmpeg command that makes the four seconds of video and sound for
// streaming, in dir, with the codecs and options given.
bool RunFfmpeg(const std::string& dir, const std::string& size, const std::string& codecs) {
  // The folder must exist before the command changes into it.
  std::filesystem::create_directories(dir);
  // Four seconds of test picture at 25 fps plus a 440 Hz tone. -g 25 puts a keyframe every second
  // so each 1 s segment can start on one.
  std::string command = "cd '" + dir +
                        "' && ffmpeg -hide_banner -loglevel error -y -f lavfi -i "
                        "testsrc=size=" + size + ":rate=25:duration=4 -f lavfi -i "
                        "sine=frequency=440:duration=4 -g 25 " + codecs + " out.mpd";
  std::string output;
  // On failure the command and its output go to stderr for the test log.
  if (Shell(command, &output)) return true;
  std::fprintf(stderr, "%s\n%s\n", command.c_str(), output.c_str());
  return false;
}

// The top-level MP4 boxes of a file, each as its bytes.
std::vector<std::string> TopBoxes(const std::string& bytes) {
  std::vector<std::string> boxes;
  for (std::size_t at = 0; at + 8 <= bytes.size();) {
    std::size_t size = 0;
    for (int i = 0; i < 4; ++i) size = (size << 8) | static_cast<unsigned char>(bytes[at + i]);
    if (size < 8 || at + size > bytes.size()) break;
    boxes.push_back(bytes.substr(at, size));
    at += size;
  }
  return boxes;
}

// ftyp and moov make up the init. Every other box is held back until an mdat closes one media
// piece. Boxes after the last mdat are not kept.
Segments CutSingleFile(const std::string& path) {
  Segments segments;
  std::string pending;
  for (const std::string& box : TopBoxes(ravo::test::ReadFile(path))) {
    std::string type = box.substr(4, 4);
    if (type == "ftyp" || type == "moov") {
      segments.init += box;
    } else {
      pending += box;
      // The moved-from string is cleared so the next piece starts empty.
      if (type == "mdat") segments.media.push_back(std::move(pending)), pending.clear();
    }
  }
  return segments;
}

}  // namespace

Dash MakeSingleFileDash(const std::string& dir) {
  // The -single_file 1 option writes one MP4 per stream instead of chunks, so the files are cut by
  // boxes here.
  RunFfmpeg(dir, "320x240",
            "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -f dash -seg_duration 1 "
            "-single_file 1");
  return {CutSingleFile(dir + "/out-stream0.mp4"), CutSingleFile(dir + "/out-stream1.mp4")};
}

Dash MakeDash(const std::string& dir, bool webm, const std::string& size,
              const std::string& videoCodec, const std::string& options) {
  // An explicit codec wins. Otherwise WebM uses VP9 and MP4 uses H.264.
  std::string video = !videoCodec.empty() ? videoCodec : webm ? "libvpx-vp9" : "libx264";
  std::string codecs = webm ? "-c:v " + video + " -deadline realtime -cpu-used 8 -c:a libopus "
                                                "-dash_segment_type webm"
                            : "-c:v " + video + " -preset ultrafast -pix_fmt yuv420p -c:a aac";
  // Templates without a timeline give the $Number$-named chunk files that Collect reads.
  RunFfmpeg(dir, size,
            codecs + " " + options + " -f dash -seg_duration 1 -use_template 1 -use_timeline 0");
  const char* ext = webm ? ".webm" : ".m4s";
  return {Collect(dir, 0, ext), Collect(dir, 1, ext)};
}

TrackFiles MakeTrackFiles(const std::string& dir, int seconds) {
  std::filesystem::create_directories(dir);
  const std::string length = std::to_string(seconds);
  // Fragments are cut at keyframes, which come one per second with -g 25. empty_moov keeps samples
  // out of the moov, and global_sidx adds one index for the whole file.
  const std::string fragmented = " -movflags frag_keyframe+empty_moov+default_base_moof+global_sidx ";
  std::string command = "cd '" + dir + "' && ffmpeg -hide_banner -loglevel error -y " +
                        "-f lavfi -i testsrc=size=320x240:rate=25:duration=" + length + " " +
                        "-f lavfi -i sine=frequency=440:duration=" + length + " " +
                        "-map 0:v -c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 25" + fragmented +
                        "video.mp4 -map 1:a -c:a aac" + fragmented + "audio.mp4";
  std::string output;
  if (!Shell(command, &output)) std::fprintf(stderr, "%s\n%s\n", command.c_str(), output.c_str());
  return {ravo::test::ReadFile(dir + "/video.mp4"), ravo::test::ReadFile(dir + "/audio.mp4")};
}

std::vector<std::string> MakeHls(const std::string& dir, bool soundOnly, const std::string& size) {
  std::filesystem::create_directories(dir);
  // With soundOnly, both the picture input and the video codec options are left out, so the tone
  // is the only input.
  std::string command =
      "cd '" + dir + "' && ffmpeg -hide_banner -loglevel error -y " +
      (soundOnly ? "" : "-f lavfi -i testsrc=size=" + size + ":rate=25:duration=4 ") +
      "-f lavfi -i sine=frequency=440:duration=4 " +
      (soundOnly ? "" : "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 25 ") +
      "-c:a aac -f hls -hls_time 1 -hls_list_size 0 -hls_segment_filename seg%d.ts index.m3u8";
  std::string output;
  if (!Shell(command, &output)) std::fprintf(stderr, "%s\n%s\n", command.c_str(), output.c_str());
  std::vector<std::string> segments;
  // Segments are named from seg0.ts, and the first empty read ends the list.
  for (int n = 0;; ++n) {
    std::string bytes = ravo::test::ReadFile(dir + "/seg" + std::to_string(n) + ".ts");
    if (bytes.empty()) break;
    segments.push_back(std::move(bytes));
  }
  return segments;
}

// Writes the clear bytes to a file, encrypts it with openssl's AES-128-CBC using the hex key and
// IV, and reads the result back. It returns empty if openssl fails.
std::string EncryptAes128(const std::string& dir, const std::string& bytes, const std::string& keyHex,
                          const std::string& ivHex) {
  const std::string clear = dir + "/clear.bin";
  const std::string cipher = dir + "/cipher.bin";
  ravo::test::WriteFile(clear, bytes);
  std::string output;
  if (!Shell("openssl aes-128-cbc -e -K " + keyHex + " -iv " + ivHex + " -in '" + clear + "' -out '" +
                 cipher + "'",
             &output)) {
    std::fprintf(stderr, "openssl: %s\n", output.c_str());
    return {};
  }
  return ravo::test::ReadFile(cipher);
}

// A stream made for playing as it comes may say no duration of its own: the
// end of its last packet tells.
double DurationOf(const std::string& path) {
  std::string output;
  if (!Shell("ffprobe -v error -show_entries packet=pts_time,duration_time -of csv=p=0 '" + path +
                 "'",
             &output)) {
    return -1;
  }
  double end = -1;
  std::size_t at = 0;
  while (at < output.size()) {
    std::size_t eol = output.find('\n', at);
    std::string line = output.substr(at, eol == std::string::npos ? std::string::npos : eol - at);
    at = eol == std::string::npos ? output.size() : eol + 1;
    std::size_t comma = line.find(',');
    if (comma == std::string::npos) continue;
    end = std::max(end, std::atof(line.c_str()) + std::atof(line.c_str() + comma + 1));
  }
  return end;
}

double StartOf(const std::string& path) {
  std::string output;
  if (!Shell("ffprobe -v error -show_entries format=start_time -of csv=p=0 '" + path + "'",
             &output) ||
      output.empty()) {
    // NaN makes any numeric comparison in a test fail when the probe gives nothing.
    return std::nan("");
  }
  return std::atof(output.c_str());
}

// Returns ffprobe's raw lines, one codec type per stream, and ignores failure.
std::string StreamKinds(const std::string& path) {
  std::string output;
  Shell("ffprobe -v error -show_entries stream=codec_type -of csv=p=0 '" + path + "'", &output);
  return output;
}

// kind names a stream type such as "v" or "a", and only its first stream is counted. The result is
// -1 on failure or empty output.
int PacketCount(const std::string& path, const std::string& kind) {
  std::string output;
  if (!Shell("ffprobe -v error -select_streams " + kind +
                 ":0 -count_packets -show_entries stream=nb_read_packets -of csv=p=0 '" + path +
                 "'",
             &output) ||
      output.empty()) {
    return -1;
  }
  return std::atoi(output.c_str());
}

// Runs of equal frame sizes are written as "320x240*100", with a new run started whenever the size
// changes.
std::string PictureSizes(const std::string& path) {
  std::string output;
  if (!Shell("ffprobe -v error -select_streams v:0 -show_entries frame=width,height -of csv=p=0:s=x '" +
                 path + "'",
             &output)) {
    return {};
  }
  std::string sizes;
  std::string last;
  int count = 0;
  auto flush = [&] {
    if (count > 0) sizes += (sizes.empty() ? "" : " ") + last + "*" + std::to_string(count);
  };
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    // A frame with side data has an empty field more.
    while (!line.empty() && (line.back() == 'x' || line.back() == '\r')) line.pop_back();
    if (line.empty()) continue;
    if (line != last) {
      flush();
      last = line;
      count = 0;
    }
    ++count;
  }
  flush();
  return sizes;
}

// A seek, when given, is placed before the input. The file counts as clean only if ffmpeg succeeds
// and prints no errors.
bool DecodesCleanly(const std::string& path, std::string* errors, double seconds) {
  std::string output;
  const std::string seek = seconds > 0 ? "-ss " + std::to_string(seconds) + " " : "";
  bool ok = Shell("ffmpeg -v error " + seek + "-i '" + path + "' -f null -", &output);
  if (errors) *errors = output;
  return ok && output.empty();
}

}  // namespace ravo::media::test
