// Renders views over a sample screen to PNG files, for checking how they look:
//
//   render-views <screen> <output.png> [phone|tablet [<width>x<height>]]
//
// A size after the form lays that form out in a window of that size, as a window resized after
// the launch keeps its launch's form (a tablet form 400 points wide, a phone form at 320 x 480).
//
// Screens: volume-pop-up, media-list, home, home-drawer, movie-player, connection-check, device-detail,
// renderer-picker, server-list, server-library, gallery-grid, gallery-list, gallery-split, gallery-music-groups,
// preview-video, preview-play-to, preview-resume, photo-page, music-page (the last nine over a small library made with
// ffmpeg in the temporary home folder), settings, option-list, toast, about, scene-chooser, tutorial (the first start's
// card over the home screen), youtube-controls (the video site's screen while a renderer plays), more-products,
// tickets, conversation (the last two over a loopback helpdesk), help-menu (the help screen with its feedback menu
// open), ticket-composer (a new ticket's subject with an emoji and a message of twenty lines, typed on to the last).
// Runs without a display (Qt's offscreen platform), with the app's folders in a temporary folder so
// that nothing of the user's is read or written.

#include "app/Views/HeaderView.h"
#include "app/Views/MediaListCellNibs.h"
#include "app/Views/MusicItemTableViewCell.h"
#include "app/Views/NavigationController.h"
#include "app/Views/ViewHelpers.h"
#include "app/Views/VolumeView.h"
#include "app/browse/DLNAViewController.h"
#include "app/browse/HearthboxViewController.h"
#include "app/browse/HomeViewController.h"
#include "app/browse/LocalGalleryViewController.h"
#include "app/browse/MainStoryboard.h"
#include "app/browse/MediaSplitViewController.h"
#include "app/devices/ConnectionViewController.h"
#include "app/devices/DetailViewController.h"
#include "app/help/AboutViewController.h"
#include "app/help/FeedBackTableViewController.h"
#include "app/localmedia/LocalPHServer.h"
#include "app/model/DataModel.h"
#include "app/model/DeviceNotifications.h"
#include "app/model/FolderItem.h"
#include "app/model/PlaybackRestore.h"
#include "app/playback/MusicViewController.h"
#include "app/playback/PreviewViewController.h"
#include "app/playback/RendererViewController.h"
#include "app/playback/VideoViewController.h"
#include "app/services/SettingsManager.h"
#include "app/settings/ActionSetsTableViewController.h"
#include "app/Views/HomeSceneManager.h"
#include "app/settings/SettingsViewController.h"
#include "app/streaming/SSDPDevice.h"
#include "app/streaming/UPnPRenderer.h"
#include "app/streaming/UPnPServer.h"
#include "app/youtube/YouTubeAsset.h"
#include "app/youtube/YouTubeViewController.h"
#include "components/products/MoreProductsViewController.h"
#include "components/support/FDConversationViewController.h"
#include "components/support/FDLocalTickets.h"
#include "components/support/FDTicketListViewController.h"
#include "components/support/FDTickerCreatorViewController.h"
#include "components/support/FDUtil.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/display/Renderer.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/ServiceConfiguration.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/graphics/Font.h"
#include "platform/graphics/Image.h"
#include "platform/graphics/NamedColor.h"
#include "platform/media/MediaPlayerController.h"
#include "platform/media/MoviePlayerViewController.h"
#include "platform/services/HomeManager.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/NibRegistry.h"
#include "platform/ui/RefreshHeaderView.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/TableView.h"
#include "platform/ui/Toast.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"
#include "platform/webimage/ImageCache.h"
#include "tests/support/HttpFixtureServer.h"
#include "tests/support/MediaFixtures.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr graphics::Size kPhone{375, 667};
constexpr double kScale = 2;

// A playback screen: artwork, a title and a control bar with the volume button at its right.
struct SampleScreen {
  ui::WindowPtr window = ui::Window::make({{0, 0}, kPhone});
  ui::ButtonPtr volumeButton;

  SampleScreen() {
    window->setBackgroundColor(graphics::Color{0.06, 0.08, 0.13, 1});
    auto artwork = std::make_shared<ui::ImageView>(graphics::Rect{{20, 90}, {335, 188}});
    artwork->setImage(graphics::Image::named("BMA_Logo"));
    artwork->setContentMode(ui::ContentMode::scaleAspectFit);
    window->addSubview(artwork);

    auto title = ui::Label::make({{20, 300}, {335, 30}});
    title->setText("Holiday by the sea.mp4");
    title->setFont(graphics::Font::boldSystem(20));
    title->setTextColor(graphics::Color{1, 1, 1, 1});
    title->setTextAlignment(ui::TextAlignment::center);
    window->addSubview(title);

    auto bar = ui::View::make({{0, 587}, {375, 80}});
    bar->setBackgroundColor(graphics::namedColor("Background"));
    window->addSubview(bar);
    volumeButton = ui::Button::make(ui::ButtonType::custom, {{311, 605}, {44, 44}});
    volumeButton->setImage(graphics::Image::named("TableView_Volume_Normal"), ui::ControlState::normal);
    window->addSubview(volumeButton);
  }
};

bool volumePopUp(const std::filesystem::path& output) {
  SampleScreen screen;
  auto popUp = VolumeView::create(screen.window, screen.volumeButton);
  popUp->show(false);
  popUp->setValue(65);
  screen.window->layoutIfNeeded();
  return display::renderToPng(*screen.window, kPhone, kScale, output);
}

// A music list in selection mode: one grouped section of songs, some of them selected.
class SampleSongs : public ui::TableViewDataSource, public ui::TableViewDelegate {
 public:
  int numberOfRows(ui::TableView&, int) override { return static_cast<int>(songs_.size()); }

  ui::TableViewCellPtr cellForRow(ui::TableView& table, const ui::IndexPath& indexPath) override {
    auto cell = std::dynamic_pointer_cast<MusicItemTableViewCell>(table.dequeueReusableCell("MusicItemCell"));
    const auto& [title, album] = songs_[static_cast<std::size_t>(indexPath.row)];
    cell->musicName.lock()->setText(title);
    cell->albumsName.lock()->setText(album);
    cell->thumbnailImage.lock()->setImage(graphics::Image::named("Thumb_Music_Default"));
    auto marker = cell->checkedImage.lock();
    marker->setImage(
        graphics::Image::named(selected_.contains(indexPath.row) ? "selectedIcon" : "TableView_UnSelected"));
    marker->setHidden(false);
    return cell;
  }

  double heightForHeader(ui::TableView&, int) override { return 44; }

  ui::ViewPtr viewForHeader(ui::TableView& table, int) override {
    auto header = std::dynamic_pointer_cast<HeaderView>(table.dequeueReusableHeaderFooterView("sectionView"));
    header->setupAppearance();
    header->label->setText("Recently added");
    header->button->setTitle("Select", ui::ControlState::normal);
    return header;
  }

 private:
  std::vector<std::pair<std::string, std::string>> songs_{{"Morning Light", "Coastal Roads"},
                                                          {"Harbour Lights", "Coastal Roads"},
                                                          {"Paper Boats", ""},
                                                          {"Northern Line", "City Sketches"},
                                                          {"Slow Tide", "Coastal Roads"},
                                                          {"Lanterns", "Festival Nights"},
                                                          {"Blue Hour", "City Sketches"},
                                                          {"Long Way Home", "Festival Nights"},
                                                          {"Glass Garden", "Greenhouse"},
                                                          {"Static", ""},
                                                          {"Quiet Engines", "Greenhouse"},
                                                          {"Last Ferry", "Coastal Roads"}};
  std::set<int> selected_{1, 4, 5};
};

class SampleMusicList : public ui::ViewController {
 protected:
  void loadView() override {
    auto table = ui::TableView::make({}, ui::TableViewStyle::plain);
    table->setRowHeight(mediaListRowHeight);
    table->registerCell("MusicItemCell", [] {
      return std::dynamic_pointer_cast<ui::TableViewCell>(ui::NibRegistry::load("MusicItemCell"));
    });
    table->registerHeaderFooter("sectionView", [] { return std::make_shared<HeaderView>("sectionView"); });
    table->setDataSource(songs_);
    table->setDelegate(songs_);
    setView(table);
  }

 private:
  std::shared_ptr<SampleSongs> songs_ = std::make_shared<SampleSongs>();
};

bool mediaList(const std::filesystem::path& output) {
  registerMediaListCellNibs();
  auto window = ui::Window::make({{0, 0}, kPhone});
  auto list = ui::ViewController::make<SampleMusicList>();
  list->setTitle("Music");
  auto navigation = NavigationController::withRoot(list);
  ui::setRootViewController(window, navigation);
  window->layoutIfNeeded();
  dispatch::main().runUntilIdle();
  window->layoutIfNeeded();
  return display::renderToPng(*window, kPhone, kScale, output);
}

graphics::Size screenSize = kPhone;

// A device as discovery records it after reading its description.
SSDPDevicePtr sampleRecord(const std::string& uuid, const std::string& name, const std::string& address) {
  auto record =
      SSDPDevice::make({{"usn", "uuid:" + uuid + "::upnp:rootdevice"}, {"location", "http://" + address + "/d.xml"}});
  record->properties.set(name, "friendlyName");
  record->properties.set(address, "remoteHost");
  return record;
}

// The home screen with two media servers and a renderer found; `drawer` opens its menu, `tutorial`
// waits for the first start's tutorial card.
bool homeScreen(const std::filesystem::path& output, bool drawer, bool tutorial = false) {
  auto& model = DataModel::shared();
  model.devices.push_back(std::make_shared<UPnPServer>(sampleRecord("nas", "Living-room NAS", "192.0.2.10")));
  model.devices.push_back(std::make_shared<UPnPServer>(sampleRecord("pc", "Office PC", "192.0.2.23")));
  model.devices.push_back(std::make_shared<UPnPRenderer>(sampleRecord("tv", "Kitchen TV", "192.0.2.40")));
  ui::Screen::main().setSize(screenSize);
  auto window = ui::Window::make({{0, 0}, screenSize});
  auto home = HomeViewController::make();
  if (ui::userInterfaceIdiom() == foundation::UserInterfaceIdiom::pad) {
    ui::setRootViewController(window, home);
  } else {
    ui::setRootViewController(window, NavigationController::withRoot(home));
  }
  window->makeKeyAndVisible();
  window->layoutIfNeeded();
  dispatch::main().runUntilIdle();
  if (drawer) home->openDrawerMenu();
  dispatch::main().advance(tutorial ? HomeViewController::tutorialDelaySeconds + 0.5 : 0.5);
  window->layoutIfNeeded();
  return display::renderToPng(*window, screenSize, kScale, output);
}

// A plain screen with the renderer picker slid up over it: this computer and three renderers,
// the second of them in use.
bool rendererPicker(const std::filesystem::path& output) {
  auto& model = DataModel::shared();
  model.devices.push_back(std::make_shared<UPnPServer>(sampleRecord("nas", "Living-room NAS", "192.0.2.10")));
  const std::vector<std::pair<std::string, std::string>> renderers{
      {"tv", "Kitchen TV"}, {"speaker", "Bedroom speaker"}, {"stick", "Projector stick"}};
  for (size_t i = 0; i < renderers.size(); ++i) {
    const auto& [uuid, name] = renderers[i];
    auto renderer = std::make_shared<UPnPRenderer>(sampleRecord(uuid, name, "192.0.2." + std::to_string(40 + i)));
    if (i == 1) model.curRendererId = renderer->id();
    model.devices.push_back(renderer);
  }
  ui::Screen::main().setSize(screenSize);
  auto window = ui::Window::make({{0, 0}, screenSize});
  auto owner = ui::ViewController::make();
  owner->setTitle("Holiday by the sea.mp4");
  auto navigation = NavigationController::withRoot(owner);
  ui::setRootViewController(window, navigation);
  window->makeKeyAndVisible();
  window->layoutIfNeeded();
  auto picker = RendererViewController::make();
  picker->showIn(*owner);
  dispatch::main().advance(RendererViewController::slideSeconds + 0.1);
  window->layoutIfNeeded();
  return display::renderToPng(*window, screenSize, kScale, output);
}

// A source's screens as home opens them: pushed on a phone; on a tablet in the primary column of
// the storyboard's split view, over its empty detail, filling the window.
void showAsASource(const ui::WindowPtr& window, const std::shared_ptr<NavigationController>& navigation) {
  if (ui::userInterfaceIdiom() != foundation::UserInterfaceIdiom::pad) {
    ui::setRootViewController(window, navigation);
    return;
  }
  auto split = ui::Storyboard::named("Main")->instantiateViewController<MediaSplitViewController>(
      MediaSplitViewController::sceneIdentifier);
  split->setPreferredDisplayMode(ui::SplitDisplayMode::primaryOverlay);
  split->setDelegate(split);
  navigation->parentVC = split;
  auto controllers = split->viewControllers();
  if (controllers.empty()) controllers.push_back(navigation);
  controllers[0] = navigation;
  split->setViewControllers(controllers);
  if (auto detail = std::dynamic_pointer_cast<ui::NavigationController>(controllers.back());
      detail && controllers.size() > 1) {
    if (auto top = detail->topViewController())
      top->navigationItem()->setLeftBarButtonItem(split->displayModeButtonItem());
  }
  ui::setRootViewController(window, split);
}

// The media-server list as the home screen opens it, with three servers found (and a renderer and
// the maker's PC server, which it leaves out).
bool serverList(const std::filesystem::path& output) {
  registerMainStoryboard();
  auto& model = DataModel::shared();
  model.devices.push_back(std::make_shared<UPnPServer>(sampleRecord("nas", "Living-room NAS", "192.0.2.10")));
  model.devices.push_back(std::make_shared<UPnPRenderer>(sampleRecord("tv", "Kitchen TV", "192.0.2.40")));
  model.devices.push_back(std::make_shared<UPnPServer>(sampleRecord("pc", "Office PC", "192.0.2.23")));
  auto hearthbox = sampleRecord("hbx", "Study Hearthbox", "192.0.2.30");
  hearthbox->properties.set("Kelo Hearthbox", "modelName");
  model.devices.push_back(std::make_shared<UPnPServer>(hearthbox));
  model.devices.push_back(std::make_shared<UPnPServer>(sampleRecord("music", "Music archive", "192.0.2.12")));
  ui::Screen::main().setSize(screenSize);
  auto window = ui::Window::make({{0, 0}, screenSize});
  auto list = ui::Storyboard::named("Main")->instantiateViewController(DLNAViewController::sceneIdentifier);
  showAsASource(window, NavigationController::withRoot(list));
  window->makeKeyAndVisible();
  window->layoutIfNeeded();
  dispatch::main().runUntilIdle();
  window->layoutIfNeeded();
  return display::renderToPng(*window, screenSize, kScale, output);
}

// The maker's PC server as a sample: its containers answer at once from DIDL-Lite made here.
class SamplePcServer : public UPnPServer {
 public:
  using UPnPServer::UPnPServer;

  void browser(const BAMediaItemPtr& container, int firstIndex, int, BrowseCallback callback) override {
    auto found = pages_.find(container->id());
    auto items = found == pages_.end() ? std::vector<BAMediaItemPtr>{} : parseDIDL(found->second, true);
    dispatch::main().async([container, firstIndex, items, callback] {
      callback(container, firstIndex, items, true, static_cast<int>(items.size()));
    });
  }

  void set(const std::string& id, const std::vector<std::pair<std::string, std::string>>& children) {
    std::string didl =
        "<DIDL-Lite xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\" "
        "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:upnp=\"urn:schemas-upnp-org:metadata-1-0/upnp/\">";
    int n = 0;
    for (const auto& [title, upnpClass] : children) {
      const bool container = upnpClass.rfind("object.container", 0) == 0;
      const std::string element = container ? "container" : "item";
      const auto childId = id + "/" + std::to_string(n++);
      didl += "<" + element + " id=\"" + childId + "\"><dc:title>" + title + "</dc:title><upnp:class>" + upnpClass +
              "</upnp:class>" +
              (container ? ""
                         : "<res protocolInfo=\"http-get:*:video/mp4:*\">http://192.0.2.30/" + childId + ".mp4</res>") +
              "</" + element + ">";
    }
    pages_[id] = didl + "</DIDL-Lite>";
  }

 private:
  std::map<std::string, std::string> pages_;
};

// The library of the PC server on its video tab, the timeline of three days as a grid.
bool serverLibrary(const std::filesystem::path& output) {
  registerMainStoryboard();
  registerMediaListCellNibs();
  auto record = sampleRecord("hbx", "Study PC", "192.0.2.30");
  record->properties.set("Kelo Hearthbox", "modelName");
  record->properties.set("urn:schemas-upnp-org:device:MediaServer:1", "deviceType");
  auto server = std::make_shared<SamplePcServer>(record);
  server->set("0", {{"Home Videos", "object.container.video"},
                    {"Music", "object.container.music"},
                    {"Movies", "object.container.movie"},
                    {"Pictures", "object.container.photo"}});
  server->set("0/0", {{"Timeline", "object.container.Timeline"},
                      {"Folder", "object.container.storageFolder"},
                      {"Recently Added", "object.container.RecentlyAdded"}});
  server->set("0/0/0", {{"May 12, 2024", "object.container"},
                        {"April 28, 2024", "object.container"},
                        {"March 3, 2024", "object.container"}});
  server->set("0/0/0/0", {{"Birthday", "object.item.videoItem"},
                          {"Beach day", "object.item.videoItem"},
                          {"Fireworks", "object.item.videoItem"}});
  server->set("0/0/0/1",
              {{"Garden", "object.item.videoItem"}, {"Tom &amp; Jerry &lt;live&gt;", "object.item.videoItem"}});
  server->set("0/0/0/2", {{"Harbour", "object.item.videoItem"}});
  auto& model = DataModel::shared();
  model.devices.push_back(server);
  model.setSelectedServer(server);
  ui::Screen::main().setSize(screenSize);
  auto window = ui::Window::make({{0, 0}, screenSize});
  auto screen = ui::Storyboard::named("Main")->instantiateViewController(HearthboxViewController::sceneIdentifier);
  auto navigation = NavigationController::withRoot(screen);
  showAsASource(window, navigation);
  window->makeKeyAndVisible();
  for (int round = 0; round < 6; ++round) {
    dispatch::main().runUntil([] { return false; }, 0.05);
    dispatch::main().advance(0.5);
    window->layoutIfNeeded();
  }
  return display::renderToPng(*window, screenSize, kScale, output);
}

// The full-screen movie player over a plain screen, a minute into a long film. Its URL leads
// nowhere (the discard port), so the sample puts a picture in place of the film's frames.
bool moviePlayer(const std::filesystem::path& output) {
  ui::Screen::main().setSize(screenSize);
  auto window = ui::Window::make({{0, 0}, screenSize});
  auto list = ui::ViewController::make();
  ui::setRootViewController(window, list);
  window->makeKeyAndVisible();
  auto player = media::MoviePlayerViewController::make("http://127.0.0.1:9/Holiday%20by%20the%20sea.mp4");
  list->present(player, false);
  dispatch::main().runUntilIdle();
  window->layoutIfNeeded();
  player->pictureView()->setImage(graphics::Image::named("BMA_Logo"));
  const auto& slider = player->positionSlider();
  slider->setEnabled(true);
  slider->setMaximumValue(5400);
  slider->setValue(64);
  player->elapsedTimeLabel()->setText("01:04");
  player->remainingTimeLabel()->setText("-1:28:56");
  window->layoutIfNeeded();
  const bool written = display::renderToPng(*window, screenSize, kScale, output);
  player->moviePlayer()->shutdown();
  return written;
}

bool home(const std::filesystem::path& output) {
  return homeScreen(output, false);
}
bool homeDrawer(const std::filesystem::path& output) {
  return homeScreen(output, true);
}
bool tutorial(const std::filesystem::path& output) {
  return homeScreen(output, false, true);
}

// Discovery that opens no sockets: the samples feed the screens by hand.
class SilentExplorer : public UPnPControlPoint::Explorer {
 public:
  void setDelegate(const std::weak_ptr<SSDPExplorerDelegate>&) override {}
  bool hasSockets() const override { return false; }
  bool startExploring(const std::vector<std::string>&) override { return true; }
  void stop() override {}
  bool isNetworkChanged() override { return false; }
  void sendFromUnicastSockets(const std::string&) override {}
};

// A device's own icon, as if already downloaded: a coloured tile in the image cache.
std::string sampleIcon(const std::string& address, graphics::Color colour) {
  const std::string url = "http://" + address + "/icons/device-48.png";
  auto icon = graphics::Image::solid({48, 48}, colour, true);
  webimage::ImageCache::shared().store(icon, url, false);
  return url;
}

void describeSample(const SSDPDevicePtr& record, const std::string& type, const std::string& name) {
  record->properties.set(type, "deviceType");
  record->properties.set(name, "friendlyName");
  record->properties.set("description", "updateInfo");
  foundation::NotificationCenter::defaultCenter().post(kDeviceUpdatedNotification, record);
}

ui::WindowPtr showInNavigation(const ui::ViewControllerPtr& screen) {
  ui::Screen::main().setSize(screenSize);
  auto window = ui::Window::make({{0, 0}, screenSize});
  auto navigation = NavigationController::withRoot(screen);
  navigation->navigationBar()->setTranslucent(false);  // as ConnectionViewController::present shows it
  ui::setRootViewController(window, navigation);
  window->makeKeyAndVisible();
  window->layoutIfNeeded();
  dispatch::main().runUntilIdle();
  return window;
}

// `screen` full screen in the app's teal navigation, as home presents the help menu and the help
// menu its own screens.
ui::WindowPtr showInAccentNavigation(const ui::ViewControllerPtr& screen) {
  ui::Screen::main().setSize(screenSize);
  auto window = ui::Window::make({{0, 0}, screenSize});
  auto host = ui::ViewController::make();
  ui::setRootViewController(window, host);
  window->makeKeyAndVisible();
  presentInAccentNavigation(*host, screen);
  dispatch::main().advance(1.0);
  window->layoutIfNeeded();
  return window;
}

// A scan six seconds in: renderers (one with its own icon), media servers, a router, a device
// not described yet and one that said goodbye, under the Wi-Fi and progress rows.
bool connectionCheck(const std::filesystem::path& output) {
  auto controlPoint = UPnPControlPoint::make(std::make_unique<SilentExplorer>());
  auto screen = std::make_shared<ConnectionViewController>(controlPoint, std::make_unique<SilentExplorer>());
  auto window = showInNavigation(screen);
  dispatch::main().advance(1.0);
  struct Sample {
    const char* uuid;
    const char* address;
    const char* type;  // empty: not described
    const char* name;
    bool icon;
    bool gone;
  };
  const Sample samples[] = {
      {"tv", "192.0.2.40", "urn:schemas-upnp-org:device:MediaRenderer:1", "Living Room TV", true, false},
      {"nas", "192.0.2.10", "urn:schemas-upnp-org:device:MediaServer:1", "Living-room NAS", false, false},
      {"speaker", "192.0.2.41", "urn:schemas-upnp-org:device:MediaRenderer:1",
       "Kitchen speaker with a rather long name that wraps onto a second line", false, false},
      {"router", "192.0.2.1", "urn:schemas-upnp-org:device:InternetGatewayDevice:1", "Home router", false, false},
      {"pc", "192.0.2.23", "urn:schemas-upnp-org:device:MediaServer:1", "Office PC", false, true},
      {"printer", "192.0.2.77", "", "", false, false},
  };
  static const auto explorer = SSDPExplorer::make();
  for (const Sample& sample : samples) {
    screen->ssdpExplorer(*explorer, {{"usn", std::string("uuid:") + sample.uuid + "::upnp:rootdevice"},
                                     {"nt", "upnp:rootdevice"},
                                     {"nts", "ssdp:alive"},
                                     {"remoteHost", sample.address}});
  }
  for (const Sample& sample : samples) {
    SSDPDevicePtr record;
    for (const auto& device : screen->devices()) {
      if (device->uuid() == std::string("uuid:") + sample.uuid) record = device;
    }
    if (!record || !*sample.type) continue;
    if (sample.icon) {
      record->properties.set(sample.address, "descriptionHost");
      record->properties.set(sampleIcon(sample.address, graphics::Color{0.85, 0.25, 0.2, 1}), "icon");
    }
    describeSample(record, sample.type, sample.name);
    if (sample.gone) record->properties.set("ssdp:byebye", "nts");
  }
  dispatch::main().advance(5.0);
  window->layoutIfNeeded();
  return display::renderToPng(*window, screenSize, kScale, output);
}

// A renderer's detail screen with every property row, the formats row and the playback test.
bool deviceDetail(const std::filesystem::path& output) {
  auto record = SSDPDevice::make({{"usn", "uuid:tv::upnp:rootdevice"}, {"nts", "ssdp:alive"}});
  record->properties.set("192.0.2.40", "remoteHost");
  record->properties.set("Northwind Electronics", "manufacturer");
  record->properties.set("Living Room TV", "friendlyName");
  record->properties.set("urn:schemas-upnp-org:device:MediaRenderer:1", "deviceType");
  record->properties.set("NW-55X900 Smart Television, 4K Ultra HD with HDR and DLNA", "modelName");
  record->properties.set("55X900-2024", "modelNumber");
  record->properties.set("192.0.2.40", "descriptionHost");
  record->properties.set(sampleIcon("192.0.2.40", graphics::Color{0.85, 0.25, 0.2, 1}), "icon");
  auto detail = std::make_shared<DetailViewController>();
  detail->device = record;
  auto window = showInNavigation(detail);
  dispatch::main().advance(0.5);
  window->layoutIfNeeded();
  return display::renderToPng(*window, screenSize, kScale, output);
}

// --- The local gallery over a library made here ---

namespace fs = std::filesystem;

// Photos of three days in two albums and the folder itself, videos, and songs with tags, under
// the home folder's Pictures, Videos and Music (the library's own folders here).
bool makeSampleLibrary() {
  const fs::path home = std::getenv("HOME");
  const auto daysAgo = [](int days) { return fs::file_time_type::clock::now() - std::chrono::hours(24 * days); };
  struct Picture {
    const char* file;
    const char* source;
    int days;
  };
  const Picture pictures[] = {
      {"Pictures/Harbour/boats.jpg", "mandelbrot=size=480x360:start_scale=2.5", 2},
      {"Pictures/Harbour/pier.jpg", "gradients=size=480x360:seed=7:c0=0x1f6f8b:c1=0xf2d7a0", 2},
      {"Pictures/Harbour/lights.jpg", "gradients=size=480x360:seed=3:c0=0x2b1d4f:c1=0xf7a440", 2},
      {"Pictures/Harbour/sunset.jpg", "gradients=size=480x360:seed=11:c0=0xe8573d:c1=0xffd66b", 2},
      {"Pictures/Garden/roses.jpg", "gradients=size=480x360:seed=5:c0=0xb3124a:c1=0x4c9a2a", 9},
      {"Pictures/Garden/fern.jpg", "cellauto=size=480x360:rule=110:seed=1", 9},
      {"Pictures/Garden/pond.jpg", "gradients=size=480x360:seed=9:c0=0x0b3d2e:c1=0x6fc3d8", 9},
      {"Pictures/Garden/bench.jpg", "testsrc2=size=480x360", 9},
      {"Pictures/Garden/moss.jpg", "life=size=480x360:seed=1:mold=10:life_color=0x4caf50:death_color=0x1b3b1b", 9},
      {"Pictures/cat.jpg", "gradients=size=480x360:seed=13:c0=0x6d4c41:c1=0xffcc80", 30},
      {"Pictures/kite.jpg", "rgbtestsrc=size=480x360", 30},
      {"Pictures/city.jpg", "smptehdbars=size=480x360", 30},
  };
  for (const auto& picture : pictures) {
    const auto file = home / picture.file;
    fs::create_directories(file.parent_path());
    if (!testsupport::runFfmpeg({"-f", "lavfi", "-i", picture.source, "-frames:v", "1", file.string()})) return false;
    fs::last_write_time(file, daysAgo(picture.days));
  }
  struct Clip {
    const char* file;
    const char* source;
    int days;
  };
  const Clip clips[] = {{"Videos/Birthday.mp4", "testsrc2=size=480x270:duration=2", 4},
                        {"Videos/Beach day.mp4", "gradients=size=480x270:seed=1:speed=0.05:duration=2", 4},
                        {"Videos/Fireworks.mp4", "mandelbrot=size=480x270:end_scale=0.05", 12}};
  for (const auto& clip : clips) {
    const auto file = home / clip.file;
    fs::create_directories(file.parent_path());
    if (!testsupport::runFfmpeg({"-f", "lavfi", "-i", clip.source, "-t", "2", "-pix_fmt", "yuv420p", file.string()})) {
      return false;
    }
    fs::last_write_time(file, daysAgo(clip.days));
  }
  struct Song {
    const char* file;
    const char* title;
    const char* artist;
    const char* album;
  };
  const Song songs[] = {{"Music/01.mp3", "Morning Light", "Coastal Roads", "Harbour Songs"},
                        {"Music/02.mp3", "Slow Tide", "Coastal Roads", "Harbour Songs"},
                        {"Music/03.mp3", "Blue Hour", "City Sketches", "Night Trains"},
                        {"Music/04.mp3", "Northern Line", "City Sketches", "Night Trains"},
                        {"Music/05.mp3", "Glass Garden", "Greenhouse", "Glass Garden"}};
  fs::create_directories(home / "Music");
  for (const auto& song : songs) {
    if (!testsupport::runFfmpeg({"-f", "lavfi", "-i", "sine=duration=1", "-metadata",
                                 std::string("title=") + song.title, "-metadata", std::string("artist=") + song.artist,
                                 "-metadata", std::string("album=") + song.album, (home / song.file).string()})) {
      return false;
    }
  }
  return true;
}

// Lets the library's lists and thumbnails, made on background queues, arrive and show.
void settleLibrary(const ui::WindowPtr& window) {
  for (int round = 0; round < 8; ++round) {
    dispatch::global().waitUntilIdle(30);
    dispatch::main().runUntil([] { return false; }, 0.05);
    dispatch::main().advance(0.5);  // fades and delayed reloads
    window->layoutIfNeeded();
  }
}

// The gallery on the photo tab (a grid of the days), or its list form, or with `musicGroups` on
// the music tab with its strip of groups open; on a tablet in the split view's primary column
// beside the empty preview.
bool gallery(const fs::path& output, bool list, bool musicGroups = false) {
  if (!makeSampleLibrary()) return false;
  DataModel::setLocalServerMaker([] { return std::make_shared<LocalPHServer>(); });
  registerMainStoryboard();
  registerMediaListCellNibs();
  ui::Screen::main().setSize(screenSize);
  auto window = ui::Window::make({{0, 0}, screenSize});
  auto screen = ui::Storyboard::named("Main")->instantiateViewController<LocalGalleryViewController>(
      LocalGalleryViewController::sceneIdentifier);
  auto navigation = NavigationController::withRoot(screen);
  showAsASource(window, navigation);
  window->makeKeyAndVisible();
  settleLibrary(window);
  if (list) {
    screen->onViewStyleChanged();
    settleLibrary(window);
  }
  if (musicGroups) {
    constexpr int kMusicTab = 2;
    screen->tabBarDidSelect(kMusicTab);
    settleLibrary(window);
    screen->onFilter();
    settleLibrary(window);
  }
  return display::renderToPng(*window, screenSize, kScale, output);
}

// The playback screen on the first video of the library, opened as the library's list opens it;
// with `playTo` its play-to sheet is up over two renderers found on the network, with `resume` the
// video page asks where the video remembered last should start. `of` opens it on the library's
// photos or songs instead (the first song's length known and its position reported).
enum class PreviewOf { videos, photos, songs };
bool preview(const fs::path& output, bool playTo, bool resume, PreviewOf of = PreviewOf::videos) {
  if (!makeSampleLibrary()) return false;
  registerMainStoryboard();
  registerMediaListCellNibs();
  auto& model = DataModel::shared();
  model.devices.push_back(std::make_shared<UPnPRenderer>(sampleRecord("tv", "Living Room TV", "192.0.2.40")));
  model.devices.push_back(std::make_shared<UPnPRenderer>(sampleRecord("stick", "Projector stick", "192.0.2.41")));
  auto source = std::make_shared<LocalPHServer>();
  auto videos = of == PreviewOf::songs ? MediaNode::make(std::make_shared<FolderItem>("7", "Songs"), source)
                : of == PreviewOf::photos
                    ? MediaNode::make(std::make_shared<FolderItem>("1#LimitedPhotoLibrary", "Photos"), source)
                    : MediaNode::make(std::make_shared<FolderItem>("2#LimitedPhotoLibrary", "Videos"), source);
  bool loaded = false;
  videos->callback = [&loaded](const MediaNodePtr&, const MediaChangedPtr&) { loaded = true; };
  videos->loadChildren(0);
  dispatch::main().runUntil([&loaded] { return loaded; }, 30);
  if (videos->children.empty()) return false;
  if (resume) PlaybackRestore::shared().save(videos->children.front()->item->id(), 754);

  ui::Screen::main().setSize(screenSize);
  auto window = ui::Window::make({{0, 0}, screenSize});
  auto list = ui::ViewController::make();
  list->setTitle(of == PreviewOf::songs ? "Songs" : of == PreviewOf::photos ? "Photos" : "Videos");
  auto navigation = NavigationController::withRoot(list);
  if (ui::userInterfaceIdiom() == foundation::UserInterfaceIdiom::pad) {
    // As the library opens it on a tablet: the list in the split view's primary column, the
    // playback screen as its detail.
    auto split = ui::Storyboard::named("Main")->instantiateViewController<MediaSplitViewController>(
        MediaSplitViewController::sceneIdentifier);
    split->setPreferredDisplayMode(ui::SplitDisplayMode::allVisible);
    split->setDelegate(split);
    navigation->parentVC = split;
    split->setViewControllers({navigation});
    ui::setRootViewController(window, split);
  } else {
    ui::setRootViewController(window, navigation);
  }
  window->makeKeyAndVisible();
  window->layoutIfNeeded();
  auto nodes = videos->children;
  auto screen = PreviewViewController::openFromList(*list, nodes, nodes.front(), true);
  if (!screen) return false;
  settleLibrary(window);
  if (playTo) screen->showPlayToSheet(screen->playToButton);
  if (resume) {
    if (auto page = std::dynamic_pointer_cast<VideoViewController>(screen->currentPage())) page->playButtonDidTap();
  }
  if (auto page = std::dynamic_pointer_cast<MusicViewController>(screen->currentPage())) {
    page->durationAvailable(215);
    page->positionChanged(83);
  }
  settleLibrary(window);
  return display::renderToPng(*window, screenSize, kScale, output);
}

bool previewVideo(const fs::path& output) {
  return preview(output, false, false);
}
bool previewPlayTo(const fs::path& output) {
  return preview(output, true, false);
}
bool previewResume(const fs::path& output) {
  return preview(output, false, true);
}
bool musicPage(const fs::path& output) {
  return preview(output, false, false, PreviewOf::songs);
}
// The photo page on the first photo of the library, shown on this computer.
bool photoPage(const fs::path& output) {
  return preview(output, false, false, PreviewOf::photos);
}

bool galleryGrid(const fs::path& output) {
  return gallery(output, false);
}
bool galleryList(const fs::path& output) {
  return gallery(output, true);
}
bool galleryMusicGroups(const fs::path& output) {
  return gallery(output, false, true);
}
bool gallerySplit(const fs::path& output) {
  screenSize = {1024, 768};
  return gallery(output, false);
}

// The video site's screen streaming to a renderer: the page (no pixels offscreen), the progress
// bar 83 s into a 213 s video, pause shown, and the control bar.
bool youtubeControls(const std::filesystem::path& output) {
  auto screen = std::make_shared<YouTubeViewController>();
  auto window = showInNavigation(screen);
  auto item =
      std::make_shared<YouTubeAsset>("Pr7cLip0x2A", *foundation::Url::parse("http://192.0.2.1/videoplayback"), 1000);
  item->setDuration("213");
  screen->asset = item;
  screen->enterStreamingMode();
  screen->stateUpdated("tv", item->id(), BARenderState::playing, -1);
  screen->positionChanged(83);
  dispatch::main().advance(0.5);
  window->layoutIfNeeded();
  return display::renderToPng(*window, screenSize, kScale, output);
}

// --- Settings and the toast ---

// The settings screen as the drawer opens it, in the sample bar look.
std::shared_ptr<SettingsViewController> showSettings(ui::WindowPtr& window) {
  SettingsManager::shared().currentSettings->resolution = TVResolution::ultraHD;
  auto screen = std::make_shared<SettingsViewController>();
  window = showInNavigation(screen);
  dispatch::main().advance(0.5);
  window->layoutIfNeeded();
  return screen;
}

bool settingsScreen(const fs::path& output) {
  ui::WindowPtr window;
  showSettings(window);
  return display::renderToPng(*window, screenSize, kScale, output);
}

// The resolution list pushed over the settings, the current value checked.
bool optionList(const fs::path& output) {
  ui::WindowPtr window;
  auto screen = showSettings(window);
  screen->didSelectRow(*screen->tableView, {1, 0});
  dispatch::main().advance(1.0);
  window->layoutIfNeeded();
  return display::renderToPng(*window, screenSize, kScale, output);
}

// The help and feedback screen with a chosen scene, its feedback menu open over the veil.
bool helpMenu(const fs::path& output) {
  HomeSceneManager::shared().selectedScene = "Evening";
  HomeSceneManager::shared().on = true;
  auto screen = FeedBackTableViewController::make();
  auto window = showInAccentNavigation(screen);
  dispatch::main().advance(0.5);
  screen->showFeedbackMenu();
  dispatch::main().advance(0.5);
  window->layoutIfNeeded();
  return display::renderToPng(*window, screenSize, kScale, output);
}

// A toast with a title and a message over the settings screen, once it has faded in.
bool toast(const fs::path& output) {
  ui::WindowPtr window;
  showSettings(window);
  auto shown = ui::Toast::make(window->bounds());
  shown->setTitle("Link copied", "The page address is on the clipboard; paste it into any browser.");
  shown->presentToView(window);
  dispatch::main().advance(ui::Toast::fadeDuration + 0.1);
  window->layoutIfNeeded();
  return display::renderToPng(*window, screenSize, kScale, output);
}

// --- About and the scene chooser ---

bool about(const fs::path& output) {
  auto screen = AboutViewController::make();
  auto window = showInAccentNavigation(screen);
  screen->onTapChannel();
  window->layoutIfNeeded();
  return display::renderToPng(*window, screenSize, kScale, output);
}

// The switch on, "Movie night" chosen among the primary home's four scenes.
bool sceneChooser(const fs::path& output) {
  auto& scenes = HomeSceneManager::shared();
  scenes.on = true;
  scenes.selectedScene = "Movie night";
  scenes.homeManager()->setHomes({services::Home{"Flat", true, {"Good morning", "Movie night", "Good night", "Away"}}});
  auto screen = ActionSetsTableViewController::make();
  auto window = showInAccentNavigation(screen);
  dispatch::main().advance(0.5);
  window->layoutIfNeeded();
  return display::renderToPng(*window, screenSize, kScale, output);
}

// --- The framework's screens ---

// A plain navigation controller as the app presents the framework's screens, in a window.
ui::WindowPtr showFrameworkScreen(const ui::ViewControllerPtr& screen, bool opaqueBar = false) {
  ui::Screen::main().setSize(screenSize);
  auto window = ui::Window::make({{0, 0}, screenSize});
  auto navigation = ui::NavigationController::withRoot(screen);
  if (opaqueBar) navigation->navigationBar()->setTranslucent(false);
  ui::setRootViewController(window, navigation);
  window->makeKeyAndVisible();
  window->layoutIfNeeded();
  dispatch::main().runUntilIdle();
  return window;
}

// The cards the drawer's explore row asks for.
bool moreProducts(const fs::path& output) {
  ui::Screen::main().setSize(screenSize);
  auto screen = MoreProductsViewController::fromNib();
  screen->setApps({6, 2, 1, 0, 5, 7});
  auto window = showFrameworkScreen(screen);
  dispatch::main().advance(0.5);
  window->layoutIfNeeded();
  return display::renderToPng(*window, screenSize, kScale, output);
}

// A loopback helpdesk with a saved user whose three tickets this installation created.
struct SampleHelpdesk {
  testsupport::HttpFixtureServer server;

  SampleHelpdesk() {
    foundation::ServiceConfiguration::shared().setOverrideForTesting(
        {{"helpdesk.baseURL", server.url("")}, {"helpdesk.apiKey", "sample"}});
    auto& defaults = foundation::UserDefaults::standard();
    defaults.set(FDUtil::userNameKey, "Ann");
    defaults.set(FDUtil::userEmailKey, "ann@example.org");
    defaults.set(FDUtil::userValidKey, true);
    for (int64_t id : {101, 102, 103}) FDLocalTickets::remember(id);
    server.route("GET", "/api/v2/tickets", testsupport::FixtureResponse::text(200, R"([
        {"id": 103, "subject": "The TV stops after ten minutes", "status": 2},
        {"id": 102, "subject": "Music skips on the kitchen speaker", "status": 3},
        {"id": 101, "subject": "Photos show sideways on the TV", "status": 4}])"));
    server.route("GET", "/api/v2/tickets/103", testsupport::FixtureResponse::text(200, R"({"id": 103, "requester_id": 7,
        "description": "<div>Playback on the <b>living-room TV</b> stops after about ten minutes.</div>"})"));
    server.route("GET", "/api/v2/tickets/103/conversations", testsupport::FixtureResponse::text(200, R"([
        {"user_id": 3, "body": "<div>Thanks for writing! Which TV model is it, and does it happen with every video?</div>"},
        {"user_id": 7, "body": "<div>A Living Room TV 2.1.<br>Only with long videos from my phone.</div>"},
        {"user_id": 3, "body": "<p>Please try turning off <i>Transcoding</i> in the settings.</p>"}])"));
  }
  ~SampleHelpdesk() { foundation::ServiceConfiguration::shared().setOverrideForTesting({}); }
};

// Paints the list's pull-to-refresh header, which starts its load, and waits for the answer.
void loadThroughHeader(ui::TableView& table, const std::function<bool()>& loaded) {
  for (const auto& subview : table.subviews()) {
    if (auto header = std::dynamic_pointer_cast<ui::RefreshHeaderView>(subview)) header->draw(header->bounds());
  }
  dispatch::main().runUntil(loaded);
  dispatch::main().advance(1.0);
}

bool tickets(const fs::path& output) {
  SampleHelpdesk helpdesk;
  auto screen = FDTicketListViewController::fromNib();
  auto window = showFrameworkScreen(screen);
  loadThroughHeader(*screen->tableView.lock(), [&] { return !screen->ticketList().empty(); });
  window->layoutIfNeeded();
  return display::renderToPng(*window, screenSize, kScale, output);
}

bool conversation(const fs::path& output) {
  SampleHelpdesk helpdesk;
  auto screen = FDConversationViewController::fromNib();
  screen->ticketID = "103";
  screen->setTitle("The TV stops after ten minutes");
  // Pushed from the list, it shows under the list's opaque bar.
  auto window = showFrameworkScreen(screen, true);
  loadThroughHeader(*screen->tableView.lock(), [&] { return !screen->conversationList.empty(); });
  window->layoutIfNeeded();

  return display::renderToPng(*window, screenSize, kScale, output);
}

bool ticketComposer(const fs::path& output) {
  auto screen = FDTickerCreatorViewController::fromNib();
  auto window = showFrameworkScreen(screen, true);
  auto subject = screen->subjectTextField.lock();
  auto message = screen->contentTextView.lock();
  if (!subject || !message) return false;
  subject->becomeFirstResponder();
  subject->insertText("Thanks \U0001F44D\U0001F3FD caf\u00e9 na\u00efve\u2014test \u00abquoted\u00bb");
  // Typed as the keyboard types it: the message view follows its cursor down.
  message->becomeFirstResponder();
  for (int n = 1; n <= 20; ++n) {
    if (n > 1) message->returnKey();
    message->insertText("Line " + std::to_string(n) + " of a long message");
  }
  dispatch::main().advance(0.5);
  window->layoutIfNeeded();
  return display::renderToPng(*window, screenSize, kScale, output);
}

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  const std::map<std::string, std::function<bool(const std::filesystem::path&)>> screens{
      // clang-format off
      {"volume-pop-up", volumePopUp},
      {"media-list", mediaList},
      {"home", home},
      {"home-drawer", homeDrawer},
      {"movie-player", moviePlayer},
      {"connection-check", connectionCheck},
      {"device-detail", deviceDetail},
      {"renderer-picker", rendererPicker},
      {"server-list", serverList},
      {"server-library", serverLibrary},
      {"gallery-grid", galleryGrid},
      {"gallery-list", galleryList},
      {"gallery-split", gallerySplit},
      {"gallery-music-groups", galleryMusicGroups},
      {"preview-video", previewVideo},
      {"preview-play-to", previewPlayTo},
      {"preview-resume", previewResume},
      {"music-page", musicPage},
      {"photo-page", photoPage},
      {"settings", settingsScreen},
      {"option-list", optionList},
      {"toast", toast},
      {"help-menu", helpMenu},
      {"about", about},
      {"scene-chooser", sceneChooser},
      {"tutorial", tutorial},
      {"youtube-controls", youtubeControls},
      {"more-products", moreProducts},
      {"tickets", tickets},
      {"conversation", conversation},
      {"ticket-composer", ticketComposer},
      // clang-format on
  };
  const bool formed = (argc == 4 || argc == 5) && (std::string(argv[3]) == "phone" || std::string(argv[3]) == "tablet");
  std::optional<graphics::Size> windowSize;
  if (argc == 5) {
    int width = 0;
    int height = 0;
    char end = 0;
    if (std::sscanf(argv[4], "%dx%d%c", &width, &height, &end) == 2 && width > 0 && height > 0) {
      windowSize = graphics::Size{static_cast<double>(width), static_cast<double>(height)};
    }
  }
  if ((argc != 3 && !formed) || (argc == 5 && !windowSize) || !screens.contains(argv[1])) {
    std::fprintf(stderr, "usage: render-views <screen> <output.png> [phone|tablet [<width>x<height>]]\nscreens:");
    for (const auto& [name, render] : screens) std::fprintf(stderr, " %s", name.c_str());
    std::fprintf(stderr, "\n");
    return 2;
  }
  if (formed && std::string(argv[3]) == "tablet") screenSize = {1024, 768};
  if (windowSize) {
    // The form's idiom first, kept whatever size the screens set afterwards.
    ui::Screen::main().setSize(screenSize);
    ui::Screen::main().fixIdiom();
    screenSize = *windowSize;
  }
  // The screens read and write settings: keep them away from the user's.
  char folder[] = "/tmp/render-views-XXXXXX";
  if (!mkdtemp(folder)) return 1;
  for (const char* variable : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "HOME"}) {
    setenv(variable, folder, 1);
  }
  dispatch::main().useVirtualClock();
  // The bars look as the app's launch makes them look.
  setUpNavigationBarAppearance();
  const bool written = screens.at(argv[1])(argv[2]);
  std::filesystem::remove_all(folder);
  if (!written) std::fprintf(stderr, "render-views: could not write %s\n", argv[2]);
  // Leaves without running the exit handlers: the Qt application made for drawing text would be
  // destroyed before static objects of some screens that still reach Qt's font database as they
  // go, which aborts. The picture is written and closed by now; nothing else is left to save.
  std::fflush(nullptr);
  std::quick_exit(written ? 0 : 1);
}
