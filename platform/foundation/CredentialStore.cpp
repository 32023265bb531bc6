/*
 * Keeps text values under string keys in one JSON file, reading it afresh for each operation. A
 * change runs as read, modify, write under one process-wide mutex, and the new content replaces
 * the file by a rename. The helpers ending in Locked take no lock themselves, so their caller must
 * hold fileMutex().
 */
#include "platform/foundation/CredentialStore.h"

#include "platform/foundation/AppFolders.h"
#include "platform/foundation/FileDescriptor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <mutex>
#include <sstream>

namespace foundation {

namespace {

constexpr mode_t kOwnerOnly = 0600;

std::mutex& fileMutex() {
  static std::mutex mutex;
  return mutex;
}

nlohmann::json readLocked(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return nlohmann::json::object();
  std::stringstream text;
  text << in.rdbuf();
  auto json = nlohmann::json::parse(text.str(), nullptr, false);
  // Text that is broken or not an object counts as empty, so lookups and changes can rely on
  // having an object.
  if (json.is_discarded() || !json.is_object()) return nlohmann::json::object();
  return json;
}

bool writeLocked(const std::filesystem::path& file, const nlohmann::json& json) {
  std::error_code ignored;
  std::filesystem::create_directories(file.parent_path(), ignored);
  std::string text = json.dump();
  // Sits beside the target because rename replaces atomically only within one file system. A
  // leftover from a crash is unlinked, or O_EXCL would refuse to open.
  std::filesystem::path temporary = file;
  temporary += ".tmp";
  ::unlink(temporary.c_str());
  // O_EXCL with the final mode: the secrets are never readable by others, not even briefly.
  foundation::FileDescriptor fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kOwnerOnly));
  if (fd.get() < 0) return false;
  bool ok = ::fchmod(fd.get(), kOwnerOnly) == 0;  // exactly 0600, whatever the umask took away
  size_t written = 0;
  while (ok && written < text.size()) {
    ssize_t n = ::write(fd.get(), text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else written += static_cast<size_t>(n);
  }
  // Must come before the rename, or a crash could leave the new name on incomplete data.
  ok = ok && ::fsync(fd.get()) == 0;
  // The close stands left of && so that it runs even when an earlier step failed.
  ok = fd.close() && ok;
  if (ok) ok = ::rename(temporary.c_str(), file.c_str()) == 0;
  if (!ok) ::unlink(temporary.c_str());
  return ok;
}

}  // namespace

CredentialStore::CredentialStore(std::filesystem::path file) : file_(std::move(file)) {}

CredentialStore CredentialStore::standard() { return CredentialStore(AppFolders::config() / "credentials.json"); }

std::optional<std::string> CredentialStore::value(const std::string& key) const {
  std::lock_guard lock(fileMutex());
  nlohmann::json json = readLocked(file_);
  auto found = json.find(key);
  // A value that is not text reads as absent.
  if (found == json.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

bool CredentialStore::set(const std::string& key, const std::string& value) {
  // Held across read and write; otherwise two concurrent changes could each start from the same
  // content and one would be lost.
  std::lock_guard lock(fileMutex());
  nlohmann::json json = readLocked(file_);
  json[key] = value;
  return writeLocked(file_, json);
}

bool CredentialStore::remove(const std::string& key) {
  std::lock_guard lock(fileMutex());
  nlohmann::json json = readLocked(file_);
  if (!json.contains(key)) {
    // The key is already gone, so this succeeds without rewriting the file.
    return true;
  }
  json.erase(key);
  return writeLocked(file_, json);
}

}  // namespace foundation
