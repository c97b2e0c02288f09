// Cache entries that real browsers write, Debian's chromium and
// firefox-esr run headless on a page served on 127.0.0.1: every file the
// page loaded is found under the address it was served at, names with
// Chinese characters, a percent sign and a query included.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "platform/FileRead.h"
#include "tests/support/ShellCommand.h"
#include "tests/support/TestSupport.h"
#include "typedb/CacheEntry.h"

namespace ravo {
namespace {

namespace fs = std::filesystem;
using test::Shell;

// A static server on a free port of 127.0.0.1 for the folder, ended with
// the test.
class StaticServer {
 public:
  // Starts Python's http.server in the background from the site folder. Port 0 makes the system
  // choose a free port, which the script writes into the port file; the shell writes the process
  // id into port.pid for the destructor.
  explicit StaticServer(const test::TempDir& dir) : portFile_(dir / "port") {
    Shell("cd '" + dir.Path() + "/site' && python3 -c '"
          "import http.server, sys\n"
          "s = http.server.ThreadingHTTPServer((\"127.0.0.1\", 0), http.server.SimpleHTTPRequestHandler)\n"
          "open(sys.argv[1], \"w\").write(str(s.server_address[1]))\n"
          "s.serve_forever()' '" + portFile_ + "' >/dev/null 2>&1 & echo $! > '" + portFile_ +
          ".pid'");
    // Polls until the port file has text. If WaitFor gives up, port_ stays empty and Up() reports
    // false, so the test stops before any browser runs.
    test::WaitFor([&] { return !(port_ = test::ReadFile(portFile_)).empty(); });
  }
  // Errors are sent to /dev/null, so a server that never started or has already ended does not
  // disturb the test's teardown.
  ~StaticServer() { Shell("kill $(cat '" + portFile_ + ".pid') 2>/dev/null"); }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + port_ + path; }
  bool Up() const { return !port_.empty(); }

 private:
  std::string portFile_;
  std::string port_;
};

// A missing cache folder gives an empty set rather than an error, so every expected address is
// then reported as absent. Files for which CacheEntryAddress gives the empty text are left out.
std::set<std::string> AddressesIn(const std::string& folder) {
  std::set<std::string> addresses;
  if (!fs::exists(folder)) return addresses;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    platform::ReadOnlyFile file(entry.path().string());
    std::string address = CacheEntryAddress(file);
    if (!address.empty()) addresses.insert(address);
  }
  return addresses;
}

TEST(RealBrowserCacheTest, EveryEntryGivesTheAddressItWasServedAt) {
  test::TempDir dir;
  const std::string picture = test::ReadFile(RAVO_TYPEDB_SAMPLES "/picture.png");
  dir.Write("site/img/猫咪照片.png", picture);
  dir.Write("site/img/100% sure.png", picture);
  dir.Write("site/img/photo.png", picture);
  // The page refers to the Chinese name unescaped, to "100% sure" as %25%20, and to a query whose
  // &amp; HTML turns into a plain &.
  dir.Write("site/page.html",
            "<!doctype html><meta charset=utf-8><title>t</title>"
            "<img src=\"img/猫咪照片.png\"><img src=\"img/100%25%20sure.png\">"
            "<img src=\"img/photo.png?v=3&amp;x=%E4%B8%AD\">");
  StaticServer server(dir);
  ASSERT_TRUE(server.Up()) << "python3 serves the page";
  // These are the addresses the browsers request: the Chinese name percent-encoded as UTF-8, the
  // escapes kept as written, and the query with & decoded.
  const std::set<std::string> served = {
      server.Url("/img/%E7%8C%AB%E5%92%AA%E7%85%A7%E7%89%87.png"),
      server.Url("/img/100%25%20sure.png"),
      server.Url("/img/photo.png?v=3&x=%E4%B8%AD"),
  };
  struct Browser {
    const char* program;
    std::string command;  // loads the page and exits
    std::string cache;
  };
  const std::string page = server.Url("/page.html");
  const Browser browsers[] = {
      {"chromium",
       "chromium --headless --no-sandbox --disable-gpu --disable-quic --no-first-run "
       "--disable-background-networking --disable-component-update --disable-sync "
       "--user-data-dir='" + dir.Path() + "/chromium' --disk-cache-dir='" + dir.Path() +
           "/chromium-cache' --dump-dom '" + page + "'",
       dir / "chromium-cache"},
      {"firefox-esr",
       "env HOME='" + dir.Path() + "/firefox-home' firefox-esr --headless --no-remote -profile '" +
           dir.Path() + "/firefox' --screenshot '" + dir.Path() + "/shot.png' '" + page + "'",
       dir / "firefox/cache2"},
  };
  // Counts the browsers that actually ran, so that the test is skipped, not passed, when neither
  // is installed.
  int ran = 0;
  for (const Browser& b : browsers) {
    if (!Shell(std::string("command -v ") + b.program)) continue;
    // The Firefox profile folder is made before each browser runs, whichever browser that is.
    Shell("mkdir -p '" + dir.Path() + "/firefox'");
    std::string output;
    // timeout bounds a browser that hangs; its captured output is printed when the command fails.
    ASSERT_TRUE(Shell("timeout 120 " + b.command, &output)) << b.program << output;
    std::set<std::string> found = AddressesIn(b.cache);
    for (const std::string& address : served) {
      EXPECT_TRUE(found.count(address)) << b.program << " kept no entry for " << address;
    }
    ++ran;
  }
  if (ran == 0) GTEST_SKIP() << "neither chromium nor firefox-esr is installed";
}

}  // namespace
}  // namespace ravo
