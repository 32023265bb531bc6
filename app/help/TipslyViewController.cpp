/*
 * Presents a page that advertises a companion app, with a button that opens its store page.
 * loadView stacks nine labels and the button by constraints and keeps those whose constants depend
 * on device or orientation; applyLayout later changes only these constants, so no constraint is
 * ever rebuilt. viewDidLoad supplies texts, fonts and handlers. The store address is worked out
 * afresh at each tap, from the configuration and the user's first preferred language.
 */
#include "app/help/TipslyViewController.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>
#include <utility>
#include <vector>

#include "app/Views/AccentColor.h"
#include "app/Views/CellStyle.h"
#include "app/Views/ViewHelpers.h"
#include "app/model/Util.h"
#include "app/services/AdvancedLogger.h"
#include "platform/foundation/Locale.h"
#include "platform/foundation/ServiceConfiguration.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/Url.h"
#include "platform/graphics/Font.h"
#include "platform/ui/Constraints.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/NavigationItem.h"

namespace {

// "%@" marks where storePageUrl puts the storefront code.
constexpr const char* kDefaultStorePageUrl = "https://apps.kelo.example/%@/app/kelo-tipsly/id1000000000";
// Pairs a localization with its storefront code. The names also tell preferredLocalization where
// to stop shortening a tag, so a name with a script or region, such as "zh-Hans", needs a row here
// or it would be cut down to "zh".
constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kStorefronts{{
    {"en", "us"},
    {"cs", "cz"},
    {"ja", "jp"},
    {"ko", "kr"},
    {"pt-BR", "br"},
    {"sv", "se"},
    {"zh-Hans", "cn"},
    {"zh-Hant", "tw"},
}};
// What the scene gives phones, which keep it.
constexpr double kContainerLeft = 20;
// Phone sizes; applyLayout replaces them on tablets.
constexpr double kButtonWidth = 220;
constexpr double kButtonHeight = 54;
constexpr graphics::Color kWhite{1, 1, 1, 1};

}  // namespace

std::shared_ptr<TipslyViewController> TipslyViewController::make() {
  return std::make_shared<TipslyViewController>();
}

std::string TipslyViewController::storefront(const std::string& localization) {
  for (const auto& [name, code] : kStorefronts) {
    if (foundation::equalsIgnoringCase(localization, name)) return std::string(code);
  }
  // A localization without a row serves as its own code: "de" gives "de".
  return localization;
}

std::string TipslyViewController::preferredLocalization() {
  const auto languages = foundation::Locale::preferredLanguages();
  if (languages.empty() || languages.front().empty()) return "en";
  std::string tag = languages.front();
  // Some tags are written with underscores. With one separator, "en_US" becomes "en-US" and can be
  // shortened to "en" like the others.
  std::replace(tag.begin(), tag.end(), '_', '-');
  // The longest leading part of the tag that the table names ("zh-Hant-TW" is shown as "zh-Hant").
  for (std::string prefix = tag;;) {
    // Returns the table's own spelling rather than the user's, so "ZH-hant" comes back as
    // "zh-Hant".
    for (const auto& [name, code] : kStorefronts) {
      if (foundation::equalsIgnoringCase(prefix, name)) return std::string(name);
    }
    const auto dash = prefix.rfind('-');
    if (dash == std::string::npos) break;
    // Drops the last part and tries again. "zh-Hant-TW" fails, then "zh-Hant" matches; "de-DE"
    // fails, then "de" fails too, and with no dash left the loop ends.
    prefix.resize(dash);
  }
  // No part of the tag is in the table, so the bare language is used: "de-DE" gives "de". Without
  // a dash, find returns npos and substr keeps the whole tag.
  return tag.substr(0, tag.find('-'));
}

std::string TipslyViewController::storePageUrl() {
  std::string url = foundation::ServiceConfiguration::shared().value(storePageUrlKey, kDefaultStorePageUrl);
  // Only the first marker is replaced, and its length is the 2. A configured address without a
  // marker is used as it stands. For "en-GB" the localization is "en" and the code put in is "us".
  if (auto at = url.find("%@"); at != std::string::npos) url.replace(at, 2, storefront(preferredLocalization()));
  return url;
}

std::string TipslyViewController::bulletLine(const std::string& key) {
  return std::string(bullet) + " " + localizedString(key);
}

void TipslyViewController::loadView() {
  using ui::LayoutAttribute;
  auto root = ui::View::make({{0, 0}, {320, 568}});
  auto container = ui::View::make();
  container->setTranslatesAutoresizingMaskIntoConstraints(false);
  root->addSubview(container);

  std::vector<ui::LabelPtr> labels;
  // The position in `labels` is also the order on screen from top to bottom. The members below and
  // the `tops` array rely on the same order, so a label added or moved must change in all three
  // places, and in this count.
  for (int i = 0; i < 9; ++i) {
    auto label = ui::Label::make();
    label->setNumberOfLines(0);
    label->setTranslatesAutoresizingMaskIntoConstraints(false);
    container->addSubview(label);
    labels.push_back(label);
  }
  tipslyLabel = labels[0];
  masterLabel = labels[1];
  whatLabel = labels[2];
  latestLabel = labels[3];
  frequentlyLabel = labels[4];
  applicationLabel = labels[5];
  tutorialsLabel = labels[6];
  glossaryLabel = labels[7];
  endUserLabel = labels[8];

  auto button = ui::Button::make();
  button->setTranslatesAutoresizingMaskIntoConstraints(false);
  button->setBackgroundColor(kAccentColor);
  button->setCornerRadius(10);
  button->setTitleColor(kWhite, ui::ControlState::normal);
  container->addSubview(button);
  appStoreButton = button;

  // Left edge and centre together fix the width: 20 from the left and centred in a root 320 wide
  // leaves 280. Changing this one constant therefore moves both side margins.
  containerViewLeft = ui::pin(container, root, LayoutAttribute::left, kContainerLeft);
  std::vector<ui::LayoutConstraintPtr> constraints = {
      containerViewLeft,
      ui::pin(container, LayoutAttribute::centerX, root, LayoutAttribute::centerX),
      ui::pin(container, LayoutAttribute::top, root->safeAreaLayoutGuide(), LayoutAttribute::top),
      ui::pin(container, LayoutAttribute::bottom, root, LayoutAttribute::bottom),
  };
  // Pointers to the members, so that the loop can store each top constraint where applyLayout will
  // look for it.
  std::array<ui::LayoutConstraintPtr*, 9> tops = {&tipslyTop,         &tipslyDesTop,        &whatStringTop,
                                                  &latestStringTop,   &frequentlyStringTop, &applicationStringTop,
                                                  &tutorialStringTop, &glossaryStringTop,   &endUserStringTop};
  // The first label hangs from the container's top and each later one from the bottom of the label
  // before it. A text that wraps onto more lines thus pushes down everything below it.
  for (size_t i = 0; i < labels.size(); ++i) {
    *tops[i] = i == 0 ? ui::pin(labels[i], container, LayoutAttribute::top)
                      : ui::pin(labels[i], LayoutAttribute::top, labels[i - 1], LayoutAttribute::bottom);
    constraints.push_back(*tops[i]);
    constraints.push_back(ui::pin(labels[i], container, LayoutAttribute::left));
    constraints.push_back(ui::pin(labels[i], container, LayoutAttribute::right));
  }
  // The button continues the chain under the last label, so it too moves with the length of the
  // texts.
  appStoreTop = ui::pin(button, LayoutAttribute::top, labels.back(), LayoutAttribute::bottom);
  appbtnWidth = ui::fix(button, LayoutAttribute::width, kButtonWidth);
  appbtnHeight = ui::fix(button, LayoutAttribute::height, kButtonHeight);
  constraints.insert(constraints.end(),
                     {appStoreTop, appbtnWidth, appbtnHeight, ui::pin(button, container, LayoutAttribute::centerX)});
  // Activated after every view has joined the tree, since the constraints link views that need a
  // common ancestor.
  ui::LayoutConstraint::activate(constraints);
  // Must follow the creation of the constraints, which applyLayout uses without testing them.
  // Portrait is only a starting value; viewWillAppear applies the real orientation.
  applyLayout(ui::InterfaceOrientation::portrait);
  setView(root);
}

void TipslyViewController::viewDidLoad() {
  ui::ViewController::viewDidLoad();
  view()->setBackgroundColor(assetColor("Background"));
  setTitle("Kelo Tipsly");
  std::weak_ptr<TipslyViewController> weak = std::static_pointer_cast<TipslyViewController>(shared_from_this());
  // A left button that is already set is kept; the back button only fills an empty place.
  if (!navigationItem()->leftBarButtonItem()) {
    navigationItem()->setLeftBarButtonItem(makeBackButton([weak] {
      if (auto screen = weak.lock()) screen->onDone();
    }));
  }
  // The other texts are 2 points smaller than the headlines: 25 on a tablet and 15 on a phone.
  const double headlineSize = isPad() ? 27 : 17;
  const struct {
    std::weak_ptr<ui::Label> label;
    std::string text;
    double size;
  } texts[] = {
      {tipslyLabel, localizedString("kelo_tipsly_app"), headlineSize},
      {masterLabel, localizedString("master_all_kelo_products"), headlineSize - 2},
      {whatLabel, localizedString("what_is_inside"), headlineSize},
      {latestLabel, bulletLine("products_news"), headlineSize - 2},
      {frequentlyLabel, bulletLine("frequently_asked_questions"), headlineSize - 2},
      {applicationLabel, bulletLine("applications_manuals"), headlineSize - 2},
      {tutorialsLabel, bulletLine("video_tutorials"), headlineSize - 2},
      {glossaryLabel, bulletLine("massive_glossary"), headlineSize - 2},
      {endUserLabel, bulletLine("access_to_forum"), headlineSize - 2},
  };
  for (const auto& entry : texts) {
    auto label = entry.label.lock();
    // The labels are held weakly, so one that is no longer in the view tree is passed over and the
    // rest are still filled.
    if (!label) continue;
    label->setTextColor(assetColor("Label"));
    label->setFont(graphics::Font::system(entry.size));
    label->setText(entry.text);
  }
  if (auto button = appStoreButton.lock()) {
    button->setTitle(localizedString("get_kelo_tipsly"), ui::ControlState::normal);
    button->titleLabel()->setFont(graphics::Font::boldSystem(headlineSize));
    button->addTarget(this, ui::ControlEvent::touchUpInside, [weak] {
      if (auto screen = weak.lock()) screen->tapAppStore();
    });
  }
}

void TipslyViewController::viewWillAppear(bool animated) {
  ui::ViewController::viewWillAppear(animated);
  // The orientation may have changed while the screen was not showing, so the spacings are chosen
  // again at each appearance.
  applyLayout(interfaceOrientation());
}

void TipslyViewController::willRotate(ui::InterfaceOrientation orientation, double duration) {
  ui::ViewController::willRotate(orientation, duration);
  // Tablet spacings are the same in both orientations, so a rotation changes nothing there.
  if (!isPad()) applyLayout(orientation);
}

void TipslyViewController::applyLayout(ui::InterfaceOrientation orientation) {
  const bool tablet = isPad();
  // The device is tested first: a tablet in landscape still gets the tablet spacings, and
  // orientation decides only between the two phone sets.
  const Spacings& spacings = tablet ? kTablet : ui::isLandscape(orientation) ? kPhoneLandscape : kPhonePortrait;
  tipslyTop->setConstant(spacings.tipslyTop);
  tipslyDesTop->setConstant(spacings.tipslyDesTop);
  appStoreTop->setConstant(spacings.appStoreTop);
  whatStringTop->setConstant(spacings.whatStringTop);
  latestStringTop->setConstant(spacings.latestStringTop);
  // These are the second to sixth bullet lines, which share one gap. The first bullet,
  // latestStringTop, has its own because it follows the heading.
  for (const auto& constraint :
       {frequentlyStringTop, applicationStringTop, tutorialStringTop, glossaryStringTop, endUserStringTop}) {
    constraint->setConstant(spacings.bulletTop);
  }
  if (tablet) {
    appbtnHeight->setConstant(kTabletButtonHeight);
    appbtnWidth->setConstant(kTabletButtonWidth);
    containerViewLeft->setConstant(kTabletContainerLeft);
  }
}

void TipslyViewController::onDone() {
  auto navigation = navigationController();
  if (!navigation) return;
  if (navigation->viewControllers().size() > 1) navigation->pop(true);
  dismiss(true);
}

void TipslyViewController::tapAppStore() {
  const std::string url = storePageUrl();
  // The address may come from the configuration, so text that does not parse is logged and dropped
  // here. The scheme list in the call below limits what is opened to web addresses.
  if (!foundation::Url::parse(url)) {
    advancedLogger.info("TipslyViewController: the store page is no URL");
    return;
  }
  openLink(view(), url, {"http", "https"});
}
