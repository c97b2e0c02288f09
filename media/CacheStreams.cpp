#include "media/CacheStreams.h"

#include <algorithm>
#include <span>

#include "fsutil/FileNames.h"
#include "fsutil/PathText.h"
#include "media/StreamAddress.h"
#include "platform/FileRead.h"
#include "platform/Origin.h"
#include "typedb/CacheEntry.h"

namespace ravo::media {
namespace {

// Bodies are read in pieces of this size: a track read in ranges may be
// hundreds of megabytes.
constexpr std::size_t kChunk = 1 << 20;

// What is read of a file first, to tell whether it can be part of a stream.
constexpr std::uint64_t kPeekBytes = 512;

// Addresses of segments that manifests name, kept to find their tracks.
constexpr std::size_t kMaxIndexed = 400000;

// The files of one stream remembered, to drop their rows once it is made.
constexpr std::size_t kMaxSources = 1 << 16;

// Calls take(bytes) for the body's bytes in order, at most `limit` of
// them, in chunks of at most kChunk; false when the file cannot be read.
template <typename Take>
bool ForEachChunk(const platform::ReadOnlyFile& file, const BodyPieces& pieces,
                  std::uint64_t limit, Take take) {
  std::string buffer;
  for (const BodyRange& piece : pieces) {
    for (std::uint64_t done = 0; done < piece.length && limit > 0;) {
      std::uint64_t n = std::min<std::uint64_t>({piece.length - done, kChunk, limit});
      buffer.resize(static_cast<std::size_t>(n));
      if (!file.ReadAt(piece.offset + done, std::span<char>(buffer.data(), buffer.size()))) {
        return false;
      }
      take(std::string_view(buffer));
      done += n;
      limit -= n;
    }
  }
  return true;
}

std::string ReadBody(const platform::ReadOnlyFile& file, const BodyPieces& pieces,
                     std::uint64_t limit) {
  std::string body;
  if (!ForEachChunk(file, pieces, limit, [&](std::string_view bytes) { body += bytes; })) return {};
  return body;
}

std::uint64_t BodySize(const BodyPieces& pieces) {
  std::uint64_t size = 0;
  for (const BodyRange& piece : pieces) size += piece.length;
  return size;
}

// The body of the file and the address it came from: a cache entry's key,
// else the address a download noted, else the file's own path. nullopt
// while a cache entry is being written.
struct Body {
  BodyPieces pieces;
  std::string address;
};
std::optional<Body> BodyOf(const platform::ReadOnlyFile& file, const std::string& path) {
  if (std::optional<BodyPieces> entry = CacheEntryBody(file)) {
    std::string address = CacheEntryAddress(file);
    if (address.empty()) return std::nullopt;
    return Body{std::move(*entry), std::move(address)};
  }
  if (IsIncompleteCacheEntry(path) || IsCache2EntryName(NameOf(path))) return std::nullopt;
  std::string address = platform::OriginAddress(path);
  return Body{ContentPieces(file), address.empty() ? path : address};
}

// The track a segment's tracks go to in the stream's file.
std::string BufferOf(const SegmentProbe& probe) {
  if (probe.video && !probe.audio) return "video";
  if (probe.audio && !probe.video) return "audio";
  return "main";
}

bool Within(const std::vector<std::uint32_t>& some, const std::vector<std::uint32_t>& all) {
  return std::all_of(some.begin(), some.end(), [&](std::uint32_t t) {
    return std::find(all.begin(), all.end(), t) != all.end();
  });
}

// The name of a stream's file: the site, then the manifest's name without
// its extension, or the folder's name.
std::string TitleOf(const std::string& stream) {
  std::string site = SiteOf(stream);
  site = site.substr(0, site.rfind(':') == std::string::npos || site.ends_with(']')
                            ? site.size()
                            : site.rfind(':'));
  std::string_view trimmed = stream;
  while (trimmed.ends_with('/')) trimmed.remove_suffix(1);
  std::string name = NameFromAddress(trimmed);
  std::string ext = ExtOf(name);
  if (!stream.ends_with('/') && ext.size() < name.size()) name.resize(name.size() - ext.size());
  if (site.empty()) return name;
  return name.empty() ? site : site + " " + name;
}

// A stream's id in the capture: no other id begins with it.
std::string PlayerId(const std::string& stream) { return stream + '\n'; }

}  // namespace

CacheStreams::CacheStreams(Settings settings, StreamCapture::FreeSpaceFn freeSpace, ClockFn clock)
    : settings_(std::move(settings)),
      clock_(std::move(clock)),
      capture_(settings_.capture, std::move(freeSpace), clock_) {
  settings_.skipped.push_back(settings_.capture.folder);
}

bool CacheStreams::Skipped(const std::string& path) const {
  return std::any_of(settings_.skipped.begin(), settings_.skipped.end(), [&](const std::string& folder) {
    if (folder.empty()) return false;
    std::string inside = WithTrailingSeparator(folder);
    return path.starts_with(inside) || path == folder;
  });
}

void CacheStreams::Report(const std::string& path) {
  if ((!kept_.picture && !kept_.sound) || Skipped(path)) return;
  auto found = files_.find(path);
  if (found == files_.end() && files_.size() >= kMaxFiles) return;
  Looked& looked = files_[path];
  looked.size = UINT64_MAX;  // taken anew at the next tick
  looked.read = false;
}

CacheStreams::Made CacheStreams::Tick() {
  Clock::time_point now = clock_();
  std::vector<std::string> settled;
  for (auto it = files_.begin(); it != files_.end();) {
    platform::FileInfo info = platform::QueryFile(it->first);
    Looked& f = it->second;
    if (!info.exists || info.isDirectory) {
      it = files_.erase(it);
      continue;
    }
    if (info.size != f.size || info.writeTimeNs != f.writeTimeNs) {
      f.size = info.size;
      f.writeTimeNs = info.writeTimeNs;
      f.changed = now;
      f.read = false;
    } else if (now - f.changed > settings_.settle + settings_.patience) {
      it = files_.erase(it);  // quiet for long: nothing more will come of it
      continue;
    } else if (!f.read && now - f.changed >= settings_.settle) {
      settled.push_back(it->first);
    }
    ++it;
  }
  // Manifests first, so that the segments read with them find their tracks,
  // and master playlists before the playlists they name.
  std::vector<std::pair<std::string, Manifest>> manifests;
  std::vector<Source> segments;
  for (const std::string& path : settled) {
    platform::ReadOnlyFile file(path);
    std::optional<Body> body = file.IsOpen() ? BodyOf(file, path) : std::nullopt;
    // A cache entry still being written, or nothing written yet: looked at again.
    if (!body || BodySize(body->pieces) == 0) continue;
    files_[path].read = true;
    // Most files made on a drive are no part of a stream: a few bytes tell.
    std::string head = ReadBody(file, body->pieces, kPeekBytes);
    if (!LooksLikeManifest(head) && !MayBeSegment(head)) {
      files_.erase(path);
      continue;
    }
    head = ReadBody(file, body->pieces, SegmentProbe::kHeadBytes);
    if (LooksLikeManifest(head)) {
      if (BodySize(body->pieces) > Manifest::kMaxBytes) continue;
      std::string text = ReadBody(file, body->pieces, Manifest::kMaxBytes);
      if (std::optional<Manifest> manifest = ReadManifest(text, body->address)) {
        manifests.emplace_back(body->address, std::move(*manifest));
      }
      continue;
    }
    SegmentProbe probe = ProbeSegment(head);
    if (probe.container) {
      segments.push_back({path, std::move(body->address), std::move(probe), now});
    } else {
      files_.erase(path);
    }
  }
  std::stable_partition(manifests.begin(), manifests.end(),
                        [](const auto& m) { return !m.second.playlists.empty(); });
  for (auto& [address, manifest] : manifests) AddManifest(address, std::move(manifest));
  for (Source& source : segments) Take(std::move(source));
  RetryWaiting();
  Made made;
  std::vector<std::string> idle;
  for (const auto& [stream, s] : streams_) {
    if (now - s.last >= settings_.capture.idle) idle.push_back(stream);
  }
  for (const std::string& stream : idle) End(stream, made);
  if (made.notice.empty()) made.notice = std::move(notice_);
  notice_.clear();
  return made;
}

CacheStreams::Made CacheStreams::EndAll() {
  Made made;
  while (!streams_.empty()) End(streams_.begin()->first, made);
  if (made.notice.empty()) made.notice = std::move(notice_);
  notice_.clear();
  return made;
}

void CacheStreams::End(const std::string& stream, Made& made) {
  auto found = streams_.find(stream);
  bool picture = found != streams_.end() && found->second.picture;
  StreamCapture::Ended ended;
  if (picture ? kept_.picture : kept_.sound) {
    ended = capture_.End(PlayerId(stream));
  } else {
    capture_.Discard(PlayerId(stream));  // a kind the user does not keep
  }
  if (!ended.files.empty() && found != streams_.end()) {
    made.sources.insert(made.sources.end(), found->second.sources.begin(), found->second.sources.end());
  }
  made.files.insert(made.files.end(), ended.files.begin(), ended.files.end());
  if (!ended.notice.empty()) made.notice = ended.notice;
  if (found != streams_.end()) streams_.erase(found);
}

void CacheStreams::AddManifest(const std::string& address, Manifest manifest) {
  if (!manifests_.count(address) && manifests_.size() >= kMaxManifests) {
    manifests_.erase(manifests_.begin());
  }
  std::string stream = address;
  if (auto master = playlists_.find(address); master != playlists_.end()) {
    stream = master->second.first;
    for (ManifestTrack& track : manifest.tracks) track.buffer = master->second.second;
  }
  for (const Manifest::Playlist& playlist : manifest.playlists) {
    if (playlists_.size() < kMaxManifests * Manifest::kMaxTracks) {
      playlists_[playlist.address] = {stream, playlist.buffer};
    }
    // A playlist read before its master joins the master's stream.
    if (auto known = manifests_.find(playlist.address); known != manifests_.end()) {
      known->second.stream = stream;
      for (ManifestTrack& track : known->second.manifest.tracks) track.buffer = playlist.buffer;
    }
  }
  if (manifest.encrypted) MarkProtected(stream);
  for (std::size_t t = 0; t < manifest.tracks.size(); ++t) {
    for (const std::string& segment : manifest.tracks[t].segments) {
      if (named_.size() >= kMaxIndexed) break;
      named_[segment] = {address, t};
    }
  }
  manifests_[address] = {std::move(manifest), stream};
}

// The track of a manifest that names the segment. `wait` is set when it
// is named but its initialization segment has not come yet.
std::optional<CacheStreams::Placement> CacheStreams::FromManifest(const Source& source,
                                                                  bool& wait) const {
  auto placeIn = [&](const Known& known, const ManifestTrack& track) -> std::optional<Placement> {
      Placement place;
      place.stream = known.stream;
      place.buffer = track.buffer;
      place.run = track.run;
      place.title = TitleOf(known.stream);
      place.whole = track.whole || source.probe.init;
      if (!place.whole && !track.init.empty()) {
        auto init = inits_.find(track.init);
        if (init == inits_.end()) {
          wait = true;
          return std::nullopt;
        }
        place.init = &init->second;
      }
      return place;
  };
  if (auto named = named_.find(std::string(WithoutFragment(source.address))); named != named_.end()) {
    auto known = manifests_.find(named->second.first);
    if (known != manifests_.end() && named->second.second < known->second.manifest.tracks.size()) {
      return placeIn(known->second, known->second.manifest.tracks[named->second.second]);
    }
  }
  for (const auto& [address, known] : manifests_) {
    for (const ManifestTrack& track : known.manifest.tracks) {
      if (!track.media.empty() && TrackNames(track, source.address)) return placeIn(known, track);
    }
  }
  return std::nullopt;
}

// The stream of the segment's site and folder, with the initialization
// segment of that folder that names its tracks and shares most words of
// its name.
std::optional<CacheStreams::Placement> CacheStreams::FromAddress(const Source& source) const {
  Placement place;
  place.stream = AddressFolder(source.address);
  place.title = TitleOf(place.stream);
  if (source.probe.container == Container::kTs) {
    place.buffer = "main";
    place.run = SegmentPattern(source.address);
    return place;
  }
  // A file with its own initialization segment is a video of its own, kept
  // as it is, unless a manifest names it a stream's.
  if (source.probe.init) return std::nullopt;
  int best = -1;
  for (const auto& [address, init] : inits_) {
    if (init.probe.container != source.probe.container ||
        AddressFolder(address) != place.stream || !Within(source.probe.tracks, init.probe.tracks)) {
      continue;
    }
    int shared = SharedNameWords(address, source.address);
    if (shared > best) {
      best = shared;
      place.init = &init;
    }
  }
  if (!place.init) return std::nullopt;
  place.buffer = BufferOf(place.init->probe);
  return place;
}

void CacheStreams::Take(Source source) {
  if (source.probe.init && !source.probe.media) {
    platform::ReadOnlyFile file(source.path);
    std::optional<Body> body = file.IsOpen() ? BodyOf(file, source.path) : std::nullopt;
    if (!body || BodySize(body->pieces) > kMaxInitBytes) return;
    if (!inits_.count(source.address)) {
      if (inits_.size() >= kMaxInits) {
        inits_.erase(initOrder_.front());
        initOrder_.pop_front();
      }
      initOrder_.push_back(source.address);
    }
    inits_[source.address] = {source.path, source.address,
                              ReadBody(file, body->pieces, kMaxInitBytes), source.probe};
    return;
  }
  bool wait = false;
  std::optional<Placement> place = FromManifest(source, wait);
  if (!place && !wait) place = FromAddress(source);
  if (!place) {
    if (waiting_.size() >= kMaxWaiting) waiting_.pop_front();
    waiting_.push_back(std::move(source));
    return;
  }
  Feed(source, *place);
}

void CacheStreams::MarkProtected(const std::string& stream) {
  if (protected_.size() < kMaxManifests * Manifest::kMaxTracks) protected_.insert(stream);
  capture_.Discard(PlayerId(stream));
  streams_.erase(stream);
  if (!toldProtected_) notice_ = "受保护的视频无法保存";
  toldProtected_ = true;
}

void CacheStreams::Feed(const Source& source, const Placement& place) {
  if (protected_.count(place.stream)) return;
  if (source.probe.encrypted || (place.init && place.init->probe.encrypted)) {
    MarkProtected(place.stream);
    return;
  }
  if (!streams_.count(place.stream) && streams_.size() >= kMaxStreams) return;
  platform::ReadOnlyFile file(source.path);
  std::optional<Body> body = file.IsOpen() ? BodyOf(file, source.path) : std::nullopt;
  if (!body) return;
  Stream& stream = streams_[place.stream];
  stream.last = clock_();
  stream.picture |= source.probe.video || (place.init && place.init->probe.video);
  const std::string player = PlayerId(place.stream);
  Container container = *source.probe.container;
  std::string address = place.stream;
  capture_.AddBuffer(player, place.buffer, container, {place.title, address});
  auto told = [&](std::string notice) {
    if (!notice.empty()) notice_ = std::move(notice);
  };
  auto remember = [&](const std::string& path) {
    if (stream.sources.size() < kMaxSources) stream.sources.push_back(path);
  };
  if (container == Container::kTs) {
    if (!source.probe.time || BodySize(body->pieces) > kMaxSegmentBytes) return;
    std::string bytes = ReadBody(file, body->pieces, kMaxSegmentBytes);
    told(capture_.AppendWhole(player, place.buffer, bytes, *source.probe.time, place.run));
    remember(source.path);
    return;
  }
  std::string& last = stream.lastInit[place.buffer];
  if (place.init && last != place.init->address) {
    told(capture_.Append(player, place.buffer, place.init->bytes));
    last = place.init->address;
    remember(place.init->path);
  }
  if (place.whole) last = source.address;
  ForEachChunk(file, body->pieces, UINT64_MAX, [&](std::string_view bytes) {
    told(capture_.Append(player, place.buffer, bytes));
  });
  // What the body ends with that is no whole segment is dropped.
  capture_.Abort(player, place.buffer);
  remember(source.path);
}

void CacheStreams::RetryWaiting() {
  Clock::time_point now = clock_();
  std::deque<Source> again;
  again.swap(waiting_);
  for (Source& source : again) {
    if (now - source.since <= settings_.patience) Take(std::move(source));
  }
}

}  // namespace ravo::media
