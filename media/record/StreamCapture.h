// Keeps what pages stream to their players (Media Source Extensions): each
// player's buffers are recorded as the page appends to them, the first
// buffer under the player's final file name so that the file is seen to
// grow, the others under names that are never listed; when the stream
// ends, each buffer's segments are put in order and the tracks together
// into that one file, which then replaces the growing one. Everything the
// page hands over is data only: the program names the files, bounds what
// one stream may take, and stops before the disk runs short.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "media/record/TrackRecording.h"

namespace ravo::media {

class StreamCapture {
 public:
  using Clock = std::chrono::steady_clock;
  using FreeSpaceFn = std::function<std::optional<std::uint64_t>(const std::string& folder)>;

  struct Settings {
    std::string folder;                         // made when the first stream comes
    std::uint64_t maxStreamBytes = 8ull << 30;  // what one buffer may take
    std::uint64_t minFreeBytes = 1ull << 30;    // left free on the disk
    Clock::duration idle = std::chrono::seconds(30);
  };

  StreamCapture(Settings settings, FreeSpaceFn freeSpace, std::function<Clock::time_point()> clock);
  ~StreamCapture();

  // The page a player plays in: the stream's file is named after its title
  // (else the last name of its address) and notes its address as where
  // the file came from.
  struct Page {
    std::string title;
    std::string address;
  };

  // A player made a buffer for this MIME type; types other than MP4 and
  // WebM are not kept. The page counts when the player's first buffer is
  // made: the file carries that name from its first byte.
  void AddBuffer(const std::string& player, const std::string& buffer, std::string_view mime,
                 const Page& page = {});
  // The same for a buffer of the container (MPEG-TS included: its stream
  // is put into MP4).
  void AddBuffer(const std::string& player, const std::string& buffer, Container container,
                 const Page& page = {});

  // The page appended bytes to a buffer whose timestampOffset was `offset`
  // microseconds. A text for the user when the stream had to stop (too
  // large, the disk short of room, a write that failed), once per stream;
  // else empty.
  std::string Append(const std::string& player, const std::string& buffer, std::string_view bytes,
                     std::int64_t offset = 0);

  // A whole MPEG-TS segment of a buffer, shown from `time` microseconds on,
  // of the quality that `run` names. A text for the user as Append.
  std::string AppendWhole(const std::string& player, const std::string& buffer,
                          std::string_view segment, std::int64_t time, std::string_view run);

  // True while the player's buffer takes what is appended: made, and the
  // stream not stopped.
  bool Takes(const std::string& player, const std::string& buffer) const;

  // The page aborted what it was appending to a buffer.
  void Abort(const std::string& player, const std::string& buffer);

  // The stream ended (the page ended it, left or closed): the player's file
  // is made. The files made, and any reason for the user.
  // A made file whose picture was played in more than one quality: where
  // its page is still open, the times of the others can be fetched in the
  // one it mostly has (`width` x `height`) to take its place.
  struct Mixed {
    std::string file;
    std::string address;  // of the page
    std::int64_t from = 0;  // the picture's first and last segment, microseconds
    std::int64_t to = 0;
    int width = 0;
    int height = 0;
  };
  struct Ended {
    std::vector<std::string> files;
    std::string notice;
    // Recordings left as they are because their file could not be made.
    std::vector<std::string> unmade;
    std::vector<Mixed> mixed;
  };
  Ended End(const std::string& player);

  // Ends the players that have had nothing appended for the idle time.
  Ended EndIdle();

  // Ends every player (monitoring stops, the program ends).
  Ended EndAll();

  // Drops the players whose ids begin with the prefix, and what they
  // recorded (protected media is not kept). True when there were any.
  bool Discard(const std::string& prefix);

  // Players being recorded.
  std::size_t Recording() const { return players_.size(); }

 private:
  struct Player {
    std::string stem;  // folder + name, without extension
    std::string address;
    int serial = 0;
    std::optional<Container> container;
    std::map<std::string, std::unique_ptr<TrackRecording>> buffers;  // in creation order of ids
    std::vector<std::string> order;                                  // buffer ids as made
    Clock::time_point last;
    bool stopped = false;
  };

  Player& PlayerOf(const std::string& player, const Page& page);
  // The buffer's recording when it takes more, with the free room checked.
  TrackRecording* Recording(const std::string& player, const std::string& buffer,
                            std::size_t bytes, std::string& notice);
  std::string Told(Player& p, TrackRecording& track, TrackRecording::Appended appended);
  std::string NameOf(const Page& page);
  std::string FreeStem(const std::string& name) const;
  std::string PathOf(const Player& p, std::size_t index, Container container) const;
  std::string ScratchPath(const Player& p, const std::string& part, Container container) const;
  void Finish(Player& p, Ended& ended);
  static void Join(Ended& into, Ended&& more);

  Settings settings_;
  FreeSpaceFn freeSpace_;
  std::function<Clock::time_point()> clock_;
  std::map<std::string, Player> players_;
  int made_ = 0;  // streams begun so far
  std::string token_;
};

}  // namespace ravo::media
