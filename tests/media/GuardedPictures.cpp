/*
 * Supplies the picture tests with a watched allocator and with clips whose right picture is known.
 * The allocator puts a pattern behind each block, looks at it when the block is freed and keeps
 * the result in one locked, process-wide record that take() reads. The clips come from the ffmpeg
 * tool: plain sizes are encoded first, turned ones are copied from them, and a last run decodes
 * them all if asked. A test converts a clip under the guard, then compares the result with the
 * decoded picture by meanDifference().
 */
#include "tests/media/GuardedPictures.h"

#include "tests/support/MediaFixtures.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>

namespace picturetest {

namespace {

constexpr uint8_t kPattern = 0xa5;

// Process-wide because the allocator is a pair of plain functions with no object to keep state in.
// The mutex is needed since blocks may be made and freed on different threads.
struct Ledger {
  std::mutex mutex;
  GuardedPictures::Report report;
};

Ledger& ledger() {
  static Ledger kept;
  return kept;
}

void* allocateGuarded(size_t bytes) {
  // aligned_alloc wants a size that is a multiple of the alignment, so the sum is rounded up. Were
  // kAlign 64, 100 bytes would need 100 + 4096 = 4196, rounded up to 4224.
  const size_t whole = (bytes + GuardedPictures::kGuard + media::PictureBuffer::kAlign - 1) /
                       media::PictureBuffer::kAlign * media::PictureBuffer::kAlign;
  auto* block = static_cast<uint8_t*>(std::aligned_alloc(media::PictureBuffer::kAlign, whole));
  if (!block) return nullptr;
  // The guard starts right after the requested bytes, not at the next aligned address, so even a
  // single byte too many lands in it.
  std::memset(block + bytes, kPattern, GuardedPictures::kGuard);
  std::lock_guard lock(ledger().mutex);
  ++ledger().report.made;
  ++ledger().report.live;
  return block;
}

void releaseGuarded(void* block, size_t bytes) {
  // bytes has to be the count given at allocation: it is the only way to find where the guard
  // begins.
  const auto* guard = static_cast<const uint8_t*>(block) + bytes;
  size_t written = 0;
  // Searches from the far end, so the first changed byte found is the furthest one. If guard[31]
  // is the last one changed, i is 32 and the overrun is 32 bytes, gaps before it included.
  for (size_t i = GuardedPictures::kGuard; i > 0; --i) {
    if (guard[i - 1] != kPattern) {
      written = i;
      break;
    }
  }
  std::free(block);
  std::lock_guard lock(ledger().mutex);
  auto& report = ledger().report;
  --report.live;
  // Strictly greater, so worst keeps naming the first of several blocks with equal overruns.
  if (written > report.overrun) {
    report.overrun = written;
    report.worst = "a block of " + std::to_string(bytes) + " bytes";
  }
}

constexpr media::PictureBuffer::Allocator kGuarded{allocateGuarded, releaseGuarded};

}  // namespace

GuardedPictures::GuardedPictures() {
  // Drops what an earlier guard left in the record before the first block of this one is counted.
  take();
  media::PictureBuffer::setAllocator(&kGuarded);
}

GuardedPictures::~GuardedPictures() {
  media::PictureBuffer::setAllocator(nullptr);
}

GuardedPictures::Report GuardedPictures::take() {
  std::lock_guard lock(ledger().mutex);
  // live is copied but not reset: blocks still in use will be freed later, and each lowers the
  // count, which would wrap below zero if it started again from 0.
  Report taken = ledger().report;
  ledger().report.made = 0;
  ledger().report.overrun = 0;
  ledger().report.worst.clear();
  return taken;
}

std::string SourceSize::name() const {
  // The name is also the clip's file name, so it must differ for each entry: {854, 480, 90} gives
  // 854x480-turned90.
  std::string text = std::to_string(width) + "x" + std::to_string(height);
  if (turn != 0) text += "-turned" + std::to_string(turn);
  return text;
}

const std::vector<SourceSize>& sourceSizes() {
  // A turned entry needs the same size with turn 0 in the list, because makeClips() copies that
  // file: {540, 960, 180} relies on {540, 960, 0}.
  static const std::vector<SourceSize> sizes = {
      {1080, 1920, 0}, {360, 640, 0},   {540, 960, 0},   {854, 480, 0},  {1366, 768, 0},
      {1079, 1921, 0}, {1921, 1079, 0}, {1920, 1080, 0}, {854, 480, 90}, {540, 960, 180},
  };
  return sizes;
}

std::vector<Clip> makeClips(const std::filesystem::path& folder, bool decoded) {
  std::vector<Clip> clips;
  // Inputs and outputs are gathered apart because one ffmpeg command takes all its inputs first,
  // and each output then picks its input by number through -map.
  std::vector<std::string> encode;
  std::vector<std::string> encodeOutputs;
  std::vector<std::string> copy;
  std::vector<std::string> copyOutputs;
  auto fileOf = [&folder](const SourceSize& size) {
    const bool odd = size.width % 2 != 0 || size.height % 2 != 0;
    return folder / (size.name() + (odd ? ".mkv" : ".mp4"));
  };
  for (const SourceSize& size : sourceSizes()) {
    clips.push_back({size, fileOf(size), {}});
    if (size.turn != 0) {
      // The tag is written when the stream is copied, not when it is encoded.
      const int input = int(copy.size() / 2);
      // Each input adds two arguments here, so half the size before the insertion is its number.
      // The file named is the unturned one, made by the encoding run.
      copy.insert(copy.end(), {"-i", fileOf({size.width, size.height, 0}).string()});
      copyOutputs.insert(copyOutputs.end(), {"-map", std::to_string(input), "-c", "copy", "-metadata:s:v:0",
                                             "rotate=" + std::to_string(size.turn), clips.back().file.string()});
      continue;
    }
    // Each generated input takes four arguments, so with 8 already present the next one is input
    // 2.
    const int input = int(encode.size() / 4);
    encode.insert(encode.end(),
                  {"-f", "lavfi", "-i",
                   "testsrc=size=" + std::to_string(size.width) + "x" + std::to_string(size.height) + ":rate=5"});
    const bool odd = clips.back().file.extension() == ".mkv";
    encodeOutputs.insert(encodeOutputs.end(), {"-map", std::to_string(input), "-frames:v", "1", "-pix_fmt", "yuv420p"});
    if (odd) {
      encodeOutputs.insert(encodeOutputs.end(), {"-c:v", "ffv1"});
    } else {
      encodeOutputs.insert(encodeOutputs.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-qp", "10"});
    }
    encodeOutputs.push_back(clips.back().file.string());
  }
  encode.insert(encode.end(), encodeOutputs.begin(), encodeOutputs.end());
  copy.insert(copy.end(), copyOutputs.begin(), copyOutputs.end());
  // The order matters: the copies read files that the first run writes, and || skips the second
  // run when the first has failed.
  if (!testsupport::runFfmpeg(encode) || !testsupport::runFfmpeg(copy)) {
    ADD_FAILURE() << "ffmpeg could not make the clips in " << folder;
    return {};
  }
  if (!decoded) return clips;

  // ffmpeg's own player turns the picture upright by the display matrix: the reference.
  std::vector<std::string> decode;
  std::vector<std::string> decodeOutputs;
  for (size_t i = 0; i < clips.size(); ++i) {
    decode.insert(decode.end(), {"-i", clips[i].file.string()});
    decodeOutputs.insert(decodeOutputs.end(), {"-map", std::to_string(i) + ":v", "-frames:v", "1", "-f", "rawvideo",
                                               "-pix_fmt", "rgba", clips[i].file.string() + ".rgba"});
  }
  decode.insert(decode.end(), decodeOutputs.begin(), decodeOutputs.end());
  if (!testsupport::runFfmpeg(decode)) {
    ADD_FAILURE() << "ffmpeg could not decode the clips in " << folder;
    return {};
  }
  for (auto& clip : clips) {
    const std::string bytes = testsupport::readFile(clip.file.string() + ".rgba");
    clip.upright.assign(bytes.begin(), bytes.end());
  }
  return clips;
}

double meanDifference(const std::vector<uint8_t>& expected, const std::vector<uint8_t>& seen) {
  // Infinity fails any "below kSamePicture" check, so a wrong size cannot pass as a good picture.
  // Leaving early also avoids dividing by zero for empty input.
  if (expected.size() != seen.size() || expected.empty()) return std::numeric_limits<double>::infinity();
  double total = 0;
  size_t counted = 0;
  for (size_t i = 0; i < expected.size(); ++i) {
    // Every fourth byte is alpha. For the pixels 10,20,30,255 and 13,20,24,0 the result is (3 + 0
    // + 6) / 3 = 3.
    if (i % 4 == 3) continue;
    total += std::abs(int(expected[i]) - int(seen[i]));
    ++counted;
  }
  return total / double(counted);
}

}  // namespace picturetest
