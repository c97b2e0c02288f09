// Streamed video as sites serve it, played by real browsers so that their
// disk caches hold the segments: a folder of DASH and HLS streams made with
// ffmpeg, a web server on 127.0.0.1 for it (tests/support/stream_server.py)
// that lets browsers cache everything, and Debian's chromium or firefox-esr
// run headless on tests/players/mini-player.html with a fresh profile.
// POSIX only.
//
// What MakeStreamSite writes (every stream 12 s of testsrc2 and a sine tone,
// keyframes and segments every 2 s):
//
//   folder        manifest                 what
//   dash/         dash/stream.mpd          fMP4 H.264 640x360 (id 0) and
//                                          320x180 (id 1), AAC (id 2);
//                                          SegmentTemplate $Number%05d$:
//                                          init-stream<id>.m4s,
//                                          chunk-stream<id>-<nnnnn>.m4s
//   dash-climb/   dash-climb/climb.mpd     fMP4 H.264 1280x720, 640x360 and
//                                          320x180, AAC; played with climb=1
//                                          (lowest first, one quality up a
//                                          segment); names as dash/
//   dash-webm/    dash-webm/stream.mpd     WebM VP9 640x360 (0), 320x180 (1),
//                                          Opus (2); SegmentTemplate with
//                                          SegmentTimeline, .webm names
//   dash-single/  dash-single/stream.mpd   one fMP4 file per track, read in
//                                          byte ranges (SegmentList with
//                                          mediaRange): stream-stream0.mp4
//                                          H.264 320x180, stream-stream1.mp4
//                                          AAC
//   hls/          hls/stream.m3u8          master naming media.m3u8: MPEG-TS
//                                          H.264 320x180 + AAC, segmentNNN.ts
//   hls-fmp4/     hls-fmp4/stream.m3u8     master naming media.m3u8: fMP4
//                                          init.mp4, segmentNNN.m4s (H.264 +
//                                          AAC in one track set)
//   hls-audio/    hls-audio/stream.m3u8    master naming media.m3u8: AAC
//                                          alone in MPEG-TS, segmentNNN.ts
//   hls-aes/      hls-aes/stream.m3u8      master naming media.m3u8: MPEG-TS
//                                          H.264 320x180 + AAC encrypted
//                                          whole with AES-128, the key in
//                                          key.bin, segmentNNN.ts
//   tracks/       tracks/stream.json       JSON naming video.mp4 (H.264
//                                          320x180) and audio.mp4 (AAC),
//                                          each one fragmented MP4 with one
//                                          sidx, the sound on 127.0.0.2
//   pieces/       pieces/stream.json       the tracks of tracks/ read in
//                                          pieces of 64 KiB, the range and a
//                                          token in each address
//   live/         live/live.m3u8           a live playlist the server makes
//                                          (never cached) of MPEG-TS H.264 +
//                                          AAC segments with random names,
//                                          listed in live.txt
#pragma once

#include <chrono>
#include <string>
#include <sys/types.h>
#include <vector>

namespace ravo::test {

// One stream of the site.
struct StreamSiteEntry {
  const char* folder;    // under the site folder
  const char* manifest;  // path under the site folder, as served
  int seconds;           // length of the stream
};

inline constexpr StreamSiteEntry kStreamSites[] = {
    {"dash", "dash/stream.mpd", 12},
    {"dash-climb", "dash-climb/climb.mpd", 12},
    {"dash-webm", "dash-webm/stream.mpd", 12},
    {"dash-single", "dash-single/stream.mpd", 12},
    {"hls", "hls/stream.m3u8", 12},
    {"hls-fmp4", "hls-fmp4/stream.m3u8", 12},
    {"hls-audio", "hls-audio/stream.m3u8", 12},
    {"hls-aes", "hls-aes/stream.m3u8", 12},
    {"tracks", "tracks/stream.json", 12},
    {"live", "live/live.m3u8", 12},
    {"pieces", "pieces/stream.json", 12},
};

// Writes the streams of the table above into siteDir (made when missing)
// with ffmpeg. False when ffmpeg is missing or fails, with its output in
// *log.
bool MakeStreamSite(const std::string& siteDir, std::string* log);

// The files under siteDir (paths as served, such as "dash/init-stream1.m4s")
// that mini-player.html fetches when it plays the manifest: the manifest
// (but a live playlist, which is never cached) and the playlists or files
// it names, the initialization and every media segment
// of the lowest video quality and of the lowest sound quality, and the
// initialization and first segment of the second-lowest video quality when
// there is one; for a climbing stream (climb.mpd), each video segment in
// the quality the climbing player takes it in, with that quality's
// initialization. A single-file track is its file. Read from the manifests,
// as ffmpeg writes them; empty with *error set when they cannot be read.
std::vector<std::string> PlayedFiles(const std::string& siteDir, const std::string& manifest,
                                     std::string* error);

// The folder of tests/players (mini-player.html and mini-player.js) in the
// source tree.
std::string PlayersDir();

// A web server for siteDir on a free port of 127.0.0.1 (python3 running
// tests/support/stream_server.py), ended with the object. Paths missing
// from siteDir are looked up in extraDir (by default the players), so
// Url("/mini-player.html?src=dash/stream.mpd") plays a stream. A GET of
// /done?QUERY appends QUERY and a newline to DoneLog(), doneDir/done.log.
// Every file is served with Cache-Control public max-age one day,
// Last-Modified, a strong ETag, byte ranges (206 with Content-Range) and its
// media type.
class StreamServer {
 public:
  StreamServer(const std::string& siteDir, const std::string& doneDir,
               const std::string& extraDir = PlayersDir());
  ~StreamServer();
  StreamServer(const StreamServer&) = delete;
  StreamServer& operator=(const StreamServer&) = delete;

  // True once the server listens.
  bool Up() const { return !port_.empty(); }
  // "http://<host>:<port>" + path (path starts with "/"); the server
  // listens on 127.0.0.1 and 127.0.0.2.
  std::string Url(const std::string& path, const std::string& host = "127.0.0.1") const;
  const std::string& DoneLog() const { return doneLog_; }
  // What the server printed (its errors), for a failure message.
  std::string Output() const;

 private:
  std::string portFile_;
  std::string outputFile_;
  std::string doneLog_;
  std::string port_;
  pid_t pid_ = -1;
};

// True when the program is on the PATH.
bool HaveProgram(const std::string& program);

// Runs `browser` ("chromium" or "firefox-esr") headless with a fresh profile
// in profileDir on pageUrl, waits until the page appends a line to doneLog
// (at most `timeout`), then ends the browser so that it finishes writing
// its disk cache, and leaves no process of it behind. The browser ends by
// itself when the page closes its window (mini-player.html does once it has
// reported); one that does not is sent SIGTERM (Chromium shuts down in order
// on it, Firefox dies of it) and its process group is killed at the end.
// True when the page reported "ok=..." and the browser ended in order (exit
// status, not a signal).
// *log gets the page's line ("page: ok=12&...") and what happened, and on a
// failure the end of the browser's output.
bool PlayInBrowser(const std::string& browser, const std::string& profileDir,
                   const std::string& pageUrl, const std::string& doneLog,
                   std::chrono::seconds timeout, std::string* log);

// Where PlayInBrowser's browser keeps its disk cache: for chromium
// profileDir/chromium-cache (entries under Default/Cache/Cache_Data), for
// firefox-esr profileDir/firefox/cache2 (entries under entries/).
std::string CacheFolder(const std::string& browser, const std::string& profileDir);

}  // namespace ravo::test
