#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "components/products/ProductBean.h"
#include "platform/ui/TableView.h"
#include "platform/ui/ViewController.h"

// The framework's screen of the maker's other products: one card per product, one per row on
// phones and two per row on tablets. A card opens its product's app when one is installed for the
// product's scheme, else its store page in the browser; the stick's card opens its product page in
// the app instead and reports the tap and a later visit to the shop's cart through the two
// callbacks. Made from the framework's interface file "MoreProductsViewController"; the host sets
// `apps` and the callbacks before it presents the screen inside a navigation controller.
//
// Main thread only: the callbacks run there, from the user's taps and the page's navigations.
class MoreProductsViewController : public ui::ViewController,
                                   public ui::TableViewDataSource,
                                   public ui::TableViewDelegate {
 public:
  static constexpr const char* nibName = "MoreProductsViewController";
  // The framework's string table of the card titles and the screen's title.
  static constexpr const char* stringTable = "MoreProducts";
  static constexpr double rowHeight = 132;
  // How long the word that a link could not be opened stays.
  static constexpr double linkFailureToastSeconds = 3.0;
  // The stick's product page: "[lang]" is the site's language code, "[APP]" the host app's name.
  static constexpr const char* vantorUrlTemplate =
      "https://www.kelo.example/[lang]/beamora-stick/index.html?utm_source=[APP]&utm_medium=app";
  // What marks a link as the stick's product page.
  static constexpr const char* vantorSlug = "/beamora-stick/";

  // A new controller whose view comes from the interface file.
  static std::shared_ptr<MoreProductsViewController> fromNib();

  // Builds `dataList` from product numbers 0 to 7, in the given order; other numbers give no card.
  void setApps(const std::vector<int>& apps);
  void setAddtoChartBlock(std::function<void()> block) { addtoChartBlock_ = std::move(block); }
  void setVantorHittedBlock(std::function<void()> block) { vantorHittedBlock_ = std::move(block); }

  // The tap on card `index`: the product's app, else the stick's page in the app, else the link in
  // the browser. An index past the cards does nothing.
  void hitProduct(std::size_t index);
  // Opens a shop link in the shop's app when one takes "taobao:" links, else in the browser.
  static void openTaoBaoLink(const std::string& url);

  // The stick's product page in the site's language of the user's first preferred language.
  static std::string getVantorUrl();
  // "cs", "de", ..., "enu" for anything the site has no pages for.
  static std::string getLanguageCode();

  void onBack();
  // A tap on a tablet card: the card's index is the tapped view's tag.
  void onTap(const ui::View& tappedView);

  const std::vector<ProductBean>& dataList() const { return dataList_; }
  std::weak_ptr<ui::TableView> tableView;

  // --- Table ---
  int numberOfRows(ui::TableView& tableView, int section) override;
  ui::TableViewCellPtr cellForRow(ui::TableView& tableView, const ui::IndexPath& indexPath) override;
  double heightForRow(ui::TableView& tableView, const ui::IndexPath& indexPath) override;
  void didSelectRow(ui::TableView& tableView, const ui::IndexPath& indexPath) override;

 protected:
  void loadView() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewDidDisappear(bool animated) override;

 private:
  // Opens `url` on the desktop; a toast over `view` (the key window when it is gone) tells the user
  // when nothing took it.
  static void openLink(const std::string& url, const std::vector<std::string>& schemes,
                       std::weak_ptr<ui::View> view = {});
  std::shared_ptr<MoreProductsViewController> self() {
    return std::static_pointer_cast<MoreProductsViewController>(shared_from_this());
  }
  void setupWithApps(const std::vector<int>& apps);
  void fillSlot(const ProductBean& product, ui::View& bounds, ui::ImageView& image, ui::Label& title);

  std::vector<ProductBean> dataList_;
  std::function<void()> addtoChartBlock_;
  std::function<void()> vantorHittedBlock_;
};

// The card's bounding view: a light teal border and a soft shadow below.
void setupCellBounds(ui::View& view);
