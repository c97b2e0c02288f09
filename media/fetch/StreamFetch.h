// Fetches a stream whole in one quality and makes it one file: every part
// of its tracks (an HLS master's media playlists read first), each once,
// several at a time, fed in order into a StreamCapture of its own, which
// names, bounds and makes the file as it does for what pages append.
//
// The fetching itself is the caller's: the fetcher asks for requests (an
// address and maybe a byte range) and is given their answers, so that the
// program fetches only what the page could fetch itself, through the
// page. A request with no answer within the timeout, or an answer that is
// no success, is asked again after a growing pause, a few times; then the
// part is left out and its time told as missing. A file that holds a whole
// track is fetched in pieces of a few megabytes. A live HLS stream is
// recorded from its newest part on, its playlist read again as a player
// does, until it ends or the fetch is stopped.
//
// Not thread-safe: one thread drives it (its worker). Nothing here waits:
// Tick() is called now and then to notice timeouts and due retries.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "media/fetch/StreamQualities.h"
#include "media/manifest/Manifest.h"
#include "media/record/StreamCapture.h"

namespace ravo::media {

class StreamFetch {
 public:
  using Clock = std::chrono::steady_clock;

  struct Settings {
    StreamCapture::Settings capture;
    std::size_t parallel = 4;                 // requests at once
    std::uint64_t pieceBytes = 4 << 20;       // of a whole file
    Clock::duration timeout = std::chrono::seconds(30);
    int retries = 3;
    Clock::duration pause = std::chrono::seconds(1);  // before the first retry; doubles
    // Only the parts shown in these seconds of the stream (a whole file
    // read in pieces is fetched whole).
    std::optional<std::pair<double, double>> only;
    // A file the made one takes the place of, when nothing is missing.
    std::string replaces;
  };

  struct Request {
    std::uint64_t id = 0;
    std::string address;
    std::optional<ByteRange> range;
  };
  // status 0: no answer (a reset, a refusal); 200 and 206 are success.
  // `total`: a ranged answer's whole length (Content-Range), when told.
  struct Answer {
    std::uint64_t id = 0;
    int status = 0;
    std::string bytes;
    std::optional<std::uint64_t> total;
  };
  using SendFn = std::function<void(const Request&)>;

  // The manifest at `address`, and the quality of it to fetch.
  StreamFetch(Settings settings, const Manifest& manifest, const std::string& address,
              const StreamQuality& quality, StreamCapture::Page page, SendFn send,
              StreamCapture::FreeSpaceFn freeSpace, std::function<Clock::time_point()> clock);
  ~StreamFetch();
  StreamFetch(const StreamFetch&) = delete;
  StreamFetch& operator=(const StreamFetch&) = delete;

  // Sends the first requests.
  void Start();
  // An answer to a request sent (others, and late ones, are ignored).
  void Take(Answer answer);
  // Timeouts, retries that are due, a live playlist to read again.
  void Tick();
  // No more is fetched: the file is made of what came.
  void Stop();

  struct Progress {
    enum class State { kFetching, kDone, kFailed };
    State state = State::kFetching;
    bool live = false;
    double fraction = 0;        // of the stream fetched, 0..1 (not live)
    double seconds = 0;         // of the stream fetched
    double duration = 0;        // the stream's, 0 when not known
    std::uint64_t bytes = 0;    // fetched
    double speed = 0;           // bytes a second, lately
    std::vector<std::pair<double, double>> missing;  // times left out, seconds
    std::vector<std::string> files;  // made, when done
    std::string notice;              // what stopped it, for the user
  };
  const Progress& Now() const { return progress_; }

 private:
  enum class State { kWaiting, kSent, kDone, kFed, kMissing };
  enum class Kind { kInit, kPart, kPiece };
  struct Job {
    Kind kind = Kind::kPart;
    std::string address;
    std::optional<ByteRange> range;
    double start = 0;
    double duration = 0;
    std::int64_t shift = 0;  // microseconds added to its own times (a DASH period's place)
    std::uint32_t key = 0;  // into keys_, plus one
    AesBlock iv{};
    std::string run;
    State state = State::kWaiting;
    int tries = 0;
    Clock::time_point due{};
    std::string bytes;
  };
  struct Source {
    std::string buffer;
    std::string playlist;  // its HLS playlist: read first, and again while live
    bool listed = false;   // its parts are known
    bool live = false;
    int playlistTries = 0;
    std::deque<Job> jobs;
    std::size_t fed = 0;   // jobs before this are fed or missing
    std::optional<Container> container;
    std::uint64_t lastSequence = 0;
    bool anyPart = false;
    std::string lastInit;  // the initialization segment its parts follow
    bool noInit = false;   // ... which could not be fetched
    double fedSeconds = 0;
    double seconds = 0;    // where its last part listed ends
    std::optional<double> begin;  // where its first part listed begins
    std::optional<std::uint64_t> wholeBytes;
    std::uint64_t wholeFed = 0;
    Clock::time_point refreshDue{};
    bool refreshing = false;  // its playlist is being read
    bool failed = false;   // nothing more of it can be fed
  };
  struct Key {
    std::string address;
    std::optional<AesBlock> block;
    bool missing = false;
    bool sent = false;
    int tries = 0;
    Clock::time_point due{};
  };
  struct Sent {
    std::size_t source = 0;     // kKeySource: a key
    std::size_t job = 0;        // kPlaylistJob: the source's playlist
    Clock::time_point at{};
  };
  static constexpr std::size_t kKeySource = static_cast<std::size_t>(-1);
  static constexpr std::size_t kPlaylistJob = static_cast<std::size_t>(-1);

  void ListTrack(Source& s, const Manifest& m, const ManifestTrack& track, bool newestOnly);
  std::uint32_t KeyOf(const Manifest& m, std::uint32_t key);
  void Send(std::size_t source, std::size_t job, const std::string& address,
            std::optional<ByteRange> range);
  void Schedule();
  // One more try after a growing pause; false when none is left.
  bool Retry(int& tries, Clock::time_point& due);
  void Handle(const Sent& sent, Answer& answer);
  void TakeJob(Source& s, Job& job, Answer& answer);
  void TakePlaylist(Source& s, Answer& answer);
  void TakeKey(Key& key, Answer& answer);
  void Feed(Source& s);
  bool FeedJob(Source& s, Job& job);
  void Miss(double start, double end);
  void Settle();
  bool Over() const;
  void Finish();
  void Measure(std::size_t bytes);
  void Report();

  Settings settings_;
  StreamCapture capture_;
  StreamCapture::Page page_;
  SendFn send_;
  std::function<Clock::time_point()> clock_;
  std::vector<Source> sources_;
  std::vector<Key> keys_;
  std::map<std::uint64_t, Sent> sent_;
  std::uint64_t nextId_ = 1;
  bool stopped_ = false;
  bool finished_ = false;
  std::deque<std::pair<Clock::time_point, std::size_t>> recent_;  // for the speed
  Progress progress_;
};

}  // namespace ravo::media
