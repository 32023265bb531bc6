#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/model/BABrowsing.h"
#include "app/model/BAMediaItem.h"
#include "app/model/BARenderControl.h"
#include "app/model/UPnPItem.h"
#include "platform/xml/Document.h"

// Fakes of items, sources and renderers for the model's tests. Main thread only, like the real ones.
namespace fakes {

// One `loadThumbnail` call, as the tests see it: the test answers through `completion`.
struct ThumbnailCall {
  std::string itemId;
  graphics::Size size;
  BAMediaItem::ImageCompletion completion;
  std::shared_ptr<bool> cancelled;  // set when the asker cancels the request
};

// Every thumbnail request of every FakeItem, in order; tests clear it in SetUp.
inline std::vector<ThumbnailCall>& thumbnailLog() {
  static std::vector<ThumbnailCall> log;
  return log;
}

// An item of this computer with settable fields. It records its thumbnail requests and keeps the
// last preview request for the test to answer.
class FakeItem : public BAMediaItem {
 public:
  FakeItem(std::string id, std::string title, BAItemType type = BAItemType::videoItem,
           std::optional<std::string> itemClass = std::nullopt, std::optional<std::string> duration = std::nullopt)
      : id_(std::move(id)),
        title_(std::move(title)),
        type_(type),
        itemClass_(std::move(itemClass)),
        duration_(std::move(duration)) {}

  std::string id() const override { return id_; }
  std::string title() const override { return title_; }
  BAItemType type() const override { return type_; }
  std::optional<std::string> itemClass() const override { return itemClass_; }
  std::optional<std::string> duration() const override { return duration_; }
  std::optional<graphics::Size> resolution() const override { return std::nullopt; }

  PictureRequest loadThumbnail(graphics::Size size, ImageCompletion completion) override {
    auto cancelled = std::make_shared<bool>(false);
    thumbnailLog().push_back({id_, size, std::move(completion), cancelled});
    return PictureRequest([cancelled] { *cancelled = true; });
  }
  PictureRequest loadPreviewImage(const PreviewOptionPtr& option, ProgressHandler progress,
                                  ImageCompletion completion) override {
    previewOption = option;
    previewHadProgress = static_cast<bool>(progress);
    previewCompletion = std::move(completion);
    return {};
  }

  void prepare(const PreviewOptionPtr&, PrepareProgress, PrepareCompletion done) override {
    if (done) done(false);
  }
  void cancelPreparation() override {}
  void getPreviewUrl(const PreviewOptionPtr&, PreviewUrlCompletion done) override {
    if (done) done(std::nullopt, nullptr);
  }
  void getData(const PreviewOptionPtr&, DataCompletion done) override {
    if (done) done(nullptr);
  }
  UPnPMediaInfoPtr makeUPnPMediaInfo(const PreviewOptionPtr&, const foundation::Url&) override { return nullptr; }
  std::optional<cast::MediaInformation> makeCastMediaInfo(const PreviewOptionPtr&, const foundation::Url&) override {
    return std::nullopt;
  }

  PreviewOptionPtr previewOption;
  bool previewHadProgress = false;
  ImageCompletion previewCompletion;

 private:
  std::string id_;
  std::string title_;
  BAItemType type_;
  std::optional<std::string> itemClass_;
  std::optional<std::string> duration_;
};

inline std::shared_ptr<FakeItem> item(std::string id, std::string title = "", BAItemType type = BAItemType::videoItem) {
  if (title.empty()) title = "title " + id;
  return std::make_shared<FakeItem>(std::move(id), std::move(title), type);
}

inline std::shared_ptr<FakeItem> container(std::string id, std::optional<std::string> itemClass = std::nullopt) {
  return std::make_shared<FakeItem>(id, "folder " + id, BAItemType::container, std::move(itemClass));
}

// Items "<prefix>0" ... "<prefix>(count-1)".
inline std::vector<BAMediaItemPtr> items(size_t count, const std::string& prefix = "i") {
  std::vector<BAMediaItemPtr> list;
  for (size_t i = 0; i < count; ++i) list.push_back(item(prefix + std::to_string(i)));
  return list;
}

inline std::string upnpClassFor(BAItemType type) {
  switch (type) {
    case BAItemType::container:
      return "object.container";
    case BAItemType::videoItem:
      return "object.item.videoItem";
    case BAItemType::audioItem:
      return "object.item.audioItem";
    case BAItemType::imageItem:
      return "object.item.imageItem";
    case BAItemType::item:
      break;
  }
  return "object.item";
}

// An item of a media server read from one DIDL-Lite element, as a browse answer gives it.
// `extra` is more child elements (dc:date, upnp:albumArtURI, ...); a `upnpClass` replaces the
// class that the type implies (the item reads its type back from the class).
template <typename T = UPnPItem>
std::shared_ptr<T> didlItem(const std::string& id, BAItemType type, const std::string& title = "t",
                            const std::string& extra = "", std::string upnpClass = "") {
  if (upnpClass.empty()) upnpClass = upnpClassFor(type);
  std::string element = type == BAItemType::container ? "container" : "item";
  auto text = "<" + element +
              " xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:upnp=\"urn:schemas-upnp-org:metadata-1-0/upnp/\""
              " id=\"" +
              id + "\"><dc:title>" + title + "</dc:title><upnp:class>" + upnpClass + "</upnp:class>" + extra + "</" +
              element + ">";
  auto document = xml::Document::parse(text);
  return std::make_shared<T>(document->root());
}

inline std::shared_ptr<UPnPItem> upnpItem(const std::string& id, BAItemType type) {
  return didlItem(id, type);
}

// The device fields every fake device has.
template <typename Base>
class FakeDeviceFields : public Base {
 public:
  std::string id() const override { return deviceId; }
  std::string name() const override { return displayName.value_or("name of " + deviceId); }
  std::optional<std::string> manufacture() const override { return manufacturer; }
  std::optional<std::string> modelName() const override { return model; }
  std::optional<std::string> modelNumber() const override { return modelNumberText; }
  std::optional<std::string> host() const override { return hostAddress; }
  std::optional<std::string> localAddress() const override { return std::nullopt; }
  std::optional<std::string> icon() const override { return std::nullopt; }
  bool isReady() const override { return true; }

  std::string deviceId = "device";
  std::optional<std::string> displayName;
  std::optional<std::string> manufacturer;
  std::optional<std::string> model;
  std::optional<std::string> modelNumberText;
  std::optional<std::string> hostAddress;
};

// A device that is neither a source nor a renderer.
class FakeDevice : public FakeDeviceFields<BADevice> {};

// A source that records browse requests and answers only when the test says so (or at once, with
// `answerAtOnce`).
class FakeSource : public FakeDeviceFields<BABrowsing> {
 public:
  struct Request {
    BAMediaItemPtr container;
    int firstIndex;
    int maxResults;
    BrowseCallback callback;
  };

  BAMediaItemPtr rootItem() const override { return root; }
  bool isHearthbox() const override { return hearthbox; }
  bool isDLNAServer() const override { return dlna; }
  void browser(const BAMediaItemPtr& containerItem, int firstIndex, int maxResults, BrowseCallback callback) override {
    requests.push_back({containerItem, firstIndex, maxResults, std::move(callback)});
    if (answerAtOnce) answerAtOnce(requests.back());
  }
  void cancelBrowse() override { ++cancelCount; }

  // Answers request `index` (the callback stays, so a test can answer late or twice).
  // `returned` defaults to the number of children (a source that leaves nothing out).
  void answer(size_t index, int firstIndex, const std::vector<BAMediaItemPtr>& children, bool success = true,
              std::optional<int> returned = std::nullopt) {
    const auto& request = requests.at(index);
    if (request.callback) {
      request.callback(request.container, firstIndex, children, success,
                       returned.value_or(static_cast<int>(children.size())));
    }
  }
  void answerLast(int firstIndex, const std::vector<BAMediaItemPtr>& children, bool success = true) {
    answer(requests.size() - 1, firstIndex, children, success);
  }
  void failLast() { answer(requests.size() - 1, requests.back().firstIndex, {}, false); }

  BAMediaItemPtr root = container("0");
  bool hearthbox = false;
  bool dlna = true;
  std::vector<Request> requests;
  std::function<void(const Request&)> answerAtOnce;
  int cancelCount = 0;
};

// A renderer whose identity fields are settable; its controls do nothing.
class FakeRenderer : public FakeDeviceFields<BARenderControl> {
 public:
  bool isLocal() const override { return local; }
  double position() const override { return 0; }
  graphics::Size resolution() const override { return {}; }
  BARenderState state() const override { return BARenderState::stopped; }
  std::string protocolInfo() const override { return {}; }
  std::shared_ptr<BARenderDelegate> delegate() const override { return nullptr; }
  void setDelegate(const std::shared_ptr<BARenderDelegate>&) override {}
  BAMediaItemPtr item() const override { return nullptr; }
  void setItem(const BAMediaItemPtr&, const PreviewOptionPtr&) override {}
  void play() override {}
  void stop() override {}
  void pause() override {}
  void seek(double, std::function<void()>) override {}
  std::shared_ptr<ui::View> view(graphics::Rect) override { return nullptr; }
  void setVolume(int) override {}
  int volume() override { return 0; }
  int maxVolume() override { return 100; }
  void setMute(bool) override {}
  bool mute() override { return false; }

  bool local = false;
};

template <typename T>
std::shared_ptr<T> device(std::string id, std::optional<std::string> model = std::nullopt) {
  auto made = std::make_shared<T>();
  made->deviceId = std::move(id);
  made->model = std::move(model);
  return made;
}

}  // namespace fakes
