// Forgetting what sites stored in the panes' profile: asked for, then done at
// the next start.
#include <gtest/gtest.h>

#include <filesystem>

#include "fsutil/SiteStorage.h"
#include "tests/support/TestSupport.h"

namespace ravo {
namespace {

namespace fs = std::filesystem;

// RequestSiteStorageClear returns an empty text on success, and the files stay in place. The next
// ClearSiteStorageIfRequested removes Local Storage and IndexedDB, keeps Cookies and Visited
// Links, and reports true only once per request.
TEST(SiteStorageTest, WhatSitesStoredGoesAtTheStartAfterItWasAskedForAndNothingElse) {
  test::TempDir dir;
  const std::string profile = dir / "QtWebEngine/ravo";
  test::WriteFile(profile + "/Local Storage/leveldb/000003.log", "site data");
  test::WriteFile(profile + "/IndexedDB/https_v.cn_0.indexeddb.leveldb/CURRENT", "db");
  test::WriteFile(profile + "/Cookies", "cookies");
  test::WriteFile(profile + "/Visited Links", "links");

  // Without a request, it returns false and removes nothing.
  EXPECT_FALSE(ClearSiteStorageIfRequested(profile)) << "nothing was asked for";
  EXPECT_TRUE(fs::exists(profile + "/Local Storage/leveldb/000003.log"));

  ASSERT_EQ(RequestSiteStorageClear(profile), "");
  EXPECT_TRUE(fs::exists(profile + "/Local Storage")) << "the running engine's files stay until the next start";
  EXPECT_TRUE(ClearSiteStorageIfRequested(profile));
  EXPECT_FALSE(fs::exists(profile + "/Local Storage"));
  EXPECT_FALSE(fs::exists(profile + "/IndexedDB"));
  EXPECT_TRUE(fs::exists(profile + "/Cookies"));
  EXPECT_TRUE(fs::exists(profile + "/Visited Links"));
  EXPECT_FALSE(ClearSiteStorageIfRequested(profile)) << "once";
}

// The profile folder need not exist. The request still succeeds, and the next start's call carries
// it out.
TEST(SiteStorageTest, AProfileFolderNotYetMadeIsMadeForTheRequest) {
  test::TempDir dir;
  EXPECT_EQ(RequestSiteStorageClear(dir / "new/profile"), "");
  EXPECT_TRUE(ClearSiteStorageIfRequested(dir / "new/profile"));
}

}  // namespace
}  // namespace ravo
