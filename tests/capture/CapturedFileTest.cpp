// What the user gets of a captured file: "另存为" writes the body of a
// browser's cache entry and any other file whole; a double click opens a
// copy of the body that goes when the program ends.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <vector>

#include "capture/CapturedFile.h"
#include "capture/OpenableCopies.h"
#include "fsutil/PathText.h"
#include "platform/Origin.h"
#include "tests/support/TestSupport.h"
#include "tests/typedb/CacheEntryWriter.h"

namespace ravo {
namespace {

const std::string& kPng = test::kPngBody;
const std::string kServed = RAVO_TYPEDB_SAMPLES "/cache/served/";
const std::string kEntries = RAVO_TYPEDB_SAMPLES "/cache/";

class CapturedFileTest : public testing::Test {
 protected:
  test::TempDir dir_;
};

// The served video as a sparse entry holds it: out of order, one range
// overlapping two others, and a part after a gap that is no part of the body.
std::string SparseVideoEntry(const std::string& video) {
  using test::SparseRange;
  return test::SparseCacheEntry({SparseRange(900, video.substr(900, 800)),
                                 SparseRange(0, video.substr(0, 600)),
                                 SparseRange(1800, video.substr(1800)),
                                 SparseRange(500, video.substr(500, 500))});
}

// Where a captured file came from: a cache entry's key, else the address
// noted beside a downloaded file; nothing for any other file.
TEST_F(CapturedFileTest, ASourceComesFromTheEntrysKeyOrTheNotedAddress) {
  std::string entry = dir_.Write("e_0", test::SimpleCacheEntry(kPng));
  std::string download = dir_.Write("clip.mp4", kPng);
  std::string plain = dir_.Write("plain.png", kPng);
  std::string noted = dir_.Write("noted_0", test::SimpleCacheEntry(kPng));
  if (!platform::SetOriginAddress(download, "https://dl.cn/clip.mp4") ||
      !platform::SetOriginAddress(noted, "https://elsewhere/x")) {
    GTEST_SKIP() << "the file system here keeps no extended attributes";
  }
  EXPECT_EQ(SourceOf(entry).address, "http://127.0.0.1/a");
  EXPECT_TRUE(SourceOf(entry).cacheEntry);
  EXPECT_EQ(SourceOf(noted).address, "http://127.0.0.1/a");  // the key tells best
  EXPECT_EQ(SourceOf(download).address, "https://dl.cn/clip.mp4");
  EXPECT_FALSE(SourceOf(download).cacheEntry);
  EXPECT_EQ(SourceOf(plain).address, "");
  EXPECT_EQ(SourceOf(dir_ / "gone").address, "");
}

// Saving many files at once names a cache entry after its address; the
// name never leaves the chosen folder and fits every file system.
TEST_F(CapturedFileTest, BatchSavingNamesCacheEntriesAfterTheirAddress) {
  struct Case {
    const char* what;
    CapturedSource source;
    std::string type;
    std::string name;
  };
  const Case cases[] = {
      {"percent-encoded UTF-8", {"https://p.cn/img/%E7%8C%AB.png?w=1#top", true}, ".png", "猫.png"},
      {"GBK", {"https://p.cn/%C4%E3%BA%C3.jpg", true}, ".jpg", "你好.jpg"},
      {"no extension", {"https://p.cn/image?id=3", true}, ".jpg", "image.jpg"},
      {"another extension", {"https://p.cn/x.php", true}, ".mp4", "x.php.mp4"},
      {"the extension in capitals", {"https://p.cn/A.JPG", true}, ".jpg", "A.JPG"},
      {"a path in the address", {"https://p.cn/..%2F..%2Fetc%2Fpasswd", true}, ".jpg",
       "_.._etc_passwd.jpg"},
      {"an address that names no file", {"https://p.cn/", true}, ".jpg", "7e38_0.jpg"},
      {"dots only", {"https://p.cn/..", true}, ".jpg", "7e38_0.jpg"},
      {"a download keeps its own name", {"https://dl.cn/other.mp4", false}, ".mp4", "7e38_0.jpg"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BatchSaveName(c.source, c.type, "7e38_0.jpg"), c.name) << c.what;
  }
  std::string name = BatchSaveName({"https://p.cn/" + std::string(4000, 'n'), true}, ".jpg", "s");
  EXPECT_LE(name.size(), 200u);
  EXPECT_TRUE(name.ends_with(".jpg"));
}

TEST_F(CapturedFileTest, SavesTheBodyOfEntriesAndOtherFilesWhole) {
  const std::string unfinished = test::SimpleCacheEntryStart("1/0/_dk_k") + kPng;
  const std::string video = test::ReadFile(kServed + "video.mp4");
  ASSERT_GT(video.size(), 1800u);
  struct Case {
    std::string source;
    std::string saved;
  } cases[] = {
      {dir_.Write("0123456789abcdef_0", test::SimpleCacheEntry(kPng)), kPng},
      {dir_.Write("F1E897FB4A0648F82752EA8452690A3413BAE09C", test::Cache2Entry(kPng)), kPng},
      {dir_.Write("photo.dat", kPng), kPng},
      {dir_.Write("0123456789abcdef_s", SparseVideoEntry(video)), video.substr(0, 1700)},
      {dir_.Write("unfinished_0", unfinished), unfinished},
      {kEntries + "chromium/video_mp4_0", test::ReadFile(kServed + "video.mp4")},
      {kEntries + "firefox/picture_jpg", test::ReadFile(kServed + "picture.jpg")},
  };
  for (const Case& c : cases) {
    std::string target = dir_ / "saved.png";
    EXPECT_EQ(SaveCapturedFile(c.source, target), "") << c.source;
    EXPECT_EQ(test::ReadFile(target), c.saved) << c.source;
  }
}

TEST_F(CapturedFileTest, NeverSavesAnEntryOverItself) {
  const std::string entry = test::SimpleCacheEntry(kPng);
  std::string source = dir_.Write("0123456789abcdef_0", entry);
  EXPECT_NE(SaveCapturedFile(source, source), "");
  EXPECT_EQ(test::ReadFile(source), entry);
  EXPECT_NE(SaveCapturedFile(dir_ / "missing_0", dir_ / "saved.png"), "");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "saved.png"));
}

TEST_F(CapturedFileTest, OpensOrdinaryFilesWhereTheyAre) {
  OpenableCopies copies;
  std::string photo = dir_.Write("photo.dat", kPng);
  EXPECT_EQ(copies.PathToOpen(photo), photo);
  EXPECT_EQ(copies.PathToOpen(dir_ / "missing.png"), dir_ / "missing.png");
  EXPECT_EQ(copies.Folder(), "");
}

TEST_F(CapturedFileTest, OpensACopyOfTheBodyWithItsRealExtension) {
  const std::string video = test::ReadFile(kServed + "video.mp4");
  std::string copyFolder;
  {
    OpenableCopies copies;
    struct Case {
      std::string entry;
      std::string name;
      std::string body;
    } cases[] = {
        {dir_.Write("a/0123456789abcdef_0", test::SimpleCacheEntry(kPng)), "0123456789abcdef_0.png",
         kPng},
        // The same name in another cache gets a copy of its own.
        {dir_.Write("b/0123456789abcdef_0", test::SimpleCacheEntry("\xFF\xD8\xFF\xE0" + kPng)),
         "0123456789abcdef_0.jpg", "\xFF\xD8\xFF\xE0" + kPng},
        {dir_.Write("F1E897FB4A0648F82752EA8452690A3413BAE09C", test::Cache2Entry(kPng)),
         "F1E897FB4A0648F82752EA8452690A3413BAE09C.png", kPng},
        {dir_.Write("0123456789abcdef_s", SparseVideoEntry(video)), "0123456789abcdef_s.mp4",
         video.substr(0, 1700)},
        // A name that already ends with the extension keeps it once.
        {dir_.Write("kept.PNG", test::Cache2Entry(kPng)), "kept.PNG", kPng},
    };
    std::vector<std::string> opened;
    for (const Case& c : cases) {
      std::string path = copies.PathToOpen(c.entry);
      EXPECT_EQ(NameOf(path), c.name) << c.entry;
      EXPECT_EQ(test::ReadFile(path), c.body) << c.entry;
      opened.push_back(path);
    }
    EXPECT_NE(opened[0], opened[1]);
    EXPECT_EQ(test::ReadFile(opened[0]), kPng);
    copyFolder = copies.Folder();
    ASSERT_EQ(copyFolder.rfind(std::filesystem::temp_directory_path().string(), 0), 0u);
    struct stat st {};
    ASSERT_EQ(stat(copyFolder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }
  EXPECT_FALSE(std::filesystem::exists(copyFolder));
}

}  // namespace
}  // namespace ravo
