// The photo grid over a large library of this computer: by default 5,000 small JPEG photos in 50
// folders and 500 two-second clips in 5 folders (copies of one file each, a minute apart); the
// number of photos is the first argument, with a clip for every ten photos.
//
// 1. Grid scroll: the media grid (storyboard "Main") over one node of all the items in a phone
//    window (375 x 667 points at scale 2), scrolled a screen at a time from top to bottom. Each
//    screen is two frames: the scroll itself (the offset set, the window's layout pass with the
//    grid's cell reuse, then display::Renderer painting the window onto one canvas kept for every
//    frame, as the window's backing store is) and the frame after its
//    thumbnails arrived (layout and paint again). Median and 95th percentile against the 16.7 ms a
//    frame has at 60 Hz; a first scroll (nothing cached) and a second one (thumbnails and details
//    cached). It also checks that thumbnails are answered from the main queue after the layout
//    pass, never inside it.
// 2. Gallery open: from instantiating the gallery screen (storyboard "Main") in the phone window
//    to the first paint of its grid with a screenful of tiles and their pictures in (onto one
//    canvas kept for every open, as the window's backing store outlives the screens shown in it),
//    against the reference: the browses that screen needs done straight on the library source
//    (the root, the photo side, its days, and the photos of the days a first screen shows). Cold
//    (empty metadata cache) and warm (the cache the cold run saved); the gallery's time over the
//    reference against one frame, with the gallery's own browses timed to show where its time goes.
//
//   gallery_bench [photos] [--keep-library /tmp/<folder>]
//
// With --keep-library the generated library is made in that folder once and reused by later runs;
// without it, it is made in a temporary folder and removed at the end.

#include "app/Views/MediaGridCellNibs.h"
#include "app/Views/MediaListCellNibs.h"
#include "app/Views/MediaVideoCollectionViewCell.h"
#include "app/Views/NavigationController.h"
#include "app/browse/CollectionViewController.h"
#include "app/browse/LocalGalleryViewController.h"
#include "app/browse/MainStoryboard.h"
#include "app/browse/MediaImageCollectionViewCell.h"
#include "app/browse/SelectableViewController.h"
#include "app/localmedia/LocalPHAsset.h"
#include "app/localmedia/LocalPHServer.h"
#include "app/model/BAMediaItem.h"
#include "app/model/DataModel.h"
#include "app/model/FolderItem.h"
#include "app/model/MediaNode.h"
#include "app/model/URLHelper.h"
#include "app/services/DisplayModeManager.h"
#include "bench/BenchLibrary.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/display/Renderer.h"
#include "platform/foundation/AppFolders.h"
#include "platform/foundation/DeviceInfo.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/media/MusicLibrary.h"
#include "platform/media/PhotoLibrary.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/TabBarController.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"
#include "tests/model/FakeDevices.h"
#include "tests/support/TestSupport.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kDefaultPhotos = 5000;
constexpr int kMaxPhotos = 100000;
// Camera photos are larger than a tile: their thumbnails are made at the tile's pixel size.
constexpr const char* kPhotoSize = "1024x768";
constexpr int kPhotosPerVideo = 10;
// The clips' times spread over the same days as the photos'.
constexpr int kVideoStepMinutes = kPhotosPerVideo;
constexpr graphics::Size kPhone{375, 667};
constexpr double kScale = 2;
constexpr double kFrameBudgetMs = 1000.0 / 60;
constexpr double kFrameGoalShare = 0.5;
// The gallery adds a fixed few milliseconds to the listing it needs, whatever the library's size:
// its tiles laid out and one paint. So the goal is the listing plus one frame, not a share of it.
constexpr double kGoalOverListingMs = kFrameBudgetMs;
// Bounds of the waits on other threads: a screen's thumbnails, and a browse of the whole library
// with every file probed, stay far below these on any machine.
constexpr double kThumbnailLimit = 30.0;
constexpr double kBrowseLimit = 120.0;
constexpr int kOpenRounds = 9;
// The tiles and section headers of the photo side's grid on the phone: the days a first screen
// shows are those whose headers and rows of three start above its bottom.
constexpr double kTileSide = 123;
constexpr double kSectionHeader = 30;
constexpr int kColumns = 3;

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Nearest rank.
double percentile(std::vector<double> values, double share) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto rank = static_cast<size_t>(std::ceil(share * static_cast<double>(values.size())));
  return values[std::clamp<size_t>(rank, 1, values.size()) - 1];
}

struct Library {
  fs::path pictures;
  fs::path videos;
  media::PhotoLibrary::Folders folders() const { return {pictures, videos}; }
};

// The library under `folder`, made unless a complete one from an earlier run is there (its
// marker file names the counts it was made with).
std::optional<Library> prepareLibrary(const fs::path& folder, int photos) {
  const int videos = photos / kPhotosPerVideo;
  Library library{folder / "Pictures", folder / "Videos"};
  const auto marker = folder / "complete";
  const std::string counts = std::to_string(photos) + " " + std::to_string(videos);
  {
    std::ifstream in(marker);
    std::string line;
    if (std::getline(in, line) && line == counts) {
      std::printf("reusing the library in %s\n", folder.c_str());
      return library;
    }
  }
  std::error_code error;
  fs::remove_all(library.pictures, error);
  fs::remove_all(library.videos, error);
  fs::create_directories(library.pictures, error);
  fs::create_directories(library.videos, error);
  const auto start = Clock::now();
  std::printf("making %d JPEG files and %d clips...\n", photos, videos);
  if (!benchlibrary::makePhotoTree(library.pictures, photos, kPhotoSize) ||
      !benchlibrary::makeVideoTree(library.videos, videos, kVideoStepMinutes)) {
    return std::nullopt;
  }
  std::ofstream(marker) << counts << "\n";
  std::printf("made in %.1f s\n", msSince(start) / 1000);
  return library;
}

// --- 1. Grid scroll ---

struct Frames {
  std::vector<double> layout;
  std::vector<double> paint;
  std::vector<double> total;
  void add(double layoutMs, double paintMs) {
    layout.push_back(layoutMs);
    paint.push_back(paintMs);
    total.push_back(layoutMs + paintMs);
  }
  void append(const Frames& other) {
    layout.insert(layout.end(), other.layout.begin(), other.layout.end());
    paint.insert(paint.end(), other.paint.begin(), other.paint.end());
    total.insert(total.end(), other.total.begin(), other.total.end());
  }
};

struct Scroll {
  Frames scrolled;  // the frame that moves the grid a screen
  Frames arrived;   // the frame after that screen's thumbnails arrived
  std::vector<double> thumbnailWait;
  size_t screens = 0;
  size_t tiles = 0;             // thumbnail views that came into sight
  size_t answeredInLayout = 0;  // of those, the ones whose picture was set inside the layout pass
  size_t failed = 0;            // views still waiting when the wait's bound ran out
  size_t blank = 0;             // frames the renderer could not paint
};

// The thumbnail views of the grid's visible tiles, leaving out the items of `skipped`.
std::vector<ui::ImageViewPtr> thumbnailViews(CollectionViewController& grid,
                                             const std::set<ui::IndexPath>& skipped = {}) {
  std::vector<ui::ImageViewPtr> views;
  const auto& collection = grid.collectionView();
  for (const auto& indexPath : collection->indexPathsForVisibleItems()) {
    if (skipped.contains(indexPath)) continue;
    const auto cell = collection->cellForItem(indexPath);
    ui::ImageViewPtr view;
    if (auto photo = std::dynamic_pointer_cast<MediaImageCollectionViewCell>(cell)) {
      view = photo->image.lock();
    } else if (auto video = std::dynamic_pointer_cast<MediaVideoCollectionViewCell>(cell)) {
      view = video->image.lock();
    }
    if (view) views.push_back(view);
  }
  return views;
}

// A library item answers the stand-in album picture at once and its thumbnail when it is made:
// a view still showing the stand-in waits. Pixels are compared only when the sizes agree.
bool showsStandIn(const ui::ImageView& view) {
  static const std::optional<graphics::Image> standIn = URLHelper::defaultAlbumImage();
  static const std::vector<uint8_t> standInPixels = standIn ? standIn->rgbaData() : std::vector<uint8_t>{};
  const auto& image = view.image();
  return image && standIn && image->pixelSize() == standIn->pixelSize() && image->rgbaData() == standInPixels;
}

size_t waitingThumbnails(const std::vector<ui::ImageViewPtr>& views) {
  return static_cast<size_t>(
      std::count_if(views.begin(), views.end(), [](const auto& view) { return showsStandIn(*view); }));
}

struct Grid {
  std::shared_ptr<CollectionViewController> controller;
  std::shared_ptr<NavigationController> navigation;
  ui::WindowPtr window;
  std::shared_ptr<fakes::FakeSource> source;
  MediaNodePtr node;

  Grid() = default;
  Grid(Grid&&) = default;
  Grid& operator=(Grid&&) = default;
  // The window's table keeps its root controller (and with it the grid) until it is taken out.
  ~Grid() {
    if (window) ui::setRootViewController(window, nullptr);
  }
};

// Photos and videos as the grid shows a mixed node: one clip after every ten photos.
std::vector<BAMediaItemPtr> gridItems(const std::shared_ptr<media::PhotoLibrary>& photos) {
  const auto images = photos->fetchAssets({media::PhotoAssetKind::image});
  const auto clips = photos->fetchAssets({media::PhotoAssetKind::video});
  std::vector<BAMediaItemPtr> items;
  size_t clip = 0;
  for (size_t i = 0; i < images.size(); ++i) {
    items.push_back(std::make_shared<LocalPHAsset>(images[i], photos));
    if ((i + 1) % 10 == 0 && clip < clips.size())
      items.push_back(std::make_shared<LocalPHAsset>(clips[clip++], photos));
  }
  for (; clip < clips.size(); ++clip) items.push_back(std::make_shared<LocalPHAsset>(clips[clip], photos));
  return items;
}

// The grid in a phone window, showing one node of `items`; the source answers every browse with
// the whole list at once, as the library source does.
std::optional<Grid> openGrid(const std::shared_ptr<media::PhotoLibrary>& photos, std::vector<BAMediaItemPtr> items) {
  Grid grid;
  grid.controller = ui::Storyboard::named("Main")->instantiateViewController<CollectionViewController>(
      CollectionViewController::sceneIdentifier);
  if (!grid.controller) return std::nullopt;
  grid.controller->photoLibrary = photos;
  grid.navigation = NavigationController::withRoot(grid.controller);
  grid.navigation->navigationBar()->setTranslucent(false);
  grid.window = ui::Window::make({{0, 0}, kPhone});
  ui::setRootViewController(grid.window, grid.navigation);
  grid.window->makeKeyAndVisible();
  dispatch::main().drain();
  grid.window->layoutIfNeeded();

  grid.source = std::make_shared<fakes::FakeSource>();
  grid.source->answerAtOnce = [items = std::move(items)](const fakes::FakeSource::Request& request) {
    request.callback(request.container, 0, items, true, static_cast<int>(items.size()));
  };
  grid.node = MediaNode::make(std::make_shared<fakes::FakeItem>("all", "All", BAItemType::container), grid.source);
  grid.controller->setNode(grid.node, MediaFilter::all, false,
                           MediaItemsRootSourceType::mediaItemsRootSourceType_Others);
  dispatch::main().drain();
  grid.window->layoutIfNeeded();
  return grid;
}

// Top to bottom, a screen at a time.
Scroll scrollThrough(Grid& grid) {
  const display::Renderer renderer;
  const auto& view = grid.controller->collectionView();
  Scroll scroll;
  // One canvas for every frame, as the window paints on its one backing store (cleared as the
  // window clears it), not a new picture per frame.
  QImage canvas(int(std::ceil(kPhone.width * kScale)), int(std::ceil(kPhone.height * kScale)),
                QImage::Format_ARGB32_Premultiplied);
  auto frame = [&](Frames& frames, const std::function<void()>& move) {
    const auto start = Clock::now();
    if (move) move();
    grid.window->layoutIfNeeded();
    const double layout = msSince(start);
    const auto painted = Clock::now();
    if (!canvas.isNull()) {
      QPainter painter(&canvas);
      painter.fillRect(canvas.rect(), Qt::black);
      painter.setRenderHint(QPainter::Antialiasing);
      painter.scale(kScale, kScale);
      renderer.paint(*grid.window, painter);
    }
    frames.add(layout, msSince(painted));
    if (canvas.isNull()) ++scroll.blank;
  };
  view->setContentOffset(view->minimumContentOffset());
  grid.window->layoutIfNeeded();
  for (double y = view->minimumContentOffset().y;; y += view->bounds().size.height) {
    const double top = std::min(y, view->maximumContentOffset().y);
    const auto before = view->indexPathsForVisibleItems();
    frame(scroll.scrolled, [&] { view->setContentOffset({0, top}); });
    // The row cut at the bottom of a screen is cut at the top of the next: only the tiles that came
    // in with this frame count.
    const auto views = thumbnailViews(*grid.controller, {before.begin(), before.end()});
    scroll.tiles += views.size();
    scroll.answeredInLayout += views.size() - waitingThumbnails(views);
    const auto waited = Clock::now();
    dispatch::main().runUntil([&] { return waitingThumbnails(views) == 0; }, kThumbnailLimit);
    scroll.thumbnailWait.push_back(msSince(waited));
    scroll.failed += waitingThumbnails(views);
    frame(scroll.arrived, nullptr);
    ++scroll.screens;
    if (top >= view->maximumContentOffset().y) break;
  }
  return scroll;
}

void printFrames(const char* name, const Frames& frames) {
  const double p50 = median(frames.total);
  const double p95 = percentile(frames.total, 0.95);
  std::printf("  %-34s median %6.2f ms (%5.1f%%)  p95 %6.2f ms (%5.1f%%)  [layout %5.2f / paint %5.2f ms median]\n",
              name, p50, 100 * p50 / kFrameBudgetMs, p95, 100 * p95 / kFrameBudgetMs, median(frames.layout),
              median(frames.paint));
}

void printScroll(const char* title, const Scroll& scroll) {
  Frames all = scroll.scrolled;
  all.append(scroll.arrived);
  std::printf("%s: %zu screens, %zu frames\n", title, scroll.screens, all.total.size());
  printFrames("every frame", all);
  printFrames("scroll frames", scroll.scrolled);
  printFrames("thumbnails-arrived frames", scroll.arrived);
  std::printf("  %-34s median %6.2f ms  p95 %6.2f ms  (%zu tiles, %zu answered inside layout, %zu never)\n",
              "thumbnails of a screen arriving", median(scroll.thumbnailWait), percentile(scroll.thumbnailWait, 0.95),
              scroll.tiles, scroll.answeredInLayout, scroll.failed);
  const double p95 = percentile(all.total, 0.95);
  std::printf("  goal layout + paint <= %.0f%% of %.1f ms: median %s, p95 %s\n", 100 * kFrameGoalShare, kFrameBudgetMs,
              median(all.total) <= kFrameGoalShare * kFrameBudgetMs ? "met" : "NOT met",
              p95 <= kFrameGoalShare * kFrameBudgetMs ? "met" : "NOT met");
}

bool gridScroll(const Library& library, const fs::path& cacheFolder) {
  auto photos = media::PhotoLibrary::make(library.folders(), cacheFolder);
  auto start = Clock::now();
  auto items = gridItems(photos);
  const double listed = msSince(start);
  const size_t count = items.size();
  start = Clock::now();
  auto grid = openGrid(photos, std::move(items));
  if (!grid) {
    std::fprintf(stderr, "gallery_bench: the storyboard made no grid\n");
    return false;
  }
  const double opened = msSince(start);
  const auto shown = grid->controller->collectionView()->numberOfItems(0);
  std::printf("\n1. grid scroll over %zu items (%d shown), listed in %.0f ms, grid opened in %.0f ms\n", count, shown,
              listed, opened);
  if (shown != static_cast<int>(count)) {
    std::fprintf(stderr, "gallery_bench: the grid shows %d of %zu items\n", shown, count);
    return false;
  }
  const auto first = scrollThrough(*grid);
  printScroll("first scroll (thumbnails made, details read)", first);
  const auto second = scrollThrough(*grid);
  printScroll("second scroll (everything cached)", second);
  if (first.answeredInLayout + second.answeredInLayout > 0) {
    std::printf("  WARNING: thumbnails were set inside the layout pass: they are not asked for asynchronously\n");
  } else {
    std::printf("  thumbnails are asked for asynchronously: none was set inside a layout pass\n");
  }
  if (first.failed + second.failed + first.blank + second.blank > 0) {
    std::fprintf(stderr, "gallery_bench: thumbnails that never arrived or frames that were not painted\n");
    return false;
  }
  return true;
}

// --- 2. Gallery open: the reference listing ---

// One browse of `container` on `server`, waited for on the main queue.
std::optional<std::vector<BAMediaItemPtr>> browse(LocalPHServer& server, const BAMediaItemPtr& container) {
  std::optional<std::vector<BAMediaItemPtr>> answer;
  server.browser(
      container, 0, MediaNode::kPageSize,
      [&](const BAMediaItemPtr&, int, const std::vector<BAMediaItemPtr>& children, bool, int) { answer = children; });
  if (!dispatch::main().runUntil([&] { return answer.has_value(); }, kBrowseLimit)) return std::nullopt;
  return answer;
}

std::optional<std::vector<BAMediaItemPtr>> browse(LocalPHServer& server, const std::string& id) {
  return browse(server, std::make_shared<FolderItem>(id, id));
}

struct Listing {
  double ms = 0;
  size_t days = 0;       // the photo side's days
  size_t daysShown = 0;  // the days a first screen shows
  size_t itemsShown = 0;
};

// The browses behind the gallery's first screen: the root, the photo side, its days, and the
// photos of the days a first screen shows.
std::optional<Listing> listForFirstScreen(LocalPHServer& server) {
  const auto start = Clock::now();
  Listing listing;
  if (!browse(server, "0") || !browse(server, "1")) return std::nullopt;
  const auto days = browse(server, "1#");
  if (!days) return std::nullopt;
  listing.days = days->size();
  double height = 0;
  for (const auto& day : *days) {
    if (height >= kPhone.height) break;
    const auto photos = browse(server, day);
    if (!photos) return std::nullopt;
    const auto rows = (photos->size() + kColumns - 1) / kColumns;
    height += kSectionHeader + static_cast<double>(rows) * kTileSide;
    ++listing.daysShown;
    listing.itemsShown += photos->size();
  }
  listing.ms = msSince(start);
  return listing;
}

// --- 2. Gallery open: the screen ---

// The grid of the gallery's current tab, once its pages are built.
std::shared_ptr<CollectionViewController> currentGrid(const LocalGalleryViewController& gallery) {
  const auto tabs = gallery.tabController.lock();
  if (!tabs) return nullptr;
  const auto index = static_cast<size_t>(gallery.currentIndex());
  if (index >= tabs->viewControllers().size()) return nullptr;
  const auto page = std::dynamic_pointer_cast<SelectableViewController>(tabs->viewControllers()[index]);
  return page ? std::dynamic_pointer_cast<CollectionViewController>(page->contentViewController) : nullptr;
}

// Whether the grid's visible tiles fill its screen (or show every item) with every picture in.
bool firstScreenShown(CollectionViewController& grid) {
  const auto& view = grid.collectionView();
  const auto paths = view->indexPathsForVisibleItems();
  if (paths.empty()) return false;
  double bottom = 0;
  for (const auto& path : paths) {
    if (const auto cell = view->cellForItem(path))
      bottom = std::max(bottom, cell->frame().origin.y + cell->frame().size.height);
  }
  const double screenBottom = view->contentOffset().y + view->bounds().size.height;
  int total = 0;
  for (int section = 0; section < view->numberOfSections(); ++section) total += view->numberOfItems(section);
  const bool filled = bottom + kTileSide >= screenBottom || static_cast<int>(paths.size()) == total;
  return filled && waitingThumbnails(thumbnailViews(grid)) == 0;
}

// The library source as the gallery sees it, noting when each browse was asked and answered
// (from `start`). Main thread only, as the source.
class TimedSource : public BABrowsing, public std::enable_shared_from_this<TimedSource> {
 public:
  struct Browse {
    std::string container;
    double askedMs = 0;
    double answeredMs = -1;
    size_t children = 0;
  };

  explicit TimedSource(std::shared_ptr<LocalPHServer> server) : server_(std::move(server)) {}

  std::string id() const override { return server_->id(); }
  std::string name() const override { return server_->name(); }
  std::optional<std::string> manufacture() const override { return server_->manufacture(); }
  std::optional<std::string> modelName() const override { return server_->modelName(); }
  std::optional<std::string> modelNumber() const override { return server_->modelNumber(); }
  std::optional<std::string> host() const override { return server_->host(); }
  std::optional<std::string> localAddress() const override { return server_->localAddress(); }
  std::optional<std::string> icon() const override { return server_->icon(); }
  bool isReady() const override { return server_->isReady(); }
  BAMediaItemPtr rootItem() const override { return server_->rootItem(); }
  bool isHearthbox() const override { return server_->isHearthbox(); }
  bool isDLNAServer() const override { return server_->isDLNAServer(); }
  void cancelBrowse() override { server_->cancelBrowse(); }

  void browser(const BAMediaItemPtr& container, int firstIndex, int maxResults, BrowseCallback callback) override {
    const size_t index = browses.size();
    browses.push_back({container ? container->id() : "", msSince(start)});
    server_->browser(container, firstIndex, maxResults,
                     [weak = weak_from_this(), index, callback = std::move(callback)](
                         const BAMediaItemPtr& answered, int first, const std::vector<BAMediaItemPtr>& children,
                         bool success, int returned) {
                       if (auto self = weak.lock()) {
                         self->browses[index].answeredMs = msSince(self->start);
                         self->browses[index].children = children.size();
                       }
                       if (callback) callback(answered, first, children, success, returned);
                     });
  }

  Clock::time_point start = Clock::now();
  std::vector<Browse> browses;

 private:
  std::shared_ptr<LocalPHServer> server_;
};

struct GalleryOpen {
  double ms = 0;          // instantiation to the painted first screen
  double tilesMs = 0;     // to the first layout pass with tiles in the grid
  double picturesMs = 0;  // to the pass with the first screen's pictures in
  size_t tiles = 0;
  std::vector<TimedSource::Browse> browses;
};

// A new gallery over a library on `cache`: made by the storyboard, in a navigation controller in
// the phone window, until its grid has painted a first screen with its pictures onto `canvas`.
std::optional<GalleryOpen> openGallery(const Library& library, const fs::path& cache, media::MusicLibrary& music,
                                       QImage& canvas) {
  auto photos = media::PhotoLibrary::make(library.folders(), cache);
  auto server = std::make_shared<TimedSource>(std::make_shared<LocalPHServer>(photos, music));
  DataModel::setLocalServerMaker([server] { return server; });
  DataModel::resetShared();
  DisplayModeManager::resetShared();
  const display::Renderer renderer;
  GalleryOpen open;
  const auto start = Clock::now();
  server->start = start;
  auto gallery = ui::Storyboard::named("Main")->instantiateViewController<LocalGalleryViewController>(
      LocalGalleryViewController::sceneIdentifier);
  if (!gallery) return std::nullopt;
  auto navigation = NavigationController::withRoot(gallery);
  navigation->navigationBar()->setTranslucent(false);
  auto window = ui::Window::make({{0, 0}, kPhone});
  ui::setRootViewController(window, navigation);
  window->makeKeyAndVisible();
  std::shared_ptr<CollectionViewController> grid;
  // The window's layout pass runs between the main queue's items, as the display's frames would.
  const bool shown = dispatch::main().runUntil(
      [&] {
        window->layoutIfNeeded();
        grid = currentGrid(*gallery);
        if (!grid) return false;
        if (open.tilesMs == 0 && !grid->collectionView()->indexPathsForVisibleItems().empty())
          open.tilesMs = msSince(start);
        return firstScreenShown(*grid);
      },
      kBrowseLimit);
  if (!shown) return std::nullopt;
  open.picturesMs = msSince(start);
  {
    // As the window paints onto its backing store: cleared where no view covers it, then the views.
    QPainter painter(&canvas);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(kScale, kScale);
    renderer.clear(*window, painter, Qt::black);
    renderer.paint(*window, painter);
  }
  open.ms = msSince(start);
  open.tiles = grid->collectionView()->indexPathsForVisibleItems().size();
  open.browses = server->browses;
  // The window's table keeps its root controller until the root is taken out.
  ui::setRootViewController(window, nullptr);
  window.reset();
  navigation.reset();
  gallery.reset();
  grid.reset();
  // The library saves its metadata cache when it goes: the warm run after this one reads it.
  const std::weak_ptr<media::PhotoLibrary> made = photos;
  photos.reset();
  server.reset();
  DataModel::setLocalServerMaker(nullptr);
  DataModel::resetShared();
  if (!dispatch::main().runUntil([&] { return made.expired(); }, kBrowseLimit)) return std::nullopt;
  return open;
}

struct OpenSeries {
  std::vector<double> listingCold, listingWarm;
  std::vector<GalleryOpen> galleryCold, galleryWarm;
  Listing listing;
};

// Each round: the listing on a library over an empty cache folder (cold) and again over the cache
// it saved (warm), then the gallery the same way on a cache folder of its own. The libraries and
// sources are made before the clock starts in both.
std::optional<OpenSeries> openRounds(const Library& library, const fs::path& scratch) {
  auto& music = media::MusicLibrary::shared();
  OpenSeries series;
  // The window's backing store: the gallery opens in a window that is already on the screen, so
  // the store is there, painted before, when the gallery's first frame is painted onto it.
  QImage canvas(int(std::ceil(kPhone.width * kScale)), int(std::ceil(kPhone.height * kScale)),
                QImage::Format_ARGB32_Premultiplied);
  if (canvas.isNull()) return std::nullopt;
  canvas.fill(Qt::black);
  // Once, unmeasured: what the first screen of any kind pays (interface files, fonts, named
  // images) is not the gallery's.
  if (!openGallery(library, scratch / "gallery-cache-warm-up", music, canvas)) return std::nullopt;
  for (int round = 0; round < kOpenRounds; ++round) {
    const auto listingCache = scratch / ("listing-cache-" + std::to_string(round));
    const auto galleryCache = scratch / ("gallery-cache-" + std::to_string(round));
    for (auto* times : {&series.listingCold, &series.listingWarm}) {
      auto photos = media::PhotoLibrary::make(library.folders(), listingCache);
      auto server = std::make_shared<LocalPHServer>(photos, music);
      auto listing = listForFirstScreen(*server);
      const std::weak_ptr<media::PhotoLibrary> made = photos;
      photos.reset();
      server.reset();
      if (!listing || !dispatch::main().runUntil([&] { return made.expired(); }, kBrowseLimit)) return std::nullopt;
      times->push_back(listing->ms);
      series.listing = *listing;
    }
    for (auto* opens : {&series.galleryCold, &series.galleryWarm}) {
      auto open = openGallery(library, galleryCache, music, canvas);
      if (!open) return std::nullopt;
      opens->push_back(*open);
    }
  }
  return series;
}

void printGallery(const char* name, const std::vector<GalleryOpen>& opens, const std::vector<double>& listing) {
  std::vector<double> total, tiles, pictures, afterAnswers;
  for (const auto& open : opens) {
    total.push_back(open.ms);
    tiles.push_back(open.tilesMs);
    pictures.push_back(open.picturesMs);
    double answered = 0;
    for (const auto& browse : open.browses) answered = std::max(answered, browse.answeredMs);
    afterAnswers.push_back(open.ms - answered);
  }
  const double reference = median(listing);
  const double over = median(total) - reference;
  std::printf("  %-6s listing %8.2f ms   gallery %8.2f ms  = listing %+7.2f ms  (goal <= listing + %.1f ms: %s)\n",
              name, reference, median(total), over, kGoalOverListingMs, over <= kGoalOverListingMs ? "met" : "NOT met");
  std::printf(
      "         gallery split: tiles laid out at %.2f ms, their pictures in at %.2f ms, painted at %.2f ms "
      "(%zu tiles); from the last browse's answer to the paint %.2f ms\n",
      median(tiles), median(pictures), median(total), opens.empty() ? size_t{0} : opens.back().tiles,
      median(afterAnswers));
  if (opens.empty()) return;
  std::printf("         browses of the last run (asked -> answered, children):");
  for (const auto& browse : opens.back().browses) {
    std::printf(" \"%s\" %.0f->%.0f ms (%zu);", browse.container.c_str(), browse.askedMs, browse.answeredMs,
                browse.children);
  }
  std::printf("\n");
}

int run(int photos, const std::optional<fs::path>& keep) {
  testsupport::TempDir root;
  foundation::AppFolders::setRoot(root.path() / "app");
  foundation::UserDefaults::resetStandard();
  dispatch::main().useRealClock();
  foundation::DeviceInfo::setIdiom(foundation::UserInterfaceIdiom::phone);
  ui::Screen::main().setSize(kPhone);
  ui::Screen::main().setScale(kScale);
  registerMainStoryboard();
  registerMediaListCellNibs();
  registerMediaGridCellNibs();

  {
    // Other work on the machine shows in every figure here: the load is printed with them.
    std::ifstream load("/proc/loadavg");
    std::string averages;
    std::getline(load, averages);
    std::printf("load average at the start: %s\n", averages.c_str());
  }
  const auto library = prepareLibrary(keep.value_or(root.path() / "library"), photos);
  if (!library) {
    std::fprintf(stderr, "gallery_bench: could not make the library (ffmpeg or disk)\n");
    return 2;
  }

  if (!gridScroll(*library, root.path() / "grid-cache")) return 2;

  // The gallery's own library and change watching: the shared ones, pointed at the generated
  // folders; the computer's library source is made over a library of the round's cache folder.
  fs::create_directories(root.path() / "Music");
  media::MusicLibrary::shared().setFolder(root.path() / "Music");
  media::PhotoLibrary::shared()->setFolders(library->folders());
  const auto series = openRounds(*library, root.path());
  if (!series) {
    std::fprintf(stderr, "gallery_bench: the library source or the gallery did not answer\n");
    return 2;
  }
  std::printf(
      "\n2. gallery open to its first painted grid against the listing it needs (%zu days, %zu shown with "
      "%zu photos), medians of %d:\n",
      series->listing.days, series->listing.daysShown, series->listing.itemsShown, kOpenRounds);
  printGallery("cold", series->galleryCold, series->listingCold);
  printGallery("warm", series->galleryWarm, series->listingWarm);

  media::PhotoLibrary::shared()->setFolders({});
  media::MusicLibrary::shared().setFolder({});
  DataModel::resetShared();
  ui::Storyboard::removeAllForTesting();
  foundation::UserDefaults::resetStandard();
  foundation::AppFolders::setRoot({});
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  int photos = kDefaultPhotos;
  std::optional<fs::path> keep;
  bool usable = true;
  for (int i = 1; i < argc && usable; ++i) {
    const std::string arg = argv[i];
    if (arg == "--keep-library" && i + 1 < argc) {
      keep = fs::weakly_canonical(argv[++i]);
      // The kept library is a scratch folder like any other: only under /tmp.
      const auto inTmp = keep->lexically_relative("/tmp");
      usable = !inTmp.empty() && inTmp != "." && *inTmp.begin() != "..";
    } else if (i == 1 && !arg.empty() && arg.find_first_not_of("0123456789") == std::string::npos) {
      photos = std::atoi(arg.c_str());
      usable = photos >= kPhotosPerVideo && photos <= kMaxPhotos;
    } else {
      usable = false;
    }
  }
  if (!usable) {
    std::fprintf(stderr, "usage: gallery_bench [photos %d-%d] [--keep-library /tmp/<folder>]\n", kPhotosPerVideo,
                 kMaxPhotos);
    return 1;
  }
  // The application object lives in this scope, so that it goes before the process's static
  // objects: one made on first use would be destroyed at exit after Qt's own thread storage (the
  // font cache's) and crash there, losing a buffered report.
  int qtArgc = 1;
  QGuiApplication application(qtArgc, argv);
  const int status = run(photos, keep);
  std::fflush(stdout);
  return status;
}
