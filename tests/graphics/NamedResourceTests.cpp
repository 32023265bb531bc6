/*
 * Checks how pictures and colours are looked up by name, first against folders built for a single
 * test and then against the app's own resources. The fixture tests write PNG files or a JSON
 * colour table into a temporary folder, make it the main bundle root through BundleRoot, and
 * compare what Image::named and graphics::namedColor return. That root is shared by the whole test
 * program, so each test has to put it back. The AppResources tests depend on this, as they set no
 * root of their own.
 */
#include "platform/foundation/Bundle.h"
#include "platform/graphics/Image.h"
#include "platform/graphics/NamedColor.h"
#include "tests/support/PeerLimits.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

using graphics::Color;
using graphics::Image;
using graphics::Size;

// Clears the variables while statics are initialised, so no test body runs with them set. The
// lambda returns a value only because a namespace-scope initialiser needs one; nothing reads the
// flag.
[[maybe_unused]] const bool kHeadless = [] {
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  unsetenv("QT_QPA_PLATFORM");
  return true;
}();

// Points the main bundle at a test folder and back to the app's resources afterwards.
class BundleRoot {
 public:
  explicit BundleRoot(const std::filesystem::path& root) { foundation::Bundle::setMainBundleRoot(root); }
  // Also runs when an ASSERT leaves the test early, so a failing test does not leave its folder as
  // the root for the next one.
  ~BundleRoot() { foundation::Bundle::setMainBundleRoot(saved_); }
  // A copy would set the saved root a second time when it is destroyed, perhaps in the middle of
  // another test.
  BundleRoot(const BundleRoot&) = delete;
  BundleRoot& operator=(const BundleRoot&) = delete;

 private:
  // A member initialiser runs before the constructor body, so this holds the root in force before
  // the switch. Saved after the switch, it would hold the test folder itself.
  std::filesystem::path saved_ = foundation::Bundle::main().root();
};

// The size is in pixels; the scale is told only by the file name the caller picks. The string is
// built from a pair of iterators, which keeps the zero bytes a PNG contains.
void writePng(const std::filesystem::path& file, Size pixels, Color color) {
  const auto png = *Image::solid(pixels, color, true).pngData();
  testsupport::writeFile(file, std::string(png.begin(), png.end()));
}

TEST(NamedImage, PrefersTheDoubleScaleFileAndKeepsThePointSize) {
  testsupport::TempDir dir;
  const auto images = dir.path() / "images";
  // The two files differ in colour as well as size, red against green, so the last check of the
  // test can tell which one was loaded.
  writePng(images / "both.png", {4, 3}, {1, 0, 0, 1});
  writePng(images / "both@2x.png", {8, 6}, {0, 1, 0, 1});
  writePng(images / "single.png", {5, 2}, {0, 0, 1, 1});
  // There is no single-scale file beside this one, so the plain name has to lead to it: 10 by 6
  // pixels at scale 2 are 5 by 3 points.
  writePng(images / "double@2x.png", {10, 6}, {0, 1, 0, 1});
  // Asked for as "arrow.png", the name still has to reach the double-scale file, whose marker
  // stands before the extension: 6 by 14 pixels, 3 by 7 points.
  writePng(images / "arrow.png", {3, 7}, {0, 0, 1, 1});
  writePng(images / "arrow@2x.png", {6, 14}, {0, 0, 1, 1});
  // The file is found but cannot be decoded, and the lookup must then give nothing, just as for a
  // missing name.
  testsupport::writeFile(images / "broken@2x.png", "not a picture");
  // Declared after the temporary folder, so it is destroyed first and the root is switched back
  // while the folder object still exists.
  BundleRoot root(dir.path());

  struct Case {
    std::string name;
    std::optional<Size> points;
    double scale;
    Size pixels;
  };
  const std::vector<Case> cases = {
      {"both", Size{4, 3}, 2, {8, 6}},       {"single", Size{5, 2}, 1, {5, 2}}, {"double", Size{5, 3}, 2, {10, 6}},
      {"arrow.png", Size{3, 7}, 2, {6, 14}},  // named with its extension
      {"arrow.jpg", std::nullopt, 0, {}},     // only that type is looked for
      {"broken", std::nullopt, 0, {}},       {"missing", std::nullopt, 0, {}},  {"", std::nullopt, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto image = Image::named(c.name);
    // Once both sides agree, an image that is present means the expected points are present too,
    // which the dereference below relies on.
    ASSERT_EQ(image.has_value(), c.points.has_value());
    if (!image) continue;
    EXPECT_EQ(image->size(), *c.points);
    EXPECT_EQ(image->scale(), c.scale);
    EXPECT_EQ(image->pixelSize(), c.pixels);
  }
  // The double-scale file wins over the single one, pixels and all.
  EXPECT_EQ(Image::named("both")->rgbaData(), Image::solid({8, 6}, {0, 1, 0, 1}, true).rgbaData());
}

// Screens ask for the same few names once per tile: the files are looked for once per name.
TEST(NamedImage, ANameOnceFoundIsNotLookedForAgain) {
  testsupport::TempDir dir;
  const auto images = dir.path() / "images";
  writePng(images / "placeholder@2x.png", {6, 4}, {0, 1, 0, 1});
  BundleRoot root(dir.path());
  const auto first = Image::named("placeholder");
  ASSERT_TRUE(first);
  // Asked for before its file exists, so that the last check can show that a miss is not
  // remembered.
  EXPECT_FALSE(Image::named("later"));

  // With the whole folder gone, "placeholder" can only come from what the first lookup kept.
  std::filesystem::remove_all(images);
  writePng(images / "later.png", {2, 2}, {0, 0, 1, 1});
  const auto again = Image::named("placeholder");
  ASSERT_TRUE(again) << "looked for among the files again";
  EXPECT_EQ(again->scale(), 2);
  EXPECT_EQ(again->rgbaData(), first->rgbaData());
  EXPECT_TRUE(Image::named("later")) << "a name not found is looked for again";
}

TEST(NamedImage, ABundleOfItsOwnKeepsItsImagesApartFromTheMainOnes) {
  testsupport::TempDir dir;
  writePng(dir.path() / "images" / "icon.png", {4, 4}, {1, 0, 0, 1});
  // The same name exists in both bundles with different pixels and scale, so an answer from the
  // wrong bundle shows up in either check.
  writePng(dir.path() / "Kit.bundle" / "images" / "icon@2x.png", {6, 6}, {0, 1, 0, 1});
  writePng(dir.path() / "Kit.bundle" / "images" / "badge.png", {2, 2}, {0, 0, 1, 1});
  BundleRoot root(dir.path());
  // Kit.bundle lies under the test folder, so it is asked for only after the root has been
  // switched.
  const foundation::Bundle& kit = foundation::Bundle::named("Kit");

  auto own = Image::named("icon", kit);
  ASSERT_TRUE(own);
  EXPECT_EQ(own->pixelSize(), (Size{6, 6}));
  EXPECT_EQ(own->scale(), 2);
  EXPECT_EQ(Image::named("icon")->pixelSize(), (Size{4, 4}));
  EXPECT_TRUE(Image::named("badge", kit));
  EXPECT_FALSE(Image::named("badge"));
  // The main bundle does have an "icon", so this fails if an absent bundle falls back to the main
  // one.
  EXPECT_FALSE(Image::named("icon", foundation::Bundle::named("Absent")));
}

TEST(NamedImage, ManyThreadsLoadingOneNameGetTheSamePicture) {
  testsupport::TempDir dir;
  writePng(dir.path() / "images" / "shared@2x.png", {6, 4}, {0.2, 0.4, 0.6, 1});
  BundleRoot root(dir.path());
  const auto expected = Image::solid({6, 4}, {0.2, 0.4, 0.6, 1}, true).rgbaData();

  std::vector<std::future<std::optional<Image>>> loads;
  for (int thread = 0; thread < 8; ++thread) {
    // The async policy gives each load a thread of its own. Under the default policy a task may be
    // deferred until get(), and wait_for would then report deferred instead of ready.
    loads.push_back(std::async(std::launch::async, [] { return Image::named("shared"); }));
  }
  for (auto& load : loads) {
    // Limits the wait, so a stuck load is reported as a failure here. Futures from std::async
    // still wait for their tasks when they are destroyed.
    ASSERT_EQ(load.wait_for(peerlimits::kState), std::future_status::ready);
    auto image = load.get();
    ASSERT_TRUE(image);
    EXPECT_EQ(image->scale(), 2);
    EXPECT_EQ(image->rgbaData(), expected);
  }
}

TEST(NamedColor, ReadsTheBundlesColourTable) {
  testsupport::TempDir dir;
  // Eight digits are read as red, green, blue and alpha: 0F, 17, 2A, FF become 15, 23 and 42 over
  // 255 with alpha 1. Three digits give an opaque colour. An entry with five digits or a bare
  // number gives nothing, and the entries around it still work.
  testsupport::writeFile(dir.path() / "colors" / "colors.json", R"({
    "Label": "#0F172AFF",
    "Dimmed": "#00000080",
    "Short": "#fff",
    "Garbage": "#12345",
    "Number": 42
  })");
  BundleRoot root(dir.path());
  const std::vector<std::pair<std::string, std::optional<Color>>> cases = {
      {"Label", Color{15 / 255.0, 23 / 255.0, 42 / 255.0, 1}},
      {"Dimmed", Color{0, 0, 0, 128 / 255.0}},
      {"Short", Color{1, 1, 1, 1}},
      {"Garbage", std::nullopt},
      {"Number", std::nullopt},
      {"Unknown", std::nullopt},
      {"label", std::nullopt},  // names are exact
  };
  for (const auto& [name, expected] : cases) {
    SCOPED_TRACE(name);
    const auto color = graphics::namedColor(name);
    ASSERT_EQ(color.has_value(), expected.has_value());
    if (!color) continue;
    EXPECT_NEAR(color->red, expected->red, 1e-9);
    EXPECT_NEAR(color->green, expected->green, 1e-9);
    EXPECT_NEAR(color->blue, expected->blue, 1e-9);
    EXPECT_NEAR(color->alpha, expected->alpha, 1e-9);
  }
}

TEST(NamedColor, TheTableIsFoundOncePerBundleRoot) {
  testsupport::TempDir dir;
  const auto table = dir.path() / "colors" / "colors.json";
  {
    BundleRoot root(dir.path());
    EXPECT_FALSE(graphics::namedColor("Label")) << "no table yet";
    testsupport::writeFile(table, R"({"Label": "#FF0000FF"})");
    ASSERT_TRUE(graphics::namedColor("Label")) << "a root without a table is looked at again";
    // The table goes only after a successful read, so the next lookup has to be answered from
    // memory.
    std::filesystem::remove(table);
    EXPECT_TRUE(graphics::namedColor("Label")) << "a table once read is kept";
  }
  testsupport::TempDir other;
  // Same name, other colour: if the first root's red table were still in use, green would be 0.
  testsupport::writeFile(other.path() / "colors" / "colors.json", R"({"Label": "#00FF00FF"})");
  BundleRoot root(other.path());
  ASSERT_TRUE(graphics::namedColor("Label"));
  EXPECT_EQ(graphics::namedColor("Label")->green, 1) << "another root has its own table";
}

TEST(NamedColor, NothingIsNamedWithoutATableOrWithABrokenOne) {
  testsupport::TempDir empty;
  {
    BundleRoot root(empty.path());
    EXPECT_FALSE(graphics::namedColor("Label"));
  }
  testsupport::TempDir broken;
  // The text breaks off after the comma, so it is not valid JSON. The complete entry before the
  // break must not be picked out of it.
  testsupport::writeFile(broken.path() / "colors" / "colors.json", R"({"Label": "#000000FF",)");
  BundleRoot root(broken.path());
  EXPECT_FALSE(graphics::namedColor("Label"));
}

// The pictures the screens load by name, with the size in points their layout counts on where it
// reads one. A missing file here is a screen that shows nothing.
TEST(AppResources, EveryImageTheScreensNameIsThere) {
  // Empty points mean that only presence and scale are checked. In the table {} makes an empty
  // optional, not a size of zero.
  struct Case {
    const char* name;
    std::optional<Size> points;
  };
  const std::vector<Case> cases = {
      {"Nav_Back", {}},
      {"Adv_Nav_Back", {}},
      {"close", {}},
      {"Chevron", {}},
      {"Nav_Menu", {}},
      {"Nav_List", {}},
      {"Info_refresh", {}},
      {"Nav_View_Arrow", {}},
      {"people", Size{40, 40}},
      {"TabBar_Settings", {}},
      {"TabBar_Prev", {}},
      {"TabBar_Play", {}},
      {"TabBar_Pause", {}},
      {"TabBar_Next", {}},
      {"TabBar_PlayTo", {}},
      {"TableView_Volume_Normal", {}},
      {"TableView_Volume_Disable", {}},
      {"TableView_Music_Repeat", {}},
      {"TableView_Music_RepeatOne", {}},
      {"TableView_Music_Shuffle", {}},
      {"TableView_Play", {}},
      {"Preview_Default", {}},
      // The volume pop-up: buttons as wide as the panel, so its layout spaces them evenly.
      {"TableView_VolumeControl_bg", Size{44, 180}},
      {"TableView_VolumeControl_1", Size{44, 44}},
      {"TableView_VolumeControl_2", Size{44, 44}},
      {"TableView_VolumeControl_3", Size{44, 44}},
      {"TableView_VolumeControl_4", Size{44, 44}},
      {"TableView_Subm_List", {}},
      {"TableView_Subm_Thumb", {}},
      {"selectedIcon", {}},
      {"TableView_UnSelected", {}},
      {"NewTab_Photos_Normal", {}},
      {"NewTab_Photos_Selected", {}},
      {"NewTab_Video_Normal", {}},
      {"NewTab_Video_Selected", {}},
      {"NewTab_Music_Normal", {}},
      {"NewTab_Music_Selected", {}},
      {"NewTab_Movie_Normal", {}},
      {"NewTab_Movie_Selected", {}},
      {"TabBar_SlideShow", {}},
      {"TabBar_SlideShow_Selected", {}},
      {"albumIcon", {}},
      {"Thumb_Folder", {}},
      {"Thumb_Music_Default", {}},
      {"Thumb_Album_Default", {}},
      {"Thumb_Timeline_Video_Default", {}},
      {"Thumb_Movie_Default", {}},
      {"Thumb_TVShow_Default", {}},
      {"Thumb_TVShow_Default_hor", {}},
      {"Thumb_Face_Default", {}},
      {"Thumb_PersonGroups", {}},
      {"Thumb_Album", {}},
      {"Thumb_Places", {}},
      {"Thumb_Timeline", {}},
      {"Thumb_Face", {}},
      {"Thumb_Faces", {}},
      {"Thumb_Rate1", {}},
      {"Thumb_Rate2", {}},
      {"Thumb_Rate3", {}},
      {"Thumb_Rate4", {}},
      {"Thumb_Rate5", {}},
      {"arrow.png", {}},
      // Device kinds: the cells show them at 22 points.
      {"Info_router_enable", Size{22, 22}},
      {"Info_pc_enable", Size{22, 22}},
      {"Info_tv_enable", Size{22, 22}},
      {"Info_mobile_enable", Size{22, 22}},
      {"Info_HBX_enable", Size{22, 22}},
      {"Info_unknown_enable", Size{22, 22}},
      {"Info_wifi_enable", Size{22, 22}},
      {"Info_wifi_disable", Size{22, 22}},
      {"info_stick", {}},
      {"info_report", {}},
      {"checkbox_unchecked", {}},
      {"checkbox_checked", {}},
      // The home screen: its logos at the base sizes its layout multiplies.
      {"BMA_Logo", {}},
      {"LogoWorldWild", Size{176, 50}},
      {"LogoChinese", Size{230, 40}},
      {"LeftDrawer_Local", {}},
      {"LeftDrawer_HBX", {}},
      {"Logo_YouTube", {}},
      {"LeftDrawer_Arrow1", {}},
      {"LeftDrawer_Arrow2", {}},
      {"Icon_Arrow_Right", {}},
      {"User", {}},
      {"Settings_black", {}},
      {"MoreProducts", {}},
      {"Info", {}},
      {"Feedback", {}},
      {"Sign_Out", {}},
      {"Kelo_Hearthbox", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto image = Image::named(c.name);
    ASSERT_TRUE(image);
    // Only the four large pictures come as a single file; every icon has its double-scale file.
    const bool single =
        std::set<std::string>{"albumIcon", "Thumb_Folder", "Thumb_Music_Default", "BMA_Logo"}.contains(c.name);
    // A picture added to the table with only a single-scale file fails here until its name joins
    // the set above.
    EXPECT_EQ(image->scale(), single ? 1 : 2);
    // Sizes are in points, so LogoChinese at 230 by 40 needs a double-scale file of 460 by 80
    // pixels.
    if (c.points) {
      EXPECT_EQ(image->size(), *c.points);
    }
  }
}

TEST(AppResources, EveryColourTheScreensNameIsThere) {
  for (const char* name : {"Background", "HeaderOrFooter", "HomeBackground", "Label", "MenuBackground", "MenuLabel",
                           "NavigationBarBarTint", "NavigationBarTint", "SecondaryLabel", "Separator"}) {
    SCOPED_TRACE(name);
    const auto color = graphics::namedColor(name);
    ASSERT_TRUE(color);
    EXPECT_EQ(color->alpha, 1);
  }
  // Text has to read on the backgrounds it is set on.
  auto luminance = [](const char* name) {
    // Dereferenced unchecked because the loop above has already ended the test if a listed colour
    // is missing; names used here must stay in that list.
    const Color c = *graphics::namedColor(name);
    // The weights add up to 1, so black gives 0 and white gives 1.
    return 0.2126 * c.red + 0.7152 * c.green + 0.0722 * c.blue;
  };
  // The differences are signed: label text must be darker than its background, while the menu has
  // light text on dark. On a white background, for example, the label has to stay below 0.4.
  EXPECT_GT(luminance("Background") - luminance("Label"), 0.6);
  EXPECT_GT(luminance("HeaderOrFooter") - luminance("Label"), 0.6);
  EXPECT_GT(luminance("MenuLabel") - luminance("MenuBackground"), 0.6);
}

}  // namespace
