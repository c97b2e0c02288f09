// What keeping a streamed video costs: the window (offscreen) plays a 1080p
// stream of about 8 Mbit/s through a page's own Media Source player for
// SECONDS, once with monitoring off and once with it on, and prints the CPU
// time the program and its browser processes took together each way, and
// the ratio. The stream is made with ffmpeg and served on 127.0.0.1 by
// Python's http.server; drive C: is a scratch folder.
//
//   build/bin/ravo-bench-stream-window [SECONDS]
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "app/Unit_main.h"
#include "browser/VelwebBrowser.h"
#include "platform/Drives.h"

namespace {

// CPU seconds (user and system) of this process and every process below it.
double TreeCpuSeconds() {
  std::map<int, int> parentOf;
  std::map<int, double> cpuOf;
  const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
  for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
    bool number = false;
    int pid = entry.toInt(&number);
    if (!number) continue;
    std::ifstream in("/proc/" + entry.toStdString() + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(text.substr(close + 2));
    std::string skip;
    int parent = 0;
    double user = 0, system = 0;
    fields >> skip >> parent;
    for (int i = 0; i < 9; ++i) fields >> skip;
    fields >> user >> system;
    parentOf[pid] = parent;
    cpuOf[pid] = (user + system) / tick;
  }
  const int self = static_cast<int>(getpid());
  double total = 0;
  for (const auto& [pid, cpu] : cpuOf) {
    for (int p = pid; p > 1; p = parentOf.count(p) ? parentOf[p] : 0) {
      if (p == self) {
        total += cpu;
        break;
      }
    }
  }
  return total;
}

void RunFor(int milliseconds, const std::function<bool()>& until = {}) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < milliseconds && !(until && until())) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  }
}

// The page: a player that keeps about eight seconds ahead of what plays,
// as players on the web do, fetching one segment of each track at a time.
QString PlayerPage(int segments) {
  return QStringLiteral(
             "<!doctype html><title>1080p</title><video id=v muted autoplay></video><script>"
             "const ms = new MediaSource(); v.src = URL.createObjectURL(ms);"
             "const sleep = t => new Promise(r => setTimeout(r, t));"
             "const get = async n => new Uint8Array(await (await fetch(n)).arrayBuffer());"
             "const put = (b, d) => new Promise(r => { b.addEventListener('updateend', r, {once: "
             "true}); b.appendBuffer(d); });"
             "v.addEventListener('playing', () => document.title = 'playing', {once: true});"
             "ms.addEventListener('sourceopen', async () => {"
             "  const vb = ms.addSourceBuffer('video/mp4; codecs=\"avc1.640028\"');"
             "  const ab = ms.addSourceBuffer('audio/mp4; codecs=\"mp4a.40.2\"');"
             "  await put(vb, await get('init-stream0.m4s'));"
             "  await put(ab, await get('init-stream1.m4s'));"
             "  for (let n = 1; n <= %1; ++n) {"
             "    while (vb.buffered.length && vb.buffered.end(0) - v.currentTime > 8) await sleep(200);"
             "    const name = String(n).padStart(5, '0') + '.m4s';"
             "    await put(vb, await get('chunk-stream0-' + name));"
             "    await put(ab, await get('chunk-stream1-' + name));"
             "  }"
             "  ms.endOfStream();"
             "});</script>")
      .arg(segments);
}

}  // namespace

int main(int argc, char* argv[]) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
  if (seconds <= 0) {
    std::fprintf(stderr, "usage: %s [SECONDS]\n", argv[0]);
    return 2;
  }
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QTemporaryDir scratch;
  const QString media = scratch.filePath(QStringLiteral("media"));
  QDir().mkpath(media);
  // Set before the first pane makes the browser profile.
  setenv("HOME", scratch.path().toLocal8Bit().constData(), 1);
  setenv("XDG_CACHE_HOME", scratch.filePath(QStringLiteral("cache")).toLocal8Bit().constData(), 1);
  setenv("XDG_DATA_HOME", scratch.filePath(QStringLiteral("data")).toLocal8Bit().constData(), 1);

  const int length = seconds + 8;
  const int segments = (length + 3) / 4;
  std::fprintf(stderr, "making %d s of 1080p video at 8 Mbit/s...\n", length);
  QProcess ffmpeg;
  ffmpeg.setWorkingDirectory(media);
  ffmpeg.start(QStringLiteral("ffmpeg"),
               {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                QStringLiteral("testsrc2=size=1920x1080:rate=25:duration=%1").arg(length), "-f",
                "lavfi", "-i", QStringLiteral("sine=frequency=440:duration=%1").arg(length),
                "-c:v", "libx264", "-preset", "ultrafast", "-b:v", "8M", "-maxrate", "8M",
                "-bufsize", "16M", "-g", "100", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a",
                "128k", "-f", "dash", "-seg_duration", "4", "-use_template", "1",
                "-use_timeline", "0", "out.mpd"});
  if (!ffmpeg.waitForFinished(-1) || ffmpeg.exitCode() != 0) {
    std::fprintf(stderr, "ffmpeg failed\n");
    return 1;
  }
  {
    std::ofstream page((media + QStringLiteral("/play.html")).toStdString());
    page << PlayerPage(segments).toStdString();
  }
  QProcess server;
  const int port = 18000 + static_cast<int>(getpid() % 1000);
  server.start(QStringLiteral("python3"), {"-m", "http.server", QString::number(port), "--bind",
                                           "127.0.0.1", "--directory", media});
  server.waitForStarted();

  ravo::InitBrowserEngine();
  QApplication application(argc, argv);
  const std::string drive = scratch.filePath(QStringLiteral("drive")).toStdString() + "/";
  QDir().mkpath(QString::fromStdString(drive));
  ravo::platform::SetDriveTable({ravo::platform::Drive{'C', drive, ravo::platform::kDriveFixed}});
  RunFor(1000);  // the server listens

  double cpu[2] = {0, 0};
  for (int monitoring = 0; monitoring < 2; ++monitoring) {
    ravo::TForm_main window;
    window.show();
    window.BitBtn2Click();  // a page out of sight does not play
    if (monitoring) {
      window.Button1->click();
      RunFor(10000, [&] { return window.StatusText().find("已开始监视") == 0; });
    }
    window.web->Navigate(QStringLiteral("http://127.0.0.1:%1/play.html").arg(port));
    RunFor(30000, [&] { return window.web->title() == QStringLiteral("playing"); });
    if (window.web->title() != QStringLiteral("playing")) {
      std::fprintf(stderr, "the stream does not play\n");
      return 1;
    }
    double before = TreeCpuSeconds();
    RunFor(seconds * 1000);
    cpu[monitoring] = TreeCpuSeconds() - before;
    if (monitoring) window.Button1->click();
  }
  // What monitoring kept of the stream while it played.
  qint64 kept = 0;
  const QDir videos(scratch.filePath(QStringLiteral("Videos/Ravo上网自动下载工具")));
  for (const QFileInfo& file : videos.entryInfoList(QDir::Files)) kept += file.size();
  server.kill();
  server.waitForFinished();
  std::printf("%d s of 1080p at 8 Mbit/s, program and browser processes together:\n", seconds);
  std::printf("  monitoring off: %.2f s CPU (%.1f%% of a core)\n", cpu[0], 100 * cpu[0] / seconds);
  std::printf("  monitoring on:  %.2f s CPU (%.1f%% of a core)\n", cpu[1], 100 * cpu[1] / seconds);
  std::printf("  kept while monitoring: %.1f MB\n", kept / 1e6);
  std::printf("  on / off: %.2f (capturing adds %.1f%% of a core)\n", cpu[0] > 0 ? cpu[1] / cpu[0] : 0.0,
              100 * (cpu[1] - cpu[0]) / seconds);
  return 0;
}
