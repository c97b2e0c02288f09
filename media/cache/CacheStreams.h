// Streamed video that a browser on this computer played, kept from what
// its disk cache holds: the manifests and segments (DASH, HLS; fragmented
// MP4, WebM, MPEG-TS) land there one response per entry, or as plain
// files, and are reported as they appear. They are collected per stream,
// and when a stream has had nothing new for the idle time (or collecting
// stops), its tracks are put together into one file that starts at zero
// and holds each segment once, in time order.
//
// Which segments make a stream: the manifest where the cache has it (it
// names the segments of each track and their initialization segments);
// else the address (same site and folder) and what the segments hold
// (track IDs, container, names that share their words). A segment that
// fits no stream yet waits, a bounded number for a bounded time. Protected
// streams are not kept, and the folders given (the program's own panes,
// which keep their streams themselves, and where the files go) are never
// read.
//
// Everything read from a cache is untrusted: entries, manifests and
// segments are read within fixed bounds, and the number of files looked
// at, manifests, initialization segments and streams is bounded.
//
// The stages, each a class of its own: entries read as bodies (CacheBody),
// pieces read as the resource they are parts of (CachePieces), key files
// kept (CacheKeys), whole tracks paired (TrackPairing); this class groups
// segments into streams, and the streams' tracks are recorded and made
// into files by StreamCapture.
//
// Not thread-safe: one thread reports and ticks (CacheStreamWorker).
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <string>
#include <vector>

#include "media/cache/CacheBody.h"
#include "media/cache/CacheKeys.h"
#include "media/cache/CachePieces.h"
#include "media/cache/TrackPairing.h"
#include "media/manifest/Manifest.h"
#include "media/cache/SegmentProbe.h"
#include "media/record/StreamCapture.h"
#include "platform/FileRead.h"
#include "platform/Files.h"
#include "typedb/CacheEntry.h"

namespace ravo::media {

class CacheStreams {
 public:
  using Clock = StreamCapture::Clock;
  using ClockFn = std::function<Clock::time_point()>;

  struct Settings {
    StreamCapture::Settings capture;    // where the files go, limits, idle time
    std::vector<std::string> skipped;   // folders whose files are never read
    // A file is read once it has not changed for this long, and looked at
    // again while it changes for `patience` after that.
    Clock::duration settle = std::chrono::seconds(1);
    Clock::duration patience = std::chrono::minutes(2);
  };

  static constexpr std::size_t kMaxFiles = 8192;      // being looked at
  static constexpr std::size_t kMaxWaiting = 1024;    // segments no stream takes yet
  static constexpr std::size_t kMaxManifests = 256;
  static constexpr std::size_t kMaxInits = 128;
  static constexpr std::size_t kMaxStreams = 64;
  // The most of one MPEG-TS segment, or of an initialization segment, held
  // in memory.
  static constexpr std::uint64_t kMaxSegmentBytes = 64 << 20;
  static constexpr std::uint64_t kMaxInitBytes = 512 << 10;

  // What collecting made: the files, the files of the cache whose content
  // went into them, and a text for the user (empty when there is none).
  struct Made {
    std::vector<std::string> files;
    std::vector<std::string> sources;
    std::string notice;
  };

  CacheStreams(Settings settings, StreamCapture::FreeSpaceFn freeSpace, ClockFn clock);

  // Which streams are kept: those with a picture, those of sound alone.
  struct Kept {
    bool picture = true;
    bool sound = true;
  };
  void SetKept(Kept kept) { kept_ = kept; }

  // A file was made or renamed.
  void Report(const std::string& path);

  // Reads the reported files that have settled, puts their segments into
  // their streams and ends the streams that went idle. Call it about once
  // a second.
  Made Tick();

  // Ends every stream: what was collected is made into files.
  Made EndAll();

  std::size_t Streams() const { return streams_.size(); }
  std::size_t Waiting() const { return waiting_.size(); }

 private:
  struct Looked {  // a reported file
    std::uint64_t size = 0;
    std::int64_t writeTimeNs = 0;
    Clock::time_point changed;
    bool read = false;  // this version of it was read
  };
  struct Source {  // a segment read from a file
    std::string path;
    std::string address;
    SegmentProbe probe;
    Clock::time_point since;
    bool addressTried = false;  // grouped by its address once, without a stream
    // Its head is no media: a segment encrypted whole, if a manifest says so.
    bool opaque = false;
    bool needsKey = false;  // it waits for its key file
  };
  struct Init {  // an initialization segment
    std::string path;
    std::string address;
    std::string bytes;
    SegmentProbe probe;
  };
  struct Known {  // a manifest read
    Manifest manifest;
    std::string stream;  // the stream it belongs to: its own address or its master's
  };
  struct Naming {  // a segment a manifest names one by one
    std::string manifest;
    std::size_t track = 0;
    std::size_t segment = 0;
  };
  // Where a segment goes.
  struct Placement {
    std::string stream;
    std::string buffer;
    std::string run;           // MPEG-TS: the quality
    const Init* init = nullptr;
    bool whole = false;        // the file holds its own initialization segment
    std::string title;         // names the stream's file
  };
  struct Stream {
    std::map<std::string, std::string> lastInit;  // buffer: the address appended last
    std::vector<std::string> sources;
    // Files that hold a whole track: the bytes of each fed so far.
    std::map<std::string, std::uint64_t> fed;
    Clock::time_point last;
    bool picture = false;  // a track of it is video
  };

  bool Skipped(const std::string& path) const;
  void AddManifest(const std::string& address, Manifest manifest);
  void Forget(const std::string& manifest);
  void TakePiece(const AddressRange& range, const std::string& path, const platform::ReadOnlyFile& file,
                 const Body& body, std::string head, Clock::time_point now, std::vector<Source>& segments);
  void Take(Source source);
  void Wait(Source source);
  // A whole track read in byte ranges that no manifest names: paired with
  // one of the other kind (picture, sound) of the same video, else it
  // waits for one.
  void TakeTrackFile(Source source);
  void TakeResource(const std::string& name, const std::string& address, Clock::time_point now,
                    std::vector<Source>& segments);
  // A file's size, or a resource's read from pieces.
  std::uint64_t SizeOf(const std::string& path) const;
  // The clear bytes of a segment encrypted whole; nullopt while its key has
  // not come (`source.needsKey` set) or when it is no segment.
  std::optional<std::string> Decrypt(Source& source, const Placement& place);
  std::optional<Placement> FromManifest(const Source& source, bool& wait) const;
  std::optional<Placement> FromAddress(const Source& source) const;
  // A segment's bytes: its file's body, or what was decrypted of it.
  struct Content {
    std::uint64_t size = 0;
    // Calls take() with the bytes in order from `from` on; false when they
    // cannot be read.
    std::function<bool(const std::function<void(std::string_view)>& take, std::uint64_t from)> read;
    std::optional<std::string_view> held;  // all of them, where they are in memory
  };
  // `clear`: the segment decrypted, else its file is read.
  void Feed(const Source& source, const Placement& place, const std::string* clear = nullptr);
  bool FeedTs(const std::string& player, const Content& content, const Source& source,
              const Placement& place);
  bool FeedFragments(Stream& stream, const std::string& player, const Content& content,
                     const Source& source, const Placement& place);
  void Told(std::string notice);
  // Nothing of the stream is kept; the notice is given once.
  void Refuse(const std::string& stream, const char* notice, bool& told);
  void RetryWaiting();
  void End(const std::string& stream, Made& made);

  Settings settings_;
  ClockFn clock_;
  StreamCapture capture_;
  std::map<std::string, Looked> files_;
  std::deque<Source> waiting_;
  std::map<std::string, Init> inits_;      // by address
  std::deque<std::string> initOrder_;      // oldest first, for the bound
  std::map<std::string, Known> manifests_; // by address
  std::deque<std::string> manifestOrder_;  // oldest first
  // Segments manifests name one by one: the manifest and its track.
  std::unordered_map<std::string, Naming> named_;
  CachePieces pieces_;                     // resources cached in pieces
  CacheKeys keys_;                         // AES-128 key files
  TrackPairing pairing_;                   // whole tracks without a partner yet
  std::map<std::string, Placement> trackFiles_;  // paired whole tracks, by path
  std::map<std::string, std::pair<std::string, std::string>> playlists_;  // stream, buffer
  std::map<std::string, Stream> streams_;
  std::set<std::string> protected_;
  std::string notice_;
  bool toldProtected_ = false;
  bool toldKeyless_ = false;
  bool news_ = false;  // a manifest or initialization segment came
  Kept kept_;
};

}  // namespace ravo::media
