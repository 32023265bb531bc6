/*
 * Lists products as cards and opens the one that is tapped. setupWithApps turns product numbers
 * into dataList_, which the table methods read: one card to a row on a phone, two on a tablet.
 * Taps come in by didSelectRow on a phone and by a recognizer on the card on a tablet; both end in
 * hitProduct with an index into dataList_. That method opens the installed app, the in-app web
 * page or the store link, in this order of preference.
 */
#include "components/products/MoreProductsViewController.h"

#include <array>
#include <cctype>

#include "components/products/AdvWebViewController.h"
#include "components/products/MoreProductTableViewCell.h"
#include "components/support/KeloNibView.h"
#include "components/support/KeloResources.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Locale.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/UrlOpener.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/NavigationItem.h"
#include "platform/ui/Screen.h"
#include "platform/ui/StatusBar.h"
#include "platform/ui/TapGestureRecognizer.h"
#include "platform/ui/Toast.h"
#include "platform/ui/Window.h"

namespace {

// Both cell kinds share this identifier. That works because viewDidLoad registers just one of
// them, chosen by the device.
constexpr const char* kCell = "Cell";

// One product as compiled in. The title is a key into the string table, the schema a URL scheme
// without its colon, and "[APP]" in the link is filled in by setupWithApps. Callers name a product
// by its position in kProducts, so reordering the rows changes what their numbers mean.
struct ProductRow {
  const char* imageName;
  const char* title;
  const char* des;
  const char* schema;
  const char* linkUrl;
};

// Numbers 0 and 1 are two cards of one app, 3 and 4 two cards of this app itself, 6 the stick,
// whose link is made by getVantorUrl. Store links carry the host app's name as their campaign.
constexpr std::array<ProductRow, 8> kProducts{{
    {"Product_Vault", "product_vault", "KeloVault", "kelovault", "https://apps.kelo.example/store/kelovault?ct=[APP]"},
    {"Product_Vault_Backup", "product_vault_backup", "KeloVault", "kelovault",
     "https://apps.kelo.example/store/kelovault?ct=[APP]"},
    {"Product_Scan", "product_scan", "KeloScan", "keloscan", "https://apps.kelo.example/store/keloscan?ct=[APP]"},
    {"Product_Beamora", "product_beamora", "BeamoraPRO", "beamorapro",
     "https://apps.kelo.example/store/beamorapro?ct=[APP]"},
    {"Product_Beamora_Music", "product_beamora_music", "BeamoraPRO", "beamorapro",
     "https://apps.kelo.example/store/beamorapro?ct=[APP]"},
    {"Product_Tips", "product_tips", "KeloTips", "kelotipsly", "https://apps.kelo.example/store/kelotips?ct=[APP]"},
    {"Product_Stick", "product_stick", "Beamora Stick", "beamorastick", ""},
    {"Product_Recorder", "product_recorder", "KeloRecorder", "kelorecorder",
     "https://apps.kelo.example/store/kelorecorder?ct=[APP]"},
}};

// The site's language codes, in the order they are tried.
constexpr std::array<std::pair<const char*, const char*>, 16> kLanguageCodes{{
    {"cs", "cs"},
    {"de", "de"},
    {"es", "es"},
    {"fr", "fr"},
    {"it", "it"},
    {"ja", "ja"},
    {"ko", "kr"},
    {"nl", "nl"},
    {"pl", "pl"},
    {"pt-BR", "br"},
    {"pt", "br"},
    {"pt-PT", "br"},
    {"ru", "ru"},
    {"sv", "se"},
    {"zh-Hans", "cn"},
    {"zh-Hant", "tw"},
}};

constexpr graphics::Color kBoundsBorder{232 / 255.0, 246 / 255.0, 246 / 255.0, 1};

// Percent-encodes everything a URL fragment may not hold as it is.
std::string encodeForFragment(std::string_view text) {
  static constexpr std::string_view kAllowed = "-._~!$&'()*+,;=:@/?";
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  // The unsigned type matters: bytes above 127 would be negative as a signed char, which isalnum
  // does not allow and which would break the index into kHex. A space, 0x20, becomes "%20", and a
  // UTF-8 letter is encoded byte by byte, "é" as "%C3%A9".
  for (unsigned char c : text) {
    if (std::isalnum(c) || kAllowed.find(static_cast<char>(c)) != std::string_view::npos) {
      encoded += static_cast<char>(c);
    } else {
      encoded += '%';
      encoded += kHex[c >> 4];
      encoded += kHex[c & 15];
    }
  }
  return encoded;
}

// The host app's name: its display name, else its bundle name, as the main bundle's "InfoPlist"
// table gives them.
std::string hostAppName() {
  const foundation::Bundle& bundle = foundation::Bundle::main();
  for (const char* key : {"CFBundleDisplayName", "CFBundleName"}) {
    std::string name = bundle.localizedString(key, "InfoPlist");
    // Getting the key itself back counts as having no entry, so the "Base" table is tried before
    // moving on to the next key.
    if (name == key) name = bundle.localizedString(key, "InfoPlist", "Base").value_or("");
    if (!name.empty()) return name;
  }
  return {};
}

std::string productsString(const std::string& key) {
  return keloString(key, MoreProductsViewController::stringTable);
}

std::shared_ptr<ui::ImageView> addImage(ui::View& parent, const graphics::Rect& frame) {
  auto image = std::make_shared<ui::ImageView>(frame);
  image->setContentMode(ui::ContentMode::scaleAspectFit);
  image->setAutoresizingMask(ui::AutoresizingMask::flexibleWidth | ui::AutoresizingMask::flexibleHeight);
  parent.addSubview(image);
  return image;
}

std::shared_ptr<ui::Label> addTitle(ui::View& parent, const graphics::Rect& frame) {
  auto label = ui::Label::make(frame);
  label->setFont(graphics::Font::boldSystem(16));
  label->setTextColor(graphics::Color{0.2, 0.2, 0.2, 1});
  // The flexible top margin keeps the title at the bottom of the card when its height changes,
  // while the image above takes up the difference.
  label->setAutoresizingMask(ui::AutoresizingMask::flexibleWidth | ui::AutoresizingMask::flexibleTopMargin);
  parent.addSubview(label);
  return label;
}

// A card slot at `frame`: the bounding view with the image above and the title below.
struct Slot {
  ui::ViewPtr bounds;
  std::shared_ptr<ui::ImageView> image;
  std::shared_ptr<ui::Label> title;
};

// Builds the card both cell kinds use. Inside the 116-point height the image spans 10 to 90 and
// the title 92 to 114; a 343-point card leaves both 319 points of width. The cells keep only weak
// pointers to these views, which therefore live through the hierarchy they are added to.
Slot addSlot(ui::View& content, const graphics::Rect& frame, ui::AutoresizingMask mask) {
  Slot slot;
  slot.bounds = ui::View::make(frame);
  slot.bounds->setBackgroundColor(graphics::Color{1, 1, 1, 1});
  slot.bounds->setCornerRadius(8);
  slot.bounds->setAutoresizingMask(mask);
  content.addSubview(slot.bounds);
  const double width = frame.size.width;
  slot.image = addImage(*slot.bounds, {{12, 10}, {width - 24, 80}});
  slot.title = addTitle(*slot.bounds, {{12, 92}, {width - 24, 22}});
  slot.title->setTextAlignment(ui::TextAlignment::center);
  return slot;
}

ui::ViewPtr makePhoneCell() {
  auto cell = std::make_shared<MoreProductTableViewCell>(ui::TableViewCellStyle::defaultStyle, kCell);
  cell->setFrame({{0, 0}, {375, MoreProductsViewController::rowHeight}});
  cell->contentView()->setFrame(cell->bounds());
  // 16 + 343 + 16 fills the 375-point design width, and the flexible width keeps those margins on
  // wider phones.
  Slot slot = addSlot(*cell->contentView(), {{16, 8}, {343, 116}}, ui::AutoresizingMask::flexibleWidth);
  cell->boundsView = slot.bounds;
  cell->productImageView = slot.image;
  cell->productNameLabel = slot.title;
  return cell;
}

ui::ViewPtr makePadCell() {
  auto cell = std::make_shared<MoreProduct4PadTableViewCell>(ui::TableViewCellStyle::defaultStyle, kCell);
  cell->setFrame({{0, 0}, {768, MoreProductsViewController::rowHeight}});
  cell->contentView()->setFrame(cell->bounds());
  using Mask = ui::AutoresizingMask;
  // Across the 768-point design width: margin 24, card up to 372, gap of 24, card from 396 to 744,
  // margin 24. On a wider row the cards and the gap between them grow, while the outer margins
  // stay fixed.
  Slot left = addSlot(*cell->contentView(), {{24, 8}, {348, 116}}, Mask::flexibleWidth | Mask::flexibleRightMargin);
  Slot right = addSlot(*cell->contentView(), {{396, 8}, {348, 116}}, Mask::flexibleWidth | Mask::flexibleLeftMargin);
  cell->productBoundView1 = left.bounds;
  cell->productImageView1 = left.image;
  cell->productTitleLabel1 = left.title;
  cell->productBoundView2 = right.bounds;
  cell->productImageView2 = right.image;
  cell->productTitleLabel2 = right.title;
  return cell;
}

ui::ViewPtr makeScreen() {
  auto view = std::make_shared<KeloNibView>(graphics::Rect{{0, 0}, ui::Screen::main().bounds().size});
  view->setBackgroundColor(graphics::Color{0.97, 0.98, 0.98, 1});
  auto table = ui::TableView::make(view->bounds());
  table->setBackgroundColor(graphics::Color{0.97, 0.98, 0.98, 1});
  table->setAutoresizingMask(ui::AutoresizingMask::flexibleWidth | ui::AutoresizingMask::flexibleHeight);
  view->addSubview(table);
  // loadView looks the table up under this key; the two must agree.
  view->outlets["tableView"] = table;
  return view;
}

}  // namespace

// The result is null when the loaded view is not a cell of this class, so an interface file has to
// use the matching cell type.
std::shared_ptr<MoreProductTableViewCell> MoreProductTableViewCell::fromNib() {
  return std::dynamic_pointer_cast<MoreProductTableViewCell>(loadKeloNib(nibName, makePhoneCell));
}

std::shared_ptr<MoreProduct4PadTableViewCell> MoreProduct4PadTableViewCell::fromNib() {
  return std::dynamic_pointer_cast<MoreProduct4PadTableViewCell>(loadKeloNib(nibName, makePadCell));
}

// The shadow's strength comes from its color's alpha of 0.16, since the opacity is full. Only
// fixed values are set, so calling this again for a reused card changes nothing.
void setupCellBounds(ui::View& view) {
  view.setBorderColor(kBoundsBorder);
  view.setBorderWidth(1);
  view.setShadowColor(graphics::Color{0, 0, 0, 0.16});
  view.setShadowOffset({0, 2});
  view.setShadowRadius(3);
  view.setShadowOpacity(1);
}

std::shared_ptr<MoreProductsViewController> MoreProductsViewController::fromNib() {
  return std::make_shared<MoreProductsViewController>();
}

void MoreProductsViewController::loadView() {
  auto view = loadKeloNib(nibName, makeScreen);
  // With the plain base view tableView stays empty; the other methods lock it and skip the table
  // in that case.
  if (!view) {
    ui::ViewController::loadView();
    return;
  }
  if (auto nib = std::dynamic_pointer_cast<KeloNibView>(view)) tableView = nib->outlet<ui::TableView>("tableView");
  setView(std::move(view));
}

// --- Cards ---

void MoreProductsViewController::setApps(const std::vector<int>& apps) {
  setupWithApps(apps);
}

void MoreProductsViewController::setupWithApps(const std::vector<int>& apps) {
  const std::string appName = hostAppName();
  // Without a name for the store campaign nothing changes: earlier cards stay and the table is not
  // reloaded.
  if (appName.empty()) return;
  const std::string encodedName = encodeForFragment(appName);
  dataList_.clear();
  for (int number : apps) {
    // Unknown numbers are dropped, so a position in dataList_ is not a product number: {2, 9, 6}
    // gives two cards, with product 6 at index 1. Repeated numbers give repeated cards.
    if (number < 0 || number >= static_cast<int>(kProducts.size())) continue;
    const ProductRow& row = kProducts[static_cast<std::size_t>(number)];
    ProductBean product{row.imageName, row.title, row.des, row.schema, number == 6 ? getVantorUrl() : row.linkUrl,
                        number};
    foundation::replaceAll(product.linkUrl, "[APP]", encodedName);
    dataList_.push_back(std::move(product));
  }
  // Before the view is loaded there is no table to refresh; the list then waits in dataList_ until
  // viewDidLoad connects the data source.
  if (auto table = tableView.lock()) table->reloadData();
}

std::string MoreProductsViewController::getVantorUrl() {
  std::string url = vantorUrlTemplate;
  foundation::replaceAll(url, "[lang]", getLanguageCode());
  return url;
}

// Looks only at the user's first preferred language; one that is not in the table gives "enu", as
// does an empty list.
std::string MoreProductsViewController::getLanguageCode() {
  const auto languages = foundation::Locale::preferredLanguages();
  if (languages.empty()) return "enu";
  std::string language = languages.front();
  if (auto region = foundation::Locale::regionCode(); region && !region->empty()) {
    // Takes the device's region off the tag, because the table mostly lists bare languages. With
    // region CN, "zh-Hans-CN" becomes "zh-Hans" and gives "cn"; with region US, "en-US" becomes
    // "en", which has no entry. "pt-BR" under another region stays whole and matches its own
    // entry.
    const std::string suffix = "-" + *region;
    if (language.find(suffix) != std::string::npos && language.size() >= suffix.size()) {
      language.erase(language.size() - suffix.size());
    }
  }
  for (const auto& [preferred, code] : kLanguageCodes) {
    if (foundation::equalsIgnoringCase(language, preferred)) return code;
  }
  return "enu";
}

// Holds the view weakly, since the result may arrive after the screen has closed. Success is
// silent; only a failure shows a toast.
void MoreProductsViewController::openLink(const std::string& url, const std::vector<std::string>& schemes,
                                          std::weak_ptr<ui::View> view) {
  foundation::UrlOpener::shared().open(url, schemes, [view = std::move(view)](bool opened) {
    if (opened) return;
    // No browser or no application for the scheme: say so instead of doing nothing.
    ui::ViewPtr host = view.lock();
    // The view may be gone by now; the key window then carries the message, and without one
    // nothing is shown.
    if (!host) host = ui::Window::keyWindow();
    if (host) {
      ui::Toast::show(host, productsString("could_not_open_link"), std::nullopt, ui::Toast::Position::center,
                      linkFailureToastSeconds);
    }
  });
}

void MoreProductsViewController::hitProduct(std::size_t index) {
  // Guards against a tap whose index was set before the list became shorter.
  if (index >= dataList_.size()) return;
  // A copy, not a reference: the callback called below could set a new list and destroy the entry
  // in use.
  const ProductBean product = dataList_[index];
  auto& opener = foundation::UrlOpener::shared();
  const std::string appUrl = product.schema + ":";
  // An installed app wins over the link. For KeloVault the test address is "kelovault:", the
  // scheme alone, which merely brings the app up.
  if (!product.schema.empty() && opener.canOpen(appUrl)) {
    openLink(appUrl, {product.schema}, view());
    return;
  }
  auto link = foundation::Url::parse(product.linkUrl);
  // A link that cannot be parsed or has no scheme ends the tap without a message.
  if (!link || link->scheme().empty()) return;
  // The stick's page is recognized by the text of its link, not by product number, and stays
  // inside the app instead of going to the browser.
  if (product.linkUrl.find(vantorSlug) != std::string::npos) {
    if (vantorHittedBlock_) vantorHittedBlock_();
    auto page = AdvWebViewController::fromNib();
    // These must be set before presenting, as the page reads its url when its view loads. A new
    // page is made for each tap, so its cart callback can run once per visit.
    page->url = link;
    page->addtoChartBlock = addtoChartBlock_;
    page->showIndicator = true;
    present(ui::NavigationController::withRoot(page), true);
    return;
  }
  openLink(product.linkUrl, {"https", "http"}, view());
}

// Swaps in the app's scheme to see whether the app can take the link, and keeps the original
// address for the browser when it cannot.
void MoreProductsViewController::openTaoBaoLink(const std::string& url) {
  std::string appLink = url;
  foundation::replaceAll(appLink, "https://", "taobao://");
  auto& opener = foundation::UrlOpener::shared();
  if (opener.canOpen(appLink)) {
    openLink(appLink, {"taobao"});
  } else {
    openLink(url, {"https", "http"});
  }
}

// --- Screen ---

void MoreProductsViewController::viewDidLoad() {
  ui::ViewController::viewDidLoad();
  std::weak_ptr<MoreProductsViewController> weak = self();
  const bool pad = ui::userInterfaceIdiom() == foundation::UserInterfaceIdiom::pad;
  if (auto table = tableView.lock()) {
    if (pad) {
      table->registerCell(kCell, [] { return MoreProduct4PadTableViewCell::fromNib(); });
    } else {
      table->registerCell(kCell, [] { return MoreProductTableViewCell::fromNib(); });
    }
    table->setSeparatorStyle(ui::TableViewSeparatorStyle::none);
    // Connected after the cell is registered, so that the first rows asked for already have one to
    // dequeue.
    table->setDataSource(self());
    table->setDelegate(self());
  }
  navigationItem()->setLeftBarButtonItem(ui::BarButtonItem::withImage(keloImage("Chevron").value_or(graphics::Image()),
                                                                      ui::BarButtonItemStyle::plain,
                                                                      [weak](const ui::BarButtonItemPtr&) {
                                                                        if (auto screen = weak.lock()) screen->onBack();
                                                                      }));
  navigationItem()->setTitle(productsString("kelo_products"));
}

void MoreProductsViewController::viewWillAppear(bool animated) {
  ui::ViewController::viewWillAppear(animated);
  // The toolkit does not move content out from under a translucent bar: the framework's stack gets
  // an opaque one, so that its first rows are not hidden.
  if (auto navigation = navigationController()) navigation->navigationBar()->setTranslucent(false);
  ui::StatusBar::shared().setStyle(ui::StatusBarStyle::defaultStyle);
}

void MoreProductsViewController::viewDidDisappear(bool animated) {
  ui::ViewController::viewDidDisappear(animated);
  // Sets a fixed style instead of restoring the one found in viewWillAppear, so a screen that
  // needs the dark one has to set it itself.
  ui::StatusBar::shared().setStyle(ui::StatusBarStyle::lightContent);
}

void MoreProductsViewController::onBack() {
  dismiss(true);
}

void MoreProductsViewController::onTap(const ui::View& tappedView) {
  // The tag is the index cellForRow put on the card. A negative one is dropped before the cast,
  // which would turn it into a huge number.
  if (tappedView.tag() >= 0) hitProduct(static_cast<std::size_t>(tappedView.tag()));
}

// --- Table ---

int MoreProductsViewController::numberOfRows(ui::TableView&, int) {
  const int cards = static_cast<int>(dataList_.size());
  // Rounds up, so an odd last card gets a row of its own: 5 cards make 3 rows, 4 make 2 and none
  // make 0.
  return ui::userInterfaceIdiom() == foundation::UserInterfaceIdiom::pad ? (cards + 1) / 2 : cards;
}

double MoreProductsViewController::heightForRow(ui::TableView&, const ui::IndexPath&) {
  return rowHeight;
}

// Resolves the image name and title key each time a card is shown; dataList_ holds just the names.
void MoreProductsViewController::fillSlot(const ProductBean& product, ui::View& bounds, ui::ImageView& image,
                                          ui::Label& title) {
  image.setImage(keloImage(product.imageName));
  title.setText(productsString(product.title));
  setupCellBounds(bounds);
}

ui::TableViewCellPtr MoreProductsViewController::cellForRow(ui::TableView& table, const ui::IndexPath& indexPath) {
  auto cell = table.dequeueReusableCell(kCell, indexPath);
  // The table gets an empty cell instead of null when nothing could be dequeued.
  if (!cell) return ui::TableViewCell::make();
  cell->setSelectionStyle(ui::TableViewCellSelectionStyle::none);
  const auto row = static_cast<std::size_t>(indexPath.row);
  // The type of the cell, not the device, picks the layout from here on. A phone cell needs no tap
  // handling, since didSelectRow covers it.
  if (auto phone = std::dynamic_pointer_cast<MoreProductTableViewCell>(cell)) {
    auto bounds = phone->boundsView.lock();
    auto image = phone->productImageView.lock();
    auto title = phone->productNameLabel.lock();
    if (row < dataList_.size() && bounds && image && title) fillSlot(dataList_[row], *bounds, *image, *title);
    return cell;
  }
  auto pad = std::dynamic_pointer_cast<MoreProduct4PadTableViewCell>(cell);
  if (!pad) return cell;
  const std::array<std::tuple<ui::ViewPtr, std::shared_ptr<ui::ImageView>, std::shared_ptr<ui::Label>>, 2> slots{{
      {pad->productBoundView1.lock(), pad->productImageView1.lock(), pad->productTitleLabel1.lock()},
      {pad->productBoundView2.lock(), pad->productImageView2.lock(), pad->productTitleLabel2.lock()},
  }};
  std::weak_ptr<MoreProductsViewController> weak = self();
  for (std::size_t side = 0; side < slots.size(); ++side) {
    const auto& [bounds, image, title] = slots[side];
    if (!bounds || !image || !title) continue;
    // Row 2 holds cards 4 and 5. In a list of five, card 5 does not exist, so the right half of
    // that row is hidden.
    const std::size_t card = 2 * row + side;
    if (card >= dataList_.size()) {
      bounds->setHidden(true);
      continue;
    }
    // Undoes the hiding above, as a reused row may have been the half-empty last one before.
    bounds->setHidden(false);
    fillSlot(dataList_[card], *bounds, *image, *title);
    // Renewed on every fill: the recognizer stays with the view and reads the tag at the moment of
    // the tap, so a reused card opens the product it shows now.
    bounds->setTag(static_cast<int>(card));
    // A reused row keeps the recognizer it was given when first shown.
    if (bounds->gestureRecognizers().empty()) {
      auto tap = std::make_shared<ui::TapGestureRecognizer>();
      // The weak capture keeps a card's recognizer from holding the screen alive.
      tap->addTarget(this, [weak](ui::GestureRecognizer& recognizer) {
        auto screen = weak.lock();
        if (screen && recognizer.view()) screen->onTap(*recognizer.view());
      });
      bounds->addGestureRecognizer(tap);
      bounds->setUserInteractionEnabled(true);
    }
  }
  return cell;
}

void MoreProductsViewController::didSelectRow(ui::TableView&, const ui::IndexPath& indexPath) {
  // A tablet row holds two cards, so its number is not a card index; the recognizers on the cards
  // handle those taps. On a phone the row number is the index itself.
  if (ui::userInterfaceIdiom() == foundation::UserInterfaceIdiom::pad) return;
  hitProduct(static_cast<std::size_t>(indexPath.row));
}
