// Today's web in the real window, offscreen, against a server on 127.0.0.1:
// new formats loaded by a pane are listed by their real types, downloads a
// page starts land in the download folder, and a Chinese page that does not
// say its encoding reads right. Each test has a home of its own that drive
// C: points at; the browser profile, made once per process, is moved into
// it before the test's window is made, so that its cache and storage start
// empty.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QCheckBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QWebEngineProfile>
#include <filesystem>
#include <map>
#include <memory>
#include <vector>

#include "capture/CaptureList.h"
#include "app/AdvStringGrid.h"
#include "app/Unit_main.h"
#include "platform/Drives.h"
#include "platform/Origin.h"
#include "tests/media/MediaTestSupport.h"
#include "tests/support/Guards.h"
#include "tests/support/QtTestSupport.h"
#include "tests/support/TestSupport.h"

namespace ravo {
namespace {

std::string Sample(const std::string& name) {
  return test::ReadFile(RAVO_SOURCE_DIR "/tests/typedb/samples/" + name);
}

// A fresh home for a test. The profile may write into the homes of earlier
// tests until the program ends, so each stays until then.
test::TempDir& NewHome() {
  static std::vector<std::unique_ptr<test::TempDir>> homes;
  return *homes.emplace_back(std::make_unique<test::TempDir>());
}

// Readies the home: the download folder is named in Chinese, and the panes'
// profile keeps its cache and storage in it from now on.
bool MoveInto(const test::TempDir& home) {
  test::WriteFile(home / "config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/下载\"\n");
  BrowserProfile()->setCachePath(QString::fromStdString(home / "cache/QtWebEngine/ravo"));
  BrowserProfile()->setPersistentStoragePath(
      QString::fromStdString(home / "data/QtWebEngine/ravo"));
  return true;
}

class WebMediaTest : public testing::Test {
 protected:
  void SetUp() override {
    window.reportError = [this](const std::string& message) { errors.push_back(message); };
    window.show();
  }
  void TearDown() override { EXPECT_TRUE(errors.empty()) << errors.front(); }

  // Type → path of every captured row.
  std::map<std::string, std::string> Captured() {
    std::map<std::string, std::string> pathOf;
    for (int row = 1; row <= window.Captured().CapturedCount(); ++row) {
      pathOf[window.Captured().Grid().Cell(CaptureList::kTypeCol, row)] =
          *window.Captured().PathOfRow(row);
    }
    return pathOf;
  }

  void StartMonitoring() {
    window.Button1->click();
    ASSERT_TRUE(test::WaitForQt([&] { return window.StatusText().find("已开始监视") == 0; }));
  }

  // Clicks a link of pane 1 as the user does, with the mouse, once the
  // pane shows the page (a pane that has not drawn it yet drops input).
  void UserClicks(const char* id) {
    window.BitBtn2Click();  // the browsing page, where the pane is shown
    const QString drawn = QStringLiteral(
        "if (!window.drawnForTest) requestAnimationFrame(() => requestAnimationFrame("
        "  () => window.drawnForTest = true));"
        "(() => { const r = document.getElementById('%1').getBoundingClientRect();"
        "  return window.drawnForTest && document.visibilityState === 'visible'"
        "      ? [r.x + r.width / 2, r.y + r.height / 2] : null; })()").arg(id);
    QPoint at;
    ASSERT_TRUE(test::WaitForQt([&] {
      window.web->page()->runJavaScript(drawn, [&](const QVariant& centre) {
        QVariantList xy = centre.toList();
        if (xy.size() == 2) at = QPoint(qRound(xy[0].toDouble()), qRound(xy[1].toDouble()));
      });
      return !at.isNull();
    }));
    QTest::mouseClick(window.web->focusProxy(), Qt::LeftButton, {}, at);
  }

  // Set before the window, which reads them as it is made.
  test::TempDir& home_ = NewHome();
  test::ScopedEnv homeVar_{"HOME", home_.Path()};
  test::ScopedEnv cacheVar_{"XDG_CACHE_HOME", home_ / "cache"};
  test::ScopedEnv dataVar_{"XDG_DATA_HOME", home_ / "data"};
  test::ScopedEnv configVar_{"XDG_CONFIG_HOME", home_ / "config"};
  test::ScopedDriveTable drives_{{{'C', home_.Path() + "/", platform::kDriveFixed}}};
  bool movedIn_ = MoveInto(home_);
  test::LocalHttpServer server;
  TForm_main window;
  std::vector<std::string> errors;
};

const QByteArray kCacheable = "Cache-Control: max-age=3600\r\n";

// Serves the four samples under the folder and a page that fetches them.
void ServeNewFormats(test::LocalHttpServer& server, const QByteArray& folder) {
  const std::pair<const char*, const char*> files[] = {{"other.webp", "image/webp"},
                                                       {"modern.avif", "image/avif"},
                                                       {"other.webm", "video/webm"},
                                                       {"other.ogg", "audio/ogg"}};
  QString fetches;
  for (const auto& [name, type] : files) {
    server.Serve(folder + name, {QByteArray::fromStdString(Sample(name)), 200,
                                 kCacheable + "Content-Type: " + type + "\r\n"});
    fetches += QStringLiteral("fetch('%1').then(r => r.arrayBuffer());").arg(name);
  }
  server.Serve(folder + "page.html",
               QStringLiteral("<!doctype html><body><script>%1</script>").arg(fetches));
}

TEST_F(WebMediaTest, TodaysFormatsArePickedUpWhileTheirBoxIsTicked) {
  ServeNewFormats(server, "/first/");
  ServeNewFormats(server, "/second/");
  StartMonitoring();
  window.web->Navigate(server.Url("/first/page.html"));
  ASSERT_TRUE(test::WaitForQt(
      [&] {
        auto pathOf = Captured();
        return pathOf.count(".webp") && pathOf.count(".avif") && pathOf.count(".webm") &&
               pathOf.count(".ogg");
      },
      std::chrono::seconds(60)))
      << Captured().size() << " rows";
  EXPECT_EQ(test::ReadFile(window.Captured().PathOfRow(1).value_or("")).empty(), false);

  // Cleared, the box takes none of them; the others take none either.
  window.CheckBox5->setChecked(false);
  int rows = window.Captured().CapturedCount();
  window.web->Navigate(server.Url("/second/page.html"));
  ASSERT_TRUE(test::WaitForQt([&] { return server.Hits("/second/other.ogg") == 1; }));
  test::RunEventsFor(std::chrono::seconds(2));
  EXPECT_EQ(window.Captured().CapturedCount(), rows);

  // A WebP copied in under a picture's name: first known by its name, then
  // by its content.
  window.CheckBox5->setChecked(true);
  std::string copy = home_ / "photo.jpg";
  test::WriteFile(copy, "");
  ASSERT_TRUE(test::WaitForQt([&] { return window.Captured().RowOfPath(copy) != 0; }));
  test::WriteFile(copy, Sample("other.webp"));
  ASSERT_TRUE(test::WaitForQt([&] {
    int row = window.Captured().RowOfPath(copy);
    return row != 0 && window.Captured().Grid().Cell(CaptureList::kTypeCol, row) == ".webp";
  }));
  EXPECT_TRUE(window.Captured().CellColour(CaptureList::kTypeCol, window.Captured().RowOfPath(copy)));
  window.Button1->click();
}

TEST_F(WebMediaTest, DownloadsLandInTheDownloadFolderUnderFreeNames) {
  const std::string served = Sample("other.webm");
  const QByteArray attachment = "Content-Disposition: attachment; filename=\"film.webm\"\r\n";
  server.Serve("/film.webm", {QByteArray::fromStdString(served), 200,
                              "Content-Type: video/webm\r\n" + attachment});
  server.Serve("/stalls.webm", {QByteArray(200000, 'x'), 200,
                                "Content-Type: application/octet-stream\r\n"
                                "Content-Disposition: attachment; filename=\"stalls.webm\"\r\n",
                                1000});
  server.Serve("/page.html", QStringLiteral("<!doctype html><title>下载</title>"
                                            "<a id=a href=film.webm download>片</a>"
                                            "<a id=s href=stalls.webm download>慢</a>"));
  StartMonitoring();
  window.web->Navigate(server.Url("/page.html"));
  ASSERT_TRUE(test::WaitForQt([&] { return window.web->title() == QStringLiteral("下载"); }));
  const std::string folder = home_ / "下载";
  auto click = [&](const char* id) { UserClicks(id); };
  auto lines = [&] { return window.DownloadBar1->Lines().join('\n').toStdString(); };

  click("a");
  ASSERT_TRUE(test::WaitForQt([&] { return lines().find("已下载 film.webm") != std::string::npos; }))
      << lines();
  EXPECT_EQ(test::ReadFile(folder + "/film.webm"), served);
  click("a");
  ASSERT_TRUE(test::WaitForQt([&] {
    return lines().find("已下载 film (1).webm") != std::string::npos;
  })) << lines();
  EXPECT_EQ(test::ReadFile(folder + "/film (1).webm"), served);
  EXPECT_FALSE(window.DownloadBar1->isHidden());

  // A download that stalls is cancelled: nothing is left of it.
  click("s");
  ASSERT_TRUE(test::WaitForQt([&] { return lines().find("正在下载 stalls.webm") != std::string::npos; }))
      << lines();
  window.DownloadBar1->CancelAll();
  ASSERT_TRUE(test::WaitForQt([&] { return lines().find("已取消下载 stalls.webm") != std::string::npos; }))
      << lines();
  EXPECT_FALSE(platform::QueryFile(folder + "/stalls.webm").exists);

  // The finished downloads are captured under their names; no name of the
  // engine's own is ever listed.
  ASSERT_TRUE(test::WaitForQt([&] { return window.Captured().RowOfPath(folder + "/film (1).webm"); }));
  EXPECT_NE(window.Captured().RowOfPath(folder + "/film.webm"), 0);
  std::map<std::string, int> rowsOf;
  for (int row = 1; row <= window.Captured().CapturedCount(); ++row) {
    ++rowsOf[*window.Captured().PathOfRow(row)];
  }
  EXPECT_EQ(rowsOf[folder + "/film.webm"], 1);
  EXPECT_EQ(rowsOf[folder + "/film (1).webm"], 1);
  for (int row = 1; row <= window.Captured().CapturedCount(); ++row) {
    std::string name = window.Captured().Grid().Cell(CaptureList::kNameCol, row);
    EXPECT_FALSE(name.starts_with(".org.chromium") || name.ends_with("download")) << name;
    EXPECT_NE(name, "") << "row " << row;
  }
  // A download knows where it came from.
  int row = window.Captured().RowOfPath(folder + "/film.webm");
  EXPECT_TRUE(test::WaitForQt([&] {
    return window.Captured().SourceOfRow(row).address == server.Url("/film.webm").toStdString();
  })) << window.Captured().SourceOfRow(row).address;
  window.Button1->click();
}

// A page that starts twenty downloads on its own (the engine lets it start
// ten): nothing lands until the user answers the bar's question; allowed,
// they all land, and the bar shows the newest three and counts the rest, in
// no more than about a sixth of the pane; refused, in the other pane,
// nothing lands.
TEST_F(WebMediaTest, DownloadsAPageStartsOnItsOwnWaitForTheUsersAnswer) {
  for (int i = 0; i < 20; ++i) {
    server.Serve("/auto" + QByteArray::number(i) + ".bin",
                 {QByteArray(3000, 'a'), 200, "Content-Type: application/octet-stream\r\n"});
  }
  server.Serve("/auto.html", QStringLiteral(
      "<!doctype html><title>auto</title><script>"
      "for (let i = 0; i < 20; ++i) setTimeout(() => {"
      "  const a = document.createElement('a'); a.href = 'auto' + i + '.bin'; a.download = 'auto.bin';"
      "  document.body.appendChild(a); a.click(); }, 10 * i);"
      "setTimeout(() => document.title = 'started', 400);</script>"));
  const std::string folder = home_ / "下载";
  auto landed = [&] {
    int n = 0;
    if (platform::QueryFile(folder).isDirectory) {
      for (const auto& e : std::filesystem::directory_iterator(folder)) {
        n += e.path().filename().string().starts_with("auto");
      }
    }
    return n;
  };
  auto buttons = [&](const QString& text) {
    QList<QPushButton*> found;
    for (QPushButton* b : window.DownloadBar1->findChildren<QPushButton*>()) {
      if (b->text() == text && b->isVisible()) found << b;
    }
    return found;
  };
  auto downloaded = [&] {
    return static_cast<int>(window.DownloadBar1->Lines().filter(QStringLiteral("已下载")).size());
  };
  const int before = landed();
  window.BitBtn2Click();

  window.web->Navigate(server.Url("/auto.html"));
  ASSERT_TRUE(test::WaitForQt([&] { return window.web->title() == QStringLiteral("started"); }));
  ASSERT_TRUE(test::WaitForQt([&] { return buttons(QStringLiteral("允许")).size() == 1; }));
  EXPECT_EQ(window.DownloadBar1->Lines(), QStringList());
  EXPECT_EQ(landed(), before);
  buttons(QStringLiteral("允许"))[0]->click();
  ASSERT_TRUE(test::WaitForQt([&] { return downloaded() >= 4 && landed() == before + downloaded(); },
                              std::chrono::seconds(30)))
      << window.DownloadBar1->Lines().join('\n').toStdString();
  test::RunEventsFor(std::chrono::milliseconds(500));
  const int n = downloaded();
  EXPECT_EQ(landed(), before + n);
  QLabel* more = nullptr;
  int shownRows = 0;
  for (QLabel* label : window.DownloadBar1->findChildren<QLabel*>()) {
    if (!label->isVisible()) continue;
    if (label->text().startsWith(QStringLiteral("另有"))) more = label;
    if (label->text().startsWith(QStringLiteral("已下载"))) ++shownRows;
  }
  EXPECT_EQ(shownRows, 3);
  ASSERT_NE(more, nullptr);
  EXPECT_EQ(more->text(), QStringLiteral("另有 %1 个下载").arg(n - 3));
  EXPECT_LE(window.DownloadBar1->height(), window.TabSheet2->height() / 6 + 1);
  // A finished row can be closed.
  buttons(QStringLiteral("关闭"))[0]->click();
  EXPECT_TRUE(test::WaitForQt([&] { return downloaded() == n - 1; }));

  // Refused in the other pane: nothing of it lands.
  window.web2->Navigate(server.Url("/auto.html"));
  ASSERT_TRUE(test::WaitForQt([&] { return window.web2->title() == QStringLiteral("started"); }));
  ASSERT_TRUE(test::WaitForQt([&] { return buttons(QStringLiteral("拒绝")).size() == 1; }));
  buttons(QStringLiteral("拒绝"))[0]->click();
  EXPECT_TRUE(test::WaitForQt([&] { return buttons(QStringLiteral("拒绝")).empty(); }));
  test::RunEventsFor(std::chrono::milliseconds(500));
  EXPECT_EQ(landed(), before + n);
}

// A player that appends each track's bytes as a fetch delivers them, in
// 16 KB pieces cut anywhere, H.264 and AAC: the file has picture and sound
// for as long as the source.
TEST_F(WebMediaTest, AStreamAppendedInPiecesKeepsPictureAndSound) {
  if (!media::test::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is needed to make the stream";
  test::TempDir made;
  media::test::Dash dash = media::test::MakeDash(made / "dash", false);
  auto joined = [](const media::test::Segments& s) {
    std::string all = s.init;
    for (const std::string& m : s.media) all += m;
    return QByteArray::fromStdString(all);
  };
  const QByteArray octets = "Content-Type: application/octet-stream\r\n";
  server.Serve("/pieces/video", {joined(dash.video), 200, octets});
  server.Serve("/pieces/audio", {joined(dash.audio), 200, octets});
  server.Serve("/pieces/play.html", QStringLiteral(
      "<!doctype html><title>分段播放</title><video id=v muted></video><script>"
      "const ms = new MediaSource(); v.src = URL.createObjectURL(ms);"
      "ms.addEventListener('sourceopen', async () => {"
      "  const vb = ms.addSourceBuffer('video/mp4; codecs=\"avc1.64000d\"');"
      "  const ab = ms.addSourceBuffer('audio/mp4; codecs=\"mp4a.40.2\"');"
      "  const get = async n => new Uint8Array(await (await fetch(n)).arrayBuffer());"
      "  const put = (b, d) => new Promise(r => { b.addEventListener('updateend', r, {once: true});"
      "                                          b.appendBuffer(d); });"
      "  const video = await get('video'), audio = await get('audio');"
      "  for (let at = 0; at < Math.max(video.length, audio.length); at += 16384) {"
      "    if (at < video.length) await put(vb, video.subarray(at, at + 16384));"
      "    if (at < audio.length) await put(ab, audio.subarray(at, at + 16384));"
      "  }"
      "  ms.endOfStream(); document.title = 'done';"
      "});</script>"));
  const std::string film = home_ / "Videos/Ravo上网自动下载工具/分段播放.mp4";
  StartMonitoring();
  window.web->Navigate(server.Url("/pieces/play.html"));
  ASSERT_TRUE(test::WaitForQt([&] { return window.StatusText() == "已保存网页视频 " + film; },
                              std::chrono::seconds(30)))
      << window.StatusText();
  std::string errors;
  EXPECT_TRUE(media::test::DecodesCleanly(film, &errors)) << errors;
  EXPECT_EQ(media::test::StreamKinds(film), "video\naudio\n");
  EXPECT_NEAR(media::test::StartOf(film), 0.0, 0.05);
  EXPECT_NEAR(media::test::DurationOf(film), 4.0, 0.2);
  window.Button1->click();
}

// A widely used player library, hls.js, plays MPEG-TS segments by turning
// them into fragmented MP4 in the page, with the segments' own times, which
// start at 1.4 s: the file has picture and sound, starts at zero and lasts
// as long as the stream.
TEST_F(WebMediaTest, APlayerLibrarysStreamIsKeptFromZero) {
  const std::string library = RAVO_PLAYERS_DIR "/node_modules/hls.js/dist/hls.min.js";
  if (!platform::QueryFile(library).exists) {
    GTEST_SKIP() << "hls.js is not installed (scripts/test installs it from the npm registry)";
  }
  if (!media::test::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is needed to make the stream";
  test::TempDir made;
  ASSERT_TRUE(media::test::Shell(
      "cd '" + made.Path() + "' && ffmpeg -hide_banner -loglevel error -f lavfi -i "
      "testsrc=size=320x240:rate=25:duration=6 -f lavfi -i sine=frequency=440:duration=6 "
      "-g 50 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -f hls -hls_time 2 "
      "-hls_playlist_type vod -hls_segment_filename 'seg%d.ts' index.m3u8"));
  server.Serve("/hls/hls.min.js", {QByteArray::fromStdString(test::ReadFile(library)), 200,
                                   "Content-Type: text/javascript\r\n"});
  server.Serve("/hls/index.m3u8", {QByteArray::fromStdString(test::ReadFile(made / "index.m3u8")),
                                   200, "Content-Type: application/vnd.apple.mpegurl\r\n"});
  for (int i = 0; platform::QueryFile(made / ("seg" + std::to_string(i) + ".ts")).exists; ++i) {
    server.Serve("/hls/seg" + QByteArray::number(i) + ".ts",
                 {QByteArray::fromStdString(test::ReadFile(made / ("seg" + std::to_string(i) + ".ts"))),
                  200, "Content-Type: video/mp2t\r\n"});
  }
  server.Serve("/hls/play.html", QStringLiteral(
      "<!doctype html><title>电视剧 第2集</title><video id=v muted autoplay></video>"
      "<script src=hls.min.js></script><script>"
      "const h = new Hls(); h.loadSource('index.m3u8'); h.attachMedia(v);"
      "</script>"));
  const std::string film = home_ / "Videos/Ravo上网自动下载工具/电视剧 第2集.mp4";
  StartMonitoring();
  window.web->Navigate(server.Url("/hls/play.html"));
  // Made once the stream ends (the player ends it, or nothing comes for half
  // a minute) and the sound, kept apart while it plays, has joined the picture.
  ASSERT_TRUE(test::WaitForQt([&] { return window.StatusText() == "已保存网页视频 " + film; },
                              std::chrono::seconds(60)))
      << window.StatusText();
  std::string errors;
  EXPECT_TRUE(media::test::DecodesCleanly(film, &errors)) << errors;
  std::string kinds = media::test::StreamKinds(film);  // hls.js makes the sound's buffer first
  EXPECT_TRUE(kinds == "audio\nvideo\n" || kinds == "video\naudio\n") << kinds;
  EXPECT_NEAR(media::test::StartOf(film), 0.0, 0.1);
  EXPECT_NEAR(media::test::DurationOf(film), 6.0, 0.2);
  window.Button1->click();
}

// Eight seconds of 640x360, 320x180 and 160x90 pictures (H.264) and sound
// (AAC), as ffmpeg's options for the three qualities and the sound.
const std::string kThreeQualities =
    "ffmpeg -hide_banner -loglevel error -f lavfi -i testsrc=size=640x360:rate=25:duration=8 "
    "-f lavfi -i sine=frequency=440:duration=8 "
    "-filter_complex '[0:v]split=3[a][b][c];[b]scale=320:180[b2];[c]scale=160:90[c2]' "
    "-map '[a]' -map '[b2]' -map '[c2]' -map 1:a -c:v libx264 -preset ultrafast -pix_fmt yuv420p "
    "-g 50 -b:v:0 800k -b:v:1 300k -b:v:2 100k -c:a aac ";
const std::string kHlsMaster =
    "-f hls -hls_time 2 -hls_list_size 0 -hls_playlist_type vod -master_pl_name master.m3u8 "
    "-var_stream_map 'v:0,agroup:aud v:1,agroup:aud v:2,agroup:aud a:0,agroup:aud,default:yes' ";

// Where a top-level box of an MP4 file lies ("sidx").
std::pair<std::uint64_t, std::uint64_t> BoxOf(const std::string& file, const char* type) {
  for (std::uint64_t at = 0; at + 8 <= file.size();) {
    const auto* b = reinterpret_cast<const unsigned char*>(file.data() + at);
    const std::uint64_t size = (std::uint64_t{b[0]} << 24) | (b[1] << 16) | (b[2] << 8) | b[3];
    if (file.compare(at + 4, 4, type) == 0) return {at, size};
    if (size < 8) break;
    at += size;
  }
  return {0, 0};
}

// One fragmented MP4 file per quality and for the sound, each with one
// index of its fragments, named by an MPD's SegmentBase: read in ranges.
bool MakeSegmentBaseDash(const std::string& dir) {
  const std::string flags = " -movflags frag_keyframe+empty_moov+default_base_moof+global_sidx ";
  std::string command = "cd '" + dir + "' && " + kThreeQualities;
  // The options of all the outputs come after the inputs and filters.
  command = command.substr(0, command.find("-map '[a]'"));
  command += "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 50 ";
  const char* pictures[] = {"[a]", "[b2]", "[c2]"};
  for (int q = 0; q < 3; ++q) command += std::string("-map '") + pictures[q] + "'" + flags + "v" + std::to_string(q) + ".mp4 ";
  command += "-map 1:a -c:a aac" + flags + "a.mp4";
  if (!media::test::Shell(command)) return false;
  auto representation = [&](const std::string& name, const std::string& attributes) {
    const std::string file = test::ReadFile(dir + "/" + name);
    auto [at, size] = BoxOf(file, "sidx");
    if (size == 0) return std::string();
    return "<Representation " + attributes + "><BaseURL>" + name + "</BaseURL><SegmentBase indexRange=\"" +
           std::to_string(at) + "-" + std::to_string(at + size - 1) + "\"><Initialization range=\"0-" +
           std::to_string(at - 1) + "\"/></SegmentBase></Representation>";
  };
  std::string mpd = "<?xml version=\"1.0\"?><MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" type=\"static\" "
                    "profiles=\"urn:mpeg:dash:profile:isoff-on-demand:2011\" minBufferTime=\"PT2S\" "
                    "mediaPresentationDuration=\"PT8S\"><Period><AdaptationSet contentType=\"video\" mimeType=\"video/mp4\">";
  const char* sizes[] = {"width=\"640\" height=\"360\" bandwidth=\"800000\"", "width=\"320\" height=\"180\" bandwidth=\"300000\"",
                         "width=\"160\" height=\"90\" bandwidth=\"100000\""};
  for (int q = 0; q < 3; ++q) {
    mpd += representation("v" + std::to_string(q) + ".mp4", "id=\"v" + std::to_string(q) + "\" codecs=\"avc1.42c01e\" " + sizes[q]);
  }
  mpd += "</AdaptationSet><AdaptationSet contentType=\"audio\" mimeType=\"audio/mp4\">" +
         representation("a.mp4", "id=\"a\" codecs=\"mp4a.40.2\" bandwidth=\"69000\"") + "</AdaptationSet></Period></MPD>";
  test::WriteFile(dir + "/s.mpd", mpd);
  return true;
}

// A player from the npm registry, and how a page starts it on a manifest
// (M) in the video element (v).
struct Player {
  const char* library;  // under the players' node_modules
  const char* start;
};
const Player kHlsJs{"hls.js/dist/hls.min.js",
                    "const h = new Hls({startLevel: 0});"
                    "h.on(Hls.Events.MANIFEST_PARSED, () => { h.currentLevel = 0; });"
                    "h.loadSource(M); h.attachMedia(v);"};
const Player kDashJs{"dashjs/dist/legacy/umd/dash.all.min.js",
                     "const p = dashjs.MediaPlayer().create(); p.initialize(v, M, true);"};
const Player kShaka{"shaka-player/dist/shaka-player.compiled.js",
                    "shaka.polyfill.installAll(); const p = new shaka.Player();"
                    "p.attach(v).then(() => p.load(M));"};

bool HavePlayer(const Player& player) {
  return platform::QueryFile(RAVO_PLAYERS_DIR "/node_modules/" + std::string(player.library)).exists;
}

// Serves the folder's files under `folder`, only to requests that carry
// the page's cookie and referer, and a page titled `title` whose player
// plays the manifest; `reply` may change a file's answer.
void ServeStream(test::LocalHttpServer& server, const std::string& dir, const QByteArray& folder,
                 const Player& player, const char* manifest, const QString& title,
                 const std::function<void(const std::string& name, test::LocalHttpServer::Reply&)>& reply = {},
                 const QByteArray& pageHeaders = {}) {
  const QByteArray page = folder + "/play.html";
  const QByteArrayList needs = {"Cookie: token=t1", "Referer: " + server.Url(QString::fromLatin1(page)).toLatin1()};
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename();
    const char* type = name.ends_with(".m3u8") ? "application/vnd.apple.mpegurl"
                       : name.ends_with(".mpd") ? "application/dash+xml"
                       : name.ends_with(".ts")  ? "video/mp2t"
                                                : "video/mp4";
    test::LocalHttpServer::Reply r{QByteArray::fromStdString(test::ReadFile(entry.path())), 200,
                                   "Content-Type: " + QByteArray(type) + "\r\n"};
    if (reply) reply(name, r);
    server.Serve(folder + "/" + QByteArray::fromStdString(name), r);
    server.Require(folder + "/" + QByteArray::fromStdString(name), needs);
  }
  server.Serve(folder + "/player.js",
               {QByteArray::fromStdString(test::ReadFile(RAVO_PLAYERS_DIR "/node_modules/" + std::string(player.library))),
                200, "Content-Type: text/javascript\r\n"});
  const QString html = QStringLiteral("<!doctype html><title>%1</title><video id=v muted autoplay></video>"
                                      "<script src=player.js></script><script>"
                                      "document.cookie = 'token=t1; path=/'; const M = '%2'; %3</script>")
                           .arg(title, QString::fromLatin1(manifest), QString::fromLatin1(player.start));
  server.Serve(page, {html.toUtf8(), 200, "Content-Type: text/html; charset=utf-8\r\n" + pageHeaders});
}

class WholeStreamTest : public WebMediaTest {
 protected:
  void SetUp() override {
    if (!HavePlayer(kHlsJs)) GTEST_SKIP() << "the players are not installed (scripts/test installs them from the npm registry)";
    if (!media::test::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is needed to make the stream";
    WebMediaTest::SetUp();
  }
  // Presses 下载完整视频 on the stream's row once it is shown.
  void PressFetchWhole() {
    QToolButton* fetch = nullptr;
    ASSERT_TRUE(test::WaitForQt([&] {
      for (QToolButton* b : window.StreamRows1->findChildren<QToolButton*>()) {
        if (b->isVisible() && b->text() == QString::fromUtf8(TStreamRows::kFetchWhole)) fetch = b;
      }
      return fetch != nullptr;
    }, std::chrono::seconds(30)));
    EXPECT_TRUE(window.StreamRows1->Lines().back().contains(QStringLiteral("640x360"))) <<
        window.StreamRows1->Lines().back().toStdString();
    QTest::mouseClick(fetch, Qt::LeftButton, {}, QPoint(8, fetch->height() / 2));
  }
  // With monitoring on, pane 1 plays the page until its player's file is made.
  void PlayWhileMonitoring(const char* page, const std::string& film) {
    StartMonitoring();
    window.BitBtn2Click();
    window.web->Navigate(server.Url(QString::fromUtf8(page)));
    ASSERT_TRUE(test::WaitForQt([&] { return window.StatusText() == "已保存网页视频 " + film; },
                                std::chrono::seconds(60)))
        << window.StatusText();
  }
};

// Each player plays the stream in its own way (hls.js in its lowest
// quality); one press keeps the whole stream in the best one, with sound,
// fetched by the page itself: the server answers only requests with the
// page's cookie and referer.
TEST_F(WholeStreamTest, OnePressKeepsTheWholeStreamInItsBestQuality) {
  const std::string fmp4 = kThreeQualities + kHlsMaster + "-hls_segment_type fmp4 -hls_segment_filename 's%v_%d.m4s' "
                                                         "-hls_fmp4_init_filename init.mp4 'p%v.m3u8'";
  const struct {
    const char* name;
    const Player& player;
    std::string make;  // in the stream's folder
    const char* manifest;
    QByteArray pageHeaders;
  } cases[] = {
      {"hls.js, HLS fMP4", kHlsJs, fmp4, "master.m3u8", {}},
      // The page may reach no other address than its own: the parts come
      // back through its channel.
      {"hls.js, a page whose policy allows no other address", kHlsJs, fmp4, "master.m3u8",
       "Content-Security-Policy: connect-src 'self'\r\n"},
      {"hls.js, HLS MPEG-TS", kHlsJs, kThreeQualities + kHlsMaster + "-hls_segment_filename 's%v_%d.ts' 'p%v.m3u8'",
       "master.m3u8", {}},
      {"hls.js, HLS MPEG-TS encrypted with AES-128", kHlsJs,
       kThreeQualities + kHlsMaster +
           "-hls_enc 1 -hls_enc_key 0123456789abcdef -hls_enc_key_url key.bin -hls_segment_filename 's%v_%d.ts' "
           "'p%v.m3u8' && printf 0123456789abcdef > key.bin",
       "master.m3u8", {}},
      {"dash.js, DASH SegmentTemplate", kDashJs,
       kThreeQualities + "-f dash -seg_duration 2 -use_timeline 1 -adaptation_sets 'id=0,streams=v id=1,streams=a' s.mpd",
       "s.mpd", {}},
      {"shaka-player, DASH SegmentBase read in ranges", kShaka, "", "s.mpd", {}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!HavePlayer(c.player)) {
      ADD_FAILURE() << c.player.library << " is not installed";
      continue;
    }
    test::TempDir made;
    ASSERT_TRUE(c.make.empty() ? MakeSegmentBaseDash(made.Path())
                               : media::test::Shell("cd '" + made.Path() + "' && " + c.make));
    const QByteArray folder = "/whole" + QByteArray::number(++n);
    const QString title = QStringLiteral("整部视频%1").arg(n);
    ServeStream(server, made.Path(), folder, c.player, c.manifest, title, {}, c.pageHeaders);
    window.BitBtn2Click();
    window.web->Navigate(server.Url(QString::fromLatin1(folder + "/play.html")));
    PressFetchWhole();
    const std::string film = home_ / ("Videos/Ravo上网自动下载工具/" + title.toStdString() + ".mp4");
    ASSERT_TRUE(test::WaitForQt([&] { return window.StatusText() == "已保存网页视频 " + film; },
                                std::chrono::seconds(60)))
        << window.StatusText();
    std::string errors;
    EXPECT_TRUE(media::test::DecodesCleanly(film, &errors)) << errors;
    EXPECT_EQ(media::test::StreamKinds(film), "video\naudio\n");
    EXPECT_EQ(media::test::PictureSizes(film), "640x360*200");
    EXPECT_NEAR(media::test::DurationOf(film), 8.0, 0.2);
    EXPECT_EQ(window.StreamRows1->Lines().back().toStdString(), "已保存 " + film);
  }
}

// A part that keeps failing is tried again, then left out and its time
// named in the row; a page that goes elsewhere mid-way keeps what came.
TEST_F(WholeStreamTest, AFailedPartIsNamedAndAPageThatLeavesKeepsWhatCame) {
  test::TempDir made;
  ASSERT_TRUE(media::test::Shell("cd '" + made.Path() + "' && " + kThreeQualities + kHlsMaster +
                                 "-hls_segment_type fmp4 -hls_segment_filename 's%v_%d.m4s' "
                                 "-hls_fmp4_init_filename init.mp4 'p%v.m3u8'"));
  ServeStream(server, made.Path(), "/failing", kHlsJs, "master.m3u8", QStringLiteral("缺段视频"),
              [](const std::string& name, test::LocalHttpServer::Reply& r) {
                if (name == "s0_1.m4s") r.status = 500;
                if (name == "s0_3.m4s") r.sendOnly = 100;  // never ends
              });
  window.BitBtn2Click();
  window.web->Navigate(server.Url("/failing/play.html"));
  PressFetchWhole();
  // Asked four times in all, the last after pauses of 1, 2 and 4 s.
  ASSERT_TRUE(test::WaitForQt([&] { return window.StreamRows1->Lines().front().contains(QStringLiteral("缺少 0:02–0:04")); },
                              std::chrono::seconds(30)));
  EXPECT_EQ(server.Hits("/failing/s0_1.m4s"), 4);
  EXPECT_EQ(server.Hits("/failing/s0_3.m4s"), 1);
  window.web->Navigate(server.Url("/failing/player.js"));
  const std::string film = home_ / "Videos/Ravo上网自动下载工具/缺段视频.mp4";
  ASSERT_TRUE(test::WaitForQt([&] { return window.StatusText() == "已保存网页视频 " + film; },
                              std::chrono::seconds(30)))
      << window.StatusText();
  EXPECT_EQ(window.StreamRows1->Lines().front().toStdString(), "已保存 " + film + "，缺少 0:02–0:04");
  // The picture without the part that failed and the one that never came;
  // the sound whole.
  EXPECT_EQ(media::test::StreamKinds(film), "video\naudio\n");
  EXPECT_EQ(media::test::PictureSizes(film), "640x360*100");
  EXPECT_NEAR(media::test::DurationOf(film), 8.0, 0.2);
}

// The capture list's row of a file the panes made of what a player played
// (hls.js in the lowest quality) offers the stream whole while its page is
// open, and no longer once it has gone.
TEST_F(WholeStreamTest, APlayedStreamsRowOffersItWholeWhileItsPageIsOpen) {
  test::TempDir made;
  ASSERT_TRUE(media::test::Shell("cd '" + made.Path() + "' && " + kThreeQualities + kHlsMaster +
                                 "-hls_segment_type fmp4 -hls_segment_filename 's%v_%d.m4s' "
                                 "-hls_fmp4_init_filename init.mp4 'p%v.m3u8'"));
  ServeStream(server, made.Path(), "/played", kHlsJs, "master.m3u8", QStringLiteral("看过的视频"));
  const std::string folder = home_ / "Videos/Ravo上网自动下载工具/";
  ASSERT_NO_FATAL_FAILURE(PlayWhileMonitoring("/played/play.html", folder + "看过的视频.mp4"));
  EXPECT_EQ(media::test::PictureSizes(folder + "看过的视频.mp4"), "160x90*200");
  int row = 0;
  ASSERT_TRUE(test::WaitForQt([&] { return (row = window.Captured().RowOfPath(folder + "看过的视频.mp4")) > 0; }));
  auto offered = [&] {
    window.AdvStringGrid1->SelectRow(row);
    emit window.AdvStringGrid1->customContextMenuRequested(QPoint(4, 4));
    window.PopupMenu1->hide();
    return window.MenuFetchWhole->isEnabled();
  };
  ASSERT_TRUE(offered());
  window.MenuFetchWhole->trigger();
  const std::string whole = folder + "看过的视频 (1).mp4";
  ASSERT_TRUE(test::WaitForQt([&] { return window.StatusText() == "已保存网页视频 " + whole; },
                              std::chrono::seconds(60)))
      << window.StatusText();
  EXPECT_EQ(media::test::PictureSizes(whole), "640x360*200");
  EXPECT_EQ(media::test::StreamKinds(whole), "video\naudio\n");
  window.web->Navigate(server.Url("/played/player.js"));
  ASSERT_TRUE(test::WaitForQt([&] { return window.WholeStreams1->OfferedAt(server.Url("/played/play.html").toStdString()) == 0; }));
  EXPECT_FALSE(offered());
  window.Button1->click();
}

// dash.js starts at its lowest quality and climbs, never pressed, and
// keeps what it played low (it does not fetch it again better): the file
// of what it played is made again of the played times in the quality it
// climbed to, fetched through the page, which is still open.
TEST_F(WholeStreamTest, AStreamPlayedInSeveralQualitiesIsKeptInTheOneItClimbedTo) {
  if (!HavePlayer(kDashJs)) GTEST_SKIP() << kDashJs.library << " is not installed";
  const Player fromLowest{kDashJs.library,
                          "const p = dashjs.MediaPlayer().create();"
                          "p.updateSettings({streaming: {abr: {initialBitrate: {video: 1}},"
                          "                              buffer: {fastSwitchEnabled: false}}});"
                          "p.initialize(v, M, true);"};
  test::TempDir made;
  ASSERT_TRUE(media::test::Shell("cd '" + made.Path() + "' && " + kThreeQualities +
                                 "-f dash -seg_duration 2 -use_timeline 1 -adaptation_sets 'id=0,streams=v id=1,streams=a' s.mpd"));
  ServeStream(server, made.Path(), "/climb", fromLowest, "s.mpd", QStringLiteral("爬升的视频"));
  const std::string film = home_ / "Videos/Ravo上网自动下载工具/爬升的视频.mp4";
  ASSERT_NO_FATAL_FAILURE(PlayWhileMonitoring("/climb/play.html", film));
  ASSERT_TRUE(test::WaitForQt([&] {
    const QStringList lines = window.StreamRows1->Lines();
    return !lines.isEmpty() && lines.back().toStdString() == "已保存 " + film;
  }, std::chrono::seconds(60))) << window.StreamRows1->Lines().join('\n').toStdString();
  std::string errors;
  EXPECT_TRUE(media::test::DecodesCleanly(film, &errors)) << errors;
  EXPECT_EQ(media::test::StreamKinds(film), "video\naudio\n");
  // Every picture in one size: the one it climbed to (the best, where it
  // climbs at once as on this loopback).
  const std::string sizes = media::test::PictureSizes(film);
  EXPECT_TRUE(sizes == "640x360*200" || sizes == "320x180*200") << sizes;
  EXPECT_NEAR(media::test::DurationOf(film), 8.0, 0.2);
  // The capture list has one row for it, whatever name the new file grew under.
  EXPECT_TRUE(test::WaitForQt([&] {
    int rows = 0;
    for (int row = 1; row <= window.Captured().CapturedCount(); ++row) {
      rows += window.Captured().PathOfRow(row)->find("爬升的视频") != std::string::npos;
    }
    return rows == 1 && window.Captured().RowOfPath(film) > 0;
  }));
  window.Button1->click();
}

TEST_F(WebMediaTest, AChinesePageWithoutAnEncodingIsReadAsGbk) {
  // "中文网页" and "你好" in GBK.
  QByteArray gbk =
      "<html><head><title>\xD6\xD0\xCE\xC4\xCD\xF8\xD2\xB3</title></head>"
      "<body>\xC4\xE3\xBA\xC3</body></html>";
  server.Serve("/gbk.html", {gbk, 200, "Content-Type: text/html\r\n"});
  server.Serve("/utf8.html", QStringLiteral("<title>声明了编码</title>"));
  window.web->Navigate(server.Url("/gbk.html"));
  EXPECT_TRUE(test::WaitForQt([&] { return window.web->title() == QStringLiteral("中文网页"); }))
      << window.web->title().toStdString();
  window.web->Navigate(server.Url("/utf8.html"));
  EXPECT_TRUE(test::WaitForQt([&] { return window.web->title() == QStringLiteral("声明了编码"); }))
      << window.web->title().toStdString();
}

}  // namespace
}  // namespace ravo
