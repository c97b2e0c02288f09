// Runs in every page and frame of the browser panes, before the page's own
// scripts. It passes each chunk a page appends to a media source, with the
// buffer's type and the player it belongs to, to the program, which keeps
// the stream. The page's own calls behave exactly as before, errors
// included: the original runs first, and a chunk it refused is not passed
// on. QWebChannel (Qt's script) is handed in by the program, so that it is
// not left in the page's global scope. (The channel's transport,
// window.qt.webChannelTransport, must stay where Qt put it: Qt delivers
// the program's answers through it.)
(function (QWebChannel) {
  'use strict';
  const transport = window.qt && window.qt.webChannelTransport;
  if (!transport || typeof MediaSource === 'undefined') return;

  let host = null;
  const waiting = [];
  const kMaxWaiting = 512;  // calls kept until the channel is up
  new QWebChannel(transport, function (channel) {
    host = channel.objects.ravoStreams;
    if (host.fetchPart) host.fetchPart.connect(fetchPart);
    waiting.splice(0).forEach(function (call) { call(); });
  });
  function send(call) {
    if (host) call();
    else if (waiting.length < kMaxWaiting) waiting.push(call);
  }

  const frame = Math.random().toString(36).slice(2, 10);
  let made = 0;
  const players = new WeakMap();
  const buffers = new WeakMap();
  const open = new Set();
  function playerOf(source) {
    let id = players.get(source);
    if (!id) {
      id = frame + '-' + (++made);
      players.set(source, id);
      open.add(id);
    }
    return id;
  }

  // A copy of the bytes as they are now (the page may reuse its buffer), as
  // base64 text for the channel: written as ASCII codes into an array, four
  // for every three bytes, then read as text at once (building the text
  // from character codes is many times slower).
  const kAlphabet = new TextEncoder().encode(
      'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/');
  const kPairs = new Uint16Array(4096);  // two letters for every 12 bits
  const kLittleEndian = new Uint8Array(new Uint16Array([1]).buffer)[0] === 1;
  for (let i = 0; i < 4096; ++i) {
    const first = kAlphabet[i >> 6];
    const second = kAlphabet[i & 63];
    kPairs[i] = kLittleEndian ? first | (second << 8) : (first << 8) | second;
  }
  const ascii = new TextDecoder('ascii');
  function encode(data) {
    const view = ArrayBuffer.isView(data)
        ? new Uint8Array(data.buffer, data.byteOffset, data.byteLength)
        : new Uint8Array(data);
    const length = view.length;
    const out = new Uint8Array(Math.ceil(length / 3) * 4);
    const pairs = new Uint16Array(out.buffer);
    const whole = length - length % 3;
    let at = 0;
    let to = 0;
    for (; at < whole; at += 3, to += 2) {
      const bits = (view[at] << 16) | (view[at + 1] << 8) | view[at + 2];
      pairs[to] = kPairs[bits >> 12];
      pairs[to + 1] = kPairs[bits & 4095];
    }
    if (at < length) {
      const second = at + 1 < length ? view[at + 1] : 0;
      const bits = (view[at] << 16) | (second << 8);
      let o = to * 2;
      out[o++] = kAlphabet[bits >> 18];
      out[o++] = kAlphabet[(bits >> 12) & 63];
      out[o++] = at + 1 < length ? kAlphabet[(bits >> 6) & 63] : 61;  // '='
      out[o] = 61;
    }
    return ascii.decode(out);
  }

  const addSourceBuffer = MediaSource.prototype.addSourceBuffer;
  MediaSource.prototype.addSourceBuffer = function (type) {
    const buffer = addSourceBuffer.apply(this, arguments);
    const player = playerOf(this);
    const id = player + '-' + (++made);
    buffers.set(buffer, { player: player, id: id });
    send(function () { host.addSourceBuffer(player, id, String(type)); });
    return buffer;
  };

  // What the page appends is one byte stream per buffer, however it cuts
  // it; the offset it has set moves the samples of what it appends.
  const appendBuffer = SourceBuffer.prototype.appendBuffer;
  SourceBuffer.prototype.appendBuffer = function (data) {
    const offset = this.timestampOffset;
    const result = appendBuffer.apply(this, arguments);
    const known = buffers.get(this);
    if (known) {
      const bytes = encode(data);
      send(function () { host.appendBuffer(known.player, known.id, bytes, offset); });
    }
    return result;
  };

  // An aborted append drops what the buffer had begun of a segment.
  const abort = SourceBuffer.prototype.abort;
  SourceBuffer.prototype.abort = function () {
    const result = abort.apply(this, arguments);
    const known = buffers.get(this);
    if (known) send(function () { host.abortBuffer(known.player, known.id); });
    return result;
  };

  function end(player) {
    if (!open.delete(player)) return;
    send(function () { host.endOfStream(player); });
  }
  const endOfStream = MediaSource.prototype.endOfStream;
  MediaSource.prototype.endOfStream = function () {
    const result = endOfStream.apply(this, arguments);
    const player = players.get(this);
    if (player) end(player);
    return result;
  };
  window.addEventListener('pagehide', function () { Array.from(open).forEach(end); }, true);

  // What players load: a manifest (an HLS playlist, a DASH MPD) as fetched,
  // in a JSON answer, or built by the page into a blob, with the
  // credentials mode of the request, so that the program can fetch the
  // whole stream as the player would.
  const kMaxManifest = 4 << 20;
  const pageFetch = window.fetch;
  function looksLikeManifest(text) {
    const t = text.replace(/^\uFEFF/, '').trimStart();
    return t.startsWith('#EXTM3U') ||
        /^(<\?xml[^>]*\?>\s*)?(<!--[\s\S]*?-->\s*)*<MPD[\s>]/.test(t.slice(0, 4096));
  }
  function manifestIn(text) {
    if (looksLikeManifest(text)) return text;
    const t = text.trimStart();
    if (!t.startsWith('{') && !t.startsWith('[')) return null;
    let found = null;
    try {
      JSON.parse(text, function (key, value) {
        if (!found && typeof value === 'string' && value.length > 7 && looksLikeManifest(value)) found = value;
        return value;
      });
    } catch (e) { /* not JSON after all */ }
    return found;
  }
  function tell(address, text, credentials) {
    if (typeof text !== 'string' || text.length > kMaxManifest) return;
    const manifest = manifestIn(text);
    if (manifest) {
      send(function () { host.manifestLoaded(frame, String(address), manifest, credentials); });
    }
  }
  function worthReading(address, type, length) {
    if (length > kMaxManifest) return false;
    return /mpegurl|dash\+xml|json|xml|text\//i.test(type || '') ||
        /\.(m3u8|mpd)([?#]|$)/i.test(address || '');
  }
  if (pageFetch) {
    window.fetch = function (input, init) {
      const result = pageFetch.apply(this, arguments);
      const credentials = (init && init.credentials) ||
          (input instanceof Request ? input.credentials : 'same-origin');
      result.then(function (response) {
        const length = Number(response.headers.get('content-length') || 0);
        if (!response.ok || !worthReading(response.url, response.headers.get('content-type'), length)) return;
        response.clone().text().then(function (text) { tell(response.url, text, credentials); },
                                     function () {});
      }, function () {});
      return result;
    };
  }
  const xhrSend = XMLHttpRequest.prototype.send;
  XMLHttpRequest.prototype.send = function () {
    const xhr = this;
    xhr.addEventListener('load', function () {
      if (xhr.status < 200 || xhr.status >= 300) return;
      if (!worthReading(xhr.responseURL, xhr.getResponseHeader('content-type'), 0)) return;
      const credentials = xhr.withCredentials ? 'include' : 'same-origin';
      let text = null;
      if (xhr.responseType === '' || xhr.responseType === 'text') {
        text = xhr.responseText;
      } else if (xhr.responseType === 'arraybuffer' && xhr.response &&
                 xhr.response.byteLength <= kMaxManifest) {
        text = new TextDecoder().decode(xhr.response);
      } else if (xhr.responseType === 'json' && xhr.response) {
        try { text = JSON.stringify(xhr.response); } catch (e) { /* none */ }
      }
      tell(xhr.responseURL, text, credentials);
    });
    return xhrSend.apply(this, arguments);
  };
  const createObjectURL = URL.createObjectURL;
  URL.createObjectURL = function (object) {
    const address = createObjectURL.apply(this, arguments);
    if (object instanceof Blob && object.size <= kMaxManifest && worthReading('', object.type || 'text/', 0)) {
      object.text().then(function (text) { tell(location.href, text, 'same-origin'); }, function () {});
    }
    return address;
  };

  // The program's requests for the parts of a stream, made from this frame
  // with the credentials mode its player used: nothing the page could not
  // fetch itself. The answer's bytes go to the program's own address on
  // 127.0.0.1 (`upload`, with the fetch's token); where the page may not
  // reach it (its content security policy), as base64 text through the
  // channel.
  function fetchPart(target, id, address, first, last, credentials, upload) {
    if (target !== frame) return;
    const headers = {};
    if (last >= 0) headers.Range = 'bytes=' + first + '-' + last;
    const mode = credentials === 'include' || credentials === 'omit' ? credentials : 'same-origin';
    const abort = new AbortController();
    const timer = setTimeout(function () { abort.abort(); }, 35000);
    pageFetch.call(window, address, {credentials: mode, headers: headers, cache: 'no-store', signal: abort.signal})
        .then(function (response) {
          return response.arrayBuffer().then(function (body) {
            const range = /\/(\d+)\s*$/.exec(response.headers.get('content-range') || '');
            const total = range ? Number(range[1]) : -1;
            const channel = function () { host.fetched(id, response.status, encode(body), total); };
            if (!upload) return channel();
            return pageFetch.call(window, upload + id + '/' + response.status + '/' + total, {
              method: 'POST', body: body, mode: 'no-cors', credentials: 'omit', cache: 'no-store',
              referrerPolicy: 'no-referrer'
            }).catch(channel);
          });
        })
        .catch(function () { host.fetched(id, 0, '', -1); })
        .finally(function () { clearTimeout(timer); });
  }

  // Protected (encrypted) media is not kept.
  if (navigator.requestMediaKeySystemAccess) {
    const request = navigator.requestMediaKeySystemAccess;
    navigator.requestMediaKeySystemAccess = function () {
      send(function () { host.protectedMedia(frame); });
      return request.apply(this, arguments);
    };
  }
})
