/*
 * Checks the answers a local media server gives for files, header-only requests and errors. The
 * data tests put a real file in a per-test folder, wrap it in a ByteSource and drive DataResponse
 * the way the server core does: set an offset, ask for pieces, stop when isDone() turns true.
 * CountingSource sits between the response and the file to show how much is read and when.
 * HeadResponse and ErrorResponse go through the same interface but must stay empty whatever offset
 * or length is asked for.
 */
#include "app/localmedia/ServedResponses.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/services/AdvancedLogger.h"
#include "tests/support/TestSupport.h"

namespace {

// Counts what the response reads from the file underneath.
class CountingSource : public foundation::ByteSource {
 public:
  explicit CountingSource(foundation::ByteSourcePtr inner) : inner_(std::move(inner)) {}

  uint64_t size() const override { return inner_->size(); }
  int64_t read(uint64_t offset, std::span<uint8_t> out) const override {
    // Records the size asked for, not the size returned, so an oversized request shows up even
    // when the file ends early.
    largestRead = std::max<uint64_t>(largestRead, out.size());
    auto count = inner_->read(offset, out);
    if (count > 0) bytesRead += static_cast<uint64_t>(count);
    return count;
  }

  // Mutable because read() is const in the interface, yet has to update the counters.
  mutable std::atomic<uint64_t> bytesRead{0};
  mutable std::atomic<uint64_t> largestRead{0};

 private:
  foundation::ByteSourcePtr inner_;
};

// Copies exactly size bytes, since the piece carries its own length and need not end in a zero
// byte.
std::string text(const net::WriteData& piece) { return {reinterpret_cast<const char*>(piece.data), piece.size}; }

const std::map<std::string, std::string> kHeaders = {{"CONTENT-TYPE", "video/mp4"}, {"SERVER", "test"}};

class ServedResponsesTest : public testsupport::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    advancedLogger.shutdown();  // log under this test's folders
  }
  void TearDown() override {
    advancedLogger.shutdown();
    AppTest::TearDown();
  }
};

TEST_F(ServedResponsesTest, DataResponseReadsTheFileByRange) {
  std::string content;
  // The letters repeat after 26 bytes, so a range that starts a few bytes off gives different
  // text: offset 500 must start with 'g', as 500 % 26 is 6.
  for (int i = 0; i < 1000; ++i) content += static_cast<char>('a' + i % 26);
  testsupport::writeFile(root_ / "movie.mp4", content);
  auto file = foundation::ByteSource::fromFile(root_ / "movie.mp4");
  ASSERT_TRUE(file);
  DataResponse response(file, kHeaders);
  EXPECT_EQ(response.contentLength(), 1000u);
  EXPECT_EQ(response.httpHeaders(), HTTPHeaderFields(kHeaders.begin(), kHeaders.end()));

  struct Case {
    uint64_t offset;
    size_t length;
    std::string expected;
    bool done;
  };
  const std::vector<Case> cases = {
      {0, 10, content.substr(0, 10), false},
      {500, 100, content.substr(500, 100), false},
      {990, 4096, content.substr(990), true},  // clipped at the end
      {999, 1, content.substr(999), true},
      {1000, 10, "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset);
    // One response serves all cases, so setOffset() must also take it out of the done state that
    // an earlier case left behind.
    response.setOffset(c.offset);
    auto piece = response.readDataOfLength(c.length);
    EXPECT_EQ(text(piece), c.expected);
    EXPECT_EQ(response.offset(), c.offset + c.expected.size());
    EXPECT_EQ(response.isDone(), c.done);
  }

  // The whole body in pieces, as the core sends it.
  response.setOffset(0);
  // Pieces of 300 give 300, 300, 300 and 100 bytes; the last one must set isDone() or the loop
  // would not end.
  std::string whole;
  while (!response.isDone()) whole += text(response.readDataOfLength(300));
  EXPECT_EQ(whole, content);
}

TEST_F(ServedResponsesTest, ALargeFileIsNeverReadWhole) {
  // 8 GiB is 2^33, so a length or offset cut to 32 bits would come out wrong.
  constexpr uint64_t kSize = 8ull << 30;  // sparse: takes no disk space
  constexpr size_t kPiece = 131072;
  auto path = root_ / "large.mov";
  { std::ofstream(path) << "head"; }
  std::filesystem::resize_file(path, kSize);
  auto file = foundation::ByteSource::fromFile(path);
  ASSERT_TRUE(file);
  auto counting = std::make_shared<CountingSource>(file);
  DataResponse response(counting, kHeaders);
  EXPECT_EQ(response.contentLength(), kSize);
  EXPECT_EQ(counting->bytesRead, 0u) << "nothing is read before the core asks";

  auto first = response.readDataOfLength(kPiece);
  EXPECT_EQ(text(first).substr(0, 4), "head");
  EXPECT_EQ(first.size, kPiece);
  // Ten bytes remain here, so the full-size request is clipped and the total read becomes 131072 +
  // 10 = 131082.
  response.setOffset(kSize - 10);
  EXPECT_EQ(response.readDataOfLength(kPiece).size, 10u);
  EXPECT_TRUE(response.isDone());
  EXPECT_EQ(counting->bytesRead, kPiece + 10);
  EXPECT_LE(counting->largestRead, kPiece);
}

TEST_F(ServedResponsesTest, HeadAndErrorAnswersCarryNoBody) {
  HeadResponse head(kHeaders);
  ErrorResponse error(404);
  struct Case {
    const char* name;
    // A reference to the base class, so both responses must outlive the table.
    HTTPResponse& response;
    std::optional<int> status;
    bool chunked;
    HTTPHeaderFields headers;
  };
  const std::vector<Case> cases = {
      {"head", head, std::nullopt, true, HTTPHeaderFields(kHeaders.begin(), kHeaders.end())},
      {"error", error, 404, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // There is no body to move within, so the offset must stay 0.
    c.response.setOffset(50);
    EXPECT_EQ(c.response.offset(), 0u);
    EXPECT_EQ(c.response.contentLength(), 0u);
    EXPECT_EQ(c.response.readDataOfLength(100).size, 0u);
    EXPECT_TRUE(c.response.isDone());
    EXPECT_EQ(c.response.status(), c.status);
    EXPECT_EQ(c.response.isChunked(), c.chunked);
    EXPECT_EQ(c.response.httpHeaders(), c.headers);
    EXPECT_FALSE(c.response.delayResponseHeaders());
  }
}

}  // namespace
