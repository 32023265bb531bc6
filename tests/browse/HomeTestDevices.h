/*
 * Stands in for the media servers and renderers that discovery would find, so that tests can fill
 * the registry without a network. Each device answers from values fixed in the code, from its
 * constructor arguments or, on the server, from fields that a test may change at any time. The
 * calls that would start work do nothing, and the callbacks handed to them are not run.
 */
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/model/BABrowsing.h"
#include "app/model/BARenderControl.h"

namespace hometest {

// A media server as discovery would put it in the registry; only its identity matters here.
class ScriptedServer : public BABrowsing {
 public:
  ScriptedServer(std::string id, std::string name, std::optional<std::string> host = std::nullopt)
      : id_(std::move(id)), name_(std::move(name)), host_(std::move(host)) {}

  // Reported as it stands by modelNumber(); while it is empty the server has no model number at
  // all, which differs from an empty text.
  std::optional<std::string> modelNumberValue;
  // Drives both isHearthbox() and modelName(), so the two answers cannot disagree.
  bool hearthbox = false;
  // Independent of hearthbox and true from the start: a test that wants a server of the one kind
  // only has to clear this as well.
  bool dlna = true;

  std::string id() const override { return id_; }
  std::string name() const override { return name_; }
  std::optional<std::string> manufacture() const override { return std::nullopt; }
  std::optional<std::string> modelName() const override {
    return hearthbox ? std::optional<std::string>("Kelo Hearthbox") : std::nullopt;
  }
  std::optional<std::string> modelNumber() const override { return modelNumberValue; }
  std::optional<std::string> host() const override { return host_; }
  std::optional<std::string> localAddress() const override { return std::nullopt; }
  std::optional<std::string> icon() const override { return std::nullopt; }
  bool isReady() const override { return true; }
  BAMediaItemPtr rootItem() const override { return nullptr; }
  bool isHearthbox() const override { return hearthbox; }
  bool isDLNAServer() const override { return dlna; }
  // The callback is dropped unrun, so code that waits for a listing gets neither items nor an
  // error.
  void browser(const BAMediaItemPtr&, int, int, BrowseCallback) override {}
  void cancelBrowse() override {}

 private:
  std::string id_;
  std::string name_;
  std::optional<std::string> host_;
};

// A network renderer that plays nothing.
class ScriptedRenderer : public BARenderControl {
 public:
  ScriptedRenderer(std::string id, std::string name) : id_(std::move(id)), name_(std::move(name)) {}

  std::string id() const override { return id_; }
  std::string name() const override { return name_; }
  std::optional<std::string> manufacture() const override { return std::nullopt; }
  std::optional<std::string> modelName() const override { return std::nullopt; }
  std::optional<std::string> modelNumber() const override { return std::nullopt; }
  std::optional<std::string> host() const override { return std::nullopt; }
  std::optional<std::string> localAddress() const override { return std::nullopt; }
  std::optional<std::string> icon() const override { return std::nullopt; }
  bool isReady() const override { return true; }
  bool isLocal() const override { return false; }
  double position() const override { return 0; }
  graphics::Size resolution() const override { return {}; }
  BARenderState state() const override { return BARenderState::stopped; }
  std::string protocolInfo() const override { return {}; }
  std::shared_ptr<BARenderDelegate> delegate() const override { return nullptr; }
  // The delegate is not kept, and delegate() stays null: a renderer in this state reports no
  // changes to anyone.
  void setDelegate(const std::shared_ptr<BARenderDelegate>&) override {}
  BAMediaItemPtr item() const override { return nullptr; }
  void setItem(const BAMediaItemPtr&, const PreviewOptionPtr&) override {}
  void play() override {}
  void stop() override {}
  void pause() override {}
  // The completion is dropped too; nothing may depend on a seek ending.
  void seek(double, std::function<void()>) override {}
  std::shared_ptr<ui::View> view(graphics::Rect) override { return nullptr; }
  void setVolume(int) override {}
  int volume() override { return 0; }
  // With volume() fixed at 0 the level reads as 0 of 100, whatever setVolume() was given.
  int maxVolume() override { return 100; }
  void setMute(bool) override {}
  bool mute() override { return false; }

 private:
  std::string id_;
  std::string name_;
};

}  // namespace hometest
