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
"""

import email.utils
import http.server
import os
import re
import sys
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
        full = self.find(path)
        if full is None:
            self.plain(404, "not found")
            return
        stat = os.stat(full)
        size = stat.st_size
        etag = '"%x-%x"' % (size, stat.st_mtime_ns)
        start, end = 0, size - 1
        status = 200
        wanted = self.headers.get("Range")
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
    # Written whole under another name first, so a reader never sees half.
    with open(port_file + ".tmp", "w") as out:
        out.write(str(server.server_address[1]))
    os.replace(port_file + ".tmp", port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
