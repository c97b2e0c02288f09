// Manifests as browsers cache them (HLS playlists, DASH MPDs) and the
// addresses they name: which track a segment belongs to and which
// initialization segment goes with it.
#include "media/manifest/Manifest.h"

#include <gtest/gtest.h>

#include "media/cache/StreamAddress.h"

namespace ravo::media {
namespace {

TEST(StreamAddressTest, ReferencesResolveAgainstTheManifestsAddress) {
  const std::string base = "https://cdn.example.com/v/1/master.m3u8?token=abc#frag";
  const struct {
    const char* reference;
    const char* resolved;
  } cases[] = {
      {"seg-1.ts", "https://cdn.example.com/v/1/seg-1.ts"},
      {"720p/index.m3u8", "https://cdn.example.com/v/1/720p/index.m3u8"},
      {"../2/seg.ts?x=1", "https://cdn.example.com/v/2/seg.ts?x=1"},
      {"./a/../b.ts", "https://cdn.example.com/v/1/b.ts"},
      {"/root.ts", "https://cdn.example.com/root.ts"},
      {"//other.net/x.ts", "https://other.net/x.ts"},
      {"http://abs.cn/y.ts#t=3", "http://abs.cn/y.ts"},
      {"../../../../up.ts", "https://cdn.example.com/up.ts"},
  };
  for (const auto& c : cases) EXPECT_EQ(ResolveAddress(base, c.reference), c.resolved) << c.reference;
}

// Pieces of one resource give one address whatever their range and tokens;
// an address that names no range gives none.
TEST(StreamAddressTest, ARangeInTheAddressNamesAPieceOfItsResource) {
  // Besides the cases that carry a range, this table holds the shapes that must not be read as
  // one: a date-like or numeric folder in the path, a range whose end is below its start (9-1),
  // non-numeric start and end values, and a query with no range at all.
  const struct {
    const char* address;
    const char* resource;  // nullptr: no range
    std::uint64_t first;
    std::optional<std::uint64_t> last;
  } cases[] = {
      {"https://v.cn/videoplayback?id=9f&itag=137&range=1000-1999&sig=AB&expire=17",
       "https://v.cn/videoplayback?id=9f&itag=137", 1000, 1999},
      {"https://v.cn/videoplayback?id=9f&itag=137&range=0-999&sig=CD&expire=18",
       "https://v.cn/videoplayback?id=9f&itag=137", 0, 999},
      {"http://h/a.mp4?bytestart=0&byteend=65535&token=x", "http://h/a.mp4", 0, 65535},
      {"http://h/a.ts?brs=188&bre=375", "http://h/a.ts", 188, 375},
      {"http://h/a.mp4?start=5&end=9&quality=hd", "http://h/a.mp4?quality=hd", 5, 9},
      {"http://h/v/a.mp4/range/100-", "http://h/v/a.mp4", 100, std::nullopt},
      {"http://h/v/bytes=0-99/a.mp4", "http://h/v/a.mp4", 0, 99},
      {"http://h/v/a.mp4/0-99", "http://h/v/a.mp4", 0, 99},
      {"http://h/2024-12/a.mp4", nullptr, 0, std::nullopt},
      {"http://h/10-20/a.mp4", nullptr, 0, std::nullopt},
      {"http://h/a.mp4?range=9-1", nullptr, 0, std::nullopt},
      {"http://h/a.mp4?start=intro&end=outro", nullptr, 0, std::nullopt},
      {"http://h/a.mp4?id=5", nullptr, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    // When a range is found, only range and signature-like tokens are stripped from the resource,
    // so the two videoplayback pieces compare equal. Other query keys survive, as quality=hd does.
    std::optional<AddressRange> range = RangeInAddress(c.address);
    ASSERT_EQ(range.has_value(), c.resource != nullptr) << c.address;
    if (!range) continue;
    EXPECT_EQ(range->resource, c.resource) << c.address;
    EXPECT_EQ(range->first, c.first) << c.address;
    EXPECT_EQ(range->last, c.last) << c.address;
  }
}

TEST(StreamAddressTest, FoldersSitesAndSharedNameWords) {
  EXPECT_EQ(AddressFolder("http://h:8080/a/b/c.ts?q=/x"), "http://h:8080/a/b/");
  EXPECT_EQ(SiteOf("https://www.site.cn:8443/x"), "site.cn:8443");
  EXPECT_EQ(SiteOf("/home/u/file.ts"), "");
  EXPECT_GT(SharedNameWords("http://h/init-stream1.m4s", "http://h/chunk-stream1-00005.m4s"),
            SharedNameWords("http://h/init-stream1.m4s", "http://h/chunk-stream0-00005.m4s"));
}

// The master uses CRLF line ends and a quoted NAME containing a comma. Renditions from EXT-X-MEDIA
// come first in playlists, then the variants in order. A master yields no tracks.
TEST(ManifestTest, HlsPlaylistsNameTheirSegmentsVariantsKeysAndMaps) {
  const std::string master =
      "#EXTM3U\r\n#EXT-X-VERSION:6\r\n"
      "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"en,main\",URI=\"audio/en.m3u8\"\r\n"
      "#EXT-X-STREAM-INF:BANDWIDTH=800000,RESOLUTION=640x360,AUDIO=\"a\"\r\n"
      "360p/index.m3u8\r\n"
      "#EXT-X-STREAM-INF:BANDWIDTH=2000000\r\nhttps://b.cn/720p.m3u8\r\n";
  std::optional<Manifest> m = ReadManifest(master, "https://a.cn/v/master.m3u8");
  ASSERT_TRUE(m);
  ASSERT_EQ(m->playlists.size(), 3u);
  EXPECT_EQ(m->playlists[0].address, "https://a.cn/v/audio/en.m3u8");
  EXPECT_EQ(m->playlists[0].buffer, "audio");
  EXPECT_EQ(m->playlists[1].address, "https://a.cn/v/360p/index.m3u8");
  EXPECT_EQ(m->playlists[2].address, "https://b.cn/720p.m3u8");
  EXPECT_TRUE(m->tracks.empty());
  EXPECT_FALSE(m->encrypted);

  // Each EXT-X-DISCONTINUITY followed by a new EXT-X-MAP starts a second track with its own init.
  // seg3 is matched even with a fragment on its address, and seg1 is not in the second track.
  const std::string media =
      "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXT-X-MAP:URI=\"init.mp4\"\n"
      "#EXTINF:2,\nseg1.m4s\n#EXTINF:2,\nseg2.m4s\n#EXT-X-DISCONTINUITY\n"
      "#EXT-X-MAP:URI=\"init2.mp4\"\n#EXTINF:2,\nseg3.m4s\n#EXT-X-ENDLIST\n";
  m = ReadManifest(media, "http://h/s/index.m3u8");
  ASSERT_TRUE(m);
  ASSERT_EQ(m->tracks.size(), 2u);
  EXPECT_EQ(m->tracks[0].init, "http://h/s/init.mp4");
  EXPECT_EQ(m->tracks[0].segments, (std::vector<std::string>{"http://h/s/seg1.m4s", "http://h/s/seg2.m4s"}));
  EXPECT_EQ(m->tracks[1].init, "http://h/s/init2.mp4");
  EXPECT_TRUE(TrackNames(m->tracks[1], "http://h/s/seg3.m4s#t=1"));
  EXPECT_FALSE(TrackNames(m->tracks[1], "http://h/s/seg1.m4s"));

  // The expected flags come straight from this table. A plain AES-128 key with a URI and no IV
  // counts as not encrypted, whether it is placed before or after the map. It is marked encrypted
  // once it covers the map or byte ranges, lacks a URI, gives an IV, or names a KEYFORMAT. Any
  // SAMPLE-AES key, including a session key in a master, is marked encrypted, and METHOD=NONE is
  // not.
  const struct {
    const char* name;
    const char* text;
    bool encrypted;
  } keys[] = {
      {"AES-128", "#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"k\"\ns.ts\n", false},
      {"AES-128 after the map", "#EXTM3U\n#EXT-X-MAP:URI=\"i.mp4\"\n#EXT-X-KEY:METHOD=AES-128,URI=\"k\"\ns.m4s\n", false},
      {"AES-128 over the map", "#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"k\"\n#EXT-X-MAP:URI=\"i.mp4\"\ns.m4s\n", true},
      {"AES-128 in byte ranges", "#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"k\"\n#EXT-X-BYTERANGE:100@0\na.ts\n", true},
      {"AES-128 without a key", "#EXTM3U\n#EXT-X-KEY:METHOD=AES-128\ns.ts\n", true},
      {"AES-128 with no IV", "#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"k\",IV=0x12\ns.ts\n", true},
      {"AES-128 of a DRM", "#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"k\",KEYFORMAT=\"com.x\"\ns.ts\n", true},
      {"SAMPLE-AES", "#EXTM3U\n#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"k\"\ns.ts\n", true},
      {"SAMPLE-AES in a master", "#EXTM3U\n#EXT-X-SESSION-KEY:METHOD=SAMPLE-AES,URI=\"k\"\n", true},
      {"none", "#EXTM3U\n#EXT-X-KEY:METHOD=NONE\ns.ts\n", false},
  };
  for (const auto& k : keys) {
    std::optional<Manifest> keyed = ReadManifest(k.text, "http://h/p.m3u8");
    ASSERT_TRUE(keyed) << k.name;
    EXPECT_EQ(keyed->encrypted, k.encrypted) << k.name;
  }

  // One file in byte ranges, its own map among them: read whole.
  const std::string ranges =
      "#EXTM3U\n#EXT-X-MAP:URI=\"all.mp4\",BYTERANGE=\"800@0\"\n"
      "#EXT-X-BYTERANGE:5000@800\nall.mp4\n#EXT-X-BYTERANGE:5000\nall.mp4\n";
  m = ReadManifest(ranges, "http://h/p.m3u8");
  ASSERT_TRUE(m);
  ASSERT_EQ(m->tracks.size(), 1u);
  EXPECT_TRUE(m->tracks[0].whole);
  EXPECT_EQ(m->tracks[0].segments, std::vector<std::string>{"http://h/all.mp4"});
}

// Each segment of an AES-128 playlist has its key file and IV: the tag's,
// else its media sequence number; METHOD=NONE leaves the next in the clear.
TEST(ManifestTest, Aes128SegmentsHaveTheirKeyAndIv) {
  // The media sequence starts at 41. s41 uses key 1 with its explicit IV. s42 and s43 use key 2,
  // whose tag has no IV, so their IVs come from their sequence numbers. After METHOD=NONE, s44 has
  // key 0, meaning clear.
  const std::string text =
      "#EXTM3U\n#EXT-X-MEDIA-SEQUENCE:41\n"
      "#EXT-X-KEY:METHOD=AES-128,URI=\"../keys/a.key\",IV=0X000102030405060708090A0B0C0D0E0F\n"
      "s41.ts\n#EXT-X-KEY:METHOD=AES-128,URI=\"https://k.cn/b?sig=1\"\ns42.ts\ns43.ts\n"
      "#EXT-X-KEY:METHOD=NONE\ns44.ts\n";
  std::optional<Manifest> m = ReadManifest(text, "http://h/live/p.m3u8");
  ASSERT_TRUE(m);
  // Segments that carry keys here still leave the manifest marked not encrypted. Keys are listed
  // once each, resolved against the playlist, and referred to by 1-based index.
  EXPECT_FALSE(m->encrypted);
  EXPECT_EQ(m->keys, (std::vector<std::string>{"http://h/keys/a.key", "https://k.cn/b?sig=1"}));
  ASSERT_EQ(m->tracks.size(), 1u);
  const ManifestTrack& track = m->tracks[0];
  ASSERT_EQ(track.encryption.size(), 4u);
  // The bytes 0x00 through 0x0F are the same as the hex IV written in the first key tag.
  AesBlock counting{};
  for (std::size_t i = 0; i < counting.size(); ++i) counting[i] = static_cast<std::uint8_t>(i);
  const struct {
    std::uint32_t key;
    AesBlock iv;
  } expected[] = {{1, counting}, {2, SequenceIv(42)}, {2, SequenceIv(43)}, {0, SequenceIv(44)}};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(track.encryption[i].key, expected[i].key) << track.segments[i];
    // IVs are compared only for keyed segments, because a clear segment's IV is not used.
    if (expected[i].key) {
      EXPECT_EQ(track.encryption[i].iv, expected[i].iv) << track.segments[i];
    }
  }
  // The sequence number fills the block big-endian from its last byte. For 0x0102, byte 15 is 0x02
  // and byte 14 is 0x01.
  EXPECT_EQ(SequenceIv(0x0102)[15], 0x02);
  EXPECT_EQ(SequenceIv(0x0102)[14], 0x01);
}

TEST(ManifestTest, DashTemplatesListsAndBasesGiveEachRepresentationsSegments) {
  const std::string mpd = R"(<?xml version="1.0"?>
<!-- made by a packager -->
<MPD xmlns="urn:mpeg:dash:schema:mpd:2011" type="static">
  <BaseURL>media/</BaseURL>
  <Period>
    <AdaptationSet contentType="video">
      <SegmentTemplate initialization="init-$RepresentationID$.m4s"
                       media="chunk-$RepresentationID$-$Number%05d$.m4s" startNumber="1"/>
      <Representation id="v0" bandwidth="800000"/>
      <Representation id="v1" bandwidth="2000000">
        <SegmentTemplate initialization="$Bandwidth$/i.mp4" media="$Bandwidth$/t$Time$.m4s"/>
      </Representation>
    </AdaptationSet>
    <AdaptationSet mimeType="audio/mp4">
      <Representation id="a0"><BaseURL>audio.mp4</BaseURL><SegmentBase indexRange="800-900"/></Representation>
    </AdaptationSet>
    <AdaptationSet mimeType="video/mp4">
      <Representation id="l">
        <SegmentList><Initialization sourceURL="l/init.mp4"/>
          <SegmentURL media="l/1.m4s"/><SegmentURL media="l/2.m4s"/></SegmentList>
      </Representation>
    </AdaptationSet>
    <AdaptationSet mimeType="text/vtt"><Representation id="t"/></AdaptationSet>
  </Period>
</MPD>)";
  std::optional<Manifest> m = ReadManifest(mpd, "http://h/v/stream.mpd");
  ASSERT_TRUE(m);
  ASSERT_EQ(m->tracks.size(), 4u);
  // v0 inherits the adaptation set's template. $Number%05d$ must match digits, so an empty number
  // fails.
  const ManifestTrack& v0 = m->tracks[0];
  EXPECT_EQ(v0.buffer, "video");
  EXPECT_EQ(v0.init, "http://h/v/media/init-v0.m4s");
  EXPECT_TRUE(TrackNames(v0, "http://h/v/media/chunk-v0-00042.m4s"));
  EXPECT_FALSE(TrackNames(v0, "http://h/v/media/chunk-v1-00042.m4s"));
  EXPECT_FALSE(TrackNames(v0, "http://h/v/media/chunk-v0-.m4s"));
  // v1's own template overrides the inherited one and fills $Bandwidth$ with 2000000. Its run
  // differs from v0's.
  const ManifestTrack& v1 = m->tracks[1];
  EXPECT_EQ(v1.init, "http://h/v/media/2000000/i.mp4");
  EXPECT_TRUE(TrackNames(v1, "http://h/v/media/2000000/t90000.m4s"));
  EXPECT_NE(v0.run, v1.run);
  // A SegmentBase without a template makes the track one whole file.
  const ManifestTrack& audio = m->tracks[2];
  EXPECT_EQ(audio.buffer, "audio");
  EXPECT_TRUE(audio.whole);
  EXPECT_TRUE(TrackNames(audio, "http://h/v/media/audio.mp4"));
  const ManifestTrack& list = m->tracks[3];
  EXPECT_EQ(list.init, "http://h/v/media/l/init.mp4");
  EXPECT_TRUE(TrackNames(list, "http://h/v/media/l/2.m4s"));
  EXPECT_FALSE(m->encrypted);
}

// The parts of a track as "name[offset+length]@start+duration#number", the
// address's last name only; "!" before one after a discontinuity.
std::string PartsOf(const ManifestTrack& track) {
  std::string text;
  char number[64];
  for (const ManifestPart& part : track.parts) {
    if (!text.empty()) text += ' ';
    if (part.discontinuity) text += '!';
    text += part.address.substr(part.address.rfind('/') + 1);
    if (part.range) text += "[" + std::to_string(part.range->offset) + "+" + std::to_string(part.range->length) + "]";
    std::snprintf(number, sizeof number, "@%g+%g#%llu", part.start, part.duration,
                  static_cast<unsigned long long>(part.sequence));
    text += number;
  }
  return text;
}

// Every fetch the whole stream takes, in play order with its time: HLS
// durations, byte ranges and discontinuities; DASH templates counted out
// over the period by duration or timeline, lists of ranges, a whole file.
TEST(ManifestTest, PartsAreEveryFetchOfTheWholeTrackWithItsTime) {
  // Traced cases, in order. For HLS, the range 6000 with no offset continues at 800 + 5000 = 5800.
  // Starts add up to 0, 4.004 and 8.004, and numbers count up from media sequence 7. For the DASH
  // template, 2000/1000 = 2 s and PT9.5S need five segments, numbered 5 to 9. For the timeline, (t
  // - 100)/10 gives the start, and r=-1 repeats d=15 from 200 until 100 + 13*10 = 230, giving 200
  // and 215. The second period starts at 2 s and renumbers from 1. For the range list, 4/2 = 2 s
  // each, and "800-1799" becomes offset 800, length 1000.
  const struct {
    const char* name;
    const char* text;
    const char* address;
    std::size_t track;
    const char* parts;
    bool live;
  } cases[] = {
      {"HLS with ranges and a discontinuity",
       "#EXTM3U\n#EXT-X-TARGETDURATION:4\n#EXT-X-MEDIA-SEQUENCE:7\n#EXT-X-MAP:URI=\"all.mp4\",BYTERANGE=\"800@0\"\n"
       "#EXTINF:4.004,\n#EXT-X-BYTERANGE:5000@800\nall.mp4\n#EXTINF:4,\n#EXT-X-BYTERANGE:6000\nall.mp4\n"
       "#EXT-X-DISCONTINUITY\n#EXTINF:1.5,title, with comma\nb.mp4\n#EXT-X-ENDLIST\n",
       "http://h/p.m3u8", 0, "all.mp4[800+5000]@0+4.004#7 all.mp4[5800+6000]@4.004+4#8 !b.mp4@8.004+1.5#9", false},
      {"HLS live", "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:100\n#EXTINF:2,\n100.ts\n#EXTINF:2,\n101.ts\n",
       "http://h/live.m3u8?t=5", 0, "100.ts@0+2#100 101.ts@2+2#101", true},
      {"DASH template by duration",
       R"(<MPD type="static" mediaPresentationDuration="PT9.5S"><Period><AdaptationSet contentType="video">
          <SegmentTemplate timescale="1000" duration="2000" startNumber="5" media="v/$Number%03d$.m4s" initialization="v/i.mp4"/>
          <Representation id="v" bandwidth="1" width="1280" height="720"/></AdaptationSet></Period></MPD>)",
       "http://h/a.mpd", 0, "005.m4s@0+2#5 006.m4s@2+2#6 007.m4s@4+2#7 008.m4s@6+2#8 009.m4s@8+2#9", false},
      {"DASH timeline with repeats to the period's end",
       R"(<MPD mediaPresentationDuration="PT1M"><Period duration="PT13S"><AdaptationSet mimeType="audio/mp4">
          <SegmentTemplate timescale="10" presentationTimeOffset="100" media="$Time$.m4s">
            <SegmentTimeline><S t="100" d="20" r="1"/><S d="30"/><S t="200" d="15" r="-1"/></SegmentTimeline>
          </SegmentTemplate><Representation id="a"/></AdaptationSet></Period></MPD>)",
       "http://h/a.mpd", 0, "100.m4s@0+2#1 120.m4s@2+2#2 140.m4s@4+3#3 200.m4s@10+1.5#4 215.m4s@11.5+1.5#5", false},
      {"DASH two periods, the second by its start",
       R"(<MPD mediaPresentationDuration="PT6S"><Period id="1" duration="PT2S"><AdaptationSet contentType="video">
          <SegmentTemplate duration="2" media="p1-$Number$.m4s"/><Representation id="v"/></AdaptationSet></Period>
          <Period id="2"><AdaptationSet contentType="video"><SegmentTemplate duration="2" media="p2-$Number$.m4s"/>
          <Representation id="v"/></AdaptationSet></Period></MPD>)",
       "http://h/a.mpd", 1, "p2-1.m4s@2+2#1 p2-2.m4s@4+2#2", false},
      {"DASH list of ranges of one file",
       R"(<MPD mediaPresentationDuration="PT4S"><Period><AdaptationSet contentType="video"><Representation id="v">
          <BaseURL>v.mp4</BaseURL><SegmentList timescale="2" duration="4"><Initialization range="0-799"/>
          <SegmentURL mediaRange="800-1799"/><SegmentURL mediaRange="1800-2999"/></SegmentList>
          </Representation></AdaptationSet></Period></MPD>)",
       "http://h/a.mpd", 0, "v.mp4[800+1000]@0+2#1 v.mp4[1800+1200]@2+2#2", false},
      {"DASH whole file", R"(<MPD mediaPresentationDuration="PT60S"><Period><AdaptationSet contentType="audio">
          <Representation id="a"><BaseURL>a.mp4</BaseURL><SegmentBase indexRange="700-899">
          <Initialization range="0-699"/></SegmentBase></Representation></AdaptationSet></Period></MPD>)",
       "http://h/a.mpd", 0, "a.mp4@0+60#0", false},
      {"DASH live", R"(<MPD type="dynamic" minimumUpdatePeriod="PT2S"><Period start="PT0S"><AdaptationSet contentType="video">
          <SegmentTemplate duration="2" media="$Number$.m4s"/><Representation id="v"/></AdaptationSet></Period></MPD>)",
       "http://h/a.mpd", 0, "", true},
  };
  // Live is set for an HLS playlist with no EXT-X-ENDLIST and for a dynamic MPD. The open-ended
  // dynamic period here yields no parts at all.
  for (const auto& c : cases) {
    std::optional<Manifest> m = ReadManifest(c.text, c.address);
    ASSERT_TRUE(m) << c.name;
    ASSERT_LT(c.track, m->tracks.size()) << c.name;
    EXPECT_EQ(PartsOf(m->tracks[c.track]), c.parts) << c.name;
    EXPECT_EQ(m->live, c.live) << c.name;
  }

  std::optional<Manifest> m = ReadManifest(cases[0].text, cases[0].address);
  // The refresh interval is the target duration, 4. The map's "800@0" becomes offset 0, length
  // 800.
  EXPECT_EQ(m->refresh, 4);
  EXPECT_EQ(m->tracks[0].initRange, (ByteRange{0, 800}));
  m = ReadManifest(cases[6].text, cases[6].address);
  // The whole-file track takes the presentation's 60 s. Its inclusive range "0-699" becomes length
  // 700.
  EXPECT_EQ(m->duration, 60);
  EXPECT_EQ(m->tracks[0].initRange, (ByteRange{0, 700}));
  // Where a player places each track's own times: its period's start less
  // its presentation time offset.
  m = ReadManifest(cases[3].text, cases[3].address);
  // 0 s period start less 100/10 = 10 s offset gives -10.
  EXPECT_EQ(m->tracks[0].shift, -10);
  m = ReadManifest(cases[4].text, cases[4].address);
  // The second period starts at 2 s with no offset, so its track has period 1 and shift 2.
  EXPECT_EQ(std::make_pair(m->tracks[1].period, m->tracks[1].shift), std::make_pair(std::size_t{1}, 2.0));
  m = ReadManifest(cases[2].text, cases[2].address);
  // With no BaseURL, the init resolves against the MPD's folder.
  EXPECT_EQ(m->tracks[0].init, "http://h/v/i.mp4");
  EXPECT_EQ(std::make_pair(m->tracks[0].width, m->tracks[0].height), std::make_pair(1280, 720));

  // A master's variants with their qualities and sound groups.
  m = ReadManifest(
      "#EXTM3U\n#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aac\",DEFAULT=YES,URI=\"a/en.m3u8\"\n"
      "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aac\",DEFAULT=NO,URI=\"a/fr.m3u8\"\n"
      "#EXT-X-STREAM-INF:BANDWIDTH=2500000,RESOLUTION=1280x720,CODECS=\"avc1.64001f,mp4a.40.2\",AUDIO=\"aac\"\n720.m3u8\n",
      "http://h/m.m3u8");
  ASSERT_TRUE(m);
  // The two EXT-X-MEDIA renditions come before the variant. Each keeps its DEFAULT flag and its
  // GROUP-ID, and the variant keeps its AUDIO group, bandwidth, resolution and codecs.
  ASSERT_EQ(m->playlists.size(), 3u);
  EXPECT_EQ(m->playlists[0].group, "aac");
  EXPECT_TRUE(m->playlists[0].isDefault);
  EXPECT_FALSE(m->playlists[1].isDefault);
  const Manifest::Playlist& variant = m->playlists[2];
  EXPECT_EQ(variant.bandwidth, 2500000u);
  EXPECT_EQ(std::make_pair(variant.width, variant.height), std::make_pair(1280, 720));
  EXPECT_EQ(variant.codecs, "avc1.64001f,mp4a.40.2");
  EXPECT_EQ(variant.group, "aac");
  EXPECT_FALSE(m->live);

  // A template that counts out more than a stream has stays within bounds.
  m = ReadManifest(R"(<MPD mediaPresentationDuration="P1000Y"><Period><AdaptationSet contentType="video">
      <SegmentTemplate duration="1" media="$Number$.m4s"/><Representation id="v"/></AdaptationSet></Period></MPD>)",
                   "http://h/a.mpd");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->tracks[0].parts.size(), Manifest::kMaxSegments);
}

// A ContentProtection element on the adaptation set marks the manifest encrypted.
TEST(ManifestTest, ProtectedOrHostileOrForeignTextIsToldApart) {
  std::optional<Manifest> m = ReadManifest(
      R"(<MPD><Period><AdaptationSet><ContentProtection schemeIdUri="urn:mpeg:dash:mp4protection:2011"/>
         <Representation id="1"/></AdaptationSet></Period></MPD>)",
      "http://h/p.mpd");
  ASSERT_TRUE(m);
  EXPECT_TRUE(m->encrypted);

  // Entities declared in a document type are refused before any expansion.
  std::string laughs = R"(<?xml version="1.0"?><!DOCTYPE MPD [<!ENTITY a "aaaaaaaaaa">)";
  laughs += R"(<!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;">]><MPD><BaseURL>&b;</BaseURL></MPD>)";
  EXPECT_FALSE(ReadManifest(laughs, "http://h/p.mpd"));
  // Each of these is refused outright: an unclosed element, an HTML root, #EXTM3U not on the first
  // line, and text over kMaxBytes.
  EXPECT_FALSE(ReadManifest("<MPD><Period>", "http://h/p.mpd"));  // not well formed
  EXPECT_FALSE(ReadManifest("<html><body>MPD</body></html>", "http://h/p.mpd"));
  EXPECT_FALSE(ReadManifest("not a playlist\n#EXTM3U\n", "http://h/p.m3u8"));
  EXPECT_FALSE(ReadManifest("#EXTM3U\n" + std::string(Manifest::kMaxBytes, '#'), "http://h/p.m3u8"));

  // Addresses stay bounded however long the manifest's own address, or a
  // base it names, and however many segments it lists.
  const std::string longAddress = "http://h/" + std::string(8100, 'p') + "/p.m3u8";
  std::string shortLines = "#EXTM3U\n";
  for (int i = 0; i < 90000; ++i) shortLines += "a\n";
  m = ReadManifest(shortLines, longAddress);
  ASSERT_TRUE(m);
  std::size_t total = 0;
  for (const ManifestTrack& track : m->tracks) {
    for (const std::string& segment : track.segments) total += segment.size();
  }
  EXPECT_LE(total, Manifest::kMaxAddressTotal);
  // A 1 MiB BaseURL must not produce any segment address above kMaxAddressBytes.
  std::string longBase = "<MPD><BaseURL>http://h/" + std::string(1 << 20, 'b') +
                         "/</BaseURL><Period><AdaptationSet><Representation id=\"r\"><SegmentList>";
  for (int i = 0; i < 1000; ++i) longBase += "<SegmentURL media=\"s.m4s\"/>";
  longBase += "</SegmentList></Representation></AdaptationSet></Period></MPD>";
  m = ReadManifest(longBase, "http://h/p.mpd");
  ASSERT_TRUE(m);
  for (const ManifestTrack& track : m->tracks) {
    for (const std::string& segment : track.segments) EXPECT_LE(segment.size(), Manifest::kMaxAddressBytes);
  }

  // Bounds hold for a playlist that names more than a stream has.
  std::string many = "#EXTM3U\n";
  // Ten more entries than the limit still leave exactly kMaxSegments segments.
  for (std::size_t i = 0; i < Manifest::kMaxSegments + 10; ++i) many += "s" + std::to_string(i) + ".ts\n";
  m = ReadManifest(many, "http://h/p.m3u8");
  ASSERT_TRUE(m);
  ASSERT_EQ(m->tracks.size(), 1u);
  EXPECT_EQ(m->tracks[0].segments.size(), Manifest::kMaxSegments);
}

}  // namespace
}  // namespace ravo::media
