// Arbitrary bytes as what a page's player appends to one buffer, read as
// fragmented MP4 and as WebM. Cut at places the input itself chooses, the
// stream gives exactly what it gives in one piece: the same segments at the
// same places, or the same refusal; aborted half way, what it finds still
// lies within the bytes. The codecs read from an initialization
// segment lie within it, and a picture's size is one it can say; a
// recording that keeps the bytes puts what it holds in order. Read as a
// track's decoder settings (avcC, hvcC), the units found lie within the
// bytes and come back in the samples' form;
// read as the packets of qualities of one track, each moment is given by
// one quality at most.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "media/container/MediaSegment.h"
#include "media/make/ParameterSets.h"
#include "media/make/QualityRuns.h"
#include "media/container/Saturating.h"
#include "media/container/SegmentStream.h"
#include "media/record/TrackRecording.h"

namespace {

using ravo::media::Container;
using ravo::media::SegmentStream;

bool Same(const SegmentStream::Found& a, const SegmentStream::Found& b) {
  return a.kind == b.kind && a.init == b.init && a.offset == b.offset && a.length == b.length &&
         a.time == b.time;
}

// Everything the stream finds in the bytes, cut into pieces whose lengths
// come from `seed` (1 to 64 bytes, or all at once for seed 0).
std::vector<SegmentStream::Found> Read(Container c, std::string_view bytes, std::uint32_t seed,
                                       bool* broken) {
  SegmentStream stream(c);
  std::vector<SegmentStream::Found> found;
  while (!bytes.empty()) {
    std::size_t n = bytes.size();
    if (seed != 0) {
      seed = seed * 1103515245u + 12345u;
      n = std::min<std::size_t>(n, 1 + (seed >> 16) % 64);
    }
    for (SegmentStream::Found& f : stream.Feed(bytes.substr(0, n))) found.push_back(std::move(f));
    bytes.remove_prefix(n);
  }
  for (SegmentStream::Found& f : stream.Finish()) found.push_back(std::move(f));
  *broken = stream.Broken();
  return found;
}

// An assembled track file, read again as a stream: it begins with an
// initialization segment, and its media segments come in time order once
// each is moved by the page's shift in force where it lies.
void ExpectInOrder(Container c, const ravo::media::TrackFile& file) {
  std::ifstream in(file.path, std::ios::binary);
  ravo::fuzz::Expect(static_cast<bool>(in), "an assembled file can be read");
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  bool broken = false;
  const std::vector<SegmentStream::Found> found = Read(c, bytes, 0, &broken);
  ravo::fuzz::Expect(!found.empty() && found.front().kind == SegmentStream::Found::kInit,
                     "an assembled file begins with an initialization segment");
  std::optional<std::int64_t> last;
  for (const SegmentStream::Found& f : found) {
    if (f.kind != SegmentStream::Found::kMedia || !f.time) continue;
    std::int64_t shift = 0;
    for (const ravo::media::TimeShift& s : file.shifts) {
      if (s.position <= f.offset) shift = s.microseconds;
    }
    const std::int64_t at = ravo::media::SaturatingSum(*f.time, shift);
    ravo::fuzz::Expect(!last || *last <= at, "an assembled file holds its segments in time order");
    last = at;
  }
}

void CheckParameterSets(std::string_view input) {
  for (auto read : {ravo::media::ReadAvcConfig, ravo::media::ReadHevcConfig}) {
    std::optional<ravo::media::ParameterSets> sets = read(input);
    if (!sets) continue;
    std::size_t total = 0;
    for (const std::string& unit : sets->units) total += unit.size() + sets->lengthSize;
    ravo::fuzz::Expect(!sets->units.empty() && sets->units.size() <= ravo::media::kMaxParameterSets &&
                           total <= input.size() + sets->units.size() * 4,
                       "parameter sets lie within the configuration");
    ravo::fuzz::Expect(ravo::media::InSampleForm(*sets).size() == total,
                       "each parameter set goes into the samples after its length");
  }
}

// Packets of three qualities: 5 bytes each, a time in 1/256 s and a flag.
void CheckQualityPlan(std::string_view input) {
  std::vector<std::vector<ravo::media::RunPacket>> runs(3);
  for (std::size_t at = 0; at + 5 <= input.size(); at += 5) {
    auto byte = [&](std::size_t i) { return static_cast<std::int64_t>(static_cast<unsigned char>(input[at + i])); };
    const std::int64_t shown = ((byte(0) << 8) | byte(1)) * 3906;
    runs[byte(4) % 3].push_back({shown, shown + byte(2) * 3906, (byte(3) & 1) != 0});
  }
  const std::vector<std::vector<ravo::media::TimeWindow>> plan = ravo::media::PlanRuns(runs);
  ravo::fuzz::Expect(plan.size() == runs.size(), "every quality has its plan");
  for (std::size_t a = 0; a < plan.size(); ++a) {
    for (std::size_t i = 0; i < plan[a].size(); ++i) {
      const ravo::media::TimeWindow& w = plan[a][i];
      ravo::fuzz::Expect(w.from < w.to && (i == 0 || plan[a][i - 1].to < w.from),
                         "a quality's windows are sorted and apart");
      // Each window starts at a key frame of its quality.
      ravo::fuzz::Expect(std::any_of(runs[a].begin(), runs[a].end(),
                                     [&](const ravo::media::RunPacket& p) { return p.key && p.shown == w.from; }),
                         "a quality takes over at a key frame");
      for (std::size_t b = 0; b < a; ++b) {
        for (const ravo::media::TimeWindow& before : plan[b]) {
          const std::int64_t overlap = std::min(before.to, w.to) - std::max(before.from, w.from);
          ravo::fuzz::Expect(overlap <= ravo::media::kTakeOverSlack,
                             "a moment comes from one quality, but for the slack of a take-over");
        }
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::uint32_t seed = 1;
  for (std::size_t i = 0; i < size && i < 4; ++i) seed = seed * 31 + data[i];
  for (Container c : {Container::kMp4, Container::kWebm}) {
    bool wholeBroken = false;
    bool cutBroken = false;
    std::vector<SegmentStream::Found> whole = Read(c, input, 0, &wholeBroken);
    std::vector<SegmentStream::Found> cut = Read(c, input, seed, &cutBroken);
    ravo::fuzz::Expect(wholeBroken == cutBroken, "a cut stream is refused as the whole one is");
    ravo::fuzz::Expect(whole.size() == cut.size(), "a cut stream gives as many segments");
    for (std::size_t i = 0; i < whole.size() && i < cut.size(); ++i) {
      ravo::fuzz::Expect(Same(whole[i], cut[i]), "a cut stream gives the same segments");
      const SegmentStream::Found& f = whole[i];
      ravo::fuzz::Expect(f.kind == SegmentStream::Found::kInit ||
                             (f.length > 0 && f.offset + f.length <= size),
                         "a media segment lies within the stream");
      ravo::fuzz::Expect(f.init.size() <= size + 12, "an initialization segment is what came");
    }
    // The page aborting half way: what comes out still lies within the bytes.
    SegmentStream aborted(c);
    std::vector<SegmentStream::Found> found = aborted.Feed(input.substr(0, seed % (size + 1)));
    for (SegmentStream::Found& f : aborted.Reset()) found.push_back(std::move(f));
    for (SegmentStream::Found& f : aborted.Feed(input.substr(seed % (size + 1)))) found.push_back(std::move(f));
    for (const SegmentStream::Found& f : found) {
      ravo::fuzz::Expect(f.kind == SegmentStream::Found::kInit ||
                             (f.length > 0 && f.offset + f.length <= size),
                         "a media segment after an abort lies within the stream");
    }
    std::optional<std::string> codecs = ravo::media::JoinableCodecs(c, input);
    ravo::fuzz::Expect(!codecs || (c == Container::kWebm && !codecs->empty() &&
                                   codecs->size() <= input.size()),
                       "codecs come from WebM tracks within the bytes");
  }
  if (std::optional<std::pair<int, int>> picture = ravo::media::PictureSizeOf(input)) {
    ravo::fuzz::Expect(picture->first > 0 && picture->second > 0 && picture->first <= 65535 && picture->second <= 65535,
                       "a picture's size is one a track header can say");
  }
  CheckParameterSets(input);
  CheckQualityPlan(input);
  // The bytes cut in three and kept by a recording, which assembles them;
  // the middle third as appended with the samples moved by a second.
  static ravo::fuzz::ScratchDir scratch;
  std::string track = scratch.Path() + "/track";
  ravo::media::TrackRecording recording(Container::kWebm, track, 1 << 20);
  const std::size_t third = size / 3;
  const std::pair<std::string_view, std::int64_t> appends[] = {
      {input.substr(0, third), 0},
      {input.substr(third, third), 1000000},
      {input.substr(2 * third), 0},
  };
  for (const auto& [chunk, offset] : appends) {
    using Appended = ravo::media::TrackRecording::Appended;
    ravo::fuzz::Expect(recording.Append(chunk, offset) != Appended::kFailed,
                       "a recording in a folder that can be written is written");
  }
  std::string error;
  const std::vector<ravo::media::TrackFile> files =
      recording.Assemble(scratch.Path() + "/whole", error);
  ravo::fuzz::Expect(!files.empty() || !error.empty() || !recording.HasMedia(),
                     "a recording that holds media gives its files or the reason");
  for (const ravo::media::TrackFile& file : files) {
    ExpectInOrder(Container::kWebm, file);
    scratch.Remove(file.path);
  }
  scratch.Remove(track);
  return 0;
}
