#include <gtest/gtest.h>

#include "platform/Shell.h"
#include "tests/support/Guards.h"
#include "tests/support/TestSupport.h"

namespace ravo::platform {
namespace {

TEST(ShellOpenTargetTest, BareHostNamesOpenAsHttpAddresses) {
  test::TempDir dir;
  test::RecordingOpener opener(dir.Path());
  // An existing file is opened as itself, even when named like a host.
  test::ScopedWorkingFolder inDir(dir.Path());
  test::WriteFile(dir / "notes.example", "a file");
  const struct {
    std::string target;
    std::string opened;
  } kCases[] = {
      {"www.ravo-soft.example", "http://www.ravo-soft.example"},
      {"ravo-soft.example:8080/page", "http://ravo-soft.example:8080/page"},
      {"localhost:8080", "http://localhost:8080"},
      {"https://ravo-soft.example/a", "https://ravo-soft.example/a"},
      {"HTTP://ravo-soft.example", "HTTP://ravo-soft.example"},
      {"mailto:someone@ravo-soft.example", "mailto:someone@ravo-soft.example"},
      {"notes.example", "notes.example"},
      {dir / "notes.example", dir / "notes.example"},
  };
  // The opener appends every target it gets, so the expected log grows by one line per case, and
  // HasOpened compares the whole file.
  std::string log;
  for (const auto& c : kCases) {
    EXPECT_TRUE(ShellOpenTarget(c.target)) << c.target;
    log += c.opened + "\n";
    EXPECT_TRUE(opener.HasOpened(log)) << c.target << " opened as " << opener.Opened();
  }
  EXPECT_FALSE(ShellOpenTarget(""));
}

}  // namespace
}  // namespace ravo::platform
