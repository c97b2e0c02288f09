#include "media/record/StreamCapture.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <random>

#include "fsutil/FileNames.h"
#include "media/make/Remux.h"
#include "platform/Files.h"
#include "platform/Origin.h"

namespace ravo::media {
namespace {

// What the engine writes and the capture list never shows.
constexpr char kUnlisted[] = ".download";

std::string Timestamp() {
  std::time_t now = std::time(nullptr);
  char text[32] = {};
  if (const std::tm* local = std::localtime(&now)) {
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", local);
  }
  return text;
}

// A stream's name takes at most this many bytes: with " (n)" and the
// extension, and the videos folder before it, it fits every file system
// (in UTF-8 as in GBK, which takes fewer bytes for the same Chinese text).
constexpr std::size_t kMaxNameBytes = 120;

// Names tried before a stream is given up rather than written over another.
constexpr int kMaxNameAttempts = 10000;

std::string RandomToken() {
  std::random_device random;
  char text[17];
  std::snprintf(text, sizeof text, "%08x%08x", random(), random());
  return text;
}

std::string GiB(std::uint64_t bytes) { return std::to_string(bytes >> 30) + " GB"; }

// An MP4 of sound alone is named as such.
constexpr char kSoundOnlyMp4[] = ".m4a";

// True when a file of the stem, of any extension a stream's file takes, is there.
bool NameTaken(const std::string& stem) {
  for (const char* ext : {ExtensionOf(Container::kMp4), ExtensionOf(Container::kWebm),
                          ExtensionOf(Container::kTs), kSoundOnlyMp4}) {
    if (platform::QueryFile(stem + ext).exists) return true;
  }
  return false;
}

}  // namespace

StreamCapture::StreamCapture(Settings settings, FreeSpaceFn freeSpace,
                             std::function<Clock::time_point()> clock)
    : settings_(std::move(settings)),
      freeSpace_(std::move(freeSpace)),
      clock_(std::move(clock)),
      token_(RandomToken()) {}

StreamCapture::~StreamCapture() { EndAll(); }

// The name of a page's stream: its title, else the last name of its
// address without the extension, else the time it began.
std::string StreamCapture::NameOf(const Page& page) {
  std::string name = PortableFileName(page.title, kMaxNameBytes);
  if (name.empty()) {
    name = PortableFileName(NameFromAddress(page.address), kMaxNameBytes);
    std::string ext = ExtOf(name);
    if (ext.size() < name.size()) name.resize(name.size() - ext.size());
  }
  if (name.empty()) name = "网页视频 " + Timestamp() + "-" + std::to_string(made_);
  return name;
}

// A stem no file of the folder and no other stream has: name, then
// "name (1)", "name (2)", ...
std::string StreamCapture::FreeStem(const std::string& name) const {
  auto taken = [&](const std::string& stem) {
    for (const auto& [id, p] : players_) {
      if (p.stem == stem) return true;
    }
    return NameTaken(stem);
  };
  std::string stem = JoinPath(settings_.folder, name);
  for (int n = 1; taken(stem); ++n) {
    if (n > kMaxNameAttempts) return {};
    stem = JoinPath(settings_.folder, name + " (" + std::to_string(n) + ")");
  }
  return stem;
}

StreamCapture::Player& StreamCapture::PlayerOf(const std::string& player, const Page& page) {
  auto found = players_.find(player);
  if (found != players_.end()) return found->second;
  Player p;
  p.serial = ++made_;
  p.stem = FreeStem(NameOf(page));
  p.address = page.address;
  p.last = clock_();
  return players_.emplace(player, std::move(p)).first->second;
}

// A file of the stream's own that is never listed: hidden, named by this
// capture's random token and the stream's number, which no other stream
// has (another capture may still be finishing, another program recording).
std::string StreamCapture::ScratchPath(const Player& p, const std::string& part,
                                       Container container) const {
  return JoinPath(settings_.folder, ".ravo-stream-" + token_ + "-" + std::to_string(p.serial) +
                                        "-" + part + ExtensionOf(container) + kUnlisted);
}

// The first buffer is written under the final name, so that the file is
// seen to grow; the others under names that are never listed.
std::string StreamCapture::PathOf(const Player& p, std::size_t index, Container container) const {
  if (index == 0) return p.stem + ExtensionOf(container);
  return ScratchPath(p, std::to_string(index), container);
}

void StreamCapture::AddBuffer(const std::string& player, const std::string& buffer,
                              std::string_view mime, const Page& page) {
  if (std::optional<Container> container = ContainerOfMime(mime)) {
    AddBuffer(player, buffer, *container, page);
  }
}

void StreamCapture::AddBuffer(const std::string& player, const std::string& buffer,
                              Container container, const Page& page) {
  if (!platform::MakeFolders(settings_.folder).empty()) return;
  Player& p = PlayerOf(player, page);
  if (p.stem.empty()) return;  // no free name: nothing is written over
  if (p.container && *p.container != container) return;  // one container per file
  if (p.buffers.count(buffer)) return;
  p.container = container;
  std::string path = PathOf(p, p.order.size(), container);
  p.buffers[buffer] = std::make_unique<TrackRecording>(container, path, settings_.maxStreamBytes);
  if (p.order.empty()) platform::SetOriginAddress(path, p.address);
  p.order.push_back(buffer);
}

bool StreamCapture::Takes(const std::string& player, const std::string& buffer) const {
  auto found = players_.find(player);
  return found != players_.end() && !found->second.stopped && found->second.buffers.count(buffer);
}

TrackRecording* StreamCapture::Recording(const std::string& player, const std::string& buffer,
                                         std::size_t bytes, std::string& notice) {
  auto found = players_.find(player);
  if (found == players_.end() || found->second.stopped) return nullptr;
  Player& p = found->second;
  auto track = p.buffers.find(buffer);
  if (track == p.buffers.end()) return nullptr;
  p.last = clock_();
  std::optional<std::uint64_t> free = freeSpace_(settings_.folder);
  if (free && *free < settings_.minFreeBytes + bytes) {
    p.stopped = true;
    notice = "磁盘剩余空间不足 " + GiB(settings_.minFreeBytes) + "，已停止保存网页视频";
    return nullptr;
  }
  return track->second.get();
}

// What the user is told of an append; a stream that cannot go on stops.
std::string StreamCapture::Told(Player& p, TrackRecording& track, TrackRecording::Appended appended) {
  if (appended != TrackRecording::Appended::kWritten) p.stopped = true;
  switch (appended) {
    case TrackRecording::Appended::kWritten:
      return {};
    case TrackRecording::Appended::kTooLarge:
      return "网页视频超过 " + GiB(settings_.maxStreamBytes) + "，已停止保存";
    case TrackRecording::Appended::kFailed:
      return "无法写入 " + track.Path();
    case TrackRecording::Appended::kUnreadable:
      return "网页视频的数据无法识别，已停止保存";
    case TrackRecording::Appended::kTooManyRuns:
      return "网页视频的清晰度变化过多，已停止保存";
  }
  return {};
}

std::string StreamCapture::Append(const std::string& player, const std::string& buffer,
                                  std::string_view bytes, std::int64_t offset) {
  std::string notice;
  TrackRecording* track = Recording(player, buffer, bytes.size(), notice);
  if (!track) return notice;
  return Told(players_.at(player), *track, track->Append(bytes, offset));
}

std::string StreamCapture::AppendWhole(const std::string& player, const std::string& buffer,
                                       std::string_view segment, std::int64_t time,
                                       std::string_view run) {
  std::string notice;
  TrackRecording* track = Recording(player, buffer, segment.size(), notice);
  if (!track) return notice;
  return Told(players_.at(player), *track, track->AppendWhole(segment, time, run));
}

namespace {

// Segments of the qualities of one stream begin at the same times, give or
// take the rounding of their time scales.
constexpr std::int64_t kSameSegmentTime = 100000;

// A picture whose file takes times from another quality than the one it
// mostly has (another run begins before it or goes on after it; a player
// that fetched a segment again in the better quality leaves none) is told,
// with the size of that one and the time they all cover. A track without a
// picture has no size in its header.
void TellMixed(const std::string& address, const TrackRuns& picture, const std::string& made,
               StreamCapture::Ended& ended) {
  if (picture.size() < 2) return;
  const TrackFile& kept = picture[0];
  StreamCapture::Mixed mixed{made, address, kept.first, kept.last};
  for (const TrackFile& run : picture) {
    mixed.from = std::min(mixed.from, run.first);
    mixed.to = std::max(mixed.to, run.last);
  }
  if (mixed.from >= kept.first - kSameSegmentTime && mixed.to <= kept.last + kSameSegmentTime) return;
  std::optional<std::pair<int, int>> size = PictureSizeOf(kept.head);
  if (!size) return;
  mixed.width = size->first;
  mixed.height = size->second;
  ended.mixed.push_back(std::move(mixed));
}

}  // namespace

// Each buffer's segments in order, then the buffers together into the
// player's file, each in the quality it was played in most and with the
// times only another quality has from that one; a quality that cannot go
// on in the same track (another codec) gives a file of its own.
void StreamCapture::Finish(Player& p, Ended& ended) {
  std::vector<TrackRuns> together;
  std::vector<TrackFile> alone;
  for (std::size_t i = 0; i < p.order.size(); ++i) {
    TrackRecording& track = *p.buffers[p.order[i]];
    if (!track.HasMedia()) continue;
    // The tracks are read from the recordings, which stay until the files
    // are made.
    std::vector<TrackFile> runs = track.Arrange();
    if (runs.empty()) continue;
    TrackRuns& joined = together.emplace_back(TrackRuns{runs[0]});
    for (auto run = runs.begin() + 1; run != runs.end(); ++run) {
      (ContinuesTrack(runs[0], *run) ? joined : alone).push_back(*run);
    }
  }
  // The picture comes first in the file, as players expect.
  std::stable_partition(together.begin(), together.end(),
                        [](const TrackRuns& track) { return HasPicture(track[0]); });
  // MPEG-TS is kept as MP4, which every player opens and seeks in.
  Container container = p.container.value_or(Container::kMp4);
  if (container == Container::kTs) container = Container::kMp4;
  // The made file's name, its extension chosen by what it holds.
  auto make = [&](const std::vector<TrackRuns>& tracks, const std::string& stem) -> std::string {
    std::string temporary = stem + ExtensionOf(container) + kUnlisted;
    std::string error = MuxTracks(tracks, temporary, container);
    std::string final = stem + (container == Container::kMp4 && !HasPicture(temporary)
                                    ? std::string(kSoundOnlyMp4)
                                    : std::string(ExtensionOf(container)));
    if (error.empty()) {
      platform::SetOriginAddress(temporary, p.address);
      error = platform::RenameReplacing(temporary, final);
    }
    if (error.empty()) return final;
    ended.notice = error;
    platform::RemoveFile(temporary);
    return {};
  };
  // Other qualities go beside the player's file under names no file has;
  // they are made first, while the recordings they are read from are all
  // still there.
  std::vector<std::string> beside;
  int n = 2;
  for (const TrackFile& track : alone) {
    std::string stem;
    for (; stem.empty() && n <= kMaxNameAttempts; ++n) {
      std::string candidate = p.stem + " (" + std::to_string(n) + ")";
      if (!NameTaken(candidate)) stem = candidate;
    }
    if (std::string made = stem.empty() ? std::string() : make({TrackRuns{track}}, stem); !made.empty()) {
      beside.push_back(made);
    }
  }
  if (!together.empty()) {
    std::string made = make(together, p.stem);
    if (!made.empty()) TellMixed(p.address, together.front(), made, ended);
    // The first recording grew under the stream's name; a file of another
    // extension replaces it.
    std::string first = PathOf(p, 0, *p.container);
    if (!made.empty() && made != first) platform::RemoveFile(first);
    if (made.empty()) ended.unmade.push_back(first);
    if (!made.empty()) ended.files.push_back(made);
  }
  ended.files.insert(ended.files.end(), beside.begin(), beside.end());
  // The recordings are gone now: the first was replaced by the player's
  // file (or holds what there is, when that could not be made).
  for (std::size_t i = 1; i < p.order.size(); ++i) {
    platform::RemoveFile(p.buffers[p.order[i]]->Path());
  }
}

void StreamCapture::Abort(const std::string& player, const std::string& buffer) {
  auto found = players_.find(player);
  if (found == players_.end()) return;
  auto track = found->second.buffers.find(buffer);
  if (track != found->second.buffers.end()) track->second->Abort();
}

void StreamCapture::Join(Ended& into, Ended&& more) {
  into.files.insert(into.files.end(), more.files.begin(), more.files.end());
  into.mixed.insert(into.mixed.end(), more.mixed.begin(), more.mixed.end());
  if (!more.notice.empty()) into.notice = std::move(more.notice);
}

StreamCapture::Ended StreamCapture::End(const std::string& player) {
  Ended ended;
  auto found = players_.find(player);
  if (found == players_.end()) return ended;
  Finish(found->second, ended);
  players_.erase(found);
  return ended;
}

StreamCapture::Ended StreamCapture::EndIdle() {
  Ended ended;
  Clock::time_point now = clock_();
  std::vector<std::string> idle;
  for (const auto& [id, p] : players_) {
    if (now - p.last >= settings_.idle) idle.push_back(id);
  }
  for (const std::string& id : idle) Join(ended, End(id));
  return ended;
}

StreamCapture::Ended StreamCapture::EndAll() {
  Ended ended;
  while (!players_.empty()) Join(ended, End(players_.begin()->first));
  return ended;
}

bool StreamCapture::Discard(const std::string& prefix) {
  bool any = false;
  for (auto it = players_.begin(); it != players_.end();) {
    if (!it->first.starts_with(prefix)) {
      ++it;
      continue;
    }
    for (const auto& [id, track] : it->second.buffers) platform::RemoveFile(track->Path());
    it = players_.erase(it);
    any = true;
  }
  return any;
}

}  // namespace ravo::media
