/*
 * Checks how LookupByExt and MatchSignature read an ext.dll type database, using databases that
 * DatabaseBuilder assembles from fixed-size records and writes into a fresh temporary folder for
 * each case. The parameterised tables work out the scan rules record by record: which record wins,
 * which records are invalid and skipped, how a family record decides, and what is cut or
 * lower-cased. The file-level tests then cover a database that is missing, unreadable, read-only,
 * rewritten, replaced or settled. They also check that lookups remembered from an earlier version,
 * and lookups made inside a TypeDatabaseBatch, answer from the database as it is now.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>

#include "tests/support/TestSupport.h"
#include "tests/typedb/DatabaseBuilder.h"
#include "typedb/DetectFileType.h"
#include "typedb/velScanext.h"

namespace ravo {
namespace {

using test::Concat;
using test::ExtOnly;
using test::HeaderWith;
using test::Poke;
using test::Record;

// description is nullopt when nothing may be found. foundExt is checked only on a hit, and it is
// the searched extension (lower-cased and cut), not always the stored one.
struct ExtCase {
  const char* name;
  std::string database;
  std::string ext;
  std::optional<std::string> description;  // nullopt: not found
  std::string foundExt = {};               // Ext of the result when found

  friend void PrintTo(const ExtCase& c, std::ostream* os) { *os << c.name; }
};

class LookupByExtTest : public ::testing::TestWithParam<ExtCase> {};

// Presence is compared first and the test returns on a miss, so the optional is dereferenced only
// when the lookup found something.
TEST_P(LookupByExtTest, FindsTheRecordTheTieBreaksName) {
  const ExtCase& c = GetParam();
  test::TempDir dir;
  test::WriteFile(dir / "ext.dll", c.database);
  auto found = LookupByExt(dir / "ext.dll", c.ext);
  ASSERT_EQ(found.has_value(), c.description.has_value()) << c.name;
  if (!found) return;
  EXPECT_EQ(found->Description, *c.description) << c.name;
  EXPECT_EQ(found->Ext, c.foundExt) << c.name;
}

// These three bytes serve as a record's signature, which makes an exact record count as one "with
// a signature".
const std::string kJpgSig = "\xFF\xD8\xFF";

// Poke at byte 0 sets the Ext length (at most 10) and at byte 31 the description length (at most
// 250). A record cut to 283 bytes is too short to be read. For example, ".OGG" with no exact
// record falls to the last of the three mentions, giving "3 .ogg" with Ext ".ogg".
INSTANTIATE_TEST_SUITE_P(
    Tables, LookupByExtTest,
    ::testing::Values(
        ExtCase{"first exact record with a signature wins and ends the scan",
                Concat({ExtOnly(".jpg", "one"), Record(".jpg", 0, kJpgSig, "two"),
                        ExtOnly(".jpg", "three"), Record(".jpg", 0, kJpgSig, "four")}),
                ".jpg", "two", ".jpg"},
        ExtCase{"without signatures the last exact record wins",
                Concat({ExtOnly(".jpg", "one"), ExtOnly(".jpg", "two")}), ".jpg", "two", ".jpg"},
        ExtCase{"an exact record beats any mention",
                Concat({ExtOnly(".mp3", "audio"), ExtOnly(".x", "mentions .mp3")}), ".mp3", "audio",
                ".mp3"},
        ExtCase{"the search is lower-cased", ExtOnly(".mp3", "audio"), ".MP3", "audio", ".mp3"},
        ExtCase{"without an exact record the last mention stands in",
                Concat({ExtOnly(".a", "1 .ogg"), ExtOnly(".b", "2 .ogg"), ExtOnly(".c", "3 .ogg")}),
                ".OGG", "3 .ogg", ".ogg"},
        ExtCase{"a last mention with an empty Ext finds nothing",
                Concat({ExtOnly(".a", "1 .ogg"), ExtOnly("", "2 .ogg")}), ".ogg", std::nullopt},
        ExtCase{"mentions are substrings without word boundaries", ExtOnly(".docx", "Word (.docx)"),
                ".doc", "Word (.docx)", ".doc"},
        ExtCase{"an empty search is mentioned nowhere", ExtOnly(".a", "text"), "", std::nullopt},
        ExtCase{"an upper-case Ext is never exact",
                Concat({Record(".JPG", 0, kJpgSig, "upper"), ExtOnly(".x", "other")}), ".jpg",
                std::nullopt},
        ExtCase{"a long search is never exact but found through a mention, cut to 10 bytes",
                Concat({ExtOnly(".abcdefghi", "exact 10"), ExtOnly(".z", "has .abcdefghijk")}),
                ".abcdefghijk", "has .abcdefghijk", ".abcdefghi"},
        ExtCase{"a blank description is still a found record", ExtOnly(".jpg", " \t"), ".jpg",
                " \t", ".jpg"},
        ExtCase{"bytes past the length bytes and the fillers do not count",
                Poke(Poke(Poke(Poke(ExtOnly(".mp", "audio"), 4, 'x'), 11, '!'), 40, 'y'), 283, 7),
                ".mp", "audio", ".mp"},
        ExtCase{"a trailing part shorter than a record is never read",
                ExtOnly(".jpg", "whole") + ExtOnly(".png", "cut").substr(0, 283), ".png",
                std::nullopt},
        ExtCase{"a file shorter than a record holds none", ExtOnly(".png", "x").substr(0, 283),
                ".png", std::nullopt},
        ExtCase{"an empty file holds no records", "", ".png", std::nullopt},
        // Invalid records are skipped: they are neither exact nor mentions and
        // end no scan.
        ExtCase{"an Ext length above 10 makes the record invalid",
                Concat({ExtOnly(".jpg", "kept"), Poke(Record(".jpg", 0, kJpgSig, "long"), 0, 11)}),
                ".jpg", "kept", ".jpg"},
        ExtCase{"a description length above 250 makes the record invalid",
                Concat({ExtOnly(".a", "kept .mp4"), Poke(ExtOnly(".b", "bad .mp4"), 31, 251)}),
                ".mp4", "kept .mp4", ".mp4"},
        ExtCase{"a signature reaching past the header makes the record invalid",
                Concat({Record(".jpg", 41, kJpgSig, "past", 11), Record(".jpg", -1, kJpgSig, "neg"),
                        Record(".jpg", 0, kJpgSig, "12 long", 12), ExtOnly(".jpg", "kept")}),
                ".jpg", "kept", ".jpg"}));

// header holds the bytes read from the start of the file under test, and verdict is the extension
// expected back, nullopt when there is none.
struct SignatureCase {
  const char* name;
  std::string database;
  std::string ext;
  FileHeader header;
  std::optional<std::string> verdict;

  friend void PrintTo(const SignatureCase& c, std::ostream* os) { *os << c.name; }
};

class MatchSignatureTest : public ::testing::TestWithParam<SignatureCase> {};

// The database is written fresh for each case, so only that case's records take part in the scan.
TEST_P(MatchSignatureTest, GivesTheVerdictOfTheFirstMatch) {
  const SignatureCase& c = GetParam();
  test::TempDir dir;
  test::WriteFile(dir / "ext.dll", c.database);
  EXPECT_EQ(MatchSignature(dir / "ext.dll", c.ext, c.header), c.verdict) << c.name;
}

// Matches both kJpgSig and the family's two-byte signature FF D8 at offset 0.
const FileHeader kJpegHeader = HeaderWith(0, "\xFF\xD8\xFF\xE0");
// An Ext beginning with '*' marks a family record. Its description lists the member extensions,
// and it decides from the extension the file already has rather than from its own Ext.
const std::string kFamily = Record("*family", 0, "\xFF\xD8", "members .jpg .jpe");

// The limits follow from the cases. Offset 40 with 11 bytes reaches the header's last byte, while
// offset 41 with 11 bytes, or 45 with 7, reaches past it. Length 12 is invalid even at offset 0.
// Offsets near the int limits and a length of 1000 must be rejected without a match. A family that
// receives ".abcdefghijkl" gives its first 10 bytes.
INSTANTIATE_TEST_SUITE_P(
    Tables, MatchSignatureTest,
    ::testing::Values(
        SignatureCase{
            "the earlier of two matching records decides",
            Concat({Record(".jpg", 0, "\xFF\xD8", "a"), Record(".jpeg", 0, kJpgSig, "b")}), ".dat",
            kJpegHeader, ".jpg"},
        SignatureCase{"a blank description gives no verdict and ends the scan",
                      Concat({Record(".jpg", 0, kJpgSig, " "), Record(".jpeg", 0, kJpgSig, "b")}),
                      ".dat", kJpegHeader, std::nullopt},
        SignatureCase{
            "SigLen 0 never matches, whatever the signature bytes",
            Concat({Record(".bad", 0, kJpgSig, "x", 0), Record(".bad", 0, kJpgSig, "y", -5),
                    Record(".jpg", 0, kJpgSig, "ok")}),
            "", kJpegHeader, ".jpg"},
        SignatureCase{"only SigLen bytes are compared", Record(".jpg", 0, "\xFF\xD8ZZ", "x", 2), "",
                      kJpegHeader, ".jpg"},
        SignatureCase{"an upper-case Ext is reported as stored", Record(".JPG", 0, kJpgSig, "x"),
                      ".dat", kJpegHeader, ".JPG"},
        SignatureCase{"an empty Ext is a verdict too", Record("", 0, kJpgSig, "x"), ".dat",
                      kJpegHeader, ""},
        SignatureCase{"11 bytes at offset 40 compare the header's last byte",
                      Record(".end", 40, "0123456789A", "x"), "", HeaderWith(40, "0123456789A"),
                      ".end"},
        SignatureCase{"11 bytes at offset 40 that differ in the last byte do not match",
                      Record(".end", 40, "0123456789A", "x"), "", HeaderWith(40, "0123456789B"),
                      std::nullopt},
        SignatureCase{"no record matches", Record(".png", 0, "\x89PNG", "x"), ".jpg", kJpegHeader,
                      std::nullopt},
        SignatureCase{"a family keeps an extension it does not list, lower-cased", kFamily, ".DAT",
                      kJpegHeader, ".dat"},
        SignatureCase{"a family keeps a listed extension whose record is not blank",
                      Concat({kFamily, ExtOnly(".jpe", "JPEG")}), ".JPE", kJpegHeader, ".jpe"},
        SignatureCase{"a listed extension found only through the family's own mention", kFamily,
                      ".jpe", kJpegHeader, ".jpe"},
        SignatureCase{"a listed extension whose record is blank gives no verdict",
                      Concat({kFamily, ExtOnly(".jpe", "")}), ".jpe", kJpegHeader, std::nullopt},
        SignatureCase{"a family without an extension gives the empty text", kFamily, "",
                      kJpegHeader, ""},
        SignatureCase{"a family verdict is cut to 10 bytes", kFamily, ".abcdefghijkl", kJpegHeader,
                      ".abcdefghi"},
        SignatureCase{"the family mark is byte 1, whatever the Ext length",
                      Poke(Record("*", 0, kJpgSig, "x"), 0, 0), ".Dat", kJpegHeader, ".dat"},
        SignatureCase{
            "invalid records never match and never end the scan",
            Concat({Poke(Record(".a", 0, kJpgSig, "x"), 0, 200),
                    Poke(Record(".b", 0, kJpgSig, "x"), 31, 255),
                    Record(".c", 45, std::string(3, '\0'), "x", 7),
                    Record(".d", -2147483647, kJpgSig, "x"), Record(".e", 2147483647, kJpgSig, "x"),
                    Record(".f", 0, kJpgSig + std::string(8, '\0'), "x", 1000),
                    Record(".jpg", 0, kJpgSig, "ok")}),
            "", kJpegHeader, ".jpg"}));

// Both a missing file and a folder in its place count as an empty database: no throw, just
// nullopt.
TEST(TypeDatabaseFileTest, MissingDatabaseFindsNothingWithoutError) {
  test::TempDir dir;
  EXPECT_EQ(LookupByExt(dir / "ext.dll", ".jpg"), std::nullopt);
  EXPECT_EQ(MatchSignature(dir / "ext.dll", ".jpg", kJpegHeader), std::nullopt);
  // A folder where the file should be is no database either.
  ::mkdir((dir / "folder").c_str(), 0755);
  EXPECT_EQ(LookupByExt(dir / "folder", ".jpg"), std::nullopt);
}

// The self-link fails when opened; /proc/self/mem opens, but reading from its start fails. Both
// must surface as TypeDbIoError, not as an empty result.
TEST(TypeDatabaseFileTest, DatabaseThatCannotBeReadRaisesAnIoError) {
  test::TempDir dir;
  // One that cannot be opened (a link to itself), and one that opens but
  // whose bytes cannot be read.
  ASSERT_EQ(::symlink("loop", (dir / "loop").c_str()), 0);
  ASSERT_EQ(::symlink("/proc/self/mem", (dir / "unreadable").c_str()), 0);
  for (const std::string& path : {dir / "loop", dir / "unreadable"}) {
    EXPECT_THROW(LookupByExt(path, ".jpg"), TypeDbIoError) << path;
    EXPECT_THROW(MatchSignature(path, ".jpg", kJpegHeader), TypeDbIoError) << path;
  }
}

// Mode 0444 checks that both lookups need only read access to the database.
TEST(TypeDatabaseFileTest, ReadOnlyDatabaseIsRead) {
  test::TempDir dir;
  test::WriteFile(dir / "ext.dll", Record(".jpg", 0, kJpgSig, "JPEG"));
  ASSERT_EQ(::chmod((dir / "ext.dll").c_str(), 0444), 0);
  EXPECT_EQ(MatchSignature(dir / "ext.dll", ".dat", kJpegHeader), ".jpg");
  EXPECT_TRUE(LookupByExt(dir / "ext.dll", ".jpg").has_value());
}

// All three versions have the same size, and the in-place rewrite may leave the file times
// unchanged, so only the content shows that the database changed.
TEST(TypeDatabaseFileTest, ChangedDatabaseTakesEffectAtTheNextLookup) {
  test::TempDir dir;
  std::string path = dir / "ext.dll";
  test::WriteFile(path, Record(".jpg", 0, kJpgSig, "JPEG"));
  EXPECT_EQ(MatchSignature(path, "", kJpegHeader), ".jpg");
  // Same size, same file, rewritten at once: times may not have moved.
  test::WriteFile(path, Record(".jpx", 0, kJpgSig, "JPEG"));
  EXPECT_EQ(MatchSignature(path, "", kJpegHeader), ".jpx");
  // Replaced by another file under the same name.
  test::WriteFile(dir / "new", Record(".jpy", 0, kJpgSig, "JPEG"));
  ASSERT_EQ(::rename((dir / "new").c_str(), path.c_str()), 0);
  EXPECT_EQ(MatchSignature(path, "", kJpegHeader), ".jpy");
  ASSERT_EQ(::unlink(path.c_str()), 0);
  // Once the file is removed, the earlier result must not survive: a missing database gives
  // nullopt again.
  EXPECT_EQ(MatchSignature(path, "", kJpegHeader), std::nullopt);
}

// Waits until the file's last change lies further back than file times can
// be trusted to tell two changes apart (two seconds), so that the database
// read from it counts as settled and is kept parsed while it stays as it is.
void WaitUntilSettled(const std::string& path) {
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // Builds a system_clock time from the file's ctime, the time of its last change.
  const auto changed = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(st.st_ctim.tv_sec) + std::chrono::nanoseconds(st.st_ctim.tv_nsec)));
  // The extra 100 ms on top of the two seconds keeps the wait clear of a change landing right at
  // the boundary.
  const auto settled = changed + std::chrono::milliseconds(2100);
  ASSERT_TRUE(test::WaitFor([&] { return std::chrono::system_clock::now() > settled; }));
}

TEST(TypeDatabaseFileTest, SettledDatabaseIsReusedUntilItChanges) {
  // A database older than the granularity of file times may be kept parsed;
  // a change to it must still be seen at once.
  test::TempDir dir;
  std::string path = dir / "ext.dll";
  test::WriteFile(path, Record(".jpg", 0, kJpgSig, "JPEG"));
  // From here on the database may be kept parsed, so the two identical lookups below may be served
  // without reading the file again.
  WaitUntilSettled(path);
  EXPECT_EQ(MatchSignature(path, "", kJpegHeader), ".jpg");
  EXPECT_EQ(MatchSignature(path, "", kJpegHeader), ".jpg");
  // Written at once after the settled reads, so the cached parse must be dropped on the very next
  // lookup.
  test::WriteFile(path, Record(".jpx", 0, kJpgSig, "JPEG"));
  EXPECT_EQ(MatchSignature(path, "", kJpegHeader), ".jpx");
}

// Lookups by extension are remembered with the database they were made in,
// and inside a batch the file is looked at only every few milliseconds:
// neither may go on answering from a database that has changed since, be it
// freshly written or settled, found or not found before.
TEST(TypeDatabaseFileTest, RememberedLookupsAndBatchesSeeAChangedDatabase) {
  test::TempDir dir;
  const std::string path = dir / "ext.dll";
  // A miss becomes the text "(none)", so found and not-found results compare as plain strings in
  // the checks and failure messages.
  auto description = [&](const char* ext) -> std::string {
    std::optional<TExtInfo> found = LookupByExt(path, ext);
    return found ? found->Description : "(none)";
  };
  // With no extension of its own, the file's verdict is the stored Ext of the one signature
  // record.
  auto signature = [&] { return MatchSignature(path, "", kJpegHeader).value_or("(none)"); };
  // Each version of the database has the same size, so that only its
  // content and times tell it from the one before. The signature record
  // names another extension than ".jpg", whose lookup it would answer.
  auto version = [&](const char* jpg, const char* other, const char* signed_) {
    // Each version holds three records, so the file size stays the same from version to version
    // even though ".png" and ".webp" differ in length.
    test::WriteFile(path, Concat({ExtOnly(".jpg", jpg), ExtOnly(other, "Other"),
                                  Record(signed_, 0, kJpgSig, "JPEG")}));
  };

  version("JPEG", ".png", ".jpw");
  EXPECT_EQ(description(".jpg"), "JPEG");
  EXPECT_EQ(description(".webp"), "(none)");
  EXPECT_EQ(signature(), ".jpw");
  // ".webp" was not found a moment earlier; a remembered miss must not hide the record this
  // version adds.
  version("Photo", ".webp", ".jpx");
  EXPECT_EQ(description(".jpg"), "Photo");
  EXPECT_EQ(description(".webp"), "Other");
  EXPECT_EQ(signature(), ".jpx");

  // Runs once with a freshly written database and once with a settled one, since either may be the
  // one that is kept.
  for (bool settled : {false, true}) {
    SCOPED_TRACE(settled ? "settled database" : "fresh database");
    version("Image", ".png", ".jpy");
    if (settled) WaitUntilSettled(path);
    // While the batch object lives, the file is looked at only every few milliseconds, so the
    // checks below poll for up to two seconds instead of expecting the change at once.
    TypeDatabaseBatch batch;
    // A batch looks at the file every few milliseconds: a change is seen at
    // its next look.
    auto seen = [&](const char* jpg, const char* webp, const char* signedExt) {
      return test::WaitFor(
          [&] {
            return description(".jpg") == jpg && description(".webp") == webp &&
                   signature() == signedExt;
          },
          std::chrono::seconds(2));
    };
    // Switching back to ".png" must also turn the remembered ".webp" hit into a miss again.
    EXPECT_TRUE(seen("Image", "(none)", ".jpy"))
        << description(".jpg") << " " << description(".webp") << " " << signature();
    // Changed while the batch is still open; the new version must be seen at the batch's next
    // look.
    version("Picture", ".webp", ".jpz");
    EXPECT_TRUE(seen("Picture", "Other", ".jpz"))
        << description(".jpg") << " " << description(".webp") << " " << signature();
  }
}

}  // namespace
}  // namespace ravo
