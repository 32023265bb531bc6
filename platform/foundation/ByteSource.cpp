/*
 * Serves bytes by range behind one interface, either from a vector in memory or from an open
 * regular file. The two factories pick the kind, and readAll is built on size and read, so it
 * works with both. Reads clip to the size taken at creation and keep no cursor, so concurrent
 * reads do not disturb one another.
 */
#include "platform/foundation/ByteSource.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace foundation {

namespace {

class MemoryBytes final : public ByteSource {
 public:
  explicit MemoryBytes(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}

  uint64_t size() const override { return bytes_.size(); }

  int64_t read(uint64_t offset, std::span<uint8_t> out) const override {
    // Checked first so that the unsigned subtraction below cannot wrap. With 10 bytes, offset 8
    // and room for 5, the count is 2.
    if (offset >= bytes_.size()) return 0;
    size_t count = std::min<uint64_t>(out.size(), bytes_.size() - offset);
    std::memcpy(out.data(), bytes_.data() + offset, count);
    return static_cast<int64_t>(count);
  }

 private:
  std::vector<uint8_t> bytes_;
};

class FileBytes final : public ByteSource {
 public:
  FileBytes(int fd, uint64_t size) : fd_(fd), size_(size) {}
  ~FileBytes() override { ::close(fd_); }

  uint64_t size() const override { return size_; }

  int64_t read(uint64_t offset, std::span<uint8_t> out) const override {
    if (offset >= size_) return 0;
    size_t wanted = std::min<uint64_t>(out.size(), size_ - offset);
    size_t done = 0;
    while (done < wanted) {
      // pread leaves the descriptor's shared position alone; a short read goes round again from
      // offset + done.
      ssize_t n = ::pread(fd_, out.data() + done, wanted - done, static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return -1;
      if (n == 0) break;  // the file shrank meanwhile
      done += static_cast<size_t>(n);
    }
    return static_cast<int64_t>(done);
  }

  int fileDescriptor() const override { return fd_; }

 private:
  int fd_;
  uint64_t size_;
};

}  // namespace

std::vector<uint8_t> ByteSource::readAll() const {
  std::vector<uint8_t> bytes(size());
  int64_t n = read(0, bytes);
  if (n < 0) return {};
  // A file that shrank yields fewer bytes than size(); this drops the zeroed tail.
  bytes.resize(static_cast<size_t>(n));
  return bytes;
}

std::shared_ptr<const ByteSource> ByteSource::fromBytes(std::vector<uint8_t> bytes) {
  return std::make_shared<MemoryBytes>(std::move(bytes));
}

std::shared_ptr<const ByteSource> ByteSource::fromFile(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat info {};
  // Asks the open descriptor, not the path, so the answer describes the very file that later reads
  // use.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  return std::make_shared<FileBytes>(fd, static_cast<uint64_t>(info.st_size));
}

}  // namespace foundation
