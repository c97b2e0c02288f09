// A small stream player for the tests: reads a DASH manifest, an HLS
// playlist (a live one asked for again until it ends; AES-128 decrypted) or
// a JSON description of tracks that are one file each, fetches every segment of one video quality and of the sound with
// fetch() (so the browser's HTTP cache keeps each response), appends them
// through Media Source Extensions where the browser takes the type, ends the
// stream and starts playing. Like an adaptive player that tries another
// quality, it also fetches the initialization and first segment of a second
// video quality when there is one (without appending them).
//
// When it is done it requests /done?ok=<media segments fetched>&... (or
// /done?error=<message>) and then closes its window.
//
// Options in the page's query: src=<manifest path> (required);
// chunk=<bytes> for reading a single-file track without an index in ranges
// of that size (256 KiB by default); read=ranges (the default) reads each
// part of a single-file track with its own Range request, as adaptive
// players do, read=stream reads such a file with one request from its
// first byte and cuts the parts from what arrives; climb=1 plays a DASH
// stream as an adaptive player that starts at its lowest video quality and
// climbs one quality a segment to the highest, appending each quality's
// initialization segment where it changes to it.
'use strict';

(function () {
  const params = new URLSearchParams(location.search);
  const statusBox = document.getElementById('status');
  const video = document.getElementById('video');
  const chunkSize = Number(params.get('chunk')) || 256 * 1024;
  const readMode = params.get('read') || 'ranges';

  const stats = { segments: 0, requests: 0, appended: 0, mse: [], fetchOnly: [] };

  function say(text) {
    statusBox.textContent += text + '\n';
  }

  // ---- fetching --------------------------------------------------------

  // A file read with one request from its first byte on, as a media
  // element reads (Range: bytes=0-), whose parts are handed out as they
  // arrive: how the single-file tracks are read with read=stream. Firefox
  // keeps such a response in its cache, where it keeps no response to a
  // request for a range that starts later or ends before the file does.
  class StreamedFile {
    constructor(url) {
      this.url = url;
      this.chunks = [];
      this.length = 0;
      this.total = null;
      this.ended = false;
      this.waiters = [];
      this.failure = null;
      this.pump();
    }

    async pump() {
      try {
        stats.requests++;
        const response = await fetch(this.url, { headers: { Range: 'bytes=0-' } });
        if (!response.ok) throw new Error(response.status + ' for ' + this.url);
        const contentRange = response.headers.get('Content-Range');
        const m = contentRange && /\/(\d+)$/.exec(contentRange);
        this.total = m ? Number(m[1]) : Number(response.headers.get('Content-Length'));
        this.wake();
        const reader = response.body.getReader();
        for (;;) {
          const { done, value } = await reader.read();
          if (done) break;
          this.chunks.push(value);
          this.length += value.length;
          this.wake();
        }
      } catch (e) {
        this.failure = e;
      }
      this.ended = true;
      this.wake();
    }

    wake() {
      const waiters = this.waiters;
      this.waiters = [];
      for (const w of waiters) w();
    }

    async until(condition) {
      while (!condition()) {
        if (this.failure) throw this.failure;
        if (this.ended) throw new Error(this.url + ' ended early');
        await new Promise((ok) => this.waiters.push(ok));
      }
    }

    // The inclusive range [first, last] (last omitted: to the end).
    async range(first, last) {
      await this.until(() => this.total !== null);
      const end = Math.min(last === undefined ? this.total - 1 : last, this.total - 1) + 1;
      await this.until(() => this.length >= end);
      if (this.chunks.length > 1) {
        const whole = new Uint8Array(this.length);
        let at = 0;
        for (const c of this.chunks) {
          whole.set(c, at);
          at += c.length;
        }
        this.chunks = [whole];
      }
      return { bytes: this.chunks[0].slice(first, end), total: this.total };
    }
  }
  const streamedFiles = new Map();

  // The bytes at url, or the inclusive byte range [first, last] of it (last
  // may be omitted: to the end). Returns { bytes, total } where total is the
  // whole file's size when the server said it.
  async function get(url, first, last) {
    if (first !== undefined && readMode === 'stream') {
      if (!streamedFiles.has(url)) streamedFiles.set(url, new StreamedFile(url));
      return streamedFiles.get(url).range(first, last);
    }
    const headers = {};
    if (first !== undefined) {
      headers.Range = 'bytes=' + first + '-' + (last === undefined ? '' : last);
    }
    stats.requests++;
    const response = await fetch(url, { headers });
    if (!response.ok) throw new Error(response.status + ' for ' + url);
    let bytes = new Uint8Array(await response.arrayBuffer());
    let total = null;
    const contentRange = response.headers.get('Content-Range');
    if (contentRange) {
      const m = /\/(\d+)$/.exec(contentRange);
      if (m) total = Number(m[1]);
    } else if (first !== undefined && response.status === 200) {
      // The server sent the whole file: keep the part asked for.
      total = bytes.length;
      bytes = bytes.subarray(first, last === undefined ? bytes.length : last + 1);
    } else {
      total = bytes.length;
    }
    return { bytes, total };
  }

  async function getText(url) {
    stats.requests++;
    const response = await fetch(url);
    if (!response.ok) throw new Error(response.status + ' for ' + url);
    return response.text();
  }

  function resolve(base, relative) {
    return new URL(relative, base).href;
  }

  // "a-b" → [a, b]
  function parseRange(text) {
    const m = /^\s*(\d+)\s*-\s*(\d+)\s*$/.exec(text || '');
    if (!m) throw new Error('bad byte range "' + text + '"');
    return [Number(m[1]), Number(m[2])];
  }

  // ---- Media Source Extensions ----------------------------------------

  function openMediaSource() {
    if (!window.MediaSource) return Promise.resolve(null);
    const mediaSource = new MediaSource();
    video.src = URL.createObjectURL(mediaSource);
    return new Promise((ok) => {
      mediaSource.addEventListener('sourceopen', () => ok(mediaSource), { once: true });
    });
  }

  function waitIdle(buffer) {
    if (!buffer.updating) return Promise.resolve();
    return new Promise((ok, fail) => {
      const done = () => { cleanup(); ok(); };
      const bad = () => { cleanup(); fail(new Error('append failed')); };
      const cleanup = () => {
        buffer.removeEventListener('updateend', done);
        buffer.removeEventListener('error', bad);
      };
      buffer.addEventListener('updateend', done);
      buffer.addEventListener('error', bad);
    });
  }

  async function append(buffer, bytes) {
    await waitIdle(buffer);
    buffer.appendBuffer(bytes);
    await waitIdle(buffer);
    stats.appended++;
  }

  // A track: { kind, type (MIME with codecs), init: piece or null,
  // segments: [piece], index: optional async () => [piece] }, where a piece
  // is { url, range: [first, last] or null }.
  async function fetchPiece(piece) {
    const bytes = piece.range ? (await get(piece.url, piece.range[0], piece.range[1])).bytes
                              : (await get(piece.url)).bytes;
    return piece.key ? decrypt(piece.key, bytes) : bytes;
  }

  // HLS AES-128: the key file fetched once per address (and so cached like
  // the segments), each segment decrypted with AES-CBC, which also takes
  // off the PKCS#7 padding.
  const keys = new Map();
  async function decrypt(key, bytes) {
    if (!keys.has(key.url)) {
      keys.set(key.url, get(key.url).then(({ bytes: raw }) =>
        crypto.subtle.importKey('raw', raw, 'AES-CBC', false, ['decrypt'])));
    }
    const iv = new Uint8Array(16);
    if (key.iv) {
      const hex = key.iv.replace(/^0x/i, '').padStart(32, '0');
      for (let i = 0; i < 16; i++) iv[i] = parseInt(hex.substr(2 * i, 2), 16);
    } else {
      new DataView(iv.buffer).setBigUint64(8, BigInt(key.sequence));
    }
    return new Uint8Array(await crypto.subtle.decrypt({ name: 'AES-CBC', iv }, await keys.get(key.url), bytes));
  }

  async function playTrack(mediaSource, track) {
    let buffer = null;
    if (mediaSource && MediaSource.isTypeSupported(track.type)) {
      // A type said to be supported without its codecs may still be refused.
      try {
        buffer = mediaSource.addSourceBuffer(track.type);
      } catch (e) {
        say('addSourceBuffer: ' + e);
      }
    }
    (buffer ? stats.mse : stats.fetchOnly).push(track.type);
    say(track.kind + ': ' + track.type + (buffer ? ' (appended)' : ' (fetched only)'));
    if (track.init) {
      const init = await fetchPiece(track.init);
      if (buffer) await append(buffer, init);
    }
    const segments = track.resolveSegments ? await track.resolveSegments() : track.segments;
    for (const piece of segments) {
      const bytes = await fetchPiece(piece);
      stats.segments++;
      if (buffer) await append(buffer, bytes);
    }
    // A live stream: what its playlist adds, until it ends.
    while (track.more) {
      const { segments: fresh, ended } = await track.more();
      for (const piece of fresh) {
        const bytes = await fetchPiece(piece);
        stats.segments++;
        if (buffer) await append(buffer, bytes);
      }
      if (ended) break;
    }
    return buffer;
  }

  // What an adaptive player fetches when it tries another quality: its
  // initialization and first segment.
  async function probeTrack(track) {
    if (track.init) await fetchPiece(track.init);
    const segments = track.resolveSegments ? await track.resolveSegments() : track.segments;
    if (segments.length) {
      await fetchPiece(segments[0]);
      stats.segments++;
    }
  }

  async function play(tracks, probes) {
    const mediaSource = await openMediaSource();
    const buffers = [];
    // Source buffers are added before anything is appended: a MediaSource
    // takes no new buffer once one has media.
    const played = await Promise.all(tracks.map((track) => playTrack(mediaSource, track)));
    for (const b of played) if (b) buffers.push(b);
    for (const probe of probes) await probeTrack(probe);
    if (mediaSource && mediaSource.readyState === 'open') {
      for (const b of buffers) await waitIdle(b);
      if (buffers.length) mediaSource.endOfStream();
    }
    if (buffers.length) {
      // MPEG-TS and some MP4 start later than zero: play from where the
      // media starts rather than wait at a gap.
      if (video.buffered.length && video.currentTime < video.buffered.start(0)) {
        video.currentTime = video.buffered.start(0);
      }
      try {
        await Promise.race([video.play(), new Promise((ok) => setTimeout(ok, 2000))]);
      } catch (e) {
        say('play: ' + e);
      }
    }
  }

  // ---- DASH --------------------------------------------------------------

  // Seconds of an ISO 8601 duration such as PT1M2.5S.
  function isoSeconds(text) {
    const m = /^P(?:(\d+(?:\.\d+)?)D)?(?:T(?:(\d+(?:\.\d+)?)H)?(?:(\d+(?:\.\d+)?)M)?(?:(\d+(?:\.\d+)?)S)?)?$/
        .exec(text || '');
    if (!m) return null;
    const n = (i) => (m[i] ? Number(m[i]) : 0);
    return n(1) * 86400 + n(2) * 3600 + n(3) * 60 + n(4);
  }

  function children(element, name) {
    return Array.from(element.children).filter((c) => c.localName === name);
  }

  function child(element, name) {
    return children(element, name)[0] || null;
  }

  // The address a chain of BaseURL elements (outermost first) leads to.
  function baseOf(manifestUrl, elements) {
    let base = manifestUrl;
    for (const e of elements) {
      const b = e && child(e, 'BaseURL');
      if (b && b.textContent.trim()) base = resolve(base, b.textContent.trim());
    }
    return base;
  }

  // Replaces $RepresentationID$, $Number$, $Bandwidth$ and $Time$ (each
  // with an optional %0Nd width) and $$.
  function fillTemplate(template, values) {
    return template.replace(/\$(\w*)(?:%0(\d+)d)?\$/g, (all, name, width) => {
      if (name === '') return '$';
      if (!(name in values)) throw new Error('unknown template field ' + all);
      let text = String(values[name]);
      if (width) text = text.padStart(Number(width), '0');
      return text;
    });
  }

  // An attribute of the first element that has it, from the innermost.
  function attr(elements, name) {
    for (let i = elements.length - 1; i >= 0; i--) {
      const e = elements[i];
      if (e && e.hasAttribute(name)) return e.getAttribute(name);
    }
    return null;
  }

  // The sidx box in bytes: the ranges of the segments it lists, which start
  // right after the box plus first_offset.
  function sidxRanges(bytes, boxStart) {
    const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    let at = 0;
    while (at + 8 <= bytes.length) {
      let size = view.getUint32(at);
      const type = String.fromCharCode(...bytes.subarray(at + 4, at + 8));
      let header = 8;
      if (size === 1) {
        size = Number(view.getBigUint64(at + 8));
        header = 16;
      }
      if (size < header) break;
      if (type === 'sidx') {
        let p = at + header;
        const version = bytes[p];
        p += 4 + 4 + 4;  // version and flags, reference_ID, timescale
        let firstOffset;
        if (version === 0) {
          firstOffset = view.getUint32(p + 4);
          p += 8;
        } else {
          firstOffset = Number(view.getBigUint64(p + 8));
          p += 16;
        }
        p += 2;  // reserved
        const count = view.getUint16(p);
        p += 2;
        let offset = boxStart + at + size + firstOffset;
        const ranges = [];
        for (let i = 0; i < count; i++, p += 12) {
          const word = view.getUint32(p);
          if (word & 0x80000000) throw new Error('sidx references another sidx');
          const length = word & 0x7fffffff;
          ranges.push([offset, offset + length - 1]);
          offset += length;
        }
        return ranges;
      }
      at += size;
    }
    return null;
  }

  // The track one Representation plays.
  function dashTrack(manifestUrl, mpd, period, set, rep, periodSeconds) {
    const chain = [mpd, period, set, rep];
    const base = baseOf(manifestUrl, chain);
    const mime = attr(chain, 'mimeType') || '';
    const codecs = attr(chain, 'codecs');
    const id = rep.getAttribute('id');
    const bandwidth = rep.getAttribute('bandwidth');
    const type = codecs ? mime + '; codecs="' + codecs + '"' : mime;
    const kind = mime.startsWith('audio') || (set.getAttribute('contentType') === 'audio') ? 'audio' : 'video';
    const track = { kind, type, id, bandwidth: Number(bandwidth) || 0, init: null, segments: [] };

    const templates = [child(period, 'SegmentTemplate'), child(set, 'SegmentTemplate'),
                       child(rep, 'SegmentTemplate')].filter(Boolean);
    const lists = [child(period, 'SegmentList'), child(set, 'SegmentList'),
                   child(rep, 'SegmentList')].filter(Boolean);
    const bases = [child(period, 'SegmentBase'), child(set, 'SegmentBase'),
                   child(rep, 'SegmentBase')].filter(Boolean);

    if (templates.length) {
      const values = { RepresentationID: id, Bandwidth: bandwidth };
      const init = attr(templates, 'initialization');
      const media = attr(templates, 'media');
      if (!media) throw new Error('SegmentTemplate without media in ' + id);
      if (init) track.init = { url: resolve(base, fillTemplate(init, values)), range: null };
      const startNumber = Number(attr(templates, 'startNumber') || 1);
      const timescale = Number(attr(templates, 'timescale') || 1);
      let timeline = null;
      for (let i = templates.length - 1; i >= 0 && !timeline; i--) {
        timeline = child(templates[i], 'SegmentTimeline');
      }
      if (timeline) {
        let number = startNumber;
        let time = 0;
        const entries = children(timeline, 'S');
        entries.forEach((s, index) => {
          if (s.hasAttribute('t')) time = Number(s.getAttribute('t'));
          const d = Number(s.getAttribute('d'));
          let r = Number(s.getAttribute('r') || 0);
          if (r < 0) {
            // Repeats up to the next S's time or the end of the period.
            const next = entries[index + 1];
            const end = next && next.hasAttribute('t') ? Number(next.getAttribute('t'))
                                                        : periodSeconds * timescale;
            r = Math.ceil((end - time) / d) - 1;
          }
          for (let k = 0; k <= r; k++) {
            track.segments.push({ url: resolve(base, fillTemplate(media, { ...values, Number: number, Time: time })),
                                  range: null });
            number++;
            time += d;
          }
        });
      } else {
        const duration = Number(attr(templates, 'duration'));
        if (!duration || !periodSeconds) throw new Error('SegmentTemplate without duration in ' + id);
        const count = Math.ceil(periodSeconds * timescale / duration - 1e-9);
        for (let k = 0; k < count; k++) {
          track.segments.push({ url: resolve(base, fillTemplate(media, { ...values, Number: startNumber + k,
                                                                          Time: k * duration })),
                                range: null });
        }
      }
    } else if (lists.length) {
      const list = lists[lists.length - 1];
      const initElement = child(list, 'Initialization');
      if (initElement) {
        const source = initElement.getAttribute('sourceURL');
        const range = initElement.getAttribute('range');
        track.init = { url: source ? resolve(base, source) : base, range: range ? parseRange(range) : null };
      }
      for (const s of children(list, 'SegmentURL')) {
        const media = s.getAttribute('media');
        const range = s.getAttribute('mediaRange');
        track.segments.push({ url: media ? resolve(base, media) : base, range: range ? parseRange(range) : null });
      }
    } else if (bases.length) {
      const segmentBase = bases[bases.length - 1];
      const initElement = child(segmentBase, 'Initialization');
      const indexRange = segmentBase.getAttribute('indexRange');
      if (initElement && initElement.getAttribute('range')) {
        track.init = { url: base, range: parseRange(initElement.getAttribute('range')) };
      }
      // The media after the header: by the index when there is one, else in
      // fixed ranges up to the file's end.
      track.resolveSegments = async () => {
        if (indexRange) {
          const range = parseRange(indexRange);
          const { bytes } = await get(base, range[0], range[1]);
          const ranges = sidxRanges(bytes, range[0]);
          if (ranges) return ranges.map((r) => ({ url: base, range: r }));
        }
        const start = track.init && track.init.range ? track.init.range[1] + 1 : 0;
        const { total } = await get(base, 0, 0);
        const pieces = [];
        for (let at = start; at < total; at += chunkSize) {
          pieces.push({ url: base, range: [at, Math.min(at + chunkSize, total) - 1] });
        }
        return pieces;
      };
    } else {
      // A Representation that is a whole file.
      track.segments.push({ url: base, range: null });
    }
    return track;
  }

  async function dash(url) {
    const text = await getText(url);
    const mpd = new DOMParser().parseFromString(text, 'application/xml').documentElement;
    if (!mpd || mpd.localName !== 'MPD') throw new Error('not an MPD: ' + url);
    const period = child(mpd, 'Period');
    if (!period) throw new Error('MPD without Period');
    const periodSeconds = isoSeconds(period.getAttribute('duration')) ||
                          isoSeconds(mpd.getAttribute('mediaPresentationDuration'));
    const video = [];
    const audio = [];
    for (const set of children(period, 'AdaptationSet')) {
      for (const rep of children(set, 'Representation')) {
        const track = dashTrack(url, mpd, period, set, rep, periodSeconds);
        (track.kind === 'audio' ? audio : video).push(track);
      }
    }
    // The lowest quality plays, as an adaptive player starts; the next one
    // is probed.
    video.sort((a, b) => a.bandwidth - b.bandwidth);
    audio.sort((a, b) => a.bandwidth - b.bandwidth);
    const tracks = [];
    if (params.get('climb') && video.length > 1) {
      tracks.push(climbing(video));
    } else if (video.length) {
      tracks.push(video[0]);
    }
    if (audio.length) tracks.push(audio[0]);
    await play(tracks, params.get('climb') ? [] : video.slice(1, 2));
  }

  // The qualities (lowest first) as one track that climbs: segment i in
  // quality i, or the highest; each change appends that quality's
  // initialization segment first.
  function climbing(qualities) {
    const track = Object.assign({}, qualities[0]);
    track.segments = [];
    let at = 0;
    qualities[0].segments.forEach((piece, i) => {
      const q = Math.min(i, qualities.length - 1);
      if (q !== at) track.segments.push(qualities[q].init);
      at = q;
      track.segments.push(qualities[q].segments[i]);
    });
    return track;
  }

  // ---- HLS ---------------------------------------------------------------

  // The attributes of a tag's attribute list: NAME=value, NAME="value".
  function hlsAttributes(text) {
    const out = {};
    const re = /([A-Z0-9-]+)=("[^"]*"|[^,]*)/g;
    let m;
    while ((m = re.exec(text))) {
      out[m[1]] = m[2].startsWith('"') ? m[2].slice(1, -1) : m[2];
    }
    return out;
  }

  function lines(text) {
    return text.split(/\r?\n/).map((l) => l.trim()).filter((l) => l.length);
  }

  // "n@o" → [o, o + n - 1]; o defaults to the end of the previous range.
  function byteRange(text, previousEnd) {
    const [length, offset] = text.split('@');
    const first = offset !== undefined ? Number(offset) : previousEnd;
    return [first, first + Number(length) - 1];
  }

  // A media playlist's pieces: { init, segments }.
  async function mediaPlaylist(url) {
    const text = await getText(url);
    let init = null;
    const segments = [];
    let nextRange = null;
    let key = null;  // { url, iv } of the AES-128 key the next segments use
    let sequence = 0;
    let target = 2;
    let ended = false;
    const endOf = {};  // URL → byte after the last range read from it
    for (const line of lines(text)) {
      if (line.startsWith('#EXT-X-MAP:')) {
        const a = hlsAttributes(line.slice(11));
        const mapUrl = resolve(url, a.URI);
        init = { url: mapUrl, range: a.BYTERANGE ? byteRange(a.BYTERANGE, 0) : null };
      } else if (line.startsWith('#EXT-X-BYTERANGE:')) {
        nextRange = line.slice(17);
      } else if (line.startsWith('#EXT-X-TARGETDURATION:')) {
        target = Number(line.slice(22)) || target;
      } else if (line === '#EXT-X-ENDLIST') {
        ended = true;
      } else if (line.startsWith('#EXT-X-MEDIA-SEQUENCE:')) {
        sequence = Number(line.slice(22)) || 0;
      } else if (line.startsWith('#EXT-X-KEY:')) {
        const a = hlsAttributes(line.slice(11));
        if (a.METHOD === 'AES-128') key = { url: resolve(url, a.URI), iv: a.IV || null };
        else if (a.METHOD && a.METHOD !== 'NONE') throw new Error('encrypted playlist');
        else key = null;
      } else if (!line.startsWith('#')) {
        const segmentUrl = resolve(url, line);
        let range = null;
        if (nextRange) {
          range = byteRange(nextRange, endOf[segmentUrl] || 0);
          endOf[segmentUrl] = range[1] + 1;
          nextRange = null;
        }
        segments.push({ url: segmentUrl, range, key: key && { ...key, sequence } });
        sequence++;
      }
    }
    return { init, segments, target, ended };
  }

  // The MIME type MSE is asked about for a rendition's segments.
  function hlsType(pieces, codecs, audioOnly) {
    const first = pieces.segments[0] ? new URL(pieces.segments[0].url).pathname : '';
    const withCodecs = (mime) => (codecs ? mime + '; codecs="' + codecs + '"' : mime);
    if (pieces.init || /\.(m4s|mp4|m4a|m4v|cmf[av])$/i.test(first)) {
      return withCodecs(audioOnly ? 'audio/mp4' : 'video/mp4');
    }
    if (/\.aac$/i.test(first)) return 'audio/aac';
    return withCodecs('video/mp2t');
  }

  async function hlsTrack(kind, url, codecs, audioOnly) {
    const pieces = await mediaPlaylist(url);
    const track = { kind, type: hlsType(pieces, codecs, audioOnly), init: pieces.init, segments: pieces.segments };
    if (!pieces.ended) {
      // A live playlist: asked for again every half target duration for the
      // segments it adds, until it ends (a minute at most).
      const seen = new Set(pieces.segments.map((p) => p.url));
      const deadline = Date.now() + 60000;
      track.more = async () => {
        while (Date.now() < deadline) {
          await new Promise((ok) => setTimeout(ok, pieces.target * 500));
          const again = await mediaPlaylist(url);
          const fresh = again.segments.filter((p) => !seen.has(p.url));
          for (const p of fresh) seen.add(p.url);
          if (fresh.length || again.ended) return { segments: fresh, ended: again.ended };
        }
        return { segments: [], ended: true };
      };
    }
    return track;
  }

  async function hls(url) {
    const text = await getText(url);
    const all = lines(text);
    if (all[0] !== '#EXTM3U') throw new Error('not an M3U8 playlist: ' + url);
    if (!all.some((l) => l.startsWith('#EXT-X-STREAM-INF:'))) {
      await play([await hlsTrack('video', url, null, false)], []);
      return;
    }
    const variants = [];
    const renditions = [];
    for (let i = 0; i < all.length; i++) {
      if (all[i].startsWith('#EXT-X-STREAM-INF:')) {
        const a = hlsAttributes(all[i].slice(18));
        let j = i + 1;
        while (j < all.length && all[j].startsWith('#')) j++;
        if (j < all.length) variants.push({ attrs: a, url: resolve(url, all[j]), bandwidth: Number(a.BANDWIDTH) || 0 });
      } else if (all[i].startsWith('#EXT-X-MEDIA:')) {
        renditions.push(hlsAttributes(all[i].slice(13)));
      }
    }
    variants.sort((a, b) => a.bandwidth - b.bandwidth);
    const chosen = variants[0];
    const codecList = (chosen.attrs.CODECS || '').split(',').map((c) => c.trim()).filter(Boolean);
    const audioCodecs = codecList.filter((c) => /^(mp4a|opus|ac-3|ec-3|flac)/.test(c));
    const videoCodecs = codecList.filter((c) => !audioCodecs.includes(c));
    const tracks = [];
    let audioUrl = null;
    if (chosen.attrs.AUDIO) {
      const group = renditions.filter((r) => r.TYPE === 'AUDIO' && r['GROUP-ID'] === chosen.attrs.AUDIO && r.URI);
      const pick = group.find((r) => r.DEFAULT === 'YES') || group[0];
      if (pick) audioUrl = resolve(url, pick.URI);
    }
    const audioOnly = videoCodecs.length === 0 && codecList.length > 0;
    if (audioUrl) {
      // Sound in its own rendition: the variant's own stream is video alone.
      tracks.push(await hlsTrack('video', chosen.url, videoCodecs.join(','), false));
      tracks.push(await hlsTrack('audio', audioUrl, audioCodecs.join(','), true));
    } else {
      tracks.push(await hlsTrack(audioOnly ? 'audio' : 'video', chosen.url, codecList.join(','), audioOnly));
    }
    const probes = [];
    if (variants.length > 1) {
      const other = variants[1];
      probes.push(await hlsTrack('video', other.url, other.attrs.CODECS || '', false));
    }
    await play(tracks, probes);
  }

  // ---- JSON --------------------------------------------------------------

  // A stream described in JSON, as a site's API answers its player:
  // { "tracks": [{ "kind", "type", "url", "host" }] }, each track one
  // fragmented MP4 file (its header, an index, the fragments) read in byte
  // ranges by its index; "host" serves it from another host, same port.
  async function jsonStream(url) {
    const description = JSON.parse(await getText(url));
    const tracks = description.tracks.map((t) => {
      const address = new URL(t.url, url);
      if (t.host) address.hostname = t.host;
      const file = address.href;
      // "pieces": the file read in pieces of that size whose range is in
      // their address, beside a token made anew for each request.
      const inPieces = async () => {
        stats.requests++;
        const head = await fetch(file, { method: 'HEAD' });
        const total = Number(head.headers.get('Content-Length'));
        const pieces = [];
        for (let at = 0; at < total; at += description.pieces) {
          const last = Math.min(at + description.pieces, total) - 1;
          const token = Math.random().toString(36).slice(2);
          pieces.push({ url: file + '?range=' + at + '-' + last + '&sig=' + token, range: null });
        }
        return pieces;
      };
      if (description.pieces) return { kind: t.kind, type: t.type, init: null, segments: [], resolveSegments: inPieces };
      const resolveSegments = async () => {
        const { bytes } = await get(file, 0, 65535);
        const ranges = sidxRanges(bytes, 0);
        if (!ranges || !ranges.length) throw new Error('no index in ' + file);
        return [{ url: file, range: [0, ranges[0][0] - 1] }, ...ranges.map((r) => ({ url: file, range: r }))];
      };
      return { kind: t.kind, type: t.type, init: null, segments: [], resolveSegments };
    });
    await play(tracks, []);
  }

  // ---- reporting ---------------------------------------------------------

  function report(query) {
    say('done: ' + query);
    const finish = () => setTimeout(() => window.close(), 300);
    fetch('/done?' + query, { cache: 'no-store' }).then(finish, finish);
  }

  let reported = false;
  function fail(error) {
    if (reported) return;
    reported = true;
    const message = (error && (error.stack || error.message)) || String(error);
    report('error=' + encodeURIComponent(String(message).split('\n')[0]));
  }
  window.addEventListener('error', (e) => fail(e.error || e.message));
  window.addEventListener('unhandledrejection', (e) => fail(e.reason));

  async function main() {
    const src = params.get('src');
    if (!src) throw new Error('no src= in the address');
    const url = resolve(location.href, src);
    if (/\.m3u8?(\?|$)/i.test(url)) await hls(url);
    else if (/\.json(\?|$)/i.test(url)) await jsonStream(url);
    else await dash(url);
    if (reported) return;
    reported = true;
    report('ok=' + stats.segments + '&requests=' + stats.requests + '&appended=' + stats.appended +
           '&mse=' + encodeURIComponent(stats.mse.join('|')) +
           '&fetchonly=' + encodeURIComponent(stats.fetchOnly.join('|')) +
           '&playing=' + (video.paused ? 0 : 1) + '&ua=' + encodeURIComponent(navigator.userAgent));
  }

  main().catch(fail);
})();
