#pragma once

#include <any>
#include <memory>
#include <optional>
#include <string>

#include "app/Views/ImageViewLoads.h"
#include "app/model/MediaNode.h"
#include "platform/foundation/Url.h"
#include "platform/graphics/Image.h"
#include "platform/ui/TableView.h"
#include "platform/ui/ViewController.h"

// A plain list of the children of one browse node of a media server: a row per child with its
// title and thumbnail, pull to refresh, a load-more footer while the node's children come in full
// pages, a further list for a container row, and a video or song row played on this computer in
// the full-screen movie player (http and https addresses only: the address comes from the server).
//
// The presenting screen sets `node` before the view loads; paging state lives in the node, and
// leaving the list neither resets nor cancels its load. Made by the storyboard "Main" (scene
// "itemlistViewController", with the segue `segueIdentifier` to a further list). Main thread only;
// the node's reports and the item's URL answers hold the list weakly.
class ItemlistViewController : public ui::ViewController, public ui::TableViewDataSource, public ui::TableViewDelegate {
 public:
  static constexpr const char* sceneIdentifier = "itemlistViewController";
  // From a list, or from the media-server list, to the list of the chosen container.
  static constexpr const char* segueIdentifier = "showItemlist";
  static constexpr const char* containerCellIdentifier = "container";
  static constexpr const char* itemCellIdentifier = "item";
  // Thumbnails are asked for at this size, in pixels.
  static constexpr double thumbnailSide = 160;

  static std::shared_ptr<ItemlistViewController> make() { return std::make_shared<ItemlistViewController>(); }
  ItemlistViewController();

  MediaNodePtr node;
  const std::optional<graphics::Image> defaultIcon;

  const ui::TableViewPtr& tableView() const { return tableView_; }

  // The header's and the footer's callbacks.
  void refresh();
  void loadMore();

  // --- Table ---
  int numberOfRows(ui::TableView& tableView, int section) override;
  ui::TableViewCellPtr cellForRow(ui::TableView& tableView, const ui::IndexPath& indexPath) override;
  void didSelectRow(ui::TableView& tableView, const ui::IndexPath& indexPath) override;

  void prepareForSegue(ui::StoryboardSegue& segue, const std::any& sender) override;

 protected:
  void loadView() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;

 private:
  std::shared_ptr<ItemlistViewController> self() {
    return std::static_pointer_cast<ItemlistViewController>(shared_from_this());
  }
  BAMediaItemPtr childItem(int row) const;
  void listenForReport();
  void loadReported(const MediaNodePtr& reporting);
  void play(const BAMediaItemPtr& item);
  void presentMoviePlayer(const foundation::Url& url);

  ui::TableViewPtr tableView_;
  ImageViewLoads thumbnails_;
};
