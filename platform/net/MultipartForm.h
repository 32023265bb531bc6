#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace net {

// A "multipart/form-data" body (RFC 7578): text fields and file parts in the order they were
// added, under a random boundary that is checked against the content. Not thread-safe; build it
// on one thread and hand over the result.
class MultipartForm {
 public:
  MultipartForm();

  void addField(const std::string& name, const std::string& value);
  void addFile(const std::string& name, const std::string& fileName, const std::string& mimeType,
               std::vector<uint8_t> bytes);

  // "multipart/form-data; boundary=..." for the request's Content-Type.
  std::string contentType() const;
  // The whole body, closing delimiter included.
  std::vector<uint8_t> body() const;

  const std::string& boundary() const { return boundary_; }

 private:
  struct Part {
    std::string name;
    std::string fileName;  // empty for a text field
    std::string mimeType;
    std::vector<uint8_t> bytes;
    bool isFile = false;
  };

  void keepBoundaryOutOf(const Part& part);

  std::string boundary_;
  std::vector<Part> parts_;
};

}  // namespace net
