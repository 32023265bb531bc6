/*
 * Shows a small advert and opens its link when tapped. viewDidLoad fills it with the preset texts,
 * the bundled picture and the default link; jsonFetch can later download a configuration, from
 * which parse replaces single fields and leaves the others standing. `linkUrl` joins the two
 * halves: setupData and parse write it, onTap reads it. The views belong to the tree that loadView
 * builds and are held here only weakly, so each use locks them first.
 */
#include "app/browse/HBXAdvViewController.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <optional>
#include <vector>

#include "app/Views/ViewHelpers.h"
#include "app/model/ImageLoading.h"
#include "app/model/KZCommonTool.h"
#include "app/services/AdvancedLogger.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/ServiceConfiguration.h"
#include "platform/foundation/Url.h"
#include "platform/foundation/UrlOpener.h"
#include "platform/graphics/Font.h"
#include "platform/net/HttpClient.h"
#include "platform/ui/AttributedString.h"
#include "platform/ui/Screen.h"
#include "platform/ui/TapGestureRecognizer.h"

namespace {

constexpr const char* kDefaultContentBaseUrl = "https://content.kelo.example";
constexpr const char* kDefaultLink = "http://www.kelo.example/redir.php?id=bma_hearthbox";
// The shopping app that Chinese users reach through the advert's https links.
constexpr const char* kShoppingScheme = "taobao";
const std::vector<std::string> kWebSchemes = {"http", "https"};

// Addresses from the downloaded configuration are followed only when they are web addresses.
bool isWebUrl(const std::string& text) {
  return foundation::webAddressWithHost(text).has_value();
}

// "devicetype" as a number, or as text read the way the configuration's authors wrote it: leading
// blanks, a sign, digits; what follows the digits is ignored. Absent for anything else.
std::optional<long long> integerValue(const nlohmann::json& value) {
  if (value.is_number_integer()) return value.get<long long>();
  if (value.is_number_float()) {
    // Casting a double that is not finite or does not fit a long long is undefined, hence the
    // bound before the cast. The cast cuts towards zero, so 1.9 counts as 1.
    const double number = value.get<double>();
    if (!std::isfinite(number) || std::fabs(number) > 1e15) return std::nullopt;
    return static_cast<long long>(number);
  }
  if (!value.is_string()) return std::nullopt;
  const std::string& text = value.get_ref<const std::string&>();
  std::size_t index = 0;
  while (index < text.size() && std::isspace(static_cast<unsigned char>(text[index]))) ++index;
  bool negative = false;
  // The comparison reads the sign and the increment steps past it: for "-2" `negative` becomes
  // true and the digits start at index 1.
  if (index < text.size() && (text[index] == '+' || text[index] == '-')) negative = text[index++] == '-';
  long long result = 0;
  // Stopping after 15 digits keeps `result` below 10^15, so it cannot overflow. " +2x" gives 2,
  // while "+" or "x2" has no digit where one is needed and gives nothing.
  std::size_t digits = 0;
  for (; index < text.size() && std::isdigit(static_cast<unsigned char>(text[index])) && digits < 15;
       ++index, ++digits) {
    result = result * 10 + (text[index] - '0');
  }
  if (digits == 0) return std::nullopt;
  return negative ? -result : result;
}

// The entry's text field when it is non-empty text.
std::optional<std::string> textField(const nlohmann::json& entry, const char* key) {
  auto it = entry.find(key);
  // The type is tested before get_ref, which throws when the value is not a string.
  if (it == entry.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return std::nullopt;
  return it->get<std::string>();
}

// The search resumes behind the inserted text, so a replacement that itself contains `from` is not
// replaced again. `from` must not be empty: it would match at each position and the loop would not
// end.
void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

std::shared_ptr<HBXAdvViewController> HBXAdvViewController::make() {
  auto controller = std::make_shared<HBXAdvViewController>();
  // These have to be set before the view loads, because setupView copies the texts into the labels
  // from viewDidLoad.
  controller->hbxTitle = "Kelo Hearthbox";
  controller->hbxUnderLineText = "<u>Stream the films and music of your PC to every screen</u>";
  controller->appName = "BeamoraPRO";
  return controller;
}

HBXAdvViewController::HBXAdvViewController() = default;

void HBXAdvViewController::loadView() {
  auto root = std::make_shared<ui::View>(graphics::Rect{{0, 0}, {320, 80}});
  root->setBackgroundColor(graphics::Color{1, 1, 1, 1});
  auto imageView = std::make_shared<ui::ImageView>();
  imageView->setContentMode(ui::ContentMode::scaleAspectFit);
  auto titleLabel = std::make_shared<ui::Label>();
  titleLabel->setTextColor(graphics::Color{0, 0, 0, 1});
  auto linkLabel = std::make_shared<ui::Label>();
  linkLabel->setNumberOfLines(2);
  root->addSubview(imageView);
  root->addSubview(titleLabel);
  root->addSubview(linkLabel);
  // The fields are weak; the locals keep the views alive until the root, which setView hands to
  // the controller, owns them.
  hbxImageView = imageView;
  hbxTitleLabel = titleLabel;
  hbxLinkLabel = linkLabel;
  setView(root);
}

void HBXAdvViewController::viewDidLoad() {
  ui::ViewController::viewDidLoad();
  setupView();
  setupData();
}

void HBXAdvViewController::viewDidLayoutSubviews() {
  ui::ViewController::viewDidLayoutSubviews();
  // The picture is a square at the left; title above the link text beside it.
  constexpr double kMargin = 8;
  // For the initial 320 by 80 view the picture is 64 square, the texts start at 80 and are 232
  // wide, and each gets a height of 32. The lower bound of zero keeps a view smaller than its
  // margins from producing negative sizes.
  const graphics::Rect bounds = view()->bounds();
  const double side = std::max(0.0, bounds.size.height - 2 * kMargin);
  const double textLeft = kMargin + side + kMargin;
  const double textWidth = std::max(0.0, bounds.size.width - textLeft - kMargin);
  const double half = std::max(0.0, (bounds.size.height - 2 * kMargin) / 2);
  if (auto imageView = hbxImageView.lock()) imageView->setFrame({{kMargin, kMargin}, {side, side}});
  if (auto title = hbxTitleLabel.lock()) title->setFrame({{textLeft, kMargin}, {textWidth, half}});
  if (auto link = hbxLinkLabel.lock()) link->setFrame({{textLeft, kMargin + half}, {textWidth, half}});
}

void HBXAdvViewController::setupView() {
  if (auto title = hbxTitleLabel.lock()) title->setText(hbxTitle);
  if (isPad()) {
    fontSize_ = 13;
  } else {
    const double width = ui::Screen::main().bounds().size.width;
    // The widths are compared exactly: 375 gives 14, 414 gives 15, and any other width, such as
    // 390, gives 13. The size must be settled before updateLinkText, which writes it into the
    // HTML.
    fontSize_ = width == 375 ? 14 : width == 414 ? 15 : 13;
  }
  if (auto title = hbxTitleLabel.lock()) title->setFont(graphics::Font::system(fontSize_));
  updateLinkText(hbxUnderLineText);
  // setupView may run again to refresh the texts; a second recognizer would open the link twice
  // for one tap.
  if (tapInstalled_) return;
  tapInstalled_ = true;
  auto tap = std::make_shared<ui::TapGestureRecognizer>();
  // shared_from_this needs the controller to be owned by a shared_ptr, as make() sees to. The
  // recognizer belongs to the controller's own view, so a strong capture would keep both alive for
  // good.
  std::weak_ptr<HBXAdvViewController> weak = std::static_pointer_cast<HBXAdvViewController>(shared_from_this());
  tap->addTarget(this, [weak](ui::GestureRecognizer& recognizer) {
    if (recognizer.state() != ui::GestureState::ended) return;
    if (auto screen = weak.lock()) screen->onTap(recognizer);
  });
  view()->setUserInteractionEnabled(true);
  view()->addGestureRecognizer(tap);
}

void HBXAdvViewController::setupData() {
  if (auto imageView = hbxImageView.lock()) imageView->setImage(graphics::Image::named(imageAssetName));
  // Calling this again after parse would put the default link and the bundled picture back.
  linkUrl = foundation::ServiceConfiguration::shared().value(defaultLinkKey, kDefaultLink);
}

void HBXAdvViewController::updateLinkText(const std::string& html) {
  // The doubled braces are fmt's escape for single ones: at size 14 the appended rule reads
  // body{font-size:14px; color:rgb(0,0,0);}.
  const std::string document =
      html + fmt::format("<style>body{{font-size:{}px; color:rgb(0,0,0);}}</style>", fontSize_);
  if (auto link = hbxLinkLabel.lock()) link->setAttributedText(ui::AttributedString::fromHtml(document));
}

void HBXAdvViewController::onTap(ui::GestureRecognizer& recognizer) {
  (void)recognizer;
  if (linkUrl.empty()) return;
  // parse tests the links it stores, but the default from the service configuration arrives in
  // linkUrl untested, so the test is needed here too.
  if (!isWebUrl(linkUrl)) {
    advancedLogger.info("the advert's link is not a web address; not opened");
    return;
  }
  std::string target = linkUrl;
  if (KZCommonTool::getLanguageCode() == "cn") replaceAll(target, "https://", std::string(kShoppingScheme) + "://");
  auto& opener = foundation::UrlOpener::shared();
  // The inequality tells whether a rewrite took place. When it did but no app can open the result,
  // the original web link is used instead.
  if (target != linkUrl && opener.canOpen(target)) {
    openLink(view(), target, {"http", "https", kShoppingScheme});
  } else {
    openLink(view(), linkUrl, kWebSchemes);
  }
}

void HBXAdvViewController::jsonFetch() {
  const std::string base = foundation::ServiceConfiguration::shared().value(contentBaseUrlKey, kDefaultContentBaseUrl);
  net::HttpRequest request("GET", base + configurationPath);
  request.timeoutSeconds = kConfigurationTimeoutSeconds;
  request.maxBodyBytes = kMaxConfigurationBytes;
  std::weak_ptr<HBXAdvViewController> weak = std::static_pointer_cast<HBXAdvViewController>(shared_from_this());
  // The completion runs on the HTTP client's thread: the JSON is parsed there and only the parsed
  // value crosses to the main queue.
  net::HttpClient::shared().start(std::move(request), {}, [weak](net::HttpResponse response) {
    if (response.body.empty()) return;
    // With exceptions switched off, malformed text comes back as a discarded value instead of
    // throwing on the client's thread. The shared pointer carries the parsed tree to the main
    // queue without copying it.
    auto parsed = std::make_shared<nlohmann::json>(nlohmann::json::parse(response.body, nullptr, false));
    if (parsed->is_discarded()) return;
    dispatch::main().async([weak, parsed] {
      if (auto screen = weak.lock()) screen->parse(*parsed);
    });
  });
}

void HBXAdvViewController::parse(const nlohmann::json& configuration) {
  if (!configuration.is_object()) return;
  auto contents = configuration.find("contents");
  if (contents == configuration.end() || !contents->is_object()) return;
  auto special = contents->find("special");
  if (special == contents->end() || !special->is_object()) return;

  // Points into `configuration`, so it is good only for the length of this call.
  const nlohmann::json* entries = nullptr;
  if (!appName.empty()) {
    // An empty list of the app's own counts as none, and the common list is used.
    if (auto own = special->find(appName); own != special->end() && own->is_array() && !own->empty()) entries = &*own;
  }
  if (!entries) {
    if (auto common = contents->find("common"); common != contents->end() && common->is_array()) entries = &*common;
  }

  if (entries) {
    for (const nlohmann::json& entry : *entries) {
      if (!entry.is_object()) continue;
      auto type = entry.find("devicetype");
      if (type == entry.end()) continue;
      std::optional<long long> value = integerValue(*type);
      // An absent value differs from both numbers, so an entry whose type cannot be read is
      // skipped as well. The text "2" and the number 2 are treated alike.
      if (value != 1 && value != 2) continue;
      if (auto icon = textField(entry, "icon")) {
        if (isWebUrl(*icon)) {
          webimage::DecodeOptions decoding;
          decoding.shrinkLargeData = true;
          if (auto view = hbxImageView.lock()) {
            // Blank while the picture loads.
            view->setImage(std::nullopt);
            // The loader takes `icon` and `decoding` by reference, so it has to run before show
            // returns; only `done` may be kept for later. A load without an image never calls it,
            // and the picture then stays blank.
            advertImage_.show(view, [&icon, &decoding](auto done) {
              return loadImage(
                  *icon, {},
                  [done](std::optional<graphics::Image> image, std::optional<std::string>) {
                    if (image) done(std::move(image));
                  },
                  decoding);
            });
          }
        } else {
          advancedLogger.info("the advert's picture is not at a web address; not loaded");
        }
      }
      if (auto title = textField(entry, "title")) {
        if (auto label = hbxTitleLabel.lock()) label->setText(*title);
      }
      // Goes through updateLinkText rather than the label, so that the new text gets the font size
      // and colour too.
      if (auto linkText = textField(entry, "linkText")) updateLinkText(*linkText);
      if (auto url = textField(entry, "url")) {
        if (isWebUrl(*url)) {
          linkUrl = *url;
        } else {
          advancedLogger.info("the advert's link is not a web address; the earlier one stays");
        }
      }
      // Only the first matching entry counts, even if some of its fields are missing or refused.
      break;
    }
  }
  // Also reached when no entry matched; the advert then appears with the content it already had.
  view()->setHidden(false);
}
