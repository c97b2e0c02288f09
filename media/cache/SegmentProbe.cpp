/*
 * Reads the first bytes of a cached body into a SegmentProbe by picking one of three parsers: TS
 * when the first byte is the sync byte 0x47, WebM when the body opens with an EBML header or a
 * Cluster, and MP4 for anything else. Each parser walks only the structures it needs and stops
 * early: at the first fragment, at the first cluster, or once both TS times are known. Tracks and
 * codecs are added through AddTrack and AddCodec. A probe whose parser set no container is
 * replaced by an empty one, so half-read fields never reach the caller.
 */
#include "media/cache/SegmentProbe.h"

#include <algorithm>

#include "media/container/MediaBoxes.h"

namespace ravo::media {
namespace {

using namespace boxes;

// The codecs named take at most this many bytes: real ones take a few.
constexpr std::size_t kMaxCodecsText = 256;

void AddCodec(SegmentProbe& probe, std::string_view codec) {
  // The cap counts the text already joined plus the new name: 250 bytes held plus "avc1" gives
  // 254, which is kept. The same codec named by two tracks is joined twice.
  if (codec.empty() || probe.codecs.size() + codec.size() >= kMaxCodecsText) return;
  if (!probe.codecs.empty()) probe.codecs += ',';
  probe.codecs += codec;
}

// Track IDs stay unique and keep the order in which they were first seen, so a track named both by
// the init part and by a fragment is listed once.
void AddTrack(SegmentProbe& probe, std::uint32_t track) {
  if (std::find(probe.tracks.begin(), probe.tracks.end(), track) == probe.tracks.end()) {
    probe.tracks.push_back(track);
  }
}

// --- MP4

// Boxes a stream's files begin with; anything else is no streamed MP4.
bool StartsStreamMp4(std::string_view type) {
  for (std::string_view known : {"ftyp", "styp", "sidx", "moof", "moov", "emsg", "prft", "free"}) {
    if (type == known) return true;
  }
  return false;
}

// A track of an initialization segment: its ID, its kind from the handler
// and its codec from the first sample entry.
void ReadTrak(std::string_view trak, SegmentProbe& probe) {
  if (std::optional<std::string_view> tkhd = FindBox(trak, "tkhd")) {
    if (std::optional<std::uint32_t> id = FieldAfterTimes(*tkhd)) AddTrack(probe, *id);
  }
  std::optional<std::string_view> mdia = FindBox(trak, "mdia");
  if (!mdia) return;
  // The handler type follows 4 bytes of version and flags and 4 pre-defined bytes; a hdlr shorter
  // than 12 bytes is left unread.
  if (std::optional<std::string_view> hdlr = FindBox(*mdia, "hdlr"); hdlr && hdlr->size() >= 12) {
    std::string_view handler = hdlr->substr(8, 4);
    probe.video |= handler == "vide";
    probe.audio |= handler == "soun";
  }
  std::optional<std::string_view> minf = FindBox(*mdia, "minf");
  std::optional<std::string_view> stbl = minf ? FindBox(*minf, "stbl") : std::nullopt;
  std::optional<std::string_view> stsd = stbl ? FindBox(*stbl, "stsd") : std::nullopt;
  if (!stsd || stsd->size() < 16) return;
  // The first sample entry's type sits after version, flags, the entry count and the entry's own
  // size. Protected entries (encv, enca) are recorded as the codec, not the format they wrap.
  std::string_view entry = stsd->substr(12, 4);
  probe.encrypted |= entry == "encv" || entry == "enca";
  AddCodec(probe, entry);
}

void ReadMoov(std::string_view moov, SegmentProbe& probe) {
  bool fragmented = false;
  ForEachBox(moov, [&](const Box& box) {
    if (box.type == "mvex") fragmented = true;
    if (box.type == "pssh") probe.encrypted = true;
    if (box.type == "trak") ReadTrak(box.body, probe);
    return true;
  });
  // A moov without mvex is a whole file, not the start of a stream.
  probe.init = fragmented;
}

void ReadMoof(std::string_view moof, SegmentProbe& probe) {
  // Any moof counts as media, even one without a traf.
  probe.media = true;
  ForEachBox(moof, [&](const Box& box) {
    if (box.type == "pssh") probe.encrypted = true;
    if (box.type != "traf") return true;
    ForEachBox(box.body, [&](const Box& child) {
      if (child.type == "senc") probe.encrypted = true;
      // The tfhd's track ID follows its 4 bytes of version and flags.
      if (child.type == "tfhd" && child.body.size() >= 8) {
        AddTrack(probe, static_cast<std::uint32_t>(BigEndian(child.body, 4, 4)));
      }
      return true;
    });
    return true;
  });
}

// The seconds a segment index's references cover; nullopt for an index
// that is cut short or has no time scale.
std::optional<double> IndexedSeconds(std::string_view sidx) {
  if (sidx.size() < 12) return std::nullopt;
  // The time scale follows version, flags and the reference ID.
  const std::uint64_t timescale = BigEndian(sidx, 8, 4);
  // After the earliest time and the first offset: 32 bits each, 64 in
  // version 1.
  std::size_t at = sidx[0] == 0 ? 20 : 28;
  if (timescale == 0 || sidx.size() < at + 4) return std::nullopt;
  // Two reserved bytes precede the 16-bit reference count. Each reference then takes 12 bytes,
  // with its duration at bytes 4..7.
  const std::uint64_t count = BigEndian(sidx, at + 2, 2);
  at += 4;
  // Dividing the bytes left by 12 checks the count without multiplying it, so a count the body
  // cannot hold returns nullopt.
  if ((sidx.size() - at) / 12 < count) return std::nullopt;
  std::uint64_t total = 0;
  // Example: a time scale of 1000 and references of 2000 and 3000 ticks give 5000 / 1000 = 5.0
  // seconds.
  for (std::uint64_t i = 0; i < count; ++i) total += BigEndian(sidx, at + i * 12 + 4, 4);
  return static_cast<double>(total) / static_cast<double>(timescale);
}

void ProbeMp4(std::string_view head, SegmentProbe& probe) {
  // Only the head's first box must be a type StartsStreamMp4 knows; a head opening with mdat, for
  // example, is no stream.
  bool first = true;
  bool stream = true;
  bool whole = false;  // a moov without mvex
  ForEachBox(head, [&](const Box& box) {
    if (first && !StartsStreamMp4(box.type)) {
      stream = false;
      return false;
    }
    first = false;
    if (box.type == "moov") {
      ReadMoov(box.body, probe);
      // ReadMoov has just set init from mvex, so init being false marks a whole file, which never
      // gets a container.
      whole = !probe.init;
    } else if (box.type == "sidx" && !probe.indexed) {
      probe.indexed = true;
      probe.seconds = IndexedSeconds(box.body);
    } else if (box.type == "moof") {
      ReadMoof(box.body, probe);
      return false;  // the first fragment tells its tracks
    }
    return true;
  });
  // A head holding only ftyp and sidx has neither init nor media and gets no container. The same
  // holds for a head cut off before moov or moof.
  if (!stream || whole || (!probe.init && !probe.media)) return;
  probe.container = Container::kMp4;
}

// --- WebM

void ReadTrackEntry(std::string_view entry, SegmentProbe& probe) {
  ForEachElement(entry, [&](const Element& field) {
    if (field.id == kTrackNumber) {
      // Track numbers above 32 bits are skipped rather than truncated.
      if (std::optional<std::uint64_t> n = UnsignedOf(field.body); n && *n <= UINT32_MAX) {
        AddTrack(probe, static_cast<std::uint32_t>(*n));
      }
    } else if (field.id == kTrackType) {
      std::optional<std::uint64_t> type = UnsignedOf(field.body);
      // Track type 1 is video and 2 is audio. A type UnsignedOf cannot read compares unequal to
      // both and sets neither.
      probe.video |= type == 1u;
      probe.audio |= type == 2u;
    } else if (field.id == kCodecId) {
      AddCodec(probe, field.body);
    } else if (field.id == kContentEncodings) {
      // A ContentEncryption under any ContentEncoding marks the probe encrypted.
      ForEachElement(field.body, [&](const Element& encoding) {
        if (encoding.id != kContentEncoding) return true;
        ForEachElement(encoding.body, [&](const Element& part) {
          if (part.id == kContentEncryption) probe.encrypted = true;
          return true;
        });
        return true;
      });
    }
    return true;
  });
}

// The track a cluster's first block belongs to.
void ReadCluster(std::string_view cluster, SegmentProbe& probe) {
  probe.media = true;
  ForEachElement(cluster, [&](const Element& e) {
    std::string_view block = e.body;
    if (e.id == kBlockGroup) {
      std::optional<std::string_view> inner;
      // Returning !inner stops at the first Block of the group.
      ForEachElement(e.body, [&](const Element& b) {
        if (b.id == kBlock) inner = b.body;
        return !inner;
      });
      // A BlockGroup without a Block is passed over, and the next child is tried.
      if (!inner) return true;
      block = *inner;
    } else if (e.id != kSimpleBlock) {
      return true;
    }
    // The walk ends at the first block, whether it could be read or not, so a cluster gives at
    // most one track.
    if (block.empty()) return false;
    // The track number is an EBML variable-length integer of at most 4 bytes. VintLength gives its
    // length from the first byte, or 0 when that byte is not valid.
    std::size_t length = VintLength(static_cast<unsigned char>(block[0]), 4);
    if (length == 0 || block.size() < length) return false;
    // The mask drops the length marker bits: a first byte 0x81 has length 1 and mask 0x7F, giving
    // track 1.
    std::uint64_t track = BigEndian(block, 0, length) & ((std::uint64_t{1} << (7 * length)) - 1);
    AddTrack(probe, static_cast<std::uint32_t>(track));
    return false;
  });
}

void ReadSegmentChildren(std::string_view body, SegmentProbe& probe) {
  ForEachElement(body, [&](const Element& child) {
    // Tracks makes the head an initialization segment even if it holds no TrackEntry.
    if (child.id == kTracks) {
      probe.init = true;
      ForEachElement(child.body, [&](const Element& entry) {
        if (entry.id == kTrackEntry) ReadTrackEntry(entry.body, probe);
        return true;
      });
    } else if (child.id == kCluster) {
      ReadCluster(child.body, probe);
      // Parsing stops at the first Cluster, after reading any Tracks that came before it.
      return false;
    }
    return true;
  });
}

void ProbeWebm(std::string_view head, SegmentProbe& probe) {
  std::optional<ElementHeader> first = ReadElementHeader(head);
  if (!first) return;
  if (first->id == kEbmlHeader) {
    ForEachElement(head, [&](const Element& top) {
      if (top.id == kSegment) ReadSegmentChildren(top.body, probe);
      // The top-level walk ends right after the Segment has been read.
      return top.id != kSegment;
    });
  } else if (first->id == kCluster) {
    // Media segments are clusters alone.
    ForEachElement(head, [&](const Element& top) {
      if (top.id == kCluster) ReadCluster(top.body, probe);
      // Only the first top-level element is looked at.
      return false;
    });
  }
  if (probe.init || probe.media) probe.container = Container::kWebm;
}

// --- MPEG-TS

constexpr std::size_t kPacket = 188;

// Stream types of a program map: what each names.
struct StreamType {
  unsigned type;
  const char* codec;
  bool video;
  bool encrypted;
};
// Each type appears once, so a stream matches at most one row. Types outside the table are
// ignored, together with their PIDs.
constexpr StreamType kStreamTypes[] = {
    {0x01, "mpeg1video", true, false}, {0x02, "mpeg2video", true, false},
    {0x03, "mp3", false, false},       {0x04, "mp3", false, false},
    {0x0F, "aac", false, false},       {0x11, "aac_latm", false, false},
    {0x1B, "h264", true, false},       {0x24, "hevc", true, false},
    {0x81, "ac3", false, false},       {0x87, "eac3", false, false},
    {0xDB, "h264", true, true},        {0xCF, "aac", false, true},
    {0xC1, "ac3", false, true},        {0xC2, "eac3", false, true},
};

struct TsState {
  // The PID of the first non-network program in the first PAT read.
  std::optional<unsigned> pmtPid;
  // Filled once, from the first PMT read.
  std::vector<std::pair<unsigned, bool>> streams;  // elementary PID, is video
  // The first presentation times seen on a video PID and on an audio PID, in microseconds.
  std::optional<std::int64_t> videoTime;
  std::optional<std::int64_t> audioTime;
};

// The section a packet's payload starts (after its pointer field).
std::string_view SectionOf(std::string_view payload) {
  if (payload.empty()) return {};
  std::size_t pointer = static_cast<unsigned char>(payload[0]);
  // After the pointer field there must be room for the table ID and the two length bytes.
  if (1 + pointer + 3 > payload.size()) return {};
  std::string_view section = payload.substr(1 + pointer);
  // section_length is the low 12 bits of bytes 1..2 and counts only the bytes after them, so 3 is
  // added; a length of 13 gives 16 bytes. The view is clamped to what the payload holds.
  std::size_t length = ((static_cast<unsigned char>(section[1]) & 0x0F) << 8) |
                       static_cast<unsigned char>(section[2]);
  return section.substr(0, std::min(section.size(), 3 + length));
}

void ReadPat(std::string_view section, TsState& ts) {
  // Table ID 0; 12 bytes hold the header, one program and the CRC.
  if (section.size() < 12 || static_cast<unsigned char>(section[0]) != 0x00) return;
  // Programs after the 8-byte header, before the 4-byte CRC.
  for (std::size_t at = 8; at + 4 + 4 <= section.size(); at += 4) {
    if (BigEndian(section, at, 2) == 0) continue;  // the network's PID
    // Only the first program's PID is kept, taken from the low 13 bits of its second byte pair.
    ts.pmtPid = static_cast<unsigned>(BigEndian(section, at + 2, 2) & 0x1FFF);
    return;
  }
}

void ReadPmt(std::string_view section, TsState& ts, SegmentProbe& probe) {
  // Table ID 2. Once streams are known, later PMTs are ignored.
  if (section.size() < 16 || static_cast<unsigned char>(section[0]) != 0x02 ||
      !ts.streams.empty()) {
    return;
  }
  // program_info_length (the low 12 bits of bytes 10..11) skips the program's descriptors before
  // the stream loop.
  std::size_t infoLength = BigEndian(section, 10, 2) & 0x0FFF;
  // Each stream entry is 5 bytes (type, PID, info length) plus its descriptors; the loop keeps the
  // last 4 bytes for the CRC.
  for (std::size_t at = 12 + infoLength; at + 5 + 4 <= section.size();) {
    auto type = static_cast<unsigned>(static_cast<unsigned char>(section[at]));
    auto pid = static_cast<unsigned>(BigEndian(section, at + 1, 2) & 0x1FFF);
    // at moves past the entry before matching, so an unknown type is simply skipped.
    at += 5 + (BigEndian(section, at + 3, 2) & 0x0FFF);
    for (const StreamType& known : kStreamTypes) {
      if (known.type != type) continue;
      AddTrack(probe, pid);
      AddCodec(probe, known.codec);
      (known.video ? probe.video : probe.audio) = true;
      probe.encrypted |= known.encrypted;
      ts.streams.emplace_back(pid, known.video);
    }
  }
}

// The presentation time a PES packet's header carries, microseconds.
std::optional<std::int64_t> PesTime(std::string_view payload) {
  // A PES header starts with the prefix 00 00 01, read as the value 1 in 3 bytes. The top bit of
  // byte 7 says whether a PTS follows.
  if (payload.size() < 14 || BigEndian(payload, 0, 3) != 1) return std::nullopt;
  if (!(static_cast<unsigned char>(payload[7]) & 0x80)) return std::nullopt;
  auto b = [&](std::size_t i) { return static_cast<std::uint64_t>(static_cast<unsigned char>(payload[i])); };
  // The 33-bit PTS is spread over bytes 9..13; the shifts drop the marker bits.
  std::uint64_t pts = ((b(9) >> 1) & 0x07) << 30 | b(10) << 22 | (b(11) >> 1) << 15 | b(12) << 7 |
                      b(13) >> 1;
  // 90000 ticks, one second, give 90000 * 100 / 9 = 1,000,000 microseconds.
  return static_cast<std::int64_t>(pts * 100 / 9);  // 90 kHz
}

void ReadPacket(std::string_view packet, TsState& ts, SegmentProbe& probe) {
  // The unit start flag: only packets that begin a section or a PES packet are read further.
  bool start = static_cast<unsigned char>(packet[1]) & 0x40;
  auto pid = static_cast<unsigned>(BigEndian(packet, 1, 2) & 0x1FFF);
  auto control = static_cast<unsigned char>(packet[3]);
  // The top two bits of byte 3 are the scrambling control. The same byte holds the adaptation
  // field flag (0x20) and the payload flag (0x10).
  if (control & 0xC0) probe.encrypted = true;  // scrambled
  std::size_t at = 4;
  if (control & 0x20) at += 1 + static_cast<unsigned char>(packet[4]);
  // Packets are skipped when they have no payload, when their adaptation field fills them, or when
  // they continue a unit.
  if (!(control & 0x10) || at >= packet.size() || !start) return;
  std::string_view payload = packet.substr(at);
  if (pid == 0) {
    ReadPat(SectionOf(payload), ts);
  } else if (ts.pmtPid && pid == *ts.pmtPid) {
    ReadPmt(SectionOf(payload), ts, probe);
  } else {
    for (const auto& [stream, video] : ts.streams) {
      if (stream != pid) continue;
      std::optional<std::int64_t>& first = video ? ts.videoTime : ts.audioTime;
      // Only the first time of each kind is kept. A PES without a PTS leaves it unset, so a later
      // packet can supply it.
      if (!first) first = PesTime(payload);
    }
  }
}

void ProbeTs(std::string_view head, SegmentProbe& probe) {
  // Two packets in step at least; a segment may hold just a few.
  std::size_t packets = head.size() / kPacket;
  // Fewer than 376 bytes cannot show two packets in step.
  if (packets < 2) return;
  // Up to the first 4 packets must start in step before any of them is parsed.
  for (std::size_t i = 0; i < std::min<std::size_t>(packets, 4); ++i) {
    if (head[i * kPacket] != 0x47) return;
  }
  TsState ts;
  for (std::size_t i = 0; i < packets; ++i) {
    std::string_view packet = head.substr(i * kPacket, kPacket);
    if (packet[0] != 0x47) return;  // out of step: no stream
    ReadPacket(packet, ts, probe);
    // Stops once both kinds have a time; otherwise every whole packet in the head is read.
    if (ts.videoTime && ts.audioTime) break;
  }
  // Packets in step but with no known stream in a PMT give no container.
  if (ts.streams.empty()) return;
  probe.media = true;
  // The video time is preferred; with neither time known, it stays nullopt.
  probe.time = ts.videoTime ? ts.videoTime : ts.audioTime;
  probe.container = Container::kTs;
}

}  // namespace

bool MayBeSegment(std::string_view first) {
  if (first.size() < 8) return false;
  // When the bytes reach past one packet, the second packet must also start with 0x47.
  if (first[0] == 0x47) return first.size() <= kPacket || first[kPacket] == 0x47;
  std::uint64_t id = BigEndian(first, 0, 4);
  // The first four bytes are compared, as one ID, with the EBML header and Cluster IDs.
  if (id == kEbmlHeader || id == kCluster) return true;
  // An MP4 box type follows its 4-byte size.
  return StartsStreamMp4(first.substr(4, 4));
}

SegmentProbe ProbeSegment(std::string_view head) {
  // Bytes beyond kHeadBytes are never looked at.
  head = head.substr(0, std::min(head.size(), SegmentProbe::kHeadBytes));
  SegmentProbe probe;
  if (head.size() >= 8 && head[0] == 0x47) {
    ProbeTs(head, probe);
  } else if (head.size() >= 4 && BigEndian(head, 0, 4) == kEbmlHeader) {
    ProbeWebm(head, probe);
  } else if (std::optional<ElementHeader> first = ReadElementHeader(head);
             first && first->id == kCluster) {
    ProbeWebm(head, probe);
  } else {
    ProbeMp4(head, probe);
  }
  // Resetting drops tracks, codecs and flags that a failed parser may have set.
  if (!probe.container) return SegmentProbe{};
  return probe;
}

}  // namespace ravo::media
