// The ravo-identify command, run as users and scripts run it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/Process.h"
#include "tests/support/TestSupport.h"

namespace ravo {
namespace {

// The exit code of one run, or -1 when the process did not exit normally, with all it wrote to
// stdout and stderr.
struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

class RavoIdentifyTest : public ::testing::Test {
 protected:
  // Runs the program with the arguments (already quoted for the shell) and
  // the text on its standard input.
  Outcome Start(const std::string& program, const std::string& args,
                const std::string& input = "") {
    // Standard input always comes from a file, even an empty one, so the program never reads the
    // test's own stdin; each run overwrites in, out and err in the same temp dir.
    test::WriteFile(dir_ / "in", input);
    std::string command =
        program + " " + args + " <" + dir_ / "in" + " >" + dir_ / "out" + " 2>" + dir_ / "err";
    // std::system passes the line to the shell; callers quote their arguments, but the redirect
    // paths are not quoted, so the temp dir path must hold no characters the shell treats
    // specially.
    int status = std::system(command.c_str());
    Outcome run;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = test::ReadFile(dir_ / "out");
    run.err = test::ReadFile(dir_ / "err");
    return run;
  }

  // Writes the bytes under the given name and returns the full path; the name need not match the
  // content.
  std::string File(const std::string& name, const std::string& bytes) {
    test::WriteFile(dir_ / name, bytes);
    return dir_ / name;
  }

  test::TempDir dir_;
  // The tool is taken from the running test binary's folder, so both must be built into the same
  // directory.
  std::string tool_ = platform::ExecutableDir() + "ravo-identify";
};

TEST_F(RavoIdentifyTest, PrintsTypeTabPathForEachArgument) {
  std::string jpeg = File("photo.dat", "\xFF\xD8\xFF\xE0 JFIF");
  std::string text = File("notes", "plain");
  // The third path does not exist, and the expected output gives its type from the .MP3 extension
  // in lower case; "notes" has no extension and plain content, so its type is empty before the
  // tab.
  Outcome run = Start(tool_, "'" + jpeg + "' '" + text + "' '" + dir_ / "gone.MP3" + "'");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, ".jpg\t" + jpeg + "\n\t" + text + "\n.mp3\t" + dir_ / "gone.MP3" + "\n");
  EXPECT_EQ(run.err, "");
}

TEST_F(RavoIdentifyTest, ReadsPathsFromStandardInputWithoutArguments) {
  // The name ends in .jpg but the expected type is .pdf: for an existing file the content decides,
  // not the extension.
  std::string pdf = File("a b.jpg", "%PDF-1.4");
  Outcome run = Start(tool_, "", pdf + "\n" + dir_ / "x.Flv" + "\n");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, ".pdf\t" + pdf + "\n.flv\t" + dir_ / "x.Flv" + "\n");
}

TEST_F(RavoIdentifyTest, HelpExplainsTheOutput) {
  Outcome run = Start(tool_, "--help");
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.out.find("ravo-identify"), std::string::npos);
  EXPECT_NE(run.out.find("ext.dll"), std::string::npos);
}

TEST_F(RavoIdentifyTest, DatabaseErrorsGoToStandardErrorAndExitOne) {
  // A copy of the program beside an ext.dll that exists but cannot be read.
  std::string copy = dir_ / "bin/ravo-identify";
  test::WriteFile(copy, test::ReadFile(tool_));
  ASSERT_EQ(::chmod(copy.c_str(), 0755), 0);
  // The link points to its own name, a loop that cannot be opened, so ext.dll exists beside the
  // copied program yet cannot be read.
  ASSERT_EQ(::symlink("ext.dll", (dir_ / "bin/ext.dll").c_str()), 0);
  std::string first = File("one.mp3", "x");
  std::string second = File("two.jpg", "y");
  Outcome run = Start(copy, "'" + first + "' '" + second + "'");
  // Each path gets its own line on stderr naming the database, nothing reaches stdout, and the
  // status is 1.
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find(first + ": "), std::string::npos) << run.err;
  EXPECT_NE(run.err.find(second + ": "), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("ext.dll"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace ravo
