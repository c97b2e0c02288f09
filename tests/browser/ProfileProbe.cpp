// One run of the panes' browser profile, for the tests of what it keeps
// between runs. Its home is the environment's (HOME, XDG_DATA_HOME,
// XDG_CACHE_HOME), so that runs one after the other share it.
//
//   ravo-profile-probe load URL    loads URL in a pane; prints the page's title
//   ravo-profile-probe clear URL   loads URL, presses "清除浏览数据" in the pane's
//                                  menu and waits until the engine deleted
//                                  the cookies; prints "cleared:" and the
//                                  names of the cookies deleted
//
// Pages tell what they see in their title; the probe waits for one that
// holds ':'. Exit status 1 when no such title comes within 30 s.
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QNetworkCookie>
#include <QTimer>
#include <QWebEngineCookieStore>
#include <QWebEngineProfile>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "browser/VelwebBrowser.h"
#include "tests/support/QtTestSupport.h"

namespace {

// The title the page has once loaded.
QString Load(ravo::TVelWebBrowser& pane, const QString& url) {
  bool loaded = false;
  QObject::connect(&pane, &QWebEngineView::loadFinished, &pane, [&] { loaded = true; },
                   Qt::SingleShotConnection);
  pane.Navigate(url);
  ravo::test::WaitForQt([&] { return loaded && pane.title().contains(':'); }, std::chrono::seconds(30));
  return pane.title();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || (std::strcmp(argv[1], "load") != 0 && std::strcmp(argv[1], "clear") != 0)) {
    std::fprintf(stderr, "usage: %s load|clear URL\n", argv[0]);
    return 2;
  }
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  ravo::InitBrowserEngine();
  QString title;
  {
    QApplication application(argc, argv);
    ravo::TVelWebBrowser pane;
    const QString url = QString::fromUtf8(argv[2]);
    title = Load(pane, url);
    if (std::strcmp(argv[1], "clear") == 0) {
      QStringList deleted;
      QObject::connect(pane.page()->profile()->cookieStore(), &QWebEngineCookieStore::cookieRemoved, &pane,
                       [&](const QNetworkCookie& cookie) { deleted << QString::fromUtf8(cookie.name()); });
      QMenu* menu = pane.ContextMenu();
      for (QAction* action : menu->actions()) {
        if (action->text() == QStringLiteral("清除浏览数据")) action->trigger();
      }
      delete menu;
      ravo::test::WaitForQt([&] { return !deleted.isEmpty(); }, std::chrono::seconds(30));
      title = QStringLiteral("cleared:") + deleted.join(',');
    }
  }
  std::printf("%s\n", title.toUtf8().constData());
  return title.contains(':') ? 0 : 1;
}
