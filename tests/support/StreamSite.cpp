/*
 * Builds a test site of streams with ffmpeg (several DASH forms, HLS with TS, fMP4, audio-only and
 * encrypted segments, separate fragmented MP4 tracks described by JSON, and a live stream with
 * randomly named segments), works out from each manifest the files a player is expected to fetch,
 * and runs a Python stream server and a headless browser against that site. Manifests are read
 * with regular expressions, not with an XML or playlist parser. The server and each browser are
 * started with posix_spawnp as leaders of new process groups, so a whole group can be killed and
 * then checked through /proc. MakeStreamSite has to run before PlayedFiles or the server read the
 * site. PlayInBrowser watches a done log for a new line and counts the run as passed only when
 * that line begins with ok=.
 */
#include "tests/support/StreamSite.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <regex>
#include <sstream>

#include "tests/support/ShellCommand.h"
#include "tests/support/TestSupport.h"

// The process environment, which Spawn copies into each child's environment before adding its own
// variables.
extern char** environ;

namespace ravo::test {

namespace fs = std::filesystem;

namespace {

// Wraps text in single quotes for the shell; an embedded quote closes the quoting, adds an escaped
// quote and reopens it, so it's'x becomes 'it'\''s'x'.
std::string Quoted(const std::string& text) {
  // Single quotes keep spaces, $ and backquotes literal, so paths are passed to the shell as they
  // are.
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

// ---- making the streams ---------------------------------------------------

// 12 s of a moving test picture at 25 fps and a sine tone, as ffmpeg inputs.
std::string Sources(const std::string& size, bool video = true) {
  // With video the tone is input 1 (hence -map 1:a in the quality maps); the audio-only call has
  // the tone as input 0.
  std::string sound = "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=12";
  if (!video) return sound;
  // An empty size is only passed together with video = false, where size is never used.
  return "-f lavfi -i testsrc2=size=" + size + ":rate=25:duration=12 " + sound;
}

// H.264 with a keyframe every 2 s, so that every 2 s segment starts with one.
const char kH264[] =
    "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 50 -keyint_min 50 -sc_threshold 0";
// AAC at 64 kbit/s, the audio codec of every H.264 stream built here.
const char kAac[] = "-c:a aac -b:a 64k";

// The 640x360 picture as two video streams, 640x360 and 320x180, then the
// sound: the maps of a two-quality DASH output.
const char kTwoQualities[] =
    "-filter_complex \"[0:v]split=2[hi][lo];[lo]scale=320:180[small]\" "
    "-map \"[hi]\" -map \"[small]\" -map 1:a";

// The 1280x720 picture as three video streams, down to 320x180, then the
// sound.
const char kThreeQualities[] =
    "-filter_complex \"[0:v]split=3[hi][mid][lo];[mid]scale=640:360[medium];[lo]scale=320:180[small]\" "
    "-map \"[hi]\" -map \"[medium]\" -map \"[small]\" -map 1:a";

// Video streams go into adaptation set 0 and audio into set 1, which is how ReadMpd tells them
// apart through contentType or mimeType.
const char kDash[] =
    "-f dash -seg_duration 2 -adaptation_sets \"id=0,streams=v id=1,streams=a\"";

// VOD playlists of 2 s segments; whenever there is more than one stream, a master playlist named
// stream.m3u8 is written beside the media playlist.
const char kHls[] = "-f hls -hls_time 2 -hls_playlist_type vod -master_pl_name stream.m3u8";

// `folder`: where ffmpeg runs (it writes an HLS key file there).
// One fragmented MP4 file per track, its fragments indexed by one sidx.
const char kTrackFile[] = " -movflags frag_keyframe+empty_moov+default_base_moof+global_sidx ";

// Runs ffmpeg in `folder` through the shell and returns whether it succeeded; each command and its
// output are appended to *log, when given, so that a failure can be traced.
bool Ffmpeg(const std::string& arguments, std::string* log, const std::string& folder = ".") {
  // -nostdin keeps ffmpeg from reading the terminal, -y overwrites the files of an earlier run,
  // and -loglevel error keeps the log down to errors.
  std::string command = "cd " + Quoted(folder) + " && ffmpeg -nostdin -hide_banner -loglevel error -y " +
                        arguments;
  std::string output;
  bool ok = Shell(command, &output);
  if (log) *log += "$ " + command + "\n" + output;
  return ok;
}

// ---- reading the manifests ------------------------------------------------

std::optional<std::string> Attr(const std::string& attributes, const std::string& name) {
  std::smatch m;
  // The name must follow the start of the text, whitespace or a comma, so looking up id does not
  // match the end of some other attribute name; only double-quoted values are found, and the name
  // goes into the pattern unescaped.
  if (std::regex_search(attributes, m, std::regex("(^|[\\s,])" + name + "=\"([^\"]*)\""))) {
    return m[2].str();
  }
  return std::nullopt;
}

long long AttrNumber(const std::string& attributes, const std::string& name, long long fallback) {
  std::optional<std::string> text = Attr(attributes, name);
  // atoll turns text without a leading number into 0, so a present but non-numeric attribute gives
  // 0 rather than the fallback.
  return text ? std::atoll(text->c_str()) : fallback;
}

// Seconds of an ISO 8601 duration such as PT12.0S or PT1M2S.
double IsoSeconds(const std::string& text) {
  std::smatch m;
  // Text that is not of this form, an empty string included, counts as 0 seconds.
  if (!std::regex_match(text, m, std::regex(R"(PT(?:([\d.]+)H)?(?:([\d.]+)M)?(?:([\d.]+)S)?)"))) {
    return 0;
  }
  auto part = [&](int i) { return m[i].matched ? std::atof(m[i].str().c_str()) : 0.0; };
  // Missing parts count as 0, so PT1M2S gives 0 * 3600 + 1 * 60 + 2 = 62.
  return part(1) * 3600 + part(2) * 60 + part(3);
}

// A DASH template with $RepresentationID$, $Number$, $Time$ and $Bandwidth$
// filled in (with their %0Nd widths).
std::string Fill(const std::string& pattern, const std::string& id, const std::string& bandwidth,
                 long long number, long long time) {
  // Group 1 is the field name (empty for $$), group 2 the optional zero-padding width.
  static const std::regex field(R"(\$(\w*)(?:%0(\d+)d)?\$)");
  std::string out;
  auto last = pattern.cbegin();
  for (std::sregex_iterator it(pattern.begin(), pattern.end(), field), end; it != end; ++it) {
    // The text between the previous field and this one is copied unchanged.
    out.append(last, (*it)[0].first);
    last = (*it)[0].second;
    std::string name = (*it)[1].str();
    // $$ stands for a single $, and a name not listed here is replaced with nothing.
    std::string value = name.empty()              ? "$"
                        : name == "RepresentationID" ? id
                        : name == "Bandwidth"        ? bandwidth
                        : name == "Number"           ? std::to_string(number)
                        : name == "Time"             ? std::to_string(time)
                                                     : "";
    if ((*it)[2].matched) {
      std::size_t width = std::stoul((*it)[2].str());
      // Pads with leading zeros only, never cuts: $Number%05d$ with number 3 gives 00003, and with
      // number 123456 gives 123456.
      if (value.size() < width) value.insert(0, width - value.size(), '0');
    }
    out += value;
  }
  // The text after the last field, or the whole pattern when it has no fields.
  out.append(last, pattern.cend());
  return out;
}

// The path of `name` (relative to the folder `folder`) under the site.
std::string Join(const std::string& folder, const std::string& name) {
  // lexically_normal resolves .. and ., so ../tracks/video.mp4 under pieces becomes
  // tracks/video.mp4, a path relative to the site.
  return (fs::path(folder) / name).lexically_normal().generic_string();
}

// One DASH Representation: its files, the initialization first.
struct Representation {
  bool audio = false;
  long long bandwidth = 0;
  std::vector<std::string> files;
};

// Lists each Representation of a DASH manifest with its files as paths relative to the site, under
// `folder`; returns an empty list and sets *error when a Representation's files cannot be worked
// out.
std::vector<Representation> ReadMpd(const std::string& text, const std::string& folder,
                                    std::string* error) {
  std::vector<Representation> out;
  std::smatch mpdTag;
  // If there is no MPD tag, the match group is empty and the duration comes out as 0.
  std::regex_search(text, mpdTag, std::regex(R"(<MPD\b([^>]*)>)"));
  // The whole duration is needed only to count the segments of a template that has a duration but
  // no timeline.
  double seconds = IsoSeconds(Attr(mpdTag[1].str(), "mediaPresentationDuration").value_or(""));
  static const std::regex setPattern(R"(<AdaptationSet\b([^>]*)>([\s\S]*?)</AdaptationSet>)");
  static const std::regex repPattern(
      R"(<Representation\b([^>]*?)(?:/>|>([\s\S]*?)</Representation>))");
  static const std::regex templatePattern(
      R"(<SegmentTemplate\b([^>]*?)(?:/>|>([\s\S]*?)</SegmentTemplate>))");
  static const std::regex sPattern(R"(<S\b([^>]*?)/>)");
  static const std::regex basePattern(R"(<BaseURL>\s*([^<\s]*)\s*</BaseURL>)");
  static const std::regex segmentUrlPattern(R"(<SegmentURL\b([^>]*?)/>)");
  for (std::sregex_iterator set(text.begin(), text.end(), setPattern), end; set != end; ++set) {
    const std::string setAttributes = (*set)[1].str();
    const std::string setBody = (*set)[2].str();
    // What the set says for all its Representations comes before the first.
    const std::string setHead = setBody.substr(0, setBody.find("<Representation"));
    for (std::sregex_iterator rep(setBody.begin(), setBody.end(), repPattern); rep != end; ++rep) {
      const std::string attributes = (*rep)[1].str();
      const std::string body = (*rep)[2].str();
      Representation r;
      // A mimeType on the Representation wins over the one on its set.
      std::string mime = Attr(attributes, "mimeType").value_or(Attr(setAttributes, "mimeType").value_or(""));
      r.audio = Attr(setAttributes, "contentType") == std::optional<std::string>("audio") ||
                mime.rfind("audio/", 0) == 0;
      r.bandwidth = AttrNumber(attributes, "bandwidth", 0);
      const std::string id = Attr(attributes, "id").value_or("");
      // $Bandwidth$ is filled with the number as parsed, so a missing attribute fills in 0.
      const std::string bandwidth = std::to_string(r.bandwidth);
      std::smatch templateMatch;
      std::smatch baseMatch;
      // A template in the Representation takes precedence over one given for the whole set.
      if (std::regex_search(body, templateMatch, templatePattern) ||
          std::regex_search(setHead, templateMatch, templatePattern)) {
        const std::string t = templateMatch[1].str();
        const std::string timeline = templateMatch[2].str();
        const std::string media = Attr(t, "media").value_or("");
        // The initialization pattern gets number 0 and time 0; it usually carries only
        // $RepresentationID$.
        if (auto init = Attr(t, "initialization")) r.files.push_back(Join(folder, Fill(*init, id, bandwidth, 0, 0)));
        // The defaults follow DASH: numbering starts at 1 and the timescale is 1 tick per second.
        long long number = AttrNumber(t, "startNumber", 1);
        long long timescale = AttrNumber(t, "timescale", 1);
        std::vector<std::pair<long long, long long>> times;  // (number, time) of each segment
        long long time = 0;
        for (std::sregex_iterator s(timeline.begin(), timeline.end(), sPattern); s != end; ++s) {
          const std::string sa = (*s)[1].str();
          // An S with t jumps to that time; without it the segment follows the end of the previous
          // one.
          time = AttrNumber(sa, "t", time);
          long long d = AttrNumber(sa, "d", 0);
          // r counts the repeats after the first segment, so r="2" adds three segments.
          long long repeat = AttrNumber(sa, "r", 0);
          if (repeat < 0 || d <= 0) {
            *error = "open-ended SegmentTimeline in the manifest";
            return {};
          }
          // With startNumber 1, <S t="0" d="2000" r="2"/> gives (1, 0), (2, 2000) and (3, 4000); a
          // later S goes on from time 6000 and number 4.
          for (long long k = 0; k <= repeat; ++k, time += d) times.emplace_back(number++, time);
        }
        if (times.empty()) {
          long long duration = AttrNumber(t, "duration", 0);
          if (duration <= 0 || seconds <= 0) {
            *error = "SegmentTemplate without a timeline or duration";
            return {};
          }
          // The segment count is the duration in ticks divided by the segment duration, rounded
          // up: 12 s at timescale 1000000 with duration 2000000 gives 6, and 12.01 s gives 7. The
          // 1e-9 keeps an exact quotient such as 6 from rounding up to 7 through floating-point
          // error.
          auto count = static_cast<long long>(std::ceil(seconds * timescale / duration - 1e-9));
          // The times are multiples of the duration, starting at 0, for templates that use $Time$.
          for (long long k = 0; k < count; ++k) times.emplace_back(number + k, k * duration);
        }
        // Every segment's name comes from the same media template, in timeline order, after the
        // initialization.
        for (auto [n, at] : times) r.files.push_back(Join(folder, Fill(media, id, bandwidth, n, at)));
      } else {
        // A SegmentList naming its segments' files, else a single file.
        static const std::regex initPattern(R"(<Initialization\b([^>]*?)/>)");
        std::smatch initMatch;
        if (std::regex_search(body, initMatch, initPattern)) {
          // The initialization comes first, as the Representation struct requires.
          if (auto source = Attr(initMatch[1].str(), "sourceURL")) r.files.push_back(Join(folder, *source));
        }
        for (std::sregex_iterator u(body.begin(), body.end(), segmentUrlPattern); u != end; ++u) {
          if (auto media = Attr((*u)[1].str(), "media")) r.files.push_back(Join(folder, *media));
        }
        // Neither a template nor a segment list: the Representation is one file named by its
        // BaseURL.
        if (r.files.empty()) {
          if (!std::regex_search(body, baseMatch, basePattern)) {
            *error = "a Representation without SegmentTemplate, SegmentList or BaseURL";
            return {};
          }
          r.files.push_back(Join(folder, baseMatch[1].str()));
        }
      }
      out.push_back(std::move(r));
    }
  }
  return out;
}

// Splits text into lines without trailing carriage returns or spaces and drops the blank ones, so
// CRLF playlists read the same and every kept line has a first character.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (!line.empty()) out.push_back(line);
  }
  return out;
}

// A media playlist's initialization (EXT-X-MAP) and segments.
std::vector<std::string> ReadMediaPlaylist(const std::string& siteDir, const std::string& playlist) {
  std::vector<std::string> files;
  const std::string folder = fs::path(playlist).parent_path().generic_string();
  // The playlist's own path is relative to siteDir.
  for (const std::string& line : Lines(ReadFile(siteDir + "/" + playlist))) {
    // The decryption key is listed with the initialization and segments, since a player fetches it
    // too.
    if (line.rfind("#EXT-X-MAP:", 0) == 0 || line.rfind("#EXT-X-KEY:", 0) == 0) {
      // Both tags are 11 characters long; the added space puts a separator before the first
      // attribute, like the ones after it.
      if (auto uri = Attr(" " + line.substr(11), "URI")) files.push_back(Join(folder, *uri));
    } else if (line[0] != '#') {
      files.push_back(Join(folder, line));
    }
  }
  return files;
}

// Appends the items of `more` not already in the list, keeping first-seen order, so files shared
// by two qualities or renditions appear only once.
void AddUnique(std::vector<std::string>* list, const std::vector<std::string>& more) {
  for (const std::string& item : more) {
    if (std::find(list->begin(), list->end(), item) == list->end()) list->push_back(item);
  }
}

// ---- processes ------------------------------------------------------------

// Starts argv[0] (found on the PATH) as the leader of a new process group,
// its output and errors going to outputFile, with `env` added to the
// environment (NAME=value, replacing a variable of that name). -1 and
// *error when it cannot start.
pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
            const std::string& outputFile, std::string* error) {
  std::vector<std::string> environment;
  // Each inherited variable is kept unless `env` gives a new value for the same name; comparing
  // name plus = keeps HOMEX from counting as HOME.
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    std::string name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const std::string& extra : env) replaced |= extra.compare(0, name.size() + 1, name + "=") == 0;
    if (!replaced) environment.push_back(entry);
  }
  environment.insert(environment.end(), env.begin(), env.end());
  std::vector<char*> args;
  // The pointers stay valid only while argv and environment live, which covers the posix_spawnp
  // call.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child reads nothing from the test's input.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // Output is appended, so a file shared by several runs keeps what earlier runs wrote.
  posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  // Standard error goes to the same file as standard output.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // SETPGROUP with group 0 makes the child the leader of a new group whose id is its pid, which
  // lets KillGroup and the server's destructor signal it and all its descendants with kill(-pid).
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                            POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setpgroup(&attributes, 0);
  sigset_t none;
  sigemptyset(&none);
  // The child starts with no signals blocked, whatever this process blocks.
  posix_spawnattr_setsigmask(&attributes, &none);
  sigset_t defaults;
  sigemptyset(&defaults);
  // Signals this process ignores would stay ignored in the child; resetting them to default lets
  // SIGTERM end the browser and SIGPIPE act as usual.
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  pid_t pid = -1;
  // posix_spawnp searches the PATH and returns an error number itself rather than setting errno.
  int failed = posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (failed) {
    if (error) *error = "cannot start " + argv[0] + ": " + std::strerror(failed);
    return -1;
  }
  return pid;
}

// The live (not zombie) processes of the process group.
std::vector<pid_t> GroupMembers(pid_t group) {
  std::vector<pid_t> members;
  std::error_code ignored;
  // Errors opening /proc are ignored, which leaves the list empty.
  for (const auto& entry : fs::directory_iterator("/proc", ignored)) {
    const std::string name = entry.path().filename().string();
    // Only all-digit entries of /proc are processes.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat = ReadFile(entry.path().string() + "/stat");
    // The command name in stat is in parentheses and may contain spaces or ')', so the fields are
    // read after the last ')': state, parent pid, then process group.
    std::size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 2));
    char state = 0;
    long parent = 0, pgrp = 0;
    fields >> state >> parent >> pgrp;
    if (pgrp == group && state != 'Z' && state != 'X') members.push_back(std::stoi(name));
  }
  return members;
}

// Kills every process of the group and waits until none is left; false when
// some are still there after a while.
bool KillGroup(pid_t group) {
  ::kill(-group, SIGKILL);
  // A process that has ended but has not been reaped is a zombie, which GroupMembers leaves out,
  // so the browser itself need not have been waited for.
  return WaitFor([&] { return GroupMembers(group).empty(); }, std::chrono::seconds(10));
}

// A child of this process: whether it still runs, and how it ended.
class Child {
 public:
  explicit Child(pid_t pid) : pid_(pid) {}
  bool Running() {
    if (ended_) return false;
    int status = 0;
    // WNOHANG returns at once; only a return of pid_ means the child has ended.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      ended_ = true;
      status_ = status;
    }
    return !ended_;
  }
  // Waits for it to end.
  void Wait() {
    int status = 0;
    // If waitpid fails, the process is still marked as ended and status_ keeps its earlier value.
    if (!ended_ && ::waitpid(pid_, &status, 0) == pid_) status_ = status;
    ended_ = true;
  }
  bool Signalled() const { return ended_ && WIFSIGNALED(status_); }
  std::string How() const {
    if (!ended_) return "still running";
    if (WIFEXITED(status_)) return "exited with status " + std::to_string(WEXITSTATUS(status_));
    // strsignal gives a readable name, such as Killed for SIGKILL.
    if (WIFSIGNALED(status_)) return std::string("ended by signal ") + strsignal(WTERMSIG(status_));
    return "ended";
  }

 private:
  pid_t pid_;
  bool ended_ = false;
  int status_ = 0;
};

// Keeps the last `size` characters, marked with a leading ...: a 5000-character text with size
// 3000 gives ... and its final 3000 characters.
std::string Tail(const std::string& text, std::size_t size) {
  return text.size() <= size ? text : "..." + text.substr(text.size() - size);
}

}  // namespace

// ---- the site ---------------------------------------------------------------

// Each track file of `folder` without the fragment index ffmpeg ends it
// with (mfra), which players never read; and the JSON a site's API would
// answer with for them, read whole and (in piecesFolder) in pieces.
bool WriteTrackDescription(const std::string& folder, const std::string& piecesFolder) {
  // Both tracks are written by the tracks run of MakeStreamSite; a file that cannot be read is
  // empty and is left alone.
  for (const char* name : {"video.mp4", "audio.mp4"}) {
    const std::string path = folder + "/" + name;
    const std::string bytes = ReadFile(path);
    std::size_t at = 0;
    // Steps through the top-level boxes, each headed by a 4-byte big-endian size and a 4-byte
    // type, until it reaches the mfra box or runs out of bytes.
    while (at + 8 <= bytes.size() && bytes.compare(at + 4, 4, "mfra") != 0) {
      const std::size_t size = static_cast<unsigned char>(bytes[at]) << 24 |
                               static_cast<unsigned char>(bytes[at + 1]) << 16 |
                               static_cast<unsigned char>(bytes[at + 2]) << 8 |
                               static_cast<unsigned char>(bytes[at + 3]);
      // Any size under 8 makes the function return false before any JSON is written.
      if (size < 8) return false;
      at += size;
    }
    // The file is cut only when mfra was found inside it; when the walk reaches or passes the end,
    // it stays as it is.
    if (at < bytes.size()) WriteFile(path, bytes.substr(0, at));
  }
  // The video and audio track entries name files relative to the tracks folder.
  WriteFile(folder + "/stream.json",
            R"({"title": "tracks", "tracks": [)"
            R"({"kind": "video", "type": "video/mp4; codecs=\"avc1.42C01E\"", "url": "video.mp4"},)"
            R"({"kind": "audio", "type": "audio/mp4; codecs=\"mp4a.40.2\"", "url": "audio.mp4", "host": "127.0.0.2"}]})");
  // The pieces description points at the same track files in the sibling tracks folder;
  // PlayedFiles takes it to fetch nothing beyond itself.
  WriteFile(piecesFolder + "/stream.json",
            R"({"title": "pieces", "pieces": 65536, "tracks": [)"
            R"({"kind": "video", "type": "video/mp4; codecs=\"avc1.42C01E\"", "url": "../tracks/video.mp4"},)"
            R"({"kind": "audio", "type": "audio/mp4; codecs=\"mp4a.40.2\"", "url": "../tracks/audio.mp4"}]})");
  return true;
}

// The segments of the playlist in `folder` renamed at random, as a live
// stream names them, and listed in live.txt for the server's live playlist.
bool MakeLive(const std::string& folder, std::string* log) {
  std::mt19937 random(std::random_device{}());
  std::string listing;
  std::string seconds;
  for (const std::string& line : Lines(ReadFile(folder + "/media.m3u8"))) {
    if (line.rfind("#EXTINF:", 0) == 0) {
      // Takes the duration between the colon and the comma: #EXTINF:2.000000, gives 2.000000, and
      // it applies to the next segment line.
      seconds = line.substr(8, line.find(',') - 8);
    } else if (line[0] != '#') {
      char name[32];
      // 8 plus 4 hex digits, so names are 12 characters and hard to guess; 32 bytes hold them with
      // room to spare.
      std::snprintf(name, sizeof name, "%08x%04x.ts", static_cast<unsigned>(random()),
                    static_cast<unsigned>(random() & 0xFFFF));
      // Renames each segment as its line is met, so every listed name is a file on disk.
      fs::rename(folder + "/" + line, folder + "/" + name);
      listing += std::string(name) + " " + seconds + "\n";
    }
  }
  // With the VOD playlists removed, the segments can be found only through live.txt.
  fs::remove(folder + "/media.m3u8");
  fs::remove(folder + "/stream.m3u8");
  WriteFile(folder + "/live.txt", listing);
  if (listing.empty()) *log += "no segments for the live stream in " + folder + "\n";
  return !listing.empty();
}

// Writes every stream of the site under siteDir, one folder per kStreamSites entry; the first
// failing step stops the rest, and *log holds each ffmpeg command and its output.
bool MakeStreamSite(const std::string& siteDir, std::string* log) {
  std::string ignored;
  if (!log) log = &ignored;
  if (!HaveProgram("ffmpeg")) {
    *log = "ffmpeg is not installed";
    return false;
  }
  // ffmpeg does not create the folders its output goes to, and three runs below change into
  // theirs.
  for (const StreamSiteEntry& site : kStreamSites) fs::create_directories(siteDir + "/" + site.folder);
  const std::string at = siteDir + "/";
  // The && chain runs each step only if all the earlier ones succeeded. The 640x360 and 320x180
  // video bitrates are given per output stream, in the order the quality maps list them.
  return Ffmpeg(Sources("640x360") + " " + kTwoQualities + " " + kH264 +
                    " -b:v:0 600k -b:v:1 200k " + kAac + " " + kDash +
                    " -use_template 1 -use_timeline 0 " + Quoted(at + "dash/stream.mpd"),
                log) &&
         Ffmpeg(Sources("1280x720") + " " + kThreeQualities + " " + kH264 +
                    " -b:v:0 1200k -b:v:1 600k -b:v:2 200k " + kAac + " " + kDash +
                    " -use_template 1 -use_timeline 0 " + Quoted(at + "dash-climb/climb.mpd"),
                log) &&
         Ffmpeg(Sources("640x360") + " " + kTwoQualities +
                    " -c:v libvpx-vp9 -deadline realtime -cpu-used 8 -row-mt 1 -g 50 -keyint_min 50"
                    " -b:v:0 600k -b:v:1 200k -c:a libopus -b:a 64k " + kDash +
                    " -dash_segment_type webm -use_template 1 -use_timeline 1 " +
                    Quoted(at + "dash-webm/stream.mpd"),
                log) &&
         Ffmpeg(Sources("320x180") + " -map 0:v -map 1:a " + kH264 + " -b:v 300k " + kAac + " " +
                    kDash + " -single_file 1 " + Quoted(at + "dash-single/stream.mpd"),
                log) &&
         Ffmpeg(Sources("320x180") + " -map 0:v -map 1:a " + kH264 + " -b:v 300k " + kAac + " " +
                    kHls + " -hls_segment_filename " + Quoted(at + "hls/segment%03d.ts") + " " +
                    Quoted(at + "hls/media.m3u8"),
                log) &&
         Ffmpeg(Sources("320x180") + " -map 0:v -map 1:a " + kH264 + " -b:v 300k " + kAac + " " +
                    kHls + " -hls_segment_type fmp4 -hls_fmp4_init_filename init.mp4" +
                    " -hls_segment_filename " + Quoted(at + "hls-fmp4/segment%03d.m4s") + " " +
                    Quoted(at + "hls-fmp4/media.m3u8"),
                log) &&
         Ffmpeg(Sources("", false) + " " + kAac + " " + kHls + " -hls_segment_filename " +
                    Quoted(at + "hls-audio/segment%03d.ts") + " " + Quoted(at + "hls-audio/media.m3u8"),
                log) &&
         Ffmpeg(Sources("320x180") + " -map 0:v -map 1:a " + kH264 + " -b:v 300k " + kAac + " " +
                    kHls + " -hls_enc 1 -hls_enc_key 0123456789abcdef -hls_enc_key_url key.bin" +
                    " -hls_segment_filename segment%03d.ts media.m3u8",
                log, at + "hls-aes") &&
         Ffmpeg(Sources("320x180") + " -map 0:v " + kH264 + " -b:v 300k" + kTrackFile + "video.mp4" +
                    " -map 1:a " + kAac + kTrackFile + "audio.mp4",
                log, at + "tracks") &&
         Ffmpeg(Sources("320x180") + " -map 0:v -map 1:a " + kH264 + " -b:v 300k " + kAac + " " +
                    kHls + " -hls_segment_filename segment%03d.ts media.m3u8",
                log, at + "live") &&
         WriteTrackDescription(at + "tracks", at + "pieces") && MakeLive(at + "live", log);
}

// The files a player of `manifest` should fetch, as paths relative to siteDir, with the manifest
// first; an empty list and *error when the manifest or its parts cannot be read.
std::vector<std::string> PlayedFiles(const std::string& siteDir, const std::string& manifest,
                                     std::string* error) {
  std::string ignored;
  if (!error) error = &ignored;
  const std::string folder = fs::path(manifest).parent_path().generic_string();
  // The live playlist is made by the server from live.txt, so the segments are taken from there:
  // the first word of each line.
  if (manifest.ends_with("/live.m3u8")) {
    std::vector<std::string> files;
    for (const std::string& line : Lines(ReadFile(siteDir + "/" + folder + "/live.txt"))) {
      files.push_back(Join(folder, line.substr(0, line.find(' '))));
    }
    if (files.empty()) *error = "no segments listed for " + manifest;
    return files;
  }
  const std::string text = ReadFile(siteDir + "/" + manifest);
  if (text.empty()) {
    *error = "cannot read " + manifest;
    return {};
  }
  // The manifest itself is always the first file fetched.
  std::vector<std::string> files = {manifest};
  // Pieces are cached under addresses with tokens made at random: only the
  // description is known.
  if (manifest.ends_with(".json") && text.find("\"pieces\"") != std::string::npos) return files;
  // A track description lists each track's url relative to its own folder.
  if (manifest.ends_with(".json")) {
    static const std::regex url(R"re("url": "([^"]+)")re");
    for (std::sregex_iterator m(text.begin(), text.end(), url); m != std::sregex_iterator(); ++m) {
      files.push_back(Join(folder, (*m)[1].str()));
    }
    return files;
  }
  if (manifest.ends_with(".mpd")) {
    std::vector<Representation> reps = ReadMpd(text, folder, error);
    if (reps.empty()) {
      if (error->empty()) *error = "no Representation in " + manifest;
      return {};
    }
    // Stable sorts keep the manifest's order for equal bandwidths; after sorting, the lowest
    // quality is at index 0.
    auto lowest = [](const Representation& a, const Representation& b) { return a.bandwidth < b.bandwidth; };
    std::vector<Representation> video, audio;
    for (const Representation& r : reps) (r.audio ? audio : video).push_back(r);
    std::stable_sort(video.begin(), video.end(), lowest);
    std::stable_sort(audio.begin(), audio.end(), lowest);
    if (!audio.empty()) AddUnique(&files, audio[0].files);
    // This manifest has the player climb one quality per segment: with three qualities and six
    // segments, segment 1 comes from video[0], segment 2 from video[1] and segments 3 to 6 from
    // video[2], each with its quality's initialization.
    if (manifest.ends_with("/climb.mpd") && !video.empty()) {
      // files[0] is the initialization, files[i] the i-th segment.
      for (std::size_t i = 1; i < video[0].files.size(); ++i) {
        const std::vector<std::string>& quality = video[std::min(i - 1, video.size() - 1)].files;
        // A quality with fewer segments than the lowest one adds nothing for the segments it
        // lacks.
        if (i < quality.size()) AddUnique(&files, {quality[0], quality[i]});
      }
      return files;
    }
    if (!video.empty()) AddUnique(&files, video[0].files);
    if (video.size() > 1) {
      // The second quality's initialization and first segment (a single
      // file is its one file).
      const std::vector<std::string>& other = video[1].files;
      // For example, two files from a template quality, but one from a single-file quality.
      AddUnique(&files, {other.begin(), other.begin() + std::min<std::size_t>(other.size(), 2)});
    }
    return files;
  }
  const std::vector<std::string> lines = Lines(text);
  bool master = false;
  // Any variant line makes this a master playlist.
  for (const std::string& line : lines) master |= line.rfind("#EXT-X-STREAM-INF:", 0) == 0;
  // A media playlist: its initialization, key and segments.
  if (!master) {
    AddUnique(&files, ReadMediaPlaylist(siteDir, manifest));
    return files;
  }
  struct Variant {
    long long bandwidth;
    std::string playlist;
    std::string audio;
  };
  std::vector<Variant> variants;
  std::vector<std::string> renditions;  // attribute lists of EXT-X-MEDIA
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // The variant's playlist URI is the line after its tag.
    if (lines[i].rfind("#EXT-X-STREAM-INF:", 0) == 0 && i + 1 < lines.size()) {
      const std::string attributes = " " + lines[i].substr(18);
      std::smatch m;
      long long bandwidth = 0;
      // BANDWIDTH is not quoted, so Attr cannot read it; the leading space gives it a separator to
      // follow, and the pattern keeps AVERAGE-BANDWIDTH from matching.
      if (std::regex_search(attributes, m, std::regex(R"([\s,]BANDWIDTH=(\d+))"))) {
        bandwidth = std::atoll(m[1].str().c_str());
      }
      // AUDIO names the group of audio renditions that plays with this variant, empty when there
      // is none.
      variants.push_back({bandwidth, Join(folder, lines[i + 1]), Attr(attributes, "AUDIO").value_or("")});
    } else if (lines[i].rfind("#EXT-X-MEDIA:", 0) == 0) {
      renditions.push_back(" " + lines[i].substr(13));
    }
  }
  std::stable_sort(variants.begin(), variants.end(),
                   [](const Variant& a, const Variant& b) { return a.bandwidth < b.bandwidth; });
  if (variants.empty()) {
    *error = "no variant in " + manifest;
    return {};
  }
  // The lowest variant is played whole.
  files.push_back(variants[0].playlist);
  AddUnique(&files, ReadMediaPlaylist(siteDir, variants[0].playlist));
  if (!variants[0].audio.empty()) {
    std::optional<std::string> chosen;
    for (const std::string& r : renditions) {
      if (r.find("TYPE=AUDIO") == std::string::npos || !Attr(r, "URI") ||
          Attr(r, "GROUP-ID") != variants[0].audio) {
        continue;
      }
      // The first audio rendition of the variant's group with a URI is taken, unless one marked
      // DEFAULT=YES follows, which replaces it and ends the search.
      if (!chosen || r.find("DEFAULT=YES") != std::string::npos) chosen = Join(folder, *Attr(r, "URI"));
      if (r.find("DEFAULT=YES") != std::string::npos) break;
    }
    if (chosen) {
      AddUnique(&files, {*chosen});
      AddUnique(&files, ReadMediaPlaylist(siteDir, *chosen));
    }
  }
  if (variants.size() > 1) {
    AddUnique(&files, {variants[1].playlist});
    std::vector<std::string> other = ReadMediaPlaylist(siteDir, variants[1].playlist);
    // With EXT-X-MAP, the first file of the playlist is the initialization, so both it and the
    // first segment are taken; otherwise only the first segment is.
    bool hasInit = !other.empty() && ReadFile(siteDir + "/" + variants[1].playlist).find("#EXT-X-MAP:") !=
                                         std::string::npos;
    AddUnique(&files, {other.begin(), other.begin() + std::min<std::size_t>(other.size(), hasInit ? 2 : 1)});
  }
  return files;
}

// Relies on string-literal concatenation, so RAVO_SOURCE_DIR must be a string literal given when
// compiling.
std::string PlayersDir() { return RAVO_SOURCE_DIR "/tests/players"; }

bool HaveProgram(const std::string& program) {
  // command -v is the shell's own lookup, exiting with a nonzero status when the program cannot be
  // found on the PATH.
  return Shell("command -v " + Quoted(program) + " >/dev/null");
}

// ---- the server -------------------------------------------------------------

StreamServer::StreamServer(const std::string& siteDir, const std::string& doneDir,
                           const std::string& extraDir)
    : portFile_(doneDir + "/server.port"),
      outputFile_(doneDir + "/server.log"),
      doneLog_(doneDir + "/done.log") {
  // The server writes its port into doneDir, and the browser's page reports into the done log
  // there.
  fs::create_directories(doneDir);
  std::error_code ignored;
  // A port file from an earlier run would otherwise be taken for this server's port.
  fs::remove(portFile_, ignored);
  pid_ = Spawn({"python3", RAVO_SOURCE_DIR "/tests/support/stream_server.py", siteDir, portFile_,
                doneDir, extraDir},
               {}, outputFile_, nullptr);
  // When the server cannot be started, port_ stays empty and the destructor does nothing.
  if (pid_ < 0) return;
  Child child(pid_);
  // Waits until the server writes its port, or until it exits before doing so, for instance when
  // the script fails.
  WaitFor([&] { return !(port_ = ReadFile(portFile_)).empty() || !child.Running(); });
}

StreamServer::~StreamServer() {
  // Only a server that was started has a group to kill and a child to reap.
  if (pid_ <= 0) return;
  ::kill(-pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
}

std::string StreamServer::Url(const std::string& path, const std::string& host) const {
  // The port is empty if the server never wrote one, which gives a URL that cannot be reached.
  return "http://" + host + ":" + port_ + path;
}

std::string StreamServer::Output() const { return ReadFile(outputFile_); }

// ---- the browsers -------------------------------------------------------------

std::string CacheFolder(const std::string& browser, const std::string& profileDir) {
  // These match the cache folders PlayInBrowser sets up: Chromium's --disk-cache-dir, and the
  // cache2 folder inside the Firefox profile.
  return browser == "chromium" ? profileDir + "/chromium-cache" : profileDir + "/firefox/cache2";
}

// Opens pageUrl in a headless browser, waits up to `timeout` for the page's line in doneLog, then
// ends and kills the browser's whole process group. It returns true only when the line begins with
// ok= and the browser ended cleanly, not by a signal, and left no processes; *log describes what
// happened.
bool PlayInBrowser(const std::string& browser, const std::string& profileDir,
                   const std::string& pageUrl, const std::string& doneLog,
                   std::chrono::seconds timeout, std::string* log) {
  std::string ignored;
  if (!log) log = &ignored;
  // The log holds this run only.
  log->clear();
  const bool chromium = browser == "chromium";
  if (!chromium && browser != "firefox-esr") {
    *log = "unknown browser " + browser;
    return false;
  }
  // A home of its own, so that nothing of the user's is read or written.
  const std::string home = profileDir + "/home";
  fs::create_directories(home);
  std::vector<std::string> argv;
  if (chromium) {
    argv = {"chromium",
            "--headless",
            "--no-sandbox",
            "--disable-gpu",
            "--no-first-run",
            "--no-default-browser-check",
            "--disable-background-networking",
            "--disable-component-update",
            "--disable-sync",
            "--disable-quic",
            "--autoplay-policy=no-user-gesture-required",
            "--user-data-dir=" + profileDir + "/chromium",
            "--disk-cache-dir=" + profileDir + "/chromium-cache",
            pageUrl};
  } else {
    const std::string profile = profileDir + "/firefox";
    fs::create_directories(profile);
    // Sound and video may start without a click, the disk cache is on and
    // large enough for every segment, and the page may close its window.
    // No first-run tab (the privacy notice, the welcome page) opens beside
    // the page: with one, closing the page's tab would leave the browser
    // running. And the browser leaves the network alone but for the page.
    WriteFile(profile + "/user.js",
              "user_pref(\"media.autoplay.default\", 0);\n"
              "user_pref(\"browser.cache.disk.enable\", true);\n"
              "user_pref(\"browser.cache.disk.smart_size.enabled\", false);\n"
              "user_pref(\"browser.cache.disk.capacity\", 1048576);\n"
              "user_pref(\"dom.allow_scripts_to_close_windows\", true);\n"
              "user_pref(\"datareporting.policy.firstRunURL\", \"\");\n"
              "user_pref(\"browser.startup.homepage_override.mstone\", \"ignore\");\n"
              "user_pref(\"startup.homepage_welcome_url\", \"\");\n"
              "user_pref(\"startup.homepage_welcome_url.additional\", \"\");\n"
              "user_pref(\"browser.aboutwelcome.enabled\", false);\n"
              "user_pref(\"browser.shell.checkDefaultBrowser\", false);\n"
              "user_pref(\"app.normandy.enabled\", false);\n"
              "user_pref(\"app.update.auto\", false);\n"
              "user_pref(\"datareporting.policy.dataSubmissionEnabled\", false);\n"
              "user_pref(\"toolkit.telemetry.reportingpolicy.firstRun\", false);\n"
              "user_pref(\"network.captive-portal-service.enabled\", false);\n"
              "user_pref(\"network.connectivity-service.enabled\", false);\n"
              "user_pref(\"extensions.update.enabled\", false);\n"
              "user_pref(\"browser.safebrowsing.update.enabled\", false);\n");
    // --no-remote keeps this instance from passing the page to a Firefox that is already running.
    argv = {"firefox-esr", "--headless", "--no-remote", "-profile", profile, pageUrl};
  }
  const std::string output = profileDir + "/browser.log";
  // Lines already in the done log belong to earlier runs; only text written after this offset is
  // read as this page's report.
  const auto reportStart = static_cast<std::size_t>(ReadFile(doneLog).size());
  auto report = [&]() -> std::optional<std::string> {
    std::string text = ReadFile(doneLog);
    if (text.size() <= reportStart) return std::nullopt;
    // A line the page is still writing, with no newline yet, does not count.
    std::size_t end = text.find('\n', reportStart);
    if (end == std::string::npos) return std::nullopt;
    return text.substr(reportStart, end - reportStart);
  };

  std::string error;
  // Only HOME is set, pointing at the private home made above.
  pid_t pid = Spawn(argv, {"HOME=" + home}, output, &error);
  if (pid < 0) {
    *log = error;
    return false;
  }
  Child child(pid);
  bool ok = true;
  // Stops waiting at the page's report, at the browser's end, or at the timeout, whichever comes
  // first.
  WaitFor([&] { return report() || !child.Running(); }, timeout);
  std::optional<std::string> line = report();
  if (!line) {
    ok = false;
    *log += child.Running() ? "the page reported nothing within " + std::to_string(timeout.count()) + " s\n"
                            : browser + " " + child.How() + " before the page reported\n";
  } else {
    *log += "page: " + *line + "\n";
    // Any report that does not begin with ok= is taken as a failure.
    if (line->rfind("ok=", 0) != 0) ok = false;
  }
  if (child.Running()) {
    // Both browsers shut down in order, writing out what their caches hold,
    // when the page closes their only window. Chromium does so on SIGTERM
    // too; Firefox dies of it without finishing its cache, which counts as
    // a failure below.
    if (line) WaitFor([&] { return !child.Running(); }, std::chrono::seconds(15));
    if (child.Running()) {
      if (line) *log += browser + " did not end when the page closed its window\n";
      ::kill(pid, SIGTERM);
      if (!WaitFor([&] { return !child.Running(); }, std::chrono::seconds(30))) {
        ok = false;
        *log += browser + " did not end within 30 s of SIGTERM\n";
      } else {
        *log += browser + " " + child.How() + " on SIGTERM\n";
      }
    }
  } else if (line) {
    *log += browser + " " + child.How() + "\n";
  }
  // Run even when the browser has ended, since helper processes of its group may still be alive.
  if (!KillGroup(pid)) {
    ok = false;
    *log += "processes of " + browser + " are left after SIGKILL\n";
  }
  // Collects the exit status if Running has not already done so.
  child.Wait();
  if (child.Signalled()) {
    // Killed, or ended by a signal it does not handle: its cache may be
    // unfinished.
    ok = false;
    *log += browser + " " + child.How() + "\n";
  }
  // Browser output can be long; its last 3000 characters go to the log.
  if (!ok) *log += browser + "'s output:\n" + Tail(ReadFile(output), 3000);
  return ok;
}

}  // namespace ravo::test
