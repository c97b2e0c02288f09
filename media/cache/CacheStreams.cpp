#include "media/cache/CacheStreams.h"

#include <algorithm>
#include <span>

#include "fsutil/FileNames.h"
#include "fsutil/PathText.h"
#include "media/cache/CacheBody.h"
#include "media/manifest/HlsDecrypt.h"
#include "media/make/Remux.h"
#include "media/cache/StreamAddress.h"
#include "platform/FileRead.h"
#include "platform/Origin.h"
#include "typedb/CacheEntry.h"

namespace ravo::media {
namespace {

// What is read of a file first, to tell whether it can be part of a stream
// (a manifest's XML declaration and comments included).
constexpr std::uint64_t kPeekBytes = 4096;

// Addresses of segments that manifests name, kept to find their tracks, and
// media playlists that master playlists name.
constexpr std::size_t kMaxIndexed = 400000;
constexpr std::size_t kMaxPlaylists = 4096;

// The files of one stream remembered, to drop their rows once it is made.
constexpr std::size_t kMaxSources = 1 << 16;

// How many settle times a file whose head is no media waits for a manifest
// that names it a segment encrypted whole, and such a segment for its key.
constexpr int kOpaqueSettles = 10;
constexpr int kKeySettles = 5;

// The least media a stream's file holds to be kept.
constexpr double kShortestSeconds = 1.0;

constexpr const char* kProtectedNotice = "受保护的视频无法保存";
constexpr const char* kKeylessNotice = "加密视频的密钥不在缓存中，无法保存";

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

// What a segment holds: its tracks (TS: elementary PIDs) and codecs.
std::string ContentOf(const SegmentProbe& probe) {
  std::string content = probe.codecs;
  for (std::uint32_t track : probe.tracks) content += ' ' + std::to_string(track);
  return content;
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
      capture_(settings_.capture, std::move(freeSpace), clock_),
      pieces_(settings_.capture.folder),
      pairing_(settings_.patience, [this](const std::string& path) { return SizeOf(path); }) {
  settings_.skipped.push_back(settings_.capture.folder);
}

bool CacheStreams::Skipped(const std::string& path) const {
  return std::any_of(settings_.skipped.begin(), settings_.skipped.end(), [&](const std::string& folder) {
    if (folder.empty()) return false;
    std::string inside = WithTrailingSeparator(folder);
    return path.starts_with(inside) || path == folder;
  });
}

// A piece of a resource read in ranges that its address names. One that is
// a whole segment of its own (MPEG-TS, an initialization segment, a
// fragment) is taken as one, as pieces cut where the player's index cuts
// are; any other makes its resource be read as one, from its pieces, as
// far as they reach.
void CacheStreams::TakePiece(const AddressRange& range, const std::string& path,
                             const platform::ReadOnlyFile& file, const Body& body, std::string head,
                             Clock::time_point now, std::vector<Source>& segments) {
  if (head.size() == kPeekBytes) {
    head += ReadBody(file, body.pieces, SegmentProbe::kHeadBytes - kPeekBytes, kPeekBytes);
  }
  SegmentProbe probe = MayBeSegment(head) ? ProbeSegment(head) : SegmentProbe{};
  const bool alone = probe.container && (*probe.container == Container::kTs || probe.init != probe.media);
  if (std::string grown = pieces_.Add(range, path, !alone); !grown.empty()) {
    TakeResource(grown, range.resource, now, segments);
  }
  if (alone) {
    segments.push_back({path, body.address, std::move(probe), now});
  } else {
    files_.erase(path);  // read as part of its resource
  }
}

// A resource read from its pieces grew: it is taken as a segment again
// (fed on from where it was), unless it waits already.
void CacheStreams::TakeResource(const std::string& name, const std::string& address, Clock::time_point now,
                                std::vector<Source>& segments) {
  auto same = [&](const Source& source) { return source.path == name; };
  if (std::any_of(waiting_.begin(), waiting_.end(), same) || std::any_of(segments.begin(), segments.end(), same)) {
    return;
  }
  std::string head;
  pieces_.Read(name, [&](std::string_view bytes) { head += bytes; }, 0, SegmentProbe::kHeadBytes);
  SegmentProbe probe = MayBeSegment(head) ? ProbeSegment(head) : SegmentProbe{};
  if (probe.container) segments.push_back({name, address, std::move(probe), now});
}

std::uint64_t CacheStreams::SizeOf(const std::string& path) const {
  return pieces_.Size(path).value_or(platform::QueryFile(path).size);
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
    std::string head = ReadBody(file, body->pieces, kPeekBytes);
    if (std::optional<AddressRange> range = RangeInAddress(body->address);
        range && !LooksLikeManifest(head)) {
      TakePiece(*range, path, file, *body, std::move(head), now, segments);
      continue;
    }
    // Most files made on a drive are no part of a stream: a few bytes tell,
    // but for what came from the web, where a key file and a segment
    // encrypted whole look like any other bytes.
    if (!LooksLikeManifest(head) && !MayBeSegment(head)) {
      const std::uint64_t size = BodySize(body->pieces);
      const bool fromWeb = body->address != path;
      if (fromWeb && size == sizeof(AesBlock) && head.size() == size) {
        keys_.Add(body->address, head);
        news_ = true;
      } else if (fromWeb && size % sizeof(AesBlock) == 0 && size <= kMaxSegmentBytes) {
        Source opaque{path, std::move(body->address), SegmentProbe{}, now};
        opaque.opaque = true;
        opaque.addressTried = true;  // no address makes it a segment
        segments.push_back(std::move(opaque));
        continue;
      }
      files_.erase(path);
      continue;
    }
    // The rest of the head, where the body goes on.
    if (head.size() == kPeekBytes) {
      head += ReadBody(file, body->pieces, SegmentProbe::kHeadBytes - kPeekBytes, kPeekBytes);
    }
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
  // What a cache held may be scraps: a file of them is kept only when it
  // plays for a second at least, and a recording no file could be made of
  // is not kept either.
  std::erase_if(ended.files, [](const std::string& file) {
    if (Playable(file, kShortestSeconds)) return false;
    platform::RemoveFile(file);
    return true;
  });
  for (const std::string& recording : ended.unmade) platform::RemoveFile(recording);
  if (!ended.files.empty() && found != streams_.end()) {
    for (const std::string& source : found->second.sources) {
      // A resource put together from pieces: the pieces' files.
      const std::vector<std::string>* pieces = pieces_.PiecesOf(source);
      if (pieces) {
        made.sources.insert(made.sources.end(), pieces->begin(), pieces->end());
      } else {
        made.sources.push_back(source);
      }
    }
  }
  made.files.insert(made.files.end(), ended.files.begin(), ended.files.end());
  if (!ended.notice.empty()) made.notice = ended.notice;
  std::erase_if(trackFiles_, [&](const auto& file) { return file.second.stream == stream; });
  if (found != streams_.end()) {
    for (const std::string& source : found->second.sources) pieces_.Forget(source);
    streams_.erase(found);  // `stream` may be its key: last
  }
}

// Forgets a manifest read before, with what it named.
void CacheStreams::Forget(const std::string& address) {
  auto known = manifests_.find(address);
  if (known == manifests_.end()) return;
  for (const ManifestTrack& track : known->second.manifest.tracks) {
    for (const std::string& segment : track.segments) {
      auto named = named_.find(segment);
      if (named != named_.end() && named->second.manifest == address) named_.erase(named);
    }
  }
  for (const Manifest::Playlist& playlist : known->second.manifest.playlists) {
    auto entry = playlists_.find(playlist.address);
    if (entry != playlists_.end() && entry->second.first == known->second.stream) playlists_.erase(entry);
  }
  manifests_.erase(known);
  auto order = std::find(manifestOrder_.begin(), manifestOrder_.end(), address);
  if (order != manifestOrder_.end()) manifestOrder_.erase(order);
}

void CacheStreams::AddManifest(const std::string& address, Manifest manifest) {
  // A manifest read again (a live playlist) replaces what it named; the
  // oldest others go to make room.
  Forget(address);
  std::size_t naming = 0;
  for (const ManifestTrack& track : manifest.tracks) naming += track.segments.size();
  while (!manifestOrder_.empty() &&
         (manifests_.size() >= kMaxManifests || named_.size() + naming > kMaxIndexed ||
          playlists_.size() + manifest.playlists.size() > kMaxPlaylists)) {
    Forget(manifestOrder_.front());
  }
  std::string stream = address;
  if (auto master = playlists_.find(address); master != playlists_.end()) {
    stream = master->second.first;
    for (ManifestTrack& track : manifest.tracks) track.buffer = master->second.second;
  }
  for (const Manifest::Playlist& playlist : manifest.playlists) {
    playlists_[playlist.address] = {stream, playlist.buffer};
    // A playlist read before its master joins the master's stream.
    if (auto known = manifests_.find(playlist.address); known != manifests_.end()) {
      known->second.stream = stream;
      for (ManifestTrack& track : known->second.manifest.tracks) track.buffer = playlist.buffer;
    }
  }
  if (manifest.encrypted) Refuse(stream, kProtectedNotice, toldProtected_);
  for (std::size_t t = 0; t < manifest.tracks.size(); ++t) {
    const std::vector<std::string>& segments = manifest.tracks[t].segments;
    for (std::size_t n = 0; n < segments.size(); ++n) named_[segments[n]] = {address, t, n};
  }
  manifests_[address] = {std::move(manifest), stream};
  manifestOrder_.push_back(address);
  news_ = true;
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
    auto known = manifests_.find(named->second.manifest);
    if (known != manifests_.end() && named->second.track < known->second.manifest.tracks.size()) {
      return placeIn(known->second, known->second.manifest.tracks[named->second.track]);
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
    // Without a playlist, what a segment holds tells which run it is part
    // of, not its name: a live stream names each segment once (randomly, or
    // by a hash), and its times say where each goes.
    place.buffer = "main";
    place.run = ContentOf(source.probe);
    return place;
  }
  // A file with its own initialization segment is a video of its own, kept
  // as it is, unless a manifest names it a stream's.
  if (source.probe.init) return std::nullopt;
  // Of several that fit, the one sharing most words, and only when it is
  // the one: a fragment given the wrong track's init would stop the stream.
  int best = -1;
  int fitting = 0;
  bool tie = false;
  for (const auto& [address, init] : inits_) {
    if (init.probe.container != source.probe.container ||
        AddressFolder(address) != place.stream || !Within(source.probe.tracks, init.probe.tracks)) {
      continue;
    }
    ++fitting;
    int shared = SharedNameWords(address, source.address);
    if (shared == best) tie = true;
    if (shared > best) {
      best = shared;
      tie = false;
      place.init = &init;
    }
  }
  if (!place.init || (fitting > 1 && (tie || best == 0))) return std::nullopt;
  place.buffer = BufferOf(place.init->probe);
  return place;
}

void CacheStreams::Take(Source source) {
  if (source.probe.init && !source.probe.media) {
    platform::ReadOnlyFile file(source.path);
    std::optional<Body> body = file.IsOpen() ? BodyOf(file, source.path) : std::nullopt;
    if (!body || BodySize(body->pieces) > kMaxInitBytes) return;
    std::string bytes = ReadBody(file, body->pieces, kMaxInitBytes);
    if (bytes.empty()) return;
    if (!inits_.count(source.address)) {
      if (inits_.size() >= kMaxInits) {
        inits_.erase(initOrder_.front());
        initOrder_.pop_front();
      }
      initOrder_.push_back(source.address);
    }
    inits_[source.address] = {source.path, source.address, std::move(bytes), source.probe};
    news_ = true;
    return;
  }
  bool wait = false;
  std::optional<Placement> place = FromManifest(source, wait);
  if (source.opaque) {
    // Only a manifest that names it makes it a segment; until one does, it
    // waits a little.
    if (!place) {
      if (wait || clock_() - source.since < kOpaqueSettles * settings_.settle) Wait(std::move(source));
      return;
    }
    if (protected_.count(place->stream)) return;
    std::optional<std::string> clear = Decrypt(source, *place);
    if (source.needsKey) Wait(std::move(source));
    if (clear) Feed(source, *place, &*clear);
    return;
  }
  // Without a manifest a segment waits a moment first: its manifest may be
  // read in the same moment, or just after it.
  if (!place && !wait && clock_() - source.since >= 2 * settings_.settle) {
    if (IsTrackFile(source.probe)) {
      TakeTrackFile(std::move(source));
      return;
    }
    source.addressTried = true;
    place = FromAddress(source);
  }
  if (!place) {
    Wait(std::move(source));
    return;
  }
  Feed(source, *place);
}

void CacheStreams::TakeTrackFile(Source source) {
  // A track file read on (a sparse entry that grew) goes where it went.
  if (auto paired = trackFiles_.find(source.path); paired != trackFiles_.end()) {
    Feed(source, paired->second);
    return;
  }
  std::optional<TrackPairing::Track> paired =
      pairing_.Pair({source.path, source.address, source.probe, source.since}, clock_());
  if (!paired) return;
  Source partner{std::move(paired->path), std::move(paired->address), std::move(paired->probe), paired->since};
  const Source& picture = source.probe.video ? source : partner;
  Placement place;
  // The picture's whole address: another video of the site may be served
  // from the same path, told apart by its query.
  place.stream = std::string(WithoutFragment(picture.address));
  place.title = TitleOf(place.stream);
  place.whole = true;
  for (const Source* track : {&source, &partner}) {
    place.buffer = track->probe.video ? "video" : "audio";
    if (trackFiles_.size() < 2 * kMaxStreams) trackFiles_[track->path] = place;
    Feed(*track, place);
  }
}

void CacheStreams::Wait(Source source) {
  if (waiting_.size() >= kMaxWaiting) waiting_.pop_front();
  waiting_.push_back(std::move(source));
}

std::optional<std::string> CacheStreams::Decrypt(Source& source, const Placement& place) {
  source.needsKey = false;
  auto named = named_.find(std::string(WithoutFragment(source.address)));
  if (named == named_.end()) return std::nullopt;
  auto known = manifests_.find(named->second.manifest);
  if (known == manifests_.end()) return std::nullopt;
  const Manifest& manifest = known->second.manifest;
  if (named->second.track >= manifest.tracks.size()) return std::nullopt;
  const ManifestTrack& track = manifest.tracks[named->second.track];
  if (named->second.segment >= track.encryption.size()) return std::nullopt;  // in the clear
  const ManifestTrack::Encryption& encryption = track.encryption[named->second.segment];
  if (encryption.key == 0 || encryption.key > manifest.keys.size()) return std::nullopt;
  const AesBlock* key = keys_.Find(manifest.keys[encryption.key - 1]);
  if (!key) {
    if (clock_() - source.since < kKeySettles * settings_.settle) {
      source.needsKey = true;
    } else {
      Refuse(place.stream, kKeylessNotice, toldKeyless_);
    }
    return std::nullopt;
  }
  platform::ReadOnlyFile file(source.path);
  std::optional<Body> body = file.IsOpen() ? BodyOf(file, source.path) : std::nullopt;
  if (!body || BodySize(body->pieces) > kMaxSegmentBytes) return std::nullopt;
  std::string cipher = ReadBody(file, body->pieces, kMaxSegmentBytes);
  if (cipher.size() != BodySize(body->pieces)) return std::nullopt;
  std::optional<std::string> clear = DecryptAes128Cbc(std::move(cipher), *key, encryption.iv);
  if (!clear) return std::nullopt;  // not this key's, or no whole segment
  source.probe = ProbeSegment(std::string_view(*clear).substr(0, SegmentProbe::kHeadBytes));
  if (!source.probe.container) return std::nullopt;
  return clear;
}

void CacheStreams::Refuse(const std::string& stream, const char* notice, bool& told) {
  if (protected_.size() < kMaxManifests * Manifest::kMaxTracks) protected_.insert(stream);
  capture_.Discard(PlayerId(stream));
  streams_.erase(stream);
  if (!told) notice_ = notice;
  told = true;
}

void CacheStreams::Feed(const Source& source, const Placement& place, const std::string* clear) {
  if (protected_.count(place.stream)) return;
  if (source.probe.encrypted || (place.init && place.init->probe.encrypted)) {
    Refuse(place.stream, kProtectedNotice, toldProtected_);
    return;
  }
  if (!streams_.count(place.stream) && streams_.size() >= kMaxStreams) return;
  platform::ReadOnlyFile file(source.path);
  std::optional<Body> body;
  Content content;
  if (clear) {
    content.size = clear->size();
    content.held = *clear;
    content.read = [clear](const auto& take, std::uint64_t from) {
      take(std::string_view(*clear).substr(std::min<std::uint64_t>(from, clear->size())));
      return true;
    };
  } else if (std::optional<std::uint64_t> size = pieces_.Size(source.path)) {
    content.size = *size;
    content.read = [this, &source](const auto& take, std::uint64_t from) {
      return pieces_.Read(source.path, take, from);
    };
  } else {
    body = file.IsOpen() ? BodyOf(file, source.path) : std::nullopt;
    if (!body) return;  // gone from the cache since it was read
    content.size = BodySize(body->pieces);
    content.read = [&file, &body](const auto& take, std::uint64_t from) {
      return ForEachChunk(file, body->pieces, UINT64_MAX, take, from);
    };
  }
  Stream& stream = streams_[place.stream];
  stream.last = clock_();
  const std::string player = PlayerId(place.stream);
  capture_.AddBuffer(player, place.buffer, *source.probe.container, {place.title, place.stream});
  // Refused (another container than the stream's, no free name) or stopped.
  if (!capture_.Takes(player, place.buffer)) return;
  stream.picture |= source.probe.video || (place.init && place.init->probe.video);
  bool fed = *source.probe.container == Container::kTs
                 ? FeedTs(player, content, source, place)
                 : FeedFragments(stream, player, content, source, place);
  // Its row may go only when the file holds it.
  if (fed && capture_.Takes(player, place.buffer) && stream.sources.size() < kMaxSources) {
    stream.sources.push_back(source.path);
  }
}

bool CacheStreams::FeedTs(const std::string& player, const Content& content, const Source& source,
                          const Placement& place) {
  if (!source.probe.time || content.size > kMaxSegmentBytes) return false;
  std::string bytes;
  if (!content.held && !content.read([&](std::string_view piece) { bytes += piece; }, 0)) return false;
  const std::string_view segment = content.held.value_or(bytes);
  if (segment.size() != content.size) return false;
  Told(capture_.AppendWhole(player, place.buffer, segment, *source.probe.time, place.run));
  return true;
}

// Fragmented MP4 and WebM: the initialization segment when another was
// appended last, then the body. A file that holds a whole track and grows
// as the browser fetches more of it (a sparse entry) goes on from where it
// was fed before; anything else is one segment, and what it ends with that
// is no whole fragment or cluster is dropped.
bool CacheStreams::FeedFragments(Stream& stream, const std::string& player, const Content& content,
                                 const Source& source, const Placement& place) {
  std::string& last = stream.lastInit[place.buffer];
  std::uint64_t size = content.size;
  auto fed = stream.fed.find(source.path);
  bool continuing = place.whole && last == source.address && fed != stream.fed.end() &&
                    fed->second <= size;
  std::uint64_t from = continuing ? fed->second : 0;
  if (!continuing) {
    capture_.Abort(player, place.buffer);
    if (place.init && last != place.init->address) {
      Told(capture_.Append(player, place.buffer, place.init->bytes));
      last = place.init->address;
      if (stream.sources.size() < kMaxSources) stream.sources.push_back(place.init->path);
    }
  }
  bool read = content.read(
      [&](std::string_view bytes) { Told(capture_.Append(player, place.buffer, bytes)); }, from);
  if (place.whole) {
    last = source.address;
    if (read && (fed != stream.fed.end() || stream.fed.size() < kMaxSources)) stream.fed[source.path] = size;
  } else {
    capture_.Abort(player, place.buffer);
  }
  return read;
}

void CacheStreams::Told(std::string notice) {
  if (!notice.empty()) notice_ = std::move(notice);
}

// The segments that wait are taken again when a manifest or an
// initialization segment came since, or when they have waited long enough
// to be grouped by their address.
void CacheStreams::RetryWaiting() {
  Clock::time_point now = clock_();
  bool news = news_;
  news_ = false;
  std::deque<Source> again;
  again.swap(waiting_);
  for (Source& source : again) {
    if (now - source.since > settings_.patience) continue;  // dropped without a word
    bool due = (!source.addressTried && now - source.since >= 2 * settings_.settle) ||
               source.needsKey || (source.opaque && now - source.since >= kOpaqueSettles * settings_.settle);
    if (news || due) {
      Take(std::move(source));
    } else {
      waiting_.push_back(std::move(source));
    }
  }
}

}  // namespace ravo::media
