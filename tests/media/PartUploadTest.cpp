// The heads of the requests that hand a fetched part to the program: what
// is taken, and what is refused.
#include "media/fetch/PartUpload.h"

#include <gtest/gtest.h>

namespace ravo::media {
namespace {

// The path holds four parts: a token, an id, a status and a total. The id 4294967301 lies above
// 2^32, so it must be kept in a type wider than 32 bits. The header name is matched in any case,
// and the spaces around the length's value are dropped.
TEST(PartUploadTest, AHeadNamesItsFetchAndBoundsItsBody) {
  std::optional<PartUpload> u = ReadPartUpload(
      "POST /9f3a/4294967301/206/1048576 HTTP/1.1\r\nHost: 127.0.0.1:5\r\ncontent-length:  4096 \r\n\r\n");
  ASSERT_TRUE(u);
  EXPECT_FALSE(u->preflight);
  EXPECT_EQ(u->token, "9f3a");
  EXPECT_EQ(u->id, 4294967301u);
  EXPECT_EQ(u->status, 206);
  EXPECT_EQ(u->total, 1048576u);
  EXPECT_EQ(u->length, 4096u);
  // A total of -1 leaves the total without a value, so it reads as false.
  u = ReadPartUpload("POST /t/7/500/-1 HTTP/1.1\r\nContent-Length: 0\r\n\r\n");
  ASSERT_TRUE(u);
  EXPECT_FALSE(u->total);
  // An OPTIONS head is taken as a preflight even though it has no Content-Length.
  u = ReadPartUpload("OPTIONS /t/7/200/-1 HTTP/1.1\r\nOrigin: https://v.cn\r\n\r\n");
  ASSERT_TRUE(u);
  EXPECT_TRUE(u->preflight);

  // Each of these is refused: another method, too few or too many path parts, an empty token, an
  // id that is not all digits, status 2000, a total below -1, a length that is missing, repeated
  // or negative, a length above 96 MB (100663296 bytes), and a protocol other than HTTP/1.1.
  const char* refused[] = {
      "GET /t/7/200/-1 HTTP/1.1\r\nContent-Length: 1\r\n\r\n",
      "POST /t/7/200 HTTP/1.1\r\nContent-Length: 1\r\n\r\n",
      "POST /t/7/200/-1/x HTTP/1.1\r\nContent-Length: 1\r\n\r\n",
      "POST //7/200/-1 HTTP/1.1\r\nContent-Length: 1\r\n\r\n",
      "POST /t/x7/200/-1 HTTP/1.1\r\nContent-Length: 1\r\n\r\n",
      "POST /t/7/2000/-1 HTTP/1.1\r\nContent-Length: 1\r\n\r\n",
      "POST /t/7/200/-2 HTTP/1.1\r\nContent-Length: 1\r\n\r\n",
      "POST /t/7/200/-1 HTTP/1.1\r\n\r\n",                                        // no length
      "POST /t/7/200/-1 HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 9\r\n\r\n",  // two
      "POST /t/7/200/-1 HTTP/1.1\r\nContent-Length: -1\r\n\r\n",
      "POST /t/7/200/-1 HTTP/1.1\r\nContent-Length: 100663297\r\n\r\n",  // beyond 96 MB
      "POST /t/7/200/-1 SPDY\r\nContent-Length: 1\r\n\r\n",
  };
  for (const char* head : refused) EXPECT_FALSE(ReadPartUpload(head)) << head;
}

TEST(PartUploadTest, AHeadEndsAtItsBlankLineWithinItsBound) {
  EXPECT_FALSE(UploadHeadEnd("POST / HTTP/1.1\r\nContent-Length: 1\r\n"));
  // 19 is the offset just past the blank line, where the body starts: "POST / HTTP/1.1\r\n" takes
  // 17 bytes and the second "\r\n" ends at 19.
  EXPECT_EQ(UploadHeadEnd("POST / HTTP/1.1\r\n\r\nbody"), 19u);
  // A blank line beyond the bound is not looked for.
  EXPECT_FALSE(UploadHeadEnd(std::string(PartUpload::kMaxHead, 'h') + "\r\n\r\n"));
}

}  // namespace
}  // namespace ravo::media
