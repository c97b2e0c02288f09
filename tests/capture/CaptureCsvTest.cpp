// The capture list as CSV: what a spreadsheet program reads of it.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "capture/CaptureCsv.h"
#include "platform/Utf8.h"
#include "tests/support/TestSupport.h"

namespace ravo {
namespace {

class CaptureCsvTest : public testing::Test {
 protected:
  test::TempDir dir_;
  StringGrid grid_{3, 10};
  CaptureList list_{grid_};
};

TEST_F(CaptureCsvTest, HoldsEveryRowWithPathNameTypeBytesAndSource) {
  list_.AddCapturedRow(dir_.Write("照片.dat", std::string(1536, 'j')), ".jpg",
                       {"https://p.cn/a,b.jpg", true});
  list_.AddCapturedRow(dir_ / "gone.mp3", ".mp3", {"=cmd|' /C calc'!A0", false});
  list_.AddCapturedRow(dir_.Write("empty.flv", ""), ".flv");
  // The program's texts are UTF-8 on Linux and GBK on Windows; the file is
  // UTF-8 on both.
  EXPECT_EQ(CaptureListCsv(list_),
            "\xEF\xBB\xBF" + platform::ToUtf8("路径,文件名,类型,大小（字节）,来源\r\n" +
                                             (dir_ / "照片.dat") +
                                             ",照片.dat,.jpg,1536,\"https://p.cn/a,b.jpg\"\r\n" +
                                             (dir_ / "gone.mp3") +
                                             ",gone.mp3,.mp3,0,'=cmd|' /C calc'!A0\r\n" +
                                             (dir_ / "empty.flv") + ",empty.flv,.flv,0,\r\n"));
}

TEST_F(CaptureCsvTest, FieldsAreQuotedAndFormulasDisarmed) {
  // The path field as it must read: the path as it is, or quoted with its
  // quotes doubled (`tail` is written so).
  auto plain = [&](const std::string& tail) { return dir_ / tail; };
  auto quoted = [&](const std::string& tail) { return "\"" + (dir_ / tail) + "\""; };
  struct Case {
    std::string relative;  // the file, below the folder
    std::string pathField;
    std::string nameField;
  };
  const Case cases[] = {
      {"a,b.jpg", quoted("a,b.jpg"), "\"a,b.jpg\""},
      {"say \"hi\".jpg", quoted("say \"\"hi\"\".jpg"), "\"say \"\"hi\"\".jpg\""},
      {"line\nbreak.jpg", quoted("line\nbreak.jpg"), "\"line\nbreak.jpg\""},
      {"=HYPERLINK(1).jpg", plain("=HYPERLINK(1).jpg"), "'=HYPERLINK(1).jpg"},
      {"+1.jpg", plain("+1.jpg"), "'+1.jpg"},
      {"-2.jpg", plain("-2.jpg"), "'-2.jpg"},
      {"@sum.jpg", plain("@sum.jpg"), "'@sum.jpg"},
      {"plain.jpg", plain("plain.jpg"), "plain.jpg"},
      // Only the folders call for quotes: the name stands alone.
      {"a,b/x.jpg", quoted("a,b/x.jpg"), "x.jpg"},
      {"say \"hi\"/x.jpg", quoted("say \"\"hi\"\"/x.jpg"), "x.jpg"},
      {"two\nlines/x.jpg", quoted("two\nlines/x.jpg"), "x.jpg"},
  };
  for (const Case& c : cases) {
    StringGrid grid(3, 10);
    CaptureList list(grid);
    // No file is needed (some of these names no Windows folder can hold):
    // a missing file's size is 0.
    list.AddCapturedRow(dir_ / c.relative, ".jpg");
    std::string csv = CaptureListCsv(list);
    EXPECT_EQ(csv.substr(csv.find("\r\n") + 2), c.pathField + "," + c.nameField + ",.jpg,0,\r\n")
        << c.relative;
  }
}

TEST_F(CaptureCsvTest, ExportReplacesAFileOnlyWhenTheWholeListIsWritten) {
  list_.AddCapturedRow(dir_.Write("a.mp3", "abc"), ".mp3");
  std::string target = dir_.Write("list.csv", "old");
  EXPECT_EQ(ExportCaptureList(list_, target), "");
  EXPECT_EQ(test::ReadFile(target), CaptureListCsv(list_));
  EXPECT_NE(ExportCaptureList(list_, dir_ / "no/such/folder/list.csv"), "");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "no"));
}

// The list is written to "<target>.ravo-export" first; each case makes that
// write fail. The list file that was there stays as it was.
TEST_F(CaptureCsvTest, AListFileThereSurvivesAFailedExport) {
  list_.AddCapturedRow(dir_.Write("a.mp3", "abc"), ".mp3");
  const struct {
    const char* what;
    std::function<void(const std::string& written)> spoil;
  } cases[] = {
      {"a folder holds the name written first",
       [](const std::string& written) { test::WriteFile(written + "/inside", ""); }},
#ifndef _WIN32
      {"the disk is full", [](const std::string& written) {
         std::filesystem::create_symlink("/dev/full", written);
       }},
#endif
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string target = dir_.Write("case" + std::to_string(++n) + "/list.csv", "old list");
    c.spoil(target + ".ravo-export");
    EXPECT_EQ(ExportCaptureList(list_, target), "无法写入文件 " + target) << c.what;
    EXPECT_EQ(test::ReadFile(target), "old list") << c.what;
  }
#ifndef _WIN32
  // What was begun is not left beside it.
  EXPECT_FALSE(std::filesystem::exists(
      std::filesystem::symlink_status(dir_ / "case2/list.csv.ravo-export")));
#endif
}

}  // namespace
}  // namespace ravo
