#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

namespace foundation {

// Bytes that can be read by range: a buffer in memory, or a file that is read piece by piece (a
// served video is never read into memory whole). Immutable; reads may come from any thread.
class ByteSource {
 public:
  virtual ~ByteSource() = default;

  virtual uint64_t size() const = 0;
  // Copies up to `out.size()` bytes from `offset` into `out`; returns how many were copied (0 at
  // or past the end), or -1 on a read error.
  virtual int64_t read(uint64_t offset, std::span<uint8_t> out) const = 0;
  // The open file behind a file source, valid while the source lives, so that its bytes can go to
  // a socket without passing through memory; -1 for every other source.
  virtual int fileDescriptor() const { return -1; }

  // All bytes (for small sources: images, artwork). Empty on a read error.
  std::vector<uint8_t> readAll() const;

  static std::shared_ptr<const ByteSource> fromBytes(std::vector<uint8_t> bytes);
  // Opens the file now; null when it cannot be opened. Later reads use that open file.
  static std::shared_ptr<const ByteSource> fromFile(const std::filesystem::path& path);
};

using ByteSourcePtr = std::shared_ptr<const ByteSource>;

}  // namespace foundation
