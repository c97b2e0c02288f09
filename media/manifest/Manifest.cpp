#include "media/manifest/Manifest.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <tuple>
#include <cctype>
#include <map>
#include <memory>

#include "media/cache/StreamAddress.h"

namespace ravo::media {
namespace {

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

// References resolved within the bounds: no address longer than
// kMaxAddressBytes, and no more than kMaxAddressTotal bytes of them in one
// manifest. The length is checked before anything is made.
class Addresses {
 public:
  std::optional<std::string> Resolve(std::string_view base, std::string_view reference) {
    if (base.size() + reference.size() > Manifest::kMaxAddressBytes) return std::nullopt;
    std::string address = ResolveAddress(base, reference);
    if (address.size() > Manifest::kMaxAddressBytes ||
        total_ + address.size() > Manifest::kMaxAddressTotal) {
      return std::nullopt;
    }
    total_ += address.size();
    return address;
  }
  // An address made otherwise, within the same bounds.
  std::optional<std::string> Take(std::string address) {
    if (address.size() > Manifest::kMaxAddressBytes || total_ + address.size() > Manifest::kMaxAddressTotal) {
      return std::nullopt;
    }
    total_ += address.size();
    return address;
  }
  // The same, empty for a reference out of bounds.
  std::string Or(std::string_view base, std::string_view reference) {
    return Resolve(base, reference).value_or(std::string());
  }

 private:
  std::size_t total_ = 0;
};

// --- HLS

// The value of an attribute of a tag's list (NAME=value,NAME="quoted").
std::string Attribute(std::string_view list, std::string_view name) {
  for (std::size_t at = 0; at < list.size();) {
    std::size_t equals = list.find('=', at);
    if (equals == std::string_view::npos) return {};
    std::string_view key = Trimmed(list.substr(at, equals - at));
    std::size_t start = equals + 1;
    std::size_t end;
    std::string_view value;
    if (start < list.size() && list[start] == '"') {
      end = list.find('"', start + 1);
      if (end == std::string_view::npos) return {};
      value = list.substr(start + 1, end - start - 1);
      end = list.find(',', end);
    } else {
      end = list.find(',', start);
      value = list.substr(start, (end == std::string_view::npos ? list.size() : end) - start);
    }
    if (key == name) return std::string(value);
    if (end == std::string_view::npos) return {};
    at = end + 1;
  }
  return {};
}

bool Full(const Manifest& m, std::size_t segments) {
  return m.tracks.size() >= Manifest::kMaxTracks || segments >= Manifest::kMaxSegments;
}

// The key that the segments after an #EXT-X-KEY tag are encrypted with.
struct PlaylistKey {
  std::uint32_t key = 0;         // into Manifest::keys, plus one; 0: in the clear
  std::optional<AesBlock> iv;    // else the media sequence number
};

// The key an #EXT-X-KEY tag's attributes set; nullopt for encryption that
// is not kept (another method or key format, a key without an address, an
// IV that is no IV).
std::optional<PlaylistKey> ReadKey(std::string_view attributes, const std::string& address,
                                   Addresses& addresses, Manifest& m) {
  std::string method = Attribute(attributes, "METHOD");
  if (method.empty() || method == "NONE") return PlaylistKey{};
  std::string format = Attribute(attributes, "KEYFORMAT");
  if (method != "AES-128" || !(format.empty() || format == "identity")) return std::nullopt;
  std::string uri = Attribute(attributes, "URI");
  std::optional<std::string> resolved = uri.empty() ? std::nullopt : addresses.Resolve(address, uri);
  if (!resolved) return std::nullopt;
  PlaylistKey key;
  if (std::string iv = Attribute(attributes, "IV"); !iv.empty()) {
    key.iv = ParseIv(iv);
    if (!key.iv) return std::nullopt;
  }
  auto known = std::find(m.keys.begin(), m.keys.end(), *resolved);
  if (known == m.keys.end()) {
    if (m.keys.size() >= Manifest::kMaxKeys) return std::nullopt;
    known = m.keys.insert(m.keys.end(), std::move(*resolved));
  }
  key.key = static_cast<std::uint32_t>(known - m.keys.begin()) + 1;
  return key;
}

// A number of seconds or a bandwidth as the manifest writes it; nullopt
// for anything else, or what no stream has (negative, beyond a year).
std::optional<double> Seconds(std::string_view text) {
  text = Trimmed(text);
  double value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || !(value >= 0 && value <= 3.2e7)) {
    return std::nullopt;
  }
  return value;
}

// "640x360"
std::pair<int, int> Resolution(std::string_view text) {
  std::size_t x = text.find('x');
  if (x == std::string_view::npos) return {0, 0};
  std::optional<std::uint64_t> w = Decimal(text.substr(0, x), 6);
  std::optional<std::uint64_t> h = Decimal(text.substr(x + 1), 6);
  if (!w || !h) return {0, 0};
  return {static_cast<int>(*w), static_cast<int>(*h)};
}

// "length[@offset]"; without an offset, the range follows `previousEnd`.
std::optional<ByteRange> HlsRange(std::string_view text, std::uint64_t previousEnd) {
  text = Trimmed(text);
  std::size_t at = text.find('@');
  std::optional<std::uint64_t> length = Decimal(text.substr(0, at), 15);
  std::optional<std::uint64_t> offset =
      at == std::string_view::npos ? previousEnd : Decimal(text.substr(at + 1), 15);
  if (!length || !offset || *length == 0) return std::nullopt;
  return ByteRange{*offset, *length};
}

// A variant ("main") or rendition ("audio") at the address, described by
// its tag's attributes.
Manifest::Playlist Described(std::string address, std::string buffer, std::string_view attributes) {
  Manifest::Playlist p;
  p.address = std::move(address);
  p.buffer = std::move(buffer);
  p.bandwidth = Decimal(Attribute(attributes, "BANDWIDTH"), 12).value_or(0);
  std::tie(p.width, p.height) = Resolution(Attribute(attributes, "RESOLUTION"));
  p.codecs = Attribute(attributes, "CODECS").substr(0, 256);
  p.group = Attribute(attributes, p.buffer == "audio" ? "GROUP-ID" : "AUDIO").substr(0, 256);
  p.isDefault = Attribute(attributes, "DEFAULT") == "YES";
  return p;
}

Manifest ReadPlaylist(std::string_view text, const std::string& address) {
  Manifest m;
  Addresses addresses;
  std::size_t segments = 0;
  std::uint64_t sequence = 0;  // of the next media segment
  PlaylistKey key;
  std::optional<ByteRange> range;  // of the next segment
  std::uint64_t rangeEnd = 0;      // of the last one
  double duration = 0;             // of the next segment
  double start = 0;
  bool discontinuity = false;
  bool ended = false;
  std::optional<std::string> variant;  // the attributes of the next variant
  ManifestTrack* track = nullptr;
  auto newTrack = [&](std::string init) {
    if (m.tracks.size() >= Manifest::kMaxTracks) return;
    ManifestTrack t;
    t.buffer = "main";
    // A live playlist is fetched again and again, its query changing.
    t.run = address.substr(0, address.find('?')) +
            (m.tracks.empty() ? "" : "#" + std::to_string(m.tracks.size()));
    t.init = std::move(init);
    m.tracks.push_back(std::move(t));
    track = &m.tracks.back();
  };
  for (std::size_t at = 0; at < text.size() && !Full(m, segments);) {
    std::size_t end = std::min(text.find('\n', at), text.size());
    std::string_view line = Trimmed(text.substr(at, end - at));
    at = end + 1;
    if (line.empty()) continue;
    if (line.starts_with("#EXT-X-STREAM-INF:")) {
      variant = std::string(line.substr(18));
    } else if (line.starts_with("#EXT-X-MEDIA:")) {
      std::string_view attributes = line.substr(13);
      std::string uri = Attribute(attributes, "URI");
      std::optional<std::string> resolved = addresses.Resolve(address, uri);
      if (Attribute(attributes, "TYPE") == "AUDIO" && !uri.empty() && resolved &&
          m.playlists.size() < Manifest::kMaxTracks) {
        m.playlists.push_back(Described(std::move(*resolved), "audio", attributes));
      }
    } else if (line.starts_with("#EXT-X-KEY:")) {
      std::optional<PlaylistKey> read = ReadKey(line.substr(11), address, addresses, m);
      if (!read) m.encrypted = true;
      key = read.value_or(PlaylistKey{});
    } else if (line.starts_with("#EXT-X-SESSION-KEY:")) {
      // A master's note of the keys its playlists use: only what cannot be
      // kept matters here.
      if (!ReadKey(line.substr(19), address, addresses, m)) m.encrypted = true;
    } else if (line.starts_with("#EXT-X-MEDIA-SEQUENCE:")) {
      sequence = Decimal(line.substr(22), 18).value_or(0);
    } else if (line.starts_with("#EXT-X-TARGETDURATION:")) {
      m.refresh = Seconds(line.substr(22)).value_or(0);
    } else if (line.starts_with("#EXT-X-ENDLIST") || line == "#EXT-X-PLAYLIST-TYPE:VOD") {
      ended = true;
    } else if (line.starts_with("#EXT-X-DISCONTINUITY") && !line.starts_with("#EXT-X-DISCONTINUITY-")) {
      discontinuity = true;
    } else if (line.starts_with("#EXTINF:")) {
      std::string_view value = line.substr(8);
      duration = Seconds(value.substr(0, value.find(','))).value_or(0);
    } else if (line.starts_with("#EXT-X-BYTERANGE:")) {
      range = HlsRange(line.substr(17), rangeEnd);
    } else if (line.starts_with("#EXT-X-MAP:")) {
      // An initialization segment after a key is encrypted with it.
      if (key.key) m.encrypted = true;
      std::string_view attributes = line.substr(11);
      std::string uri = Attribute(attributes, "URI");
      if (!uri.empty()) newTrack(addresses.Or(address, uri));
      std::string mapRange = Attribute(attributes, "BYTERANGE");
      if (track && !mapRange.empty()) track->initRange = HlsRange(mapRange, 0);
    } else if (line.starts_with('#')) {
      continue;
    } else if (variant) {
      std::optional<std::string> resolved = addresses.Resolve(address, line);
      if (resolved && m.playlists.size() < Manifest::kMaxTracks) {
        m.playlists.push_back(Described(std::move(*resolved), "main", *variant));
      }
      variant.reset();
    } else {
      if (!track) newTrack({});
      if (!track) break;
      std::optional<std::string> resolved = addresses.Resolve(address, line);
      if (!resolved) break;  // the manifest's addresses used up what they may take
      std::string segment = std::move(*resolved);
      const std::uint64_t number = sequence++;
      // Each byte range of a file encrypted in ranges has its own IV.
      if (key.key && range) m.encrypted = true;
      const AesBlock iv = key.iv.value_or(SequenceIv(number));
      track->parts.push_back({segment, range, start, duration, number, discontinuity, key.key, iv});
      start += duration;
      rangeEnd = range ? range->offset + range->length : 0;
      range.reset();
      duration = 0;
      discontinuity = false;
      ++segments;
      // Byte ranges of one file name it again and again.
      if (!track->segments.empty() && track->segments.back() == segment) continue;
      if (key.key || !track->encryption.empty()) {
        track->encryption.resize(track->segments.size());
        track->encryption.push_back({key.key, iv});
      }
      track->segments.push_back(std::move(segment));
    }
  }
  // A file that holds its own initialization segment (a map of a byte
  // range of it) is read whole.
  for (ManifestTrack& t : m.tracks) {
    t.whole = !t.init.empty() && std::find(t.segments.begin(), t.segments.end(), t.init) != t.segments.end();
  }
  m.live = !ended && !m.tracks.empty();
  return m;
}

// --- DASH

struct DocFree {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
struct XmlTextFree {
  void operator()(xmlChar* text) const { xmlFree(text); }
};

bool Named(const xmlNode* node, std::string_view name) {
  return node->type == XML_ELEMENT_NODE && node->name &&
         name == reinterpret_cast<const char*>(node->name);
}

std::vector<const xmlNode*> Children(const xmlNode* node, std::string_view name) {
  std::vector<const xmlNode*> found;
  for (const xmlNode* child = node ? node->children : nullptr; child; child = child->next) {
    if (Named(child, name)) found.push_back(child);
  }
  return found;
}

const xmlNode* Child(const xmlNode* node, std::string_view name) {
  for (const xmlNode* child = node ? node->children : nullptr; child; child = child->next) {
    if (Named(child, name)) return child;
  }
  return nullptr;
}

std::optional<std::string> Attr(const xmlNode* node, const char* name) {
  if (!node) return std::nullopt;
  std::unique_ptr<xmlChar, XmlTextFree> value(
      xmlGetProp(const_cast<xmlNode*>(node), reinterpret_cast<const xmlChar*>(name)));
  if (!value) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(value.get()));
}

std::string Text(const xmlNode* node) {
  std::string text;
  for (const xmlNode* child = node ? node->children : nullptr; child; child = child->next) {
    if (child->type == XML_TEXT_NODE && child->content) text += reinterpret_cast<const char*>(child->content);
  }
  return std::string(Trimmed(text));
}

// The base address below a node: its BaseURL resolved against the parent's
// (empty when that is out of bounds).
std::string BaseBelow(const std::string& base, const xmlNode* node, Addresses& addresses) {
  const xmlNode* url = Child(node, "BaseURL");
  return url ? addresses.Or(base, Text(url)) : base;
}

// $RepresentationID$ and $Bandwidth$ put in; $Number$ and $Time$ stay. A
// text that would grow beyond an address's bound keeps its identifiers,
// which then match nothing.
std::string Substitute(std::string text, const std::string& id, const std::string& bandwidth) {
  for (auto [key, value] : {std::pair<std::string_view, const std::string&>{"$RepresentationID$", id},
                            std::pair<std::string_view, const std::string&>{"$Bandwidth$", bandwidth}}) {
    for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size())) {
      if (text.size() - key.size() + value.size() > Manifest::kMaxAddressBytes) return text;
      text.replace(at, key.size(), value);
    }
  }
  return text;
}

// An attribute of the nearest of the nodes that has it (a Representation's
// segment information overrides its AdaptationSet's and Period's).
std::optional<std::string> Inherited(const std::vector<const xmlNode*>& nearestFirst, const char* name) {
  for (const xmlNode* node : nearestFirst) {
    if (std::optional<std::string> value = Attr(node, name)) return value;
  }
  return std::nullopt;
}

std::string KindOf(const xmlNode* set, const xmlNode* representation) {
  for (const xmlNode* node : {representation, set}) {
    std::string type = Attr(node, "contentType").value_or(Attr(node, "mimeType").value_or(""));
    if (type.starts_with("video")) return "video";
    if (type.starts_with("audio")) return "audio";
    if (type.starts_with("text") || type.starts_with("application")) return "text";
  }
  return {};
}

// An ISO 8601 duration as an MPD writes it ("PT1H2M3.5S", "P1DT2H");
// years and months as 365 and 30 days. nullopt for anything else.
std::optional<double> IsoDuration(std::string_view text) {
  text = Trimmed(text);
  if (!text.starts_with('P') || text.size() > 64) return std::nullopt;
  text.remove_prefix(1);
  double total = 0;
  bool time = false;
  bool any = false;
  while (!text.empty()) {
    if (text.front() == 'T') {
      time = true;
      text.remove_prefix(1);
      continue;
    }
    std::size_t unit = text.find_first_not_of("0123456789.");
    if (unit == 0 || unit == std::string_view::npos) return std::nullopt;
    std::optional<double> value = Seconds(text.substr(0, unit));
    if (!value) return std::nullopt;
    double scale = 0;
    switch (text[unit]) {
      case 'Y': scale = time ? 0 : 365 * 86400.0; break;
      case 'M': scale = time ? 60 : 30 * 86400.0; break;
      case 'W': scale = time ? 0 : 7 * 86400.0; break;
      case 'D': scale = time ? 0 : 86400; break;
      case 'H': scale = time ? 3600 : 0; break;
      case 'S': scale = time ? 1 : 0; break;
      default: break;
    }
    if (scale == 0) return std::nullopt;
    total += *value * scale;
    any = true;
    text.remove_prefix(unit + 1);
  }
  if (!any) return std::nullopt;
  return total;
}

// A template's address for one segment: $Number$ and $Time$ (with or
// without a printf width, "%05d") put in, "$$" a dollar. A template that
// makes something else gives nullopt.
std::optional<std::string> FillTemplate(std::string_view pattern, std::uint64_t number, std::uint64_t time) {
  std::string out;
  while (!pattern.empty()) {
    std::size_t dollar = pattern.find('$');
    out += pattern.substr(0, dollar);
    if (dollar == std::string_view::npos) break;
    std::size_t close = pattern.find('$', dollar + 1);
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view id = pattern.substr(dollar + 1, close - dollar - 1);
    pattern.remove_prefix(close + 1);
    if (id.empty()) {
      out += '$';
      continue;
    }
    std::uint64_t value;
    if (id.starts_with("Number")) {
      value = number;
      id.remove_prefix(6);
    } else if (id.starts_with("Time")) {
      value = time;
      id.remove_prefix(4);
    } else {
      return std::nullopt;
    }
    std::size_t width = 0;
    if (!id.empty()) {
      if (!id.starts_with("%0") || !id.ends_with('d')) return std::nullopt;
      std::optional<std::uint64_t> w = Decimal(id.substr(2, id.size() - 3), 2);
      if (!w || *w > 20) return std::nullopt;
      width = *w;
    }
    std::string digits = std::to_string(value);
    if (digits.size() < width) out.append(width - digits.size(), '0');
    out += digits;
  }
  return out;
}

// "first-last" of a range attribute.
std::optional<ByteRange> DashRange(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::size_t dash = text->find('-');
  if (dash == std::string::npos) return std::nullopt;
  std::optional<std::uint64_t> first = Decimal(std::string_view(*text).substr(0, dash), 15);
  std::optional<std::uint64_t> last = Decimal(std::string_view(*text).substr(dash + 1), 15);
  if (!first || !last || *last < *first) return std::nullopt;
  return ByteRange{*first, *last - *first + 1};
}

// A period's place in the stream, seconds; its length 0 when not known.
struct PeriodTime {
  std::size_t index = 0;
  double start = 0;
  double length = 0;
};

// The presentation time offset of segment elements (a Representation's
// before its AdaptationSet's and Period's, each attribute from the nearest
// that says it), in seconds.
double PresentationOffset(const std::vector<const xmlNode*>& nodes) {
  const double offset = static_cast<double>(Decimal(Inherited(nodes, "presentationTimeOffset").value_or("0"), 18).value_or(0));
  return offset / std::max<double>(1, Decimal(Inherited(nodes, "timescale").value_or("1"), 12).value_or(1));
}

// The parts a SegmentTemplate counts out over the period: one per entry of
// its SegmentTimeline, else one per `duration` until the period's end.
void TemplateParts(const std::vector<const xmlNode*>& templates, const PeriodTime& period,
                   ManifestTrack& t, std::size_t& segments, Addresses& addresses) {
  if (t.media.empty()) return;
  const double timescale =
      std::max<double>(1, Decimal(Inherited(templates, "timescale").value_or("1"), 12).value_or(1));
  const std::uint64_t startNumber = Decimal(Inherited(templates, "startNumber").value_or("1"), 12).value_or(1);
  const std::uint64_t offset = Decimal(Inherited(templates, "presentationTimeOffset").value_or("0"), 18).value_or(0);
  const double end = period.length > 0 ? period.length * timescale + static_cast<double>(offset) : 0;
  auto add = [&](std::uint64_t number, std::uint64_t time, std::uint64_t length) {
    if (segments >= Manifest::kMaxSegments) return false;
    std::optional<std::string> filled = FillTemplate(t.media, number, time);
    std::optional<std::string> address = filled ? addresses.Take(std::move(*filled)) : std::nullopt;
    if (!address) return false;
    const double from = (static_cast<double>(time) - static_cast<double>(offset)) / timescale;
    t.parts.push_back({std::move(*address), std::nullopt, std::max(0.0, period.start + from),
                       static_cast<double>(length) / timescale, number});
    ++segments;
    return true;
  };
  const xmlNode* timeline = nullptr;
  for (const xmlNode* node : templates) {
    if ((timeline = Child(node, "SegmentTimeline"))) break;
  }
  if (timeline) {
    std::uint64_t number = startNumber;
    std::uint64_t time = 0;
    std::vector<const xmlNode*> entries = Children(timeline, "S");
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (std::optional<std::uint64_t> at = Decimal(Attr(entries[i], "t").value_or(""), 18)) time = *at;
      const std::uint64_t d = Decimal(Attr(entries[i], "d").value_or(""), 15).value_or(0);
      if (d == 0) return;
      std::string repeat = Attr(entries[i], "r").value_or("0");
      std::uint64_t count = 1;
      if (repeat == "-1") {
        // Up to the next entry's time, else the period's end.
        std::optional<std::uint64_t> next =
            i + 1 < entries.size() ? Decimal(Attr(entries[i + 1], "t").value_or(""), 18) : std::nullopt;
        const double until = next ? static_cast<double>(*next) : end;
        count = until > static_cast<double>(time) ? static_cast<std::uint64_t>(std::ceil((until - static_cast<double>(time)) / static_cast<double>(d))) : 0;
      } else {
        count = Decimal(repeat, 9).value_or(0) + 1;
      }
      for (std::uint64_t n = 0; n < count; ++n, ++number, time += d) {
        if (!add(number, time, d)) return;
      }
    }
    return;
  }
  const std::uint64_t d = Decimal(Inherited(templates, "duration").value_or(""), 15).value_or(0);
  if (d == 0 || period.length <= 0) return;
  const double count = std::ceil(period.length * timescale / static_cast<double>(d) - 1e-6);
  for (std::uint64_t n = 0; static_cast<double>(n) < count; ++n) {
    if (!add(startNumber + n, offset + n * d, d)) return;
  }
}

// A SegmentList's parts: each SegmentURL's file, or the range of the base
// file it names.
void ListParts(const xmlNode* list, const std::string& base, const PeriodTime& period, ManifestTrack& t,
               std::size_t& segments, Addresses& addresses) {
  const double timescale = std::max<double>(1, Decimal(Attr(list, "timescale").value_or("1"), 12).value_or(1));
  const double duration = static_cast<double>(Decimal(Attr(list, "duration").value_or(""), 15).value_or(0)) / timescale;
  std::uint64_t number = Decimal(Attr(list, "startNumber").value_or("1"), 12).value_or(1);
  for (const xmlNode* url : Children(list, "SegmentURL")) {
    if (segments >= Manifest::kMaxSegments) return;
    std::optional<std::string> media = Attr(url, "media");
    std::optional<std::string> address = media ? addresses.Resolve(base, *media) : base;
    if (!address) return;
    const double start = period.start + duration * static_cast<double>(t.parts.size());
    t.parts.push_back({std::move(*address), DashRange(Attr(url, "mediaRange")), start, duration, number++});
    ++segments;
  }
}

// A Representation's quality, its own or its AdaptationSet's.
void Quality(const xmlNode* set, const xmlNode* rep, ManifestTrack& t) {
  auto either = [&](const char* name) { return Attr(rep, name) ? Attr(rep, name) : Attr(set, name); };
  t.bandwidth = Decimal(either("bandwidth").value_or(""), 12).value_or(0);
  t.width = static_cast<int>(Decimal(either("width").value_or(""), 6).value_or(0));
  t.height = static_cast<int>(Decimal(either("height").value_or(""), 6).value_or(0));
  t.codecs = either("codecs").value_or("").substr(0, 256);
  t.mime = either("mimeType").value_or("").substr(0, 256);
}

void ReadRepresentation(const xmlNode* period, const xmlNode* set, const xmlNode* rep,
                        const std::string& setBase, std::size_t setIndex, const PeriodTime& time,
                        Manifest& m, std::size_t& segments, Addresses& addresses) {
  std::string kind = KindOf(set, rep);
  if (kind == "text") return;
  ManifestTrack t;
  t.buffer = kind.empty() ? "set" + std::to_string(setIndex) : kind;
  std::string id = Attr(rep, "id").value_or("");
  std::string bandwidth = Attr(rep, "bandwidth").value_or("");
  std::string base = BaseBelow(setBase, rep, addresses);
  t.run = base + "#" + id.substr(0, 256);
  t.period = time.index;
  Quality(set, rep, t);
  if (Child(rep, "ContentProtection")) m.encrypted = true;
  std::vector<const xmlNode*> templates;
  std::vector<const xmlNode*> lists;
  std::vector<const xmlNode*> bases;
  for (const xmlNode* node : {rep, set, period}) {
    if (const xmlNode* found = Child(node, "SegmentTemplate")) templates.push_back(found);
    if (const xmlNode* found = Child(node, "SegmentList")) lists.push_back(found);
    if (const xmlNode* found = Child(node, "SegmentBase")) bases.push_back(found);
  }
  t.shift = time.start - PresentationOffset(!templates.empty() ? templates : !lists.empty() ? lists : bases);
  if (!templates.empty()) {
    if (std::optional<std::string> init = Inherited(templates, "initialization")) {
      t.init = addresses.Or(base, Substitute(*init, id, bandwidth));
    }
    if (std::optional<std::string> media = Inherited(templates, "media")) {
      t.media = addresses.Or(base, Substitute(*media, id, bandwidth));
    }
    TemplateParts(templates, time, t, segments, addresses);
  } else if (!lists.empty()) {
    const xmlNode* list = lists.front();
    const xmlNode* init = Child(list, "Initialization");
    std::optional<std::string> source = Attr(init, "sourceURL");
    if (source) t.init = addresses.Or(base, *source);
    t.initRange = DashRange(Attr(init, "range"));
    ListParts(list, base, time, t, segments, addresses);
    for (const ManifestPart& part : t.parts) {
      // A segment given as a range of the base file: the file holds them all.
      if (part.address == base) {
        t.whole = true;
      } else {
        t.segments.push_back(part.address);
      }
    }
    if (t.whole || (init && !source)) {
      t.whole = true;
      t.init.clear();
      t.segments = {base};
    }
  } else {
    // SegmentBase, or nothing: the base file is the track.
    t.whole = true;
    t.segments = {base};
    t.parts.push_back({base, std::nullopt, time.start, time.length});
    const xmlNode* segmentBase = Child(rep, "SegmentBase");
    if (!segmentBase) segmentBase = Child(set, "SegmentBase");
    t.initRange = DashRange(Attr(Child(segmentBase, "Initialization"), "range"));
  }
  m.tracks.push_back(std::move(t));
}

std::optional<Manifest> ReadMpd(std::string_view text, const std::string& address) {
  // A document type is where entities are declared; an MPD has none.
  if (text.find("<!DOCTYPE") != std::string_view::npos || text.find("<!ENTITY") != std::string_view::npos) {
    return std::nullopt;
  }
  std::unique_ptr<xmlDoc, DocFree> doc(xmlReadMemory(
      text.data(), static_cast<int>(text.size()), nullptr, nullptr,
      XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOCDATA));
  if (!doc) return std::nullopt;
  const xmlNode* root = xmlDocGetRootElement(doc.get());
  if (!root || !Named(root, "MPD") || doc->intSubset || doc->extSubset) return std::nullopt;
  Manifest m;
  m.live = Attr(root, "type").value_or("static") == "dynamic";
  m.duration = IsoDuration(Attr(root, "mediaPresentationDuration").value_or("")).value_or(0);
  m.refresh = IsoDuration(Attr(root, "minimumUpdatePeriod").value_or("")).value_or(0);
  Addresses addresses;
  std::size_t segments = 0;
  std::string mpdBase = BaseBelow(address, root, addresses);
  std::size_t setIndex = 0;
  std::vector<const xmlNode*> periods = Children(root, "Period");
  PeriodTime time;
  for (std::size_t p = 0; p < periods.size(); ++p) {
    const xmlNode* period = periods[p];
    // A period begins where it says, else where the one before ended; it
    // lasts as long as it says, else until the next begins or the stream
    // ends.
    time.index = p;
    time.start = IsoDuration(Attr(period, "start").value_or("")).value_or(time.start + time.length);
    std::optional<double> length = IsoDuration(Attr(period, "duration").value_or(""));
    std::optional<double> next =
        p + 1 < periods.size() ? IsoDuration(Attr(periods[p + 1], "start").value_or("")) : std::nullopt;
    time.length = length ? *length
                  : next ? std::max(0.0, *next - time.start)
                  : p + 1 == periods.size() ? std::max(0.0, m.duration - time.start)
                                            : 0;
    std::string periodBase = BaseBelow(mpdBase, period, addresses);
    for (const xmlNode* set : Children(period, "AdaptationSet")) {
      if (Child(set, "ContentProtection")) m.encrypted = true;
      std::string setBase = BaseBelow(periodBase, set, addresses);
      for (const xmlNode* rep : Children(set, "Representation")) {
        if (m.tracks.size() >= Manifest::kMaxTracks) return m;
        ReadRepresentation(period, set, rep, setBase, setIndex, time, m, segments, addresses);
      }
      ++setIndex;
    }
  }
  return m;
}

// The text after an XML declaration, comments and blank space.
std::string_view AfterProlog(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  for (int n = 0; n < 64; ++n) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    std::string_view close;
    if (text.starts_with("<?")) {
      close = "?>";
    } else if (text.starts_with("<!--")) {
      close = "-->";
    } else {
      return text;
    }
    std::size_t end = text.find(close);
    if (end == std::string_view::npos) return {};
    text.remove_prefix(end + close.size());
  }
  return {};
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool LooksLikeManifest(std::string_view head) {
  if (head.starts_with("\xEF\xBB\xBF")) head.remove_prefix(3);
  return head.starts_with("#EXTM3U") || AfterProlog(head).starts_with("<MPD");
}

std::optional<Manifest> ReadManifest(std::string_view text, const std::string& address) {
  if (text.size() > Manifest::kMaxBytes || !LooksLikeManifest(text)) return std::nullopt;
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  if (text.starts_with("#EXTM3U")) return ReadPlaylist(text, address);
  return ReadMpd(text, address);
}

bool TrackNames(const ManifestTrack& track, std::string_view address) {
  address = WithoutFragment(address);
  if (std::find(track.segments.begin(), track.segments.end(), address) != track.segments.end()) {
    return true;
  }
  // The template's literal parts in order, each $Number$ or $Time$ (with
  // or without a width) matching a run of digits.
  std::string_view pattern = track.media;
  if (pattern.empty()) return false;
  std::size_t at = 0;
  while (!pattern.empty()) {
    std::size_t dollar = pattern.find('$');
    std::string_view literal = pattern.substr(0, dollar);
    if (address.substr(at, literal.size()) != literal) return false;
    at += literal.size();
    if (dollar == std::string_view::npos) break;
    std::size_t close = pattern.find('$', dollar + 1);
    if (close == std::string_view::npos) return false;
    std::string_view id = pattern.substr(dollar + 1, close - dollar - 1);
    pattern.remove_prefix(close + 1);
    if (id.empty()) {  // "$$" is a dollar sign
      if (address.substr(at, 1) != "$") return false;
      ++at;
      continue;
    }
    if (!id.starts_with("Number") && !id.starts_with("Time")) return false;
    std::size_t digits = at;
    while (digits < address.size() && IsDigit(address[digits])) ++digits;
    if (digits == at) return false;
    at = digits;
  }
  return at == address.size();
}

}  // namespace ravo::media
