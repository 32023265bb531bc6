#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/model/BABrowsing.h"

// The source of a single file that has no real source: a demo file shipped with the app or a
// document the user picked. Browse nodes need a source beside their item; this one lists nothing
// (`browser` never calls back) and answers the device questions with fixed values. Every field
// may be changed by its owner. Main thread only.
class LocalDemoServer : public BABrowsing {
 public:
  LocalDemoServer();

  std::string id() const override { return idValue; }
  std::string name() const override { return nameValue; }
  std::optional<std::string> manufacture() const override { return manufactureValue; }
  std::optional<std::string> modelName() const override { return modelNameValue; }
  std::optional<std::string> modelNumber() const override { return modelNumberValue; }
  std::optional<std::string> host() const override { return hostValue; }
  std::optional<std::string> localAddress() const override { return localAddressValue; }
  std::optional<std::string> icon() const override { return iconValue; }
  bool isReady() const override { return ready; }

  BAMediaItemPtr rootItem() const override { return root; }
  bool isHearthbox() const override { return hearthbox; }
  bool isDLNAServer() const override { return false; }
  void browser(const BAMediaItemPtr&, int, int, BrowseCallback) override {}
  void cancelBrowse() override {}

  bool ready = true;
  std::string idValue = "Local Gallery";
  std::string nameValue = "Local Gallery";
  std::optional<std::string> manufactureValue = "kelo";
  std::optional<std::string> modelNameValue = "kelo";
  std::optional<std::string> modelNumberValue;
  std::optional<std::string> iconValue;
  std::optional<std::string> hostValue;
  std::optional<std::string> localAddressValue;
  BAMediaItemPtr root;
  bool hearthbox = false;
};
