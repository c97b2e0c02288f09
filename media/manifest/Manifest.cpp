#include "media/manifest/Manifest.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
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

Manifest ReadPlaylist(std::string_view text, const std::string& address) {
  Manifest m;
  Addresses addresses;
  std::size_t segments = 0;
  std::uint64_t sequence = 0;  // of the next media segment
  PlaylistKey key;
  bool ranged = false;  // the next segment is a byte range
  bool variantNext = false;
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
    if (line.starts_with("#EXT-X-STREAM-INF")) {
      variantNext = true;
    } else if (line.starts_with("#EXT-X-MEDIA:")) {
      std::string uri = Attribute(line.substr(13), "URI");
      std::optional<std::string> resolved = addresses.Resolve(address, uri);
      if (Attribute(line.substr(13), "TYPE") == "AUDIO" && !uri.empty() && resolved &&
          m.playlists.size() < Manifest::kMaxTracks) {
        m.playlists.push_back({std::move(*resolved), "audio"});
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
    } else if (line.starts_with("#EXT-X-BYTERANGE:")) {
      ranged = true;
    } else if (line.starts_with("#EXT-X-MAP:")) {
      // An initialization segment after a key is encrypted with it.
      if (key.key) m.encrypted = true;
      std::string uri = Attribute(line.substr(11), "URI");
      if (!uri.empty()) newTrack(addresses.Or(address, uri));
    } else if (line.starts_with('#')) {
      continue;
    } else if (variantNext) {
      variantNext = false;
      std::optional<std::string> resolved = addresses.Resolve(address, line);
      if (resolved && m.playlists.size() < Manifest::kMaxTracks) {
        m.playlists.push_back({std::move(*resolved), "main"});
      }
    } else {
      if (!track) newTrack({});
      if (!track) break;
      std::optional<std::string> resolved = addresses.Resolve(address, line);
      if (!resolved) break;  // the manifest's addresses used up what they may take
      std::string segment = std::move(*resolved);
      const std::uint64_t number = sequence++;
      // Each byte range of a file encrypted in ranges has its own IV.
      if (key.key && ranged) m.encrypted = true;
      ranged = false;
      // Byte ranges of one file name it again and again.
      if (!track->segments.empty() && track->segments.back() == segment) continue;
      if (key.key || !track->encryption.empty()) {
        track->encryption.resize(track->segments.size());
        track->encryption.push_back({key.key, key.iv.value_or(SequenceIv(number))});
      }
      track->segments.push_back(std::move(segment));
      ++segments;
    }
  }
  // A file that holds its own initialization segment (a map of a byte
  // range of it) is read whole.
  for (ManifestTrack& t : m.tracks) {
    if (!t.init.empty() && std::find(t.segments.begin(), t.segments.end(), t.init) != t.segments.end()) {
      t.whole = true;
      t.init.clear();
    }
  }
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

void ReadRepresentation(const xmlNode* period, const xmlNode* set, const xmlNode* rep,
                        const std::string& setBase, std::size_t setIndex, Manifest& m,
                        std::size_t& segments, Addresses& addresses) {
  std::string kind = KindOf(set, rep);
  if (kind == "text") return;
  ManifestTrack t;
  t.buffer = kind.empty() ? "set" + std::to_string(setIndex) : kind;
  std::string id = Attr(rep, "id").value_or("");
  std::string bandwidth = Attr(rep, "bandwidth").value_or("");
  std::string base = BaseBelow(setBase, rep, addresses);
  t.run = base + "#" + id.substr(0, 256);
  if (Child(rep, "ContentProtection")) m.encrypted = true;
  std::vector<const xmlNode*> templates;
  std::vector<const xmlNode*> lists;
  for (const xmlNode* node : {rep, set, period}) {
    if (const xmlNode* found = Child(node, "SegmentTemplate")) templates.push_back(found);
    if (const xmlNode* found = Child(node, "SegmentList")) lists.push_back(found);
  }
  if (!templates.empty()) {
    if (std::optional<std::string> init = Inherited(templates, "initialization")) {
      t.init = addresses.Or(base, Substitute(*init, id, bandwidth));
    }
    if (std::optional<std::string> media = Inherited(templates, "media")) {
      t.media = addresses.Or(base, Substitute(*media, id, bandwidth));
    }
  } else if (!lists.empty()) {
    const xmlNode* list = lists.front();
    const xmlNode* init = Child(list, "Initialization");
    std::optional<std::string> source = Attr(init, "sourceURL");
    if (source) t.init = addresses.Or(base, *source);
    for (const xmlNode* url : Children(list, "SegmentURL")) {
      if (segments >= Manifest::kMaxSegments) break;
      std::optional<std::string> media = Attr(url, "media");
      // A segment given as a range of the base file: the file holds them all.
      if (!media) {
        t.whole = true;
        continue;
      }
      std::optional<std::string> resolved = addresses.Resolve(base, *media);
      if (!resolved) break;
      t.segments.push_back(std::move(*resolved));
      ++segments;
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
  Addresses addresses;
  std::size_t segments = 0;
  std::string mpdBase = BaseBelow(address, root, addresses);
  std::size_t setIndex = 0;
  for (const xmlNode* period : Children(root, "Period")) {
    std::string periodBase = BaseBelow(mpdBase, period, addresses);
    for (const xmlNode* set : Children(period, "AdaptationSet")) {
      if (Child(set, "ContentProtection")) m.encrypted = true;
      std::string setBase = BaseBelow(periodBase, set, addresses);
      for (const xmlNode* rep : Children(set, "Representation")) {
        if (m.tracks.size() >= Manifest::kMaxTracks) return m;
        ReadRepresentation(period, set, rep, setBase, setIndex, m, segments, addresses);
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
