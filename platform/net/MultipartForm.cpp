#include "platform/net/MultipartForm.h"

#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <string_view>

namespace net {

namespace {

constexpr std::string_view kCrlf = "\r\n";

std::string randomBoundary() {
  static constexpr char kHex[] = "0123456789abcdef";
  std::array<unsigned char, 16> random{};
  if (RAND_bytes(random.data(), static_cast<int>(random.size())) != 1) {
    // Without randomness the content check below still keeps the boundary unique in the body.
    random.fill(0x5a);
  }
  std::string boundary = "Boundary-";
  for (unsigned char byte : random) {
    boundary += kHex[byte >> 4];
    boundary += kHex[byte & 15];
  }
  return boundary;
}

// Quotes and line breaks would end the header parameter early; RFC 7578 percent-encodes them.
std::string quoted(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '"') {
      out += "%22";
    } else if (c == '\r') {
      out += "%0D";
    } else if (c == '\n') {
      out += "%0A";
    } else {
      out += c;
    }
  }
  return out;
}

bool contains(const std::vector<uint8_t>& bytes, std::string_view needle) {
  return std::search(bytes.begin(), bytes.end(), needle.begin(), needle.end()) != bytes.end();
}

}  // namespace

MultipartForm::MultipartForm() : boundary_(randomBoundary()) {}

void MultipartForm::addField(const std::string& name, const std::string& value) {
  parts_.push_back(Part{name, {}, {}, std::vector<uint8_t>(value.begin(), value.end()), false});
  keepBoundaryOutOf(parts_.back());
}

// Content that holds the delimiter would end its part early: the boundary grows until it is
// absent from every part (earlier parts are checked again, since the boundary changed).
void MultipartForm::keepBoundaryOutOf(const Part& part) {
  if (!contains(part.bytes, "--" + boundary_)) return;
  bool clash = true;
  while (clash) {
    boundary_ += randomBoundary().substr(9, 8);
    clash = std::any_of(parts_.begin(), parts_.end(), [this](const Part& p) { return contains(p.bytes, "--" + boundary_); });
  }
}

void MultipartForm::addFile(const std::string& name, const std::string& fileName, const std::string& mimeType,
                            std::vector<uint8_t> bytes) {
  parts_.push_back(Part{name, fileName, mimeType, std::move(bytes), true});
  keepBoundaryOutOf(parts_.back());
}

std::string MultipartForm::contentType() const { return "multipart/form-data; boundary=" + boundary_; }

std::vector<uint8_t> MultipartForm::body() const {
  const std::string& boundary = boundary_;
  std::vector<uint8_t> out;
  auto append = [&out](std::string_view text) { out.insert(out.end(), text.begin(), text.end()); };
  for (const Part& part : parts_) {
    append("--");
    append(boundary);
    append(kCrlf);
    append("Content-Disposition: form-data; name=\"");
    append(quoted(part.name));
    append("\"");
    if (part.isFile) {
      append("; filename=\"");
      append(quoted(part.fileName));
      append("\"");
      append(kCrlf);
      append("Content-Type: ");
      append(part.mimeType);
    }
    append(kCrlf);
    append(kCrlf);
    out.insert(out.end(), part.bytes.begin(), part.bytes.end());
    append(kCrlf);
  }
  append("--");
  append(boundary);
  append("--");
  append(kCrlf);
  return out;
}

}  // namespace net
