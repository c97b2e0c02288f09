#!/usr/bin/env python3
"""A static web server for the streamed-video tests, on 127.0.0.1.

    stream_server.py SITE_DIR PORT_FILE DONE_DIR [EXTRA_DIR]

Serves SITE_DIR (and, for paths that are not there, EXTRA_DIR: the players
the tests ship) on a free port, which it writes to PORT_FILE once it listens.
Every response lets a browser keep it in its disk cache: Cache-Control
public with a day's max-age, Last-Modified and a strong ETag (Chromium keeps
a ranged response in its sparse cache only when the resource has a strong
validator, and a Last-Modified of a file written seconds ago is not one).
Byte ranges are served with 206 and Content-Range, as players reading one
file per track ask for them. A GET of /done?QUERY appends QUERY and a
newline to DONE_DIR/done.log, so a test can wait for the page to finish.

The same files are served on 127.0.0.2 at the same port, a second host for
pages that fetch across sites (answers allow any origin and show their
Content-Range to it).

A live stream: for a folder holding live.txt (one segment's file name and
seconds a line), FOLDER/live.m3u8 is a live playlist that is never cached:
the segments the stream has reached since the playlist was first asked for,
at most three of them, and the end once the last is reached.
"""

import email.utils
import http.server
import os
import re
import sys
import threading
import time
import urllib.parse

TYPES = {
    ".mpd": "application/dash+xml",
    ".m3u8": "application/vnd.apple.mpegurl",
    ".m4s": "video/iso.segment",
    ".mp4": "video/mp4",
    ".m4a": "audio/mp4",
    ".webm": "video/webm",
    ".ts": "video/mp2t",
    ".aac": "audio/aac",
    ".js": "text/javascript",
    ".json": "application/json",
    ".html": "text/html; charset=utf-8",
}

RANGE = re.compile(r"^bytes=(\d*)-(\d*)$")


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    roots = []
    done_log = ""

    def log_message(self, format, *args):  # quiet: the tests read done.log
        pass

    def do_GET(self):
        self.serve(with_body=True)

    def do_HEAD(self):
        self.serve(with_body=False)

    def do_OPTIONS(self):  # a cross-site request's preflight
        self.send_response(204)
        self.send_header("Access-Control-Allow-Origin", "*")
        self.send_header("Access-Control-Allow-Methods", "GET, HEAD")
        self.send_header("Access-Control-Allow-Headers", "Range")
        self.send_header("Content-Length", "0")
        self.end_headers()

    live_started = {}  # live playlist path: when it was first asked for

    def live_playlist(self, path):
        """The live playlist at path (".../live.m3u8"), or None when none."""
        listing = self.find(path[: -len("live.m3u8")] + "live.txt")
        if listing is None:
            return None
        segments = []
        with open(listing, encoding="utf-8") as lines:
            for line in lines:
                name, _, seconds = line.strip().partition(" ")
                if name:
                    segments.append((name, float(seconds)))
        # Each address (its query too) is a stream of its own that starts
        # when it is first asked for.
        started = Handler.live_started.setdefault(self.path, time.monotonic())
        elapsed = time.monotonic() - started
        reached, total = 0, 0.0
        while reached < len(segments) and total <= elapsed:
            total += segments[reached][1]
            reached += 1
        first = max(0, reached - 3)
        longest = max((seconds for _, seconds in segments), default=1)
        text = ["#EXTM3U", "#EXT-X-VERSION:3", "#EXT-X-TARGETDURATION:%d" % (longest + 0.999),
                "#EXT-X-MEDIA-SEQUENCE:%d" % first]
        for name, seconds in segments[first:reached]:
            text += ["#EXTINF:%.3f," % seconds, name]
        if reached == len(segments) and total <= elapsed:
            text.append("#EXT-X-ENDLIST")
        return "\n".join(text) + "\n"

    def find(self, path):
        """The file a URL path names under one of the roots, or None."""
        relative = urllib.parse.unquote(path).lstrip("/")
        if relative == "" or relative.endswith("/"):
            relative += "index.html"
        for root in self.roots:
            full = os.path.realpath(os.path.join(root, relative))
            if (full == root or full.startswith(root + os.sep)) and os.path.isfile(full):
                return full
        return None

    def not_modified(self, etag, mtime):
        """True when the request's copy is still good (If-None-Match, else
        If-Modified-Since), as a browser checks what its cache holds."""
        tags = self.headers.get("If-None-Match")
        if tags is not None:
            return tags.strip() == "*" or etag in [t.strip() for t in tags.split(",")]
        since = self.headers.get("If-Modified-Since")
        if since is None:
            return False
        try:
            return email.utils.parsedate_to_datetime(since).timestamp() >= int(mtime)
        except (TypeError, ValueError):
            return False

    def plain(self, status, text):
        body = text.encode()
        self.send_response(status)
        self.send_header("Content-Type", "text/plain; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        self.wfile.write(body)

    def serve(self, with_body):
        path, _, query = self.path.partition("?")
        if path == "/done":
            with open(self.done_log, "a", encoding="utf-8") as log:
                log.write(urllib.parse.unquote(query) + "\n")
            self.plain(200, "ok")
            return
        if path.endswith("/live.m3u8"):
            playlist = self.live_playlist(path)
            if playlist is not None:
                body = playlist.encode()
                self.send_response(200)
                self.send_header("Content-Type", TYPES[".m3u8"])
                self.send_header("Content-Length", str(len(body)))
                self.send_header("Cache-Control", "no-store")
                self.send_header("Access-Control-Allow-Origin", "*")
                self.end_headers()
                if with_body:
                    self.wfile.write(body)
                return
        full = self.find(path)
        if full is None:
            self.plain(404, "not found")
            return
        stat = os.stat(full)
        size = stat.st_size
        etag = '"%x-%x"' % (size, stat.st_mtime_ns)
        if self.not_modified(etag, stat.st_mtime):
            self.send_response(304)
            self.send_header("Cache-Control", "public, max-age=86400")
            self.send_header("ETag", etag)
            self.send_header("Access-Control-Allow-Origin", "*")
            self.end_headers()
            return
        start, end = 0, size - 1
        status = 200
        # A range named in the address ("?range=a-b"), as some sites ask for
        # pieces: a whole answer of its own, which every browser caches.
        named = RANGE.match("bytes=" + urllib.parse.parse_qs(query).get("range", [""])[0])
        if named and named.group(1) and named.group(2):
            start, end = int(named.group(1)), min(int(named.group(2)), size - 1)
            etag = etag[:-1] + '-%d-%d"' % (start, end)
        wanted = None if named and named.group(1) else self.headers.get("Range")
        if_range = self.headers.get("If-Range")
        if wanted and (if_range is None or if_range == etag or
                       if_range == email.utils.formatdate(stat.st_mtime, usegmt=True)):
            match = RANGE.match(wanted.strip())
            if not match or (match.group(1) == "" and match.group(2) == ""):
                match = None
            if match:
                first, last = match.group(1), match.group(2)
                if first == "":  # the last N bytes
                    start, end = max(0, size - int(last)), size - 1
                else:
                    start = int(first)
                    end = min(int(last), size - 1) if last else size - 1
                if start >= size or start > end:
                    self.send_response(416)
                    self.send_header("Content-Range", "bytes */%d" % size)
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return
                status = 206
        self.send_response(status)
        extension = os.path.splitext(full)[1].lower()
        self.send_header("Content-Type", TYPES.get(extension, "application/octet-stream"))
        self.send_header("Content-Length", str(end - start + 1))
        self.send_header("Accept-Ranges", "bytes")
        if status == 206:
            self.send_header("Content-Range", "bytes %d-%d/%d" % (start, end, size))
        self.send_header("Cache-Control", "public, max-age=86400")
        self.send_header("Last-Modified", email.utils.formatdate(stat.st_mtime, usegmt=True))
        self.send_header("ETag", etag)
        self.send_header("Access-Control-Allow-Origin", "*")
        self.send_header("Access-Control-Expose-Headers", "Content-Range")
        self.end_headers()
        if not with_body:
            return
        with open(full, "rb") as source:
            source.seek(start)
            left = end - start + 1
            while left > 0:
                chunk = source.read(min(left, 1 << 16))
                if not chunk:
                    break
                self.wfile.write(chunk)
                left -= len(chunk)


def main():
    site, port_file, done_dir = sys.argv[1], sys.argv[2], sys.argv[3]
    Handler.roots = [os.path.realpath(folder) for folder in sys.argv[4:5] if folder]
    Handler.roots.insert(0, os.path.realpath(site))
    Handler.done_log = os.path.join(done_dir, "done.log")
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    try:
        second = http.server.ThreadingHTTPServer(("127.0.0.2", server.server_address[1]), Handler)
        second.daemon_threads = True
        threading.Thread(target=second.serve_forever, daemon=True).start()
    except OSError as error:  # the pages that fetch from it fail and say so
        print("no second host 127.0.0.2:", error, file=sys.stderr)
    # Written whole under another name first, so a reader never sees half.
    with open(port_file + ".tmp", "w") as out:
        out.write(str(server.server_address[1]))
    os.replace(port_file + ".tmp", port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
