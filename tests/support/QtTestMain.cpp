// main() for test programs that need a QApplication. Without a display the
// tests run on Qt's offscreen platform. The browser engine is set up first
// and the Chinese translations installed, as the program does, since windows
// under test may hold browser panes.
//
// The program gets a home of its own, with its own cache, data, config and
// state folders, before anything reads them: the panes' browser profile,
// what the window keeps and the folders it offers are made there, never in
// the user's. The home goes when the program ends, after the application.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

#include "browser/VelwebBrowser.h"
#include "tests/support/TestSupport.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  ravo::test::TempDir home;
  setenv("HOME", home.Path().c_str(), 1);
  setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
  setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  setenv("XDG_STATE_HOME", (home / "state").c_str(), 1);
  ravo::InitBrowserEngine();
  int failed;
  {
    QApplication application(argc, argv);
    ravo::InstallChineseTranslations();
    failed = RUN_ALL_TESTS();
  }
  return failed;
}
