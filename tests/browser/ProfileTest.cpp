// The panes' profile keeps cookies and what sites stored between runs of
// the program, as a browser does, until the user asks "清除浏览数据". Each run
// is a process of its own (ravo-profile-probe) on the same home.
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>

#include "tests/browser/BrowserTestSupport.h"
#include "tests/support/QtTestSupport.h"
#include "tests/support/TestSupport.h"

namespace ravo {
namespace {

class ProfileTest : public testing::Test {
 protected:
  ProfileTest() {
    // A cookie that lasts a day, and a value in the site's local storage.
    test::LocalHttpServer::Reply set;
    set.body = test::Page("set:", "<script>localStorage.setItem('k', 'v');</script>").toUtf8();
    set.headers = "Set-Cookie: login=yes; Max-Age=86400; Path=/\r\n";
    server_.Serve("/set", set);
    // What the page has: "cookie:<cookies>|storage:<value>".
    server_.Serve("/check", test::Page("loading", R"(<script>
        document.title = 'cookie:' + document.cookie + '|storage:' + (localStorage.getItem('k') || '');
      </script>)"));
  }

  // One run of the program on the test's home: the page's title.
  QString Run(const char* what, const QString& path) {
    QProcess probe;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", QString::fromStdString(home_.Path()));
    environment.insert("XDG_DATA_HOME", QString::fromStdString(home_ / "data"));
    environment.insert("XDG_CACHE_HOME", QString::fromStdString(home_ / "cache"));
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    probe.setProcessEnvironment(environment);
    probe.start(RAVO_PROFILE_PROBE, {what, server_.Url(path)});
    // The server answers from this event loop while the run goes on.
    EXPECT_TRUE(test::WaitForQt([&] { return probe.state() == QProcess::NotRunning; }, std::chrono::seconds(90)))
        << what;
    if (probe.state() != QProcess::NotRunning) {
      probe.kill();
      probe.waitForFinished();
    }
    EXPECT_EQ(probe.exitStatus(), QProcess::NormalExit) << what;
    return QString::fromUtf8(probe.readAllStandardOutput()).trimmed();
  }

  test::TempDir home_;
  test::LocalHttpServer server_;
};

TEST_F(ProfileTest, CookiesAndSiteStorageLastUntilBrowsingDataIsCleared) {
  EXPECT_EQ(Run("load", "/check"), "cookie:|storage:") << "a fresh profile";
  EXPECT_EQ(Run("load", "/set"), "set:");
  EXPECT_EQ(Run("load", "/check"), "cookie:login=yes|storage:v") << "kept from the run before";
  // Cleared: the cookie at once, what the site stored when the program
  // starts again.
  EXPECT_EQ(Run("clear", "/check"), "cleared:login");
  EXPECT_EQ(Run("load", "/check"), "cookie:|storage:");
}

}  // namespace
}  // namespace ravo
