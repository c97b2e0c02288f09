/*
 * Exercises FullDiskSearch, which walks the fixed drives of a substituted drive table and fills a
 * CaptureList and its StringGrid with files whose extension is in the ticked category lists. When
 * asked, it also passes other files to an identify function that can reveal disguised media. A
 * fake identify records how often each path is examined, so the tests can tell which files were
 * opened. SearchHooks carry the status reports and a pump callback, and the tests call RequestStop
 * and a nested Start from inside that callback. The last two tests use the real type detection and
 * its sample files instead of the fake.
 */
#include "capture/FullDiskSearch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "fsutil/PathText.h"
#include "platform/Drives.h"
#include "tests/support/Deadline.h"
#include "tests/support/Guards.h"
#include "tests/support/TestSupport.h"
#include "typedb/DetectFileType.h"

namespace ravo {
namespace {

// FakeIdentify compares only the first four bytes of this head. The longer head is written for the
// real detector in the type-database test.
const std::string kJpegHead = "\xFF\xD8\xFF\xE0" + std::string(12, '\0') + "JFIF";

using Rows = std::set<std::pair<std::string, std::string>>;  // path, type

// Stands in for DetectFileType: a JPEG head is ".jpg", "RM" is ".rm",
// "FAIL" cannot be identified; anything else is known by its name.
class FakeIdentify {
 public:
  // The call is counted before the file is read, so a path whose examination throws is still
  // counted once.
  std::string operator()(const std::string& path) {
    ++calls[path];
    std::string head = test::ReadFile(path).substr(0, 4);
    // In the first test, broken.dat holds "FAIL" and is missing from every expected list, so a
    // throw drops only that file from the search.
    if (head == "FAIL") throw TypeDbIoError("type database unreadable");
    if (head == kJpegHead.substr(0, 4)) return ".jpg";
    if (head == "RM") return ".rm";
    // A file with ordinary content reports its own extension. For example, notes.dat gives ".dat",
    // which is no listed type, so it is not disguised.
    return ExtOf(path);
  }
  // Keyed by path. Each case clears it before it runs.
  std::map<std::string, int> calls;
};

class FullDiskSearchTest : public testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(root / "c");
    std::filesystem::create_directories(root / "d");
  }

  // Rows are read from 1 to CapturedCount, with the path from the list and the type from the
  // grid's type column. Collecting them into a set makes the comparison independent of walk order.
  Rows Listed() const {
    Rows rows;
    for (int row = 1; row <= list.CapturedCount(); ++row) {
      rows.emplace(*list.PathOfRow(row), grid.Cell(CaptureList::kTypeCol, row));
    }
    return rows;
  }

  test::TempDir root;
  // E is removable. Its file never appears in any expected list, so only the fixed drives C and D
  // are walked.
  test::ScopedDriveTable drives{{{'C', root / "c/", platform::kDriveFixed},
                                 {'D', root / "d/", platform::kDriveFixed},
                                 {'E', root / "e/", platform::kDriveRemovable}}};
  StringGrid grid{3, 1};
  // The list is built on the grid, and search on the list, so the member order must stay as it is.
  CaptureList list{grid};
  FakeIdentify identify;
  // The lambda forwards to the member, so every examination is recorded in identify.calls.
  FullDiskSearch search{list, [this](const std::string& p) { return identify(p); }};
};

TEST_F(FullDiskSearchTest, ListsByExtensionAndDisguisedFilesOnlyWhenAsked) {
  const std::string c = root / "c", d = root / "d";
  test::WriteFile(c + "/movie.flv", "");
  test::WriteFile(c + "/sub/MOVIE.FLV", "");
  test::WriteFile(c + "/clip.rm", "");
  test::WriteFile(c + "/x.jpe", "");
  test::WriteFile(c + "/x.av", "");
  test::WriteFile(c + "/photo.dat", kJpegHead);
  test::WriteFile(c + "/real.dat", "RM");
  test::WriteFile(c + "/broken.dat", "FAIL");
  test::WriteFile(c + "/song.mp3", "just text");
  test::WriteFile(c + "/notes.txt", "just text");
  // A directory with a listed extension must not be listed.
  std::filesystem::create_directories(c + "/album.jpg");
  test::WriteFile(d + "/anim.swf", "");
  test::WriteFile(root / "e/removable.mp3", "");

  // Both movie.flv and MOVIE.FLV match, and each keeps its own case as the type. clip.rm, x.av and
  // notes.txt are in no default list. song.mp3 is listed by name even though it holds text.
  const Rows byExtension = {{c + "/movie.flv", ".flv"}, {c + "/sub/MOVIE.FLV", ".FLV"},
                            {c + "/x.jpe", ".jpe"},     {c + "/song.mp3", ".mp3"},
                            {d + "/anim.swf", ".swf"}};
  // real.dat is identified as ".rm", which is not listed, so photo.dat is the only disguised file
  // added.
  Rows withDisguised = byExtension;
  withDisguised.emplace(c + "/photo.dat", ".jpg");
  // Only the fourth flag is set. Among these files, it admits only x.jpe and the disguised
  // photo.dat.
  CategorySelection picturesOnly{false, false, false, true, false};
  struct Case {
    CategorySelection ticked;
    bool disguised;
    Rows listed;
  } cases[] = {
      {CategorySelection{}, false, byExtension},
      {CategorySelection{}, true, withDisguised},
      {picturesOnly, true, {{c + "/x.jpe", ".jpe"}, {c + "/photo.dat", ".jpg"}}},
  };
  for (const Case& k : cases) {
    identify.calls.clear();
    ASSERT_TRUE(search.Start(k.ticked, k.disguised, {}));
    EXPECT_EQ(Listed(), k.listed) << k.disguised;
    // The extension list in use is exactly the join of the ticked lists.
    EXPECT_EQ(search.SearchExtList(), JoinTickedLists(k.ticked));
    // Files with a listed extension are never examined; a disguised one is
    // examined once.
    EXPECT_EQ(identify.calls.count(c + "/x.jpe"), 0u);
    EXPECT_EQ(identify.calls[c + "/photo.dat"], k.disguised ? 1 : 0);
  }
}

TEST_F(FullDiskSearchTest, IsDisguisedMediaTellsFilesWhoseNameHidesAListedType) {
  const std::string c = root / "c";
  test::WriteFile(c + "/photo.dat", kJpegHead);
  test::WriteFile(c + "/notes.dat", "just text");
  test::WriteFile(c + "/photo.jpg", kJpegHead);
  std::filesystem::create_directories(c + "/folder.dat");
  // std::ref makes the rules call this fixture's identify, so its call counts are the ones checked
  // below.
  SearchRules yes(JoinTickedLists({}), true, std::ref(identify), {});
  SearchRules no(JoinTickedLists({}), false, std::ref(identify), {});
  struct Case {
    const SearchRules& rules;
    std::string path;
    bool disguised;
    bool identified;
  } cases[] = {
      {yes, c + "/photo.dat", true, true},  {no, c + "/photo.dat", false, false},
      {yes, c + "/notes.dat", false, true}, {yes, c + "/photo.jpg", false, false},
      {yes, c + "/folder.dat", false, false}, {yes, c + "/missing.dat", false, false},
  };
  // photo.jpg already has a listed extension, and the folder and the missing path are no regular
  // files, so none of them is examined. notes.dat is examined but comes back as ".dat".
  for (const Case& k : cases) {
    identify.calls.clear();
    EXPECT_EQ(k.rules.IsDisguisedMedia(k.path), k.disguised) << k.path;
    EXPECT_EQ(identify.calls.count(k.path), k.identified ? 1u : 0u) << k.path;
  }
}

TEST_F(FullDiskSearchTest, AStopEndsEveryLevelAndSkipsTheRemainingDrives) {
  const std::string c = root / "c";
  std::string dir = c;
  // Builds c, c/one and c/one/two with 20 .mp3 files each. The stopper lies in the deepest level.
  for (const char* level : {"", "/one", "/two"}) {
    dir += level;
    for (int i = 0; i < 20; ++i) test::WriteFile(dir + "/f" + std::to_string(i) + ".mp3", "");
  }
  const std::string stopper = dir + "/stopper.mp3";
  test::WriteFile(stopper, "");
  test::WriteFile(root / "d/later.mp3", "");

  std::vector<std::string> shown;
  std::size_t stoppedAt = 0;
  SearchHooks hooks;
  // With an interval of zero, the pump runs after every status report.
  hooks.pumpInterval = std::chrono::milliseconds(0);
  hooks.status = [&](const std::string& path) { shown.push_back(path); };
  hooks.pump = [&] {
    // stoppedAt keeps the count of reports up to and including the stopper's first report, and it
    // is set only once.
    if (shown.back() == stopper && stoppedAt == 0) {
      stoppedAt = shown.size();
      search.RequestStop();
    }
  };
  ASSERT_TRUE(search.Start({}, false, hooks));

  ASSERT_GT(stoppedAt, 0u);
  EXPECT_EQ(shown.back(), "");
  // After the stop only the stopping file's kind-0 call and each level's
  // last report of its directory come; nothing more is examined.
  std::vector<std::string> after(shown.begin() + stoppedAt, shown.end() - 1);
  EXPECT_EQ(after, (std::vector<std::string>{stopper, c + "/one", c}));
  // The rows found so far stay, the file whose kind-2 call met the stop
  // included; the next drive is not walked.
  std::set<std::string> seen;
  // Every .mp3 reported before the stop matched by extension, so all of them are expected as rows,
  // the stopper included.
  for (std::size_t i = 0; i < stoppedAt; ++i) {
    if (ExtOf(shown[i]) == ".mp3") seen.insert(shown[i]);
  }
  Rows expected;
  for (const std::string& path : seen) expected.emplace(path, ".mp3");
  EXPECT_EQ(Listed(), expected);
  EXPECT_EQ(seen.count(root / "d/later.mp3"), 0u);
  EXPECT_FALSE(search.IsRunning());
}

TEST_F(FullDiskSearchTest, AStartWhileAStoppedWalkUnwindsIsRefused) {
  test::WriteFile(root / "c/a.mp3", "");
  test::WriteFile(root / "c/b.mp3", "");
  int pumps = 0;
  // It starts true so that the test fails if the pump never runs the nested Start.
  bool nestedStarted = true;
  SearchHooks hooks;
  hooks.pump = [&] {
    // Only the first pump acts. The nested Start reuses these hooks, so this guard also keeps it
    // from recursing.
    if (++pumps > 1) return;
    search.RequestStop();
    EXPECT_TRUE(search.IsRunning());
    nestedStarted = search.Start({}, true, hooks);
  };
  ASSERT_TRUE(search.Start({}, false, hooks));
  EXPECT_FALSE(nestedStarted);
  EXPECT_EQ(pumps, 1);
  EXPECT_FALSE(search.IsRunning());
  // Once it has returned, the next search runs.
  ASSERT_TRUE(search.Start({}, false, {}));
  EXPECT_EQ(list.CapturedCount(), 2);
}

TEST_F(FullDiskSearchTest, PumpsAtTheFirstPathAndThenOnlyWhenTheIntervalHasPassed) {
  // The files have no extension and match nothing, so each gives a single report. Together with
  // one report per drive root, that makes 52 pumps at interval zero. With an hour's interval, only
  // the first path pumps.
  for (int i = 0; i < 50; ++i) test::WriteFile(root / "c/f" + std::to_string(i), "");
  // 50 files and two drives: 52 calls.
  struct Case {
    std::chrono::milliseconds interval;
    int pumps;
  } cases[] = {{std::chrono::hours(1), 1}, {std::chrono::milliseconds(0), 52}};
  for (const Case& k : cases) {
    int pumps = 0;
    std::vector<std::string> shown;
    SearchHooks hooks;
    hooks.pumpInterval = k.interval;
    hooks.pump = [&] { ++pumps; };
    hooks.status = [&](const std::string& path) { shown.push_back(path); };
    ASSERT_TRUE(search.Start({}, false, hooks));
    EXPECT_EQ(pumps, k.pumps);
    // C is walked first, and the last report is always the empty path.
    EXPECT_EQ(shown.front(), root / "c");
    EXPECT_EQ(shown.back(), "");
  }
}

TEST_F(FullDiskSearchTest, ResetsTheListButLeavesTheGridToTheAppends) {
  list.AddCapturedRow("/old/one.mp3", ".mp3");
  list.AddCapturedRow("/old/two.mp3", ".mp3");
  ASSERT_TRUE(search.Start({}, false, {}));
  // Start empties the list at once, but the grid keeps its three rows until a new row is appended.
  EXPECT_EQ(list.CapturedCount(), 0);
  EXPECT_EQ(grid.RowCount(), 3);
  EXPECT_EQ(grid.Cell(CaptureList::kNameCol, 2), "two.mp3");

  test::WriteFile(root / "d/new.swf", "");
  ASSERT_TRUE(search.Start({}, false, {}));
  // The first append after the reset rebuilds the grid, so new.swf is in row 1 and the old rows
  // are gone.
  EXPECT_EQ(grid.RowCount(), 2);
  EXPECT_EQ(grid.Cell(CaptureList::kNameCol, 1), "new.swf");
}

// With the real identification and the type database beside the test. A
// pipe in the tree must not hold the search up.
TEST(FullDiskSearchWithTypeDatabaseTest, FindsDisguisedPicturesByTheirContent) {
  test::TempDir root;
  test::ScopedDriveTable drives({platform::Drive{'C', root.Path() + "/", platform::kDriveFixed}});
  test::WriteFile(root / "photo.dat", kJpegHead + std::string(64, 'x'));
  test::WriteFile(root / "anim.bin", "GIF89a" + std::string(64, '\0'));
  test::WriteFile(root / "song.mp3", "just text");
  test::WriteFile(root / "notes.dat", "just text");
  // The pipe's name ends in ".dat", so disguised-file examination reaches it. FinishesWithin fails
  // the test if that examination blocks.
  ASSERT_EQ(mkfifo((root / "pipe.jpg.dat").c_str(), 0644), 0);
  StringGrid grid{3, 1};
  CaptureList list{grid};
  FullDiskSearch search(list);
  ASSERT_TRUE(test::FinishesWithin("a search of a tree that holds a pipe",
                                   [&] { return search.Start({}, true, {}); }));
  Rows listed;
  for (int row = 1; row <= list.CapturedCount(); ++row) {
    listed.emplace(*list.PathOfRow(row), grid.Cell(CaptureList::kTypeCol, row));
  }
  // anim.bin and photo.dat are found by their content. notes.dat, which holds text, is left out,
  // as is the pipe.
  EXPECT_EQ(listed, (Rows{{root / "photo.dat", ".jpg"},
                          {root / "anim.bin", ".gif"},
                          {root / "song.mp3", ".mp3"}}));
}

// Reading heads ahead of the walk gives the same list as identifying each
// file when the walk reaches it, row for row, on the samples of every type
// under names that hide them.
TEST(FullDiskSearchWithTypeDatabaseTest, ReadingAheadListsExactlyWhatIdentifyingInTurnDoes) {
  test::TempDir root;
  // Each sample is written three times: under its own name, with ".dat" appended, and with its
  // size as a prefix.
  for (const auto& sample : std::filesystem::recursive_directory_iterator(RAVO_TYPEDB_SAMPLES)) {
    if (!sample.is_regular_file()) continue;
    std::string name = sample.path().filename().string();
    std::string content = test::ReadFile(sample.path().string());
    test::WriteFile(root / ("named/" + name), content);
    test::WriteFile(root / ("hidden/" + name + ".dat"), content);
    test::WriteFile(root / ("bare/" + std::to_string(content.size()) + "_" + name), content);
  }
  test::ScopedDriveTable drives({platform::Drive{'C', root.Path() + "/", platform::kDriveFixed}});
  auto rows = [](FullDiskSearch& search, StringGrid& grid, CaptureList& list) {
    EXPECT_TRUE(search.Start({}, true, {}));
    std::vector<std::pair<std::string, std::string>> listed;
    for (int row = 1; row <= list.CapturedCount(); ++row) {
      listed.emplace_back(*list.PathOfRow(row), grid.Cell(CaptureList::kTypeCol, row));
    }
    return listed;
  };
  StringGrid aheadGrid{3, 1}, inTurnGrid{3, 1};
  CaptureList ahead{aheadGrid}, inTurn{inTurnGrid};
  FullDiskSearch readingAhead(ahead);
  // Identifying in turn runs DetectFileType on each file as the walk reaches it. readingAhead uses
  // the default constructor.
  FullDiskSearch identifyingInTurn(inTurn, [](const std::string& p) { return DetectFileType(p); });
  auto expected = rows(identifyingInTurn, inTurnGrid, inTurn);
  // The rows are compared as vectors, so their order must match as well.
  EXPECT_EQ(rows(readingAhead, aheadGrid, ahead), expected);
  // More than 40 rows shows that the samples were actually found.
  EXPECT_GT(expected.size(), 40u);
}

}  // namespace
}  // namespace ravo
