// What keeping a whole stream costs: a MINUTES-long 1080p stream (H.264 at
// 5 Mbit/s and AAC, segments of 4 s) is served on 127.0.0.1 as HLS (fMP4,
// a master with its sound group, played by hls.js) and as DASH
// (SegmentTemplate, played by dash.js). For each, the window (offscreen)
// plays 3 s, then the page's own script fetches every segment of the best
// quality and its sound, four at a time, passing nothing on; then
// "下载完整视频" is pressed. Printed: both times, the ratio, the throughput
// and the program's peak memory above what it held before the press.
// The players come from build/players (scripts/test installs them); the
// stream is made with ffmpeg and served by Python's http.server.
//
//   build/bin/ravo-bench-whole-stream [MINUTES [hls|dash]]
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "app/Unit_main.h"
#include "browser/VelwebBrowser.h"
#include "media/fetch/StreamQualities.h"
#include "platform/Drives.h"

namespace {

// The program's resident memory now, in kilobytes.
long ResidentKilobytes() {
  std::ifstream status("/proc/self/status");
  std::string key;
  long value = 0;
  while (status >> key) {
    if (key == "VmRSS:") {
      status >> value;
      return value;
    }
  }
  return 0;
}

// Runs the window's events until the condition holds (looked at every
// 20 ms) or the time is up, without spinning: the program's own threads
// are what is measured.
void RunFor(int milliseconds, const std::function<bool()>& until = {}) {
  QElapsedTimer timer;
  timer.start();
  QEventLoop loop;
  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
    if (timer.elapsed() >= milliseconds || (until && until())) loop.quit();
  });
  tick.start(20);
  loop.exec();
}

bool Run(const QString& program, const QStringList& arguments, const QString& folder) {
  QProcess process;
  process.setWorkingDirectory(folder);
  process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  process.start(program, arguments);
  return process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

std::string ReadText(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
}

// Every address the best quality and its sound take: initialization
// segments and parts.
QStringList AddressesOf(const QString& folder, const QString& manifestName, const QString& base) {
  const std::string address = (base + manifestName).toStdString();
  std::optional<ravo::media::Manifest> manifest = ravo::media::ReadManifest(ReadText(folder + "/" + manifestName), address);
  if (!manifest) return {};
  std::vector<ravo::media::StreamQuality> qualities = ravo::media::QualitiesOf(*manifest);
  if (qualities.empty()) return {};
  std::vector<ravo::media::ManifestTrack> tracks;
  for (std::size_t t : qualities.front().tracks) tracks.push_back(manifest->tracks[t]);
  for (const auto& playlist : qualities.front().playlists) {
    const QString name = QString::fromStdString(playlist.address).mid(base.size());
    std::optional<ravo::media::Manifest> media = ravo::media::ReadManifest(ReadText(folder + "/" + name), playlist.address);
    if (media) tracks.insert(tracks.end(), media->tracks.begin(), media->tracks.end());
  }
  QStringList addresses;
  for (const auto& track : tracks) {
    if (!track.init.empty()) addresses << QString::fromStdString(track.init);
    for (const auto& part : track.parts) addresses << QString::fromStdString(part.address);
  }
  return addresses;
}

// A page whose player plays 3 s of the manifest, then pauses.
QString PlayerPage(const QString& library, const QString& start) {
  return QStringLiteral(
             "<!doctype html><title>1080p</title><video id=v muted autoplay></video>"
             "<script src=%1></script><script>"
             "v.addEventListener('timeupdate', () => {"
             "  if (v.currentTime >= 3 && !v.paused) { v.pause(); document.title = 'played'; } });"
             "%2</script>")
      .arg(library, start);
}

// The page's own fetch of the addresses, four at a time, nothing passed
// on: its time in milliseconds and its bytes end up in the title.
QString OwnFetch(const QStringList& addresses) {
  QString list;
  for (const QString& a : addresses) list += QStringLiteral("'") + a + QStringLiteral("',");
  return QStringLiteral(
             "(async () => {"
             "  const all = [%1]; let next = 0, bytes = 0; const t0 = performance.now();"
             "  const worker = async () => { while (next < all.length) {"
             "    const r = await fetch(all[next++], {cache: 'no-store'});"
             "    if (!r.ok) throw new Error(r.status + ' ' + r.url);"
             "    bytes += (await r.arrayBuffer()).byteLength; } };"
             "  try {"
             "    await Promise.all([worker(), worker(), worker(), worker()]);"
             "    document.title = 'fetched ' + (performance.now() - t0) + ' ' + bytes;"
             "  } catch (e) { document.title = 'fetched 0 0 ' + e; }"
             "})();")
      .arg(list);
}

struct Case {
  const char* name;
  QString folder;
  QString manifest;
  QString page;
};

}  // namespace

int main(int argc, char* argv[]) {
  const int minutes = argc > 1 ? std::atoi(argv[1]) : 10;
  setvbuf(stdout, nullptr, _IOLBF, 0);
  if (minutes <= 0) {
    std::fprintf(stderr, "usage: %s [MINUTES]\n", argv[0]);
    return 2;
  }
  const QString players = QFileInfo(QString::fromLocal8Bit(argv[0])).absolutePath() + "/../players/node_modules";
  const QString hlsJs = players + "/hls.js/dist/hls.min.js";
  const QString dashJs = players + "/dashjs/dist/legacy/umd/dash.all.min.js";
  if (!QFile::exists(hlsJs) || !QFile::exists(dashJs)) {
    std::fprintf(stderr, "hls.js and dash.js are needed in %s (scripts/test installs them)\n", qPrintable(players));
    return 1;
  }
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QTemporaryDir scratch;
  const QString media = scratch.filePath(QStringLiteral("media"));
  QDir().mkpath(media + "/hls");
  QDir().mkpath(media + "/dash");
  setenv("HOME", scratch.path().toLocal8Bit().constData(), 1);
  setenv("XDG_CACHE_HOME", scratch.filePath(QStringLiteral("cache")).toLocal8Bit().constData(), 1);
  setenv("XDG_DATA_HOME", scratch.filePath(QStringLiteral("data")).toLocal8Bit().constData(), 1);

  const QString seconds = QString::number(minutes * 60);
  std::fprintf(stderr, "making %d min of 1080p video (ffmpeg)...\n", minutes);
  if (!Run("ffmpeg", {"-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                      "testsrc2=size=1920x1080:rate=30:duration=" + seconds, "-f", "lavfi", "-i",
                      "sine=frequency=440:duration=" + seconds, "-c:v", "libx264", "-preset", "ultrafast",
                      "-b:v", "5M", "-g", "60", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "128k", "source.mp4"},
           media) ||
      !Run("ffmpeg", {"-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-i", "../source.mp4", "-map", "0:v",
                      "-map", "0:a", "-c", "copy", "-f", "hls", "-hls_time", "4", "-hls_playlist_type", "vod",
                      "-hls_segment_type", "fmp4", "-master_pl_name", "master.m3u8", "-var_stream_map",
                      "v:0,agroup:aud a:0,agroup:aud,default:yes", "-hls_segment_filename", "s%v_%d.m4s",
                      "-hls_fmp4_init_filename", "init.mp4", "p%v.m3u8"},
           media + "/hls") ||
      !Run("ffmpeg", {"-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-i", "../source.mp4", "-map", "0",
                      "-c", "copy", "-f", "dash", "-seg_duration", "4", "-use_template", "1", "-use_timeline", "1",
                      "out.mpd"},
           media + "/dash")) {
    std::fprintf(stderr, "ffmpeg failed\n");
    return 1;
  }
  QFile::remove(media + "/source.mp4");
  QFile::copy(hlsJs, media + "/hls/player.js");
  QFile::copy(dashJs, media + "/dash/player.js");
  const Case cases[] = {
      {"HLS (fMP4, master and sound group), hls.js", "hls", "master.m3u8",
       PlayerPage("player.js", "const h = new Hls(); h.loadSource('master.m3u8'); h.attachMedia(v);")},
      {"DASH (SegmentTemplate), dash.js", "dash", "out.mpd",
       PlayerPage("player.js", "dashjs.MediaPlayer().create().initialize(v, 'out.mpd', true);")},
  };
  for (const Case& c : cases) {
    std::ofstream(QString(media + "/" + c.folder + "/play.html").toStdString()) << c.page.toStdString();
  }

  QProcess server;
  const int port = 19000 + static_cast<int>(getpid() % 1000);
  server.start(QStringLiteral("python3"), {"-m", "http.server", QString::number(port), "--bind", "127.0.0.1",
                                           "--directory", media});
  server.waitForStarted();

  ravo::InitBrowserEngine();
  QApplication application(argc, argv);
  const std::string drive = scratch.filePath(QStringLiteral("drive")).toStdString() + "/";
  QDir().mkpath(QString::fromStdString(drive));
  ravo::platform::SetDriveTable({ravo::platform::Drive{'C', drive, ravo::platform::kDriveFixed}});
  RunFor(1000);  // the server listens

  int failed = 0;
  for (const Case& c : cases) {
    if (argc > 2 && QString::fromLocal8Bit(argv[2]) != c.folder) continue;
    // A window of its own for each: nothing of the other stream is left.
    ravo::TForm_main window;
    window.show();
    window.BitBtn2Click();
    const QString base = QStringLiteral("http://127.0.0.1:%1/%2/").arg(port).arg(c.folder);
    window.web->Navigate(base + "play.html");
    RunFor(60000, [&] { return window.web->title() == QStringLiteral("played"); });
    const QStringList addresses = AddressesOf(media + "/" + c.folder, c.manifest, base);
    if (window.web->title() != QStringLiteral("played") || addresses.isEmpty()) {
      std::fprintf(stderr, "%s: the stream does not play\n", c.name);
      ++failed;
      continue;
    }
    // The page's own fetch of the same parts.
    window.web->page()->runJavaScript(OwnFetch(addresses));
    std::fprintf(stderr, "%s: played 3 s; the page fetches %lld parts itself...\n", c.name,
                 static_cast<long long>(addresses.size()));
    RunFor(600000, [&] { return window.web->title().startsWith(QStringLiteral("fetched ")); });
    const QStringList own = window.web->title().split(' ');
    const double ownSeconds = own.value(1).toDouble() / 1000;
    const double bytes = own.value(2).toDouble();
    if (ownSeconds <= 0) std::fprintf(stderr, "%s: the page's own fetch failed: %s\n", c.name, qPrintable(window.web->title()));
    // The press, and the peak of the program's memory until the file is made.
    const auto& streams = window.WholeStreams1->Streams();
    if (streams.empty() || ownSeconds <= 0) {
      std::fprintf(stderr, "%s: no stream to fetch\n", c.name);
      ++failed;
      continue;
    }
    const int id = streams.back()->id;
    const long idle = ResidentKilobytes();
    long peak = idle;
    QElapsedTimer timer;
    timer.start();
    window.WholeStreams1->Start(id, 0);
    double fetchedAt = 0;  // every part written: then the file is made
    RunFor(1800000, [&] {
      peak = std::max(peak, ResidentKilobytes());
      const auto& s = window.WholeStreams1->Streams();
      auto running = std::find_if(s.begin(), s.end(), [&](const auto& x) { return x->id == id && x->worker; });
      if (running == s.end()) return true;
      const auto& progress = (*running)->progress;
      if (progress && progress->fraction >= 1 && fetchedAt == 0) fetchedAt = timer.elapsed() / 1000.0;
      return false;
    });
    const double wholeSeconds = timer.elapsed() / 1000.0;
    const auto& s = window.WholeStreams1->Streams();
    auto done = std::find_if(s.begin(), s.end(), [&](const auto& x) { return x->id == id; });
    const bool made = done != s.end() && (*done)->progress && !(*done)->progress->files.empty();
    std::printf("%s, %d min, %.1f MB of parts:\n", c.name, minutes, bytes / 1e6);
    std::printf("  the page's own fetch:   %6.2f s  (%.1f MB/s)\n", ownSeconds, bytes / 1e6 / ownSeconds);
    std::printf("  下载完整视频 to the file: %6.2f s  (%.1f MB/s)%s\n", wholeSeconds, bytes / 1e6 / wholeSeconds,
                made ? "" : "  NO FILE");
    std::printf("  of which making the file from what was written: %.2f s\n",
                fetchedAt > 0 ? wholeSeconds - fetchedAt : 0.0);
    std::printf("  ratio: %.2f; the program's peak memory: %.1f MB above the %.1f MB before the press\n",
                wholeSeconds / ownSeconds, (peak - idle) / 1024.0, idle / 1024.0);
    std::fflush(stdout);
    if (!made) ++failed;
  }
  server.kill();
  server.waitForFinished();
  return failed ? 1 : 0;
}
