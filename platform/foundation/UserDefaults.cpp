#include "platform/foundation/UserDefaults.h"

#include "platform/dispatch/Shutdown.h"
#include "platform/foundation/AppFolders.h"
#include "platform/foundation/FileDescriptor.h"

#include <openssl/evp.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>

namespace foundation {

namespace {

using Json = nlohmann::json;

// Data is stored as {"$data": "<base64>"}; a dictionary whose only entry is a text under "$data"
// therefore reads back as data, so stored dictionaries should not use that key.
constexpr const char* kDataKey = "$data";
constexpr const char* kCorruptSuffix = ".corrupt";

std::string encodeBase64(const Data& data) {
  std::string text(4 * ((data.size() + 2) / 3), '\0');
  int length =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), data.data(), static_cast<int>(data.size()));
  text.resize(static_cast<size_t>(length));
  return text;
}

std::optional<Data> decodeBase64(const std::string& text) {
  if (text.size() % 4 != 0) return std::nullopt;
  Data data(text.size() / 4 * 3);
  int length =
      EVP_DecodeBlock(data.data(), reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (length < 0) return std::nullopt;
  // EVP_DecodeBlock counts padding as zero bytes.
  size_t padding = 0;
  for (auto it = text.rbegin(); it != text.rend() && *it == '=' && padding < 2; ++it) ++padding;
  data.resize(static_cast<size_t>(length) - padding);
  return data;
}

// Doubles become JSON floats, which nlohmann writes with a fraction or exponent ("3.0"), so that
// they read back as doubles and never as integers. NaN and infinities have no JSON form and are
// written as null, which reads back as absent.
Json toJson(const PropertyValue& value) {
  return std::visit(
      [](const auto& v) -> Json {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, Data>) {
          return Json{{kDataKey, encodeBase64(v)}};
        } else if constexpr (std::is_same_v<T, PropertyValue::Array>) {
          Json array = Json::array();
          for (const auto& element : v) array.push_back(toJson(element));
          return array;
        } else if constexpr (std::is_same_v<T, PropertyValue::Dictionary>) {
          Json object = Json::object();
          for (const auto& [key, element] : v) object[key] = toJson(element);
          return object;
        } else {
          return Json(v);
        }
      },
      value.value);
}

// Values the store cannot represent (null, a broken data entry) are dropped, not the whole file.
std::optional<PropertyValue> fromJson(const Json& json) {
  switch (json.type()) {
    case Json::value_t::boolean:
      return PropertyValue(json.get<bool>());
    case Json::value_t::number_integer:
      return PropertyValue(json.get<int64_t>());
    case Json::value_t::number_unsigned: {
      auto value = json.get<uint64_t>();
      if (value <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        return PropertyValue(static_cast<int64_t>(value));
      return PropertyValue(static_cast<double>(value));
    }
    case Json::value_t::number_float:
      return PropertyValue(json.get<double>());
    case Json::value_t::string:
      return PropertyValue(json.get<std::string>());
    case Json::value_t::array: {
      PropertyValue::Array array;
      for (const Json& element : json)
        if (auto value = fromJson(element)) array.push_back(std::move(*value));
      return PropertyValue(std::move(array));
    }
    case Json::value_t::object: {
      if (json.size() == 1 && json.contains(kDataKey) && json[kDataKey].is_string()) {
        if (auto data = decodeBase64(json[kDataKey].get<std::string>())) return PropertyValue(std::move(*data));
        return std::nullopt;
      }
      PropertyValue::Dictionary dictionary;
      for (const auto& [key, element] : json.items())
        if (auto value = fromJson(element)) dictionary.emplace(key, std::move(*value));
      return PropertyValue(std::move(dictionary));
    }
    default:
      return std::nullopt;
  }
}

bool writeAll(int fd, const std::string& bytes) {
  size_t written = 0;
  while (written < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    written += static_cast<size_t>(n);
  }
  return true;
}

std::mutex gStandardMutex;
// Never destroyed at exit: threads that outlive `main` (a stalled device's worker, a detached
// probe) may still read or set a value while static objects are destroyed. Its pending changes are
// written by the program's quit instead, once the background work has ended.
UserDefaults* gStandard = nullptr;  // guarded by gStandardMutex

bool writeStandard(dispatch::Deadline) {
  std::lock_guard lock(gStandardMutex);
  // Written whatever the time: losing the user's settings costs more than a late quit.
  if (gStandard) gStandard->synchronize();
  return true;
}

}  // namespace

UserDefaults::UserDefaults(std::filesystem::path file) : file_(std::move(file)) {
  load();
}

UserDefaults::~UserDefaults() {
  std::lock_guard lock(mutex_);
  if (dirty_) writeLocked();
}

UserDefaults& UserDefaults::standard() {
  // Outside the store's lock: a hook added after the quit's stores stage runs at once.
  static const bool hooked = [] {
    dispatch::addShutdownHook(dispatch::ShutdownStage::stores, "user defaults", writeStandard);
    return true;
  }();
  (void)hooked;
  std::lock_guard lock(gStandardMutex);
  if (!gStandard) gStandard = new UserDefaults(AppFolders::config() / "defaults.json");
  return *gStandard;
}

void UserDefaults::resetStandard() {
  std::lock_guard lock(gStandardMutex);
  delete gStandard;
  gStandard = nullptr;
}

std::optional<PropertyValue> UserDefaults::object(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto found = values_.find(key);
  if (found == values_.end()) return std::nullopt;
  return found->second;
}

std::optional<bool> UserDefaults::boolForKey(const std::string& key) const {
  auto value = object(key);
  return value ? value->asBool() : std::nullopt;
}

std::optional<int64_t> UserDefaults::integerForKey(const std::string& key) const {
  auto value = object(key);
  return value ? value->asInteger() : std::nullopt;
}

std::optional<double> UserDefaults::doubleForKey(const std::string& key) const {
  auto value = object(key);
  return value ? value->asDouble() : std::nullopt;
}

std::optional<std::string> UserDefaults::stringForKey(const std::string& key) const {
  auto value = object(key);
  return value ? value->asString() : std::nullopt;
}

std::optional<Data> UserDefaults::dataForKey(const std::string& key) const {
  auto value = object(key);
  return value ? value->asData() : std::nullopt;
}

void UserDefaults::set(const std::string& key, PropertyValue value) {
  std::lock_guard lock(mutex_);
  auto found = values_.find(key);
  if (found != values_.end() && found->second == value) return;
  values_.insert_or_assign(key, std::move(value));
  dirty_ = true;
}

void UserDefaults::remove(const std::string& key) {
  std::lock_guard lock(mutex_);
  if (values_.erase(key) > 0) dirty_ = true;
}

bool UserDefaults::synchronize() {
  std::lock_guard lock(mutex_);
  if (!dirty_) return true;
  if (!writeLocked()) return false;
  dirty_ = false;
  return true;
}

// Runs from the constructor only. A damaged file is moved aside rather than overwritten by the
// next write, so that it can still be looked at.
void UserDefaults::load() {
  std::error_code error;
  if (!std::filesystem::exists(std::filesystem::symlink_status(file_, error))) return;

  std::ifstream in(file_, std::ios::binary);
  std::ostringstream content;
  Json json;
  if (in && (content << in.rdbuf())) json = Json::parse(content.str(), nullptr, /*allow_exceptions=*/false);
  if (!json.is_object()) {
    std::filesystem::path corrupt = file_;
    corrupt += kCorruptSuffix;
    std::filesystem::rename(file_, corrupt, error);
    return;
  }
  for (const auto& [key, element] : json.items())
    if (auto value = fromJson(element)) values_.insert_or_assign(key, std::move(*value));
}

// Write to a temporary file beside the store, flush it to disk, then rename it over the store and
// flush the folder: at every moment the store's name refers either to the complete old file or to
// the complete new one. Requires mutex_.
bool UserDefaults::writeLocked() {
  Json json = Json::object();
  for (const auto& [key, value] : values_) json[key] = toJson(value);
  // Text that is not valid UTF-8 is written with replacement characters rather than failing.
  std::string bytes = json.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";

  std::filesystem::path folder = file_.parent_path();
  if (folder.empty()) folder = ".";
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return false;

  std::string tempName = file_.string() + ".XXXXXX";
  foundation::FileDescriptor fd(::mkstemp(tempName.data()));
  if (fd.get() < 0) return false;
  bool ok = writeAll(fd.get(), bytes) && ::fsync(fd.get()) == 0;
  ok = fd.close() && ok;
  if (ok) ok = ::rename(tempName.c_str(), file_.c_str()) == 0;
  if (!ok) {
    ::unlink(tempName.c_str());
    return false;
  }
  // The rename is durable only once the folder's entry is on disk. Some file systems refuse
  // fsync on folders; the new file is in place either way.
  foundation::FileDescriptor folderFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folderFd.get() >= 0) ::fsync(folderFd.get());
  return true;
}

}  // namespace foundation
