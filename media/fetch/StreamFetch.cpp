#include "media/fetch/StreamFetch.h"

#include <algorithm>
#include <cmath>

#include "media/cache/SegmentProbe.h"
#include "media/manifest/HlsDecrypt.h"
#include "platform/Files.h"

namespace ravo::media {
namespace {

constexpr const char* kPlayer = "fetch";
constexpr const char* kProtected = "受保护的视频无法保存";

// Parts one track may list, a live playlist's refreshes included: more
// than a stream of 4-s parts has in a week.
constexpr std::size_t kMaxJobs = 1 << 18;

bool Succeeded(int status) { return status == 200 || status == 206; }

// What the player (a refresh of a live playlist) waits before reading the
// playlist again: its target duration, at least a second.
StreamFetch::Clock::duration RefreshPeriod(const Manifest& m) {
  const double seconds = std::clamp(m.refresh, 1.0, 30.0);
  return std::chrono::duration_cast<StreamFetch::Clock::duration>(std::chrono::duration<double>(seconds));
}

}  // namespace

StreamFetch::StreamFetch(Settings settings, const Manifest& manifest, const std::string& address,
                         const StreamQuality& quality, StreamCapture::Page page, SendFn send,
                         StreamCapture::FreeSpaceFn freeSpace, std::function<Clock::time_point()> clock)
    : settings_(std::move(settings)),
      capture_(settings_.capture, std::move(freeSpace), clock),
      page_(std::move(page)),
      send_(std::move(send)),
      clock_(std::move(clock)) {
  settings_.parallel = std::max<std::size_t>(1, settings_.parallel);
  settings_.pieceBytes = std::max<std::uint64_t>(64 << 10, settings_.pieceBytes);
  for (const Manifest::Playlist& playlist : quality.playlists) {
    Source s;
    s.buffer = playlist.buffer;
    s.playlist = playlist.address;
    sources_.push_back(std::move(s));
  }
  // A lone playlist is read again while it is live.
  const bool lonePlaylist = manifest.live && !manifest.tracks.empty() && manifest.tracks.front().buffer == "main";
  for (std::size_t t : quality.tracks) {
    if (t >= manifest.tracks.size()) continue;
    const std::string& buffer = manifest.tracks[t].buffer;
    auto same = std::find_if(sources_.begin(), sources_.end(), [&](const Source& s) { return s.buffer == buffer; });
    if (same == sources_.end()) {
      Source s;
      s.buffer = buffer;
      s.listed = true;
      if (lonePlaylist) {
        s.playlist = address;
        s.live = true;
        s.refreshDue = clock_() + RefreshPeriod(manifest);
      }
      same = sources_.insert(sources_.end(), std::move(s));
    }
    ListTrack(*same, manifest, manifest.tracks[t], lonePlaylist);
  }
  progress_.live = lonePlaylist;
  if (manifest.encrypted) progress_.notice = kProtected;
}

StreamFetch::~StreamFetch() = default;

// The global index (plus one) of a manifest's key (its index plus one).
std::uint32_t StreamFetch::KeyOf(const Manifest& m, std::uint32_t key) {
  if (key == 0 || key > m.keys.size()) return 0;
  const std::string& address = m.keys[key - 1];
  auto known = std::find_if(keys_.begin(), keys_.end(), [&](const Key& k) { return k.address == address; });
  if (known == keys_.end()) {
    Key added;
    added.address = address;
    known = keys_.insert(keys_.end(), std::move(added));
  }
  return static_cast<std::uint32_t>(known - keys_.begin()) + 1;
}

// The jobs a track adds: its initialization segment where it is another,
// then its parts (those after the last listed, for a live playlist read
// again; the newest alone, when recording begins). A file that is the whole
// track is asked for in pieces, from its first.
void StreamFetch::ListTrack(Source& s, const Manifest& m, const ManifestTrack& track, bool newestOnly) {
  const std::int64_t shift = std::llround(track.shift * 1e6);
  std::vector<const ManifestPart*> parts;
  double clock = s.seconds;
  for (const ManifestPart& part : track.parts) {
    const double start = clock;
    clock += part.duration;
    if (settings_.only && !track.whole) {
      // Parts before the window only move the time on.
      if (start + part.duration <= settings_.only->first + 1e-3) {
        s.seconds = clock;
        continue;
      }
      if (start + 1e-3 >= settings_.only->second) break;
    }
    if (!s.anyPart || part.sequence > s.lastSequence || !s.live) parts.push_back(&part);
  }
  if (newestOnly && parts.size() > 1) parts.erase(parts.begin(), parts.end() - 1);
  if (parts.empty()) return;
  // A file that holds the whole track in ranges begins with its
  // initialization segment, whether or not the manifest names it.
  const ManifestPart& first = *parts.front();
  const std::string& init = track.init.empty() && track.whole && first.range ? first.address : track.init;
  if (!init.empty() && init != s.lastInit) {
    Job job;
    job.kind = Kind::kInit;
    job.address = init;
    job.shift = shift;
    job.range = track.initRange;
    // No range said: its head before the first part.
    if (!job.range && first.address == init && first.range && first.range->offset > 0) {
      job.range = ByteRange{0, first.range->offset};
    }
    if (job.range || first.address != init) s.jobs.push_back(std::move(job));
    s.lastInit = init;
  }
  for (const ManifestPart* part : parts) {
    if (s.jobs.size() >= kMaxJobs) {
      s.live = false;
      return;
    }
    Job job;
    job.address = part->address;
    job.range = part->range;
    job.start = s.seconds;
    if (!s.begin) s.begin = s.seconds;
    job.duration = part->duration;
    job.shift = shift;
    job.key = KeyOf(m, part->key);
    job.iv = part->iv;
    job.run = track.run;
    if (track.whole && !part->range && track.init.empty()) {
      job.kind = Kind::kPiece;
      job.range = ByteRange{0, settings_.pieceBytes};
    }
    s.seconds += part->duration;
    s.jobs.push_back(std::move(job));
    s.anyPart = true;
    s.lastSequence = part->sequence;
  }
}

void StreamFetch::Start() {
  if (!progress_.notice.empty()) {
    Finish();
    return;
  }
  Settle();
}

void StreamFetch::Send(std::size_t source, std::size_t job, const std::string& address,
                       std::optional<ByteRange> range) {
  const std::uint64_t id = nextId_++;
  sent_[id] = {source, job, clock_()};
  send_({id, address, range});
}

// Keys first, then playlists, then the earliest parts of the sources,
// within a window after what is fed, so that sound and picture come
// together and what waits in memory stays small.
void StreamFetch::Schedule() {
  if (stopped_ || finished_) return;
  const Clock::time_point now = clock_();
  for (std::size_t k = 0; k < keys_.size(); ++k) {
    Key& key = keys_[k];
    if (!key.sent && !key.block && !key.missing && key.due <= now) {
      key.sent = true;
      Send(kKeySource, k, key.address, std::nullopt);
    }
  }
  for (std::size_t i = 0; i < sources_.size(); ++i) {
    Source& s = sources_[i];
    const bool read = !s.listed || (s.live && now >= s.refreshDue);
    if (read && !s.refreshing && !s.failed && s.refreshDue <= now) {
      s.refreshing = true;
      Send(i, kPlaylistJob, s.playlist, std::nullopt);
    }
  }
  const std::size_t window = 2 * settings_.parallel;
  for (;;) {
    std::vector<std::size_t> inFlight(sources_.size());
    std::size_t total = 0;
    for (const auto& [id, sent] : sent_) {
      if (sent.source == kKeySource || sent.job == kPlaylistJob) continue;
      ++inFlight[sent.source];
      ++total;
    }
    if (total >= settings_.parallel) return;
    // The earliest part waiting; of parts as early, the one of the source
    // with fewer asked for.
    std::optional<std::pair<std::size_t, std::size_t>> best;
    for (std::size_t i = 0; i < sources_.size(); ++i) {
      Source& s = sources_[i];
      if (s.failed) continue;
      const std::size_t end = std::min(s.jobs.size(), s.fed + window);
      for (std::size_t j = s.fed; j < end; ++j) {
        const Job& job = s.jobs[j];
        if (job.state != State::kWaiting || job.due > now) continue;
        if (!best) {
          best = {i, j};
        } else {
          const Job& other = sources_[best->first].jobs[best->second];
          if (std::make_pair(job.start, inFlight[i]) < std::make_pair(other.start, inFlight[best->first])) best = {i, j};
        }
        break;
      }
    }
    if (!best) return;
    Job& job = sources_[best->first].jobs[best->second];
    job.state = State::kSent;
    Send(best->first, best->second, job.address, job.range);
  }
}

bool StreamFetch::Retry(int& tries, Clock::time_point& due) {
  if (++tries > settings_.retries) return false;
  due = clock_() + settings_.pause * (1 << std::min(tries - 1, 16));
  return true;
}

void StreamFetch::Take(Answer answer) {
  auto sent = sent_.find(answer.id);
  if (sent == sent_.end() || finished_) return;
  const Sent where = sent->second;
  sent_.erase(sent);
  Measure(answer.bytes.size());
  Handle(where, answer);
  Settle();
}

void StreamFetch::Handle(const Sent& sent, Answer& answer) {
  if (sent.source == kKeySource) {
    TakeKey(keys_[sent.job], answer);
  } else if (sent.job == kPlaylistJob) {
    TakePlaylist(sources_[sent.source], answer);
  } else {
    TakeJob(sources_[sent.source], sources_[sent.source].jobs[sent.job], answer);
  }
}

void StreamFetch::TakeKey(Key& key, Answer& answer) {
  key.sent = false;
  if (Succeeded(answer.status) && answer.bytes.size() == 16) {
    key.block.emplace();
    std::copy(answer.bytes.begin(), answer.bytes.end(), key.block->begin());
  } else if (!Retry(key.tries, key.due)) {
    key.missing = true;
  }
}

void StreamFetch::TakePlaylist(Source& s, Answer& answer) {
  s.refreshing = false;
  std::optional<Manifest> m;
  if (Succeeded(answer.status)) m = ReadManifest(answer.bytes, s.playlist);
  if (!m || m->tracks.empty()) {
    if (Retry(s.playlistTries, s.refreshDue)) return;
    // A playlist that cannot be read: a live one ends there, another
    // gives nothing.
    if (!s.listed) s.failed = true;
    s.listed = true;
    s.live = false;
    return;
  }
  s.playlistTries = 0;
  if (m->encrypted) {
    progress_.notice = kProtected;
    stopped_ = true;
    return;
  }
  const bool first = !s.listed;
  if (first) s.live = m->live;
  for (const ManifestTrack& track : m->tracks) ListTrack(s, *m, track, first && m->live);
  s.listed = true;
  if (!m->live) s.live = false;
  if (s.live) progress_.live = true;
  s.refreshDue = clock_() + RefreshPeriod(*m);
}

void StreamFetch::TakeJob(Source& s, Job& job, Answer& answer) {
  std::string& bytes = answer.bytes;
  bool ok = Succeeded(answer.status);
  // A server that ignores the range sends the whole file.
  if (ok && answer.status == 200 && job.range && job.kind != Kind::kPiece) {
    if (bytes.size() >= job.range->offset + job.range->length) {
      bytes = bytes.substr(job.range->offset, job.range->length);
    } else {
      ok = false;
    }
  }
  if (!ok) {
    job.state = Retry(job.tries, job.due) ? State::kWaiting : State::kMissing;
    return;
  }
  if (job.kind == Kind::kPiece && job.range) {
    const bool first = job.range->offset == 0;
    if (answer.status == 200) {
      // The whole file in one answer.
      s.wholeBytes = bytes.size();
      s.jobs.erase(s.jobs.begin() + static_cast<std::ptrdiff_t>(&job - &s.jobs.front()) + 1, s.jobs.end());
    } else {
      if (bytes.size() > job.range->length) bytes.resize(job.range->length);
      // No length beyond what one stream may take is believed: the
      // recording stops there anyway.
      if (first && answer.total) s.wholeBytes = std::min(*answer.total, settings_.capture.maxStreamBytes);
      const std::uint64_t end = job.range->offset + bytes.size();
      const bool last = (s.wholeBytes && end >= *s.wholeBytes) || bytes.size() < job.range->length;
      // The pieces after it: all of them once the length is known, else
      // the next.
      const bool lastListed = &job == &s.jobs.back();
      if (!last && lastListed) {
        const std::uint64_t until = s.wholeBytes.value_or(end + settings_.pieceBytes);
        for (std::uint64_t at = end; at < until; at += settings_.pieceBytes) {
          Job piece = job;
          piece.state = State::kWaiting;
          piece.tries = 0;
          piece.range = ByteRange{at, std::min(settings_.pieceBytes, until - at)};
          if (!s.wholeBytes) piece.range->length = settings_.pieceBytes;
          s.jobs.push_back(std::move(piece));
        }
      }
      if (last && !s.wholeBytes) s.wholeBytes = end;
    }
  }
  job.bytes = std::move(bytes);
  job.state = State::kDone;
}

void StreamFetch::Tick() {
  if (finished_) return;
  const Clock::time_point now = clock_();
  std::vector<std::pair<std::uint64_t, Sent>> late;
  for (const auto& [id, sent] : sent_) {
    if (now - sent.at >= settings_.timeout) late.emplace_back(id, sent);
  }
  for (auto& [id, sent] : late) {
    sent_.erase(id);
    Answer none;
    none.id = id;
    Handle(sent, none);
  }
  Settle();
}

void StreamFetch::Stop() {
  if (finished_) return;
  stopped_ = true;
  Settle();
}

// Feeds what can be, sends what may be, and makes the file once nothing
// more will come.
void StreamFetch::Settle() {
  for (Source& s : sources_) Feed(s);
  if (Over()) {
    Finish();
    return;
  }
  Schedule();
  Report();
}

bool StreamFetch::Over() const {
  if (stopped_) return true;
  if (!sent_.empty()) return false;
  return std::all_of(sources_.begin(), sources_.end(), [](const Source& s) {
    return s.failed || (s.listed && !s.live && s.fed == s.jobs.size());
  });
}

void StreamFetch::Feed(Source& s) {
  while (!s.failed && !stopped_ && s.fed < s.jobs.size()) {
    Job& job = s.jobs[s.fed];
    bool missing = job.state == State::kMissing;
    if (!missing && job.state != State::kDone) return;
    if (!missing && job.key) {
      const Key& key = keys_[job.key - 1];
      if (!key.block && !key.missing) return;
      missing = key.missing;
    }
    if (job.kind == Kind::kInit) s.noInit = missing;
    if (missing || (job.kind == Kind::kPart && s.noInit)) {
      if (job.kind == Kind::kPiece) {
        // A file fetched in pieces cannot go on past a hole.
        Miss(s.fedSeconds, s.seconds);
        s.failed = true;
        return;
      }
      if (job.kind == Kind::kPart) Miss(job.start, job.start + job.duration);
    } else if (!FeedJob(s, job)) {
      return;
    }
    // Their memory goes now (an empty string assigned keeps it).
    std::string().swap(job.bytes);
    std::string().swap(job.address);
    job.state = missing ? State::kMissing : State::kFed;
    ++s.fed;
  }
}

// Decrypts, learns the container from the first bytes, and hands the
// bytes to the recording. False when nothing more of the source can go.
bool StreamFetch::FeedJob(Source& s, Job& job) {
  if (job.key) {
    std::optional<std::string> clear = DecryptAes128Cbc(std::move(job.bytes), *keys_[job.key - 1].block, job.iv);
    if (!clear) {
      Miss(job.start, job.start + job.duration);
      return true;
    }
    job.bytes = std::move(*clear);
  }
  if (!s.container) {
    SegmentProbe probe = ProbeSegment(std::string_view(job.bytes).substr(0, SegmentProbe::kHeadBytes));
    if (probe.encrypted) {
      progress_.notice = kProtected;
      stopped_ = true;
      return false;
    }
    if (!probe.container) {
      Miss(job.start, s.seconds);
      s.failed = true;
      return false;
    }
    s.container = probe.container;
    capture_.AddBuffer(kPlayer, s.buffer, *s.container, page_);
  }
  std::string notice =
      *s.container == Container::kTs
          ? capture_.AppendWhole(kPlayer, s.buffer, job.bytes, std::llround(job.start * 1e6), job.run)
          : capture_.Append(kPlayer, s.buffer, job.bytes, job.shift);
  if (!notice.empty()) {
    progress_.notice = notice;
    stopped_ = true;
    return false;
  }
  if (job.kind == Kind::kPiece && s.wholeBytes && *s.wholeBytes > 0) {
    s.wholeFed += job.bytes.size();
    s.fedSeconds = s.seconds * std::min(1.0, static_cast<double>(s.wholeFed) / static_cast<double>(*s.wholeBytes));
  } else if (job.kind == Kind::kPart) {
    s.fedSeconds = job.start + job.duration;
  }
  return true;
}

void StreamFetch::Miss(double start, double end) {
  if (end <= start) return;
  auto& missing = progress_.missing;
  if (!missing.empty() && std::fabs(missing.back().second - start) < 1e-3) {
    missing.back().second = end;
  } else {
    missing.emplace_back(start, end);
  }
}

void StreamFetch::Finish() {
  if (finished_) return;
  finished_ = true;
  sent_.clear();
  // Stopped: what was fetched and not fed yet still goes in, up to the
  // first hole.
  const bool wasStopped = stopped_;
  stopped_ = false;
  if (wasStopped && progress_.notice.empty()) {
    for (Source& s : sources_) Feed(s);
  }
  StreamCapture::Ended ended = capture_.End(kPlayer);
  progress_.files = std::move(ended.files);
  if (progress_.notice.empty()) progress_.notice = std::move(ended.notice);
  // Made whole, the file takes the place of the one it stands in for.
  if (!settings_.replaces.empty() && progress_.files.size() == 1 && progress_.missing.empty() &&
      progress_.notice.empty() && !wasStopped) {
    if (std::string error = platform::RenameReplacing(progress_.files[0], settings_.replaces); error.empty()) {
      progress_.files[0] = settings_.replaces;
    } else {
      progress_.notice = error;
    }
  }
  Report();
  progress_.state = progress_.files.empty() ? Progress::State::kFailed : Progress::State::kDone;
}

void StreamFetch::Measure(std::size_t bytes) {
  const Clock::time_point now = clock_();
  recent_.emplace_back(now, bytes);
  progress_.bytes += bytes;
  while (recent_.size() > 1 && now - recent_.front().first > std::chrono::seconds(5)) recent_.pop_front();
}

void StreamFetch::Report() {
  double fed = 0;
  double total = 0;
  double least = -1;
  for (const Source& s : sources_) {
    const double begin = s.begin.value_or(0);
    fed += std::max(0.0, s.fedSeconds - begin);
    total += std::max(0.0, s.seconds - begin);
    least = least < 0 ? s.fedSeconds : std::min(least, s.fedSeconds);
    progress_.duration = std::max(progress_.duration, s.seconds);
  }
  progress_.seconds = std::max(0.0, least);
  progress_.fraction = total > 0 ? std::min(1.0, fed / total) : 0;
  if (recent_.size() > 1) {
    std::size_t sum = 0;
    for (const auto& [at, bytes] : recent_) sum += bytes;
    const double span = std::chrono::duration<double>(clock_() - recent_.front().first).count();
    progress_.speed = static_cast<double>(sum) / std::max(1.0, span);
  }
}

}  // namespace ravo::media
