#pragma once

#include <memory>
#include <string>

#include "app/Views/AccentColor.h"
#include "platform/graphics/Color.h"
#include "platform/graphics/Geometry.h"
#include "platform/ui/PopoverMenu.h"
#include "platform/ui/TableView.h"
#include "platform/ui/ViewController.h"

// The help and feedback screen: six rows in four sections that share the app, ask for feedback
// (a small menu of review and feedback for users who like the app, the support tickets for the
// others), open the scene chooser, play the tutorial, open the help app's FAQ (the help app's
// promotion where the desktop cannot open it) and show About. Its creator presents it inside a
// navigation controller.
//
// The scene chooser, About and the promotion come from the storyboard "Main" and are presented
// full screen inside a navigation controller with the app's opaque teal bar; a scene that is not
// registered is logged and nothing opens.
//
// Main thread only; the menu's delegate calls and every action run there.
class FeedBackTableViewController : public ui::ViewController,
                                    public ui::TableViewDataSource,
                                    public ui::TableViewDelegate,
                                    public ui::PopoverMenuDelegate {
 public:
  static constexpr const char* sceneIdentifier = "feedBackTableViewController";
  static constexpr const char* kCell = "cell";
  static constexpr const char* kSceneCell = "sceneCell";
  static constexpr double kFontSize = 16;
  static constexpr graphics::Color kVeilColor{130.0 / 255, 130.0 / 255, 130.0 / 255, 0.3};
  // Taken when the configuration names none.
  static constexpr const char* kDefaultShareLink = "https://www.kelo.example/beamora";
  static constexpr const char* kDefaultStorePage = "https://apps.kelo.example/app/apple-store/id6448213957?mt=8";
  static constexpr const char* kHelpAppScheme = "kelotipsly://";

  enum Section { share = 0, scene = 1, tutorial = 2, about = 3 };
  enum MenuTag { heading = 0, review = 1, feedback = 2 };

  FeedBackTableViewController();
  ~FeedBackTableViewController() override;
  static std::shared_ptr<FeedBackTableViewController> make() { return std::make_shared<FeedBackTableViewController>(); }

  const ui::TableViewPtr tableView = ui::TableView::make({}, ui::TableViewStyle::grouped);
  // Made anew at each opening; the last one stays.
  std::shared_ptr<ui::PopoverMenu> subFeedbackMenu;
  // Over the list while the menu is open.
  ui::ViewPtr inactiveView;

  void onDone();
  void showTutorial();
  // Closes the menu when it is open, else opens a new one in the middle of the view.
  void showFeedbackMenu();
  // The store's web page of the app, in the browser (http and https only).
  void writeReview();

  // Where the menu of `items` rows of `itemHeight` shows in a view of `size`: at most 250 wide,
  // centred, a little above the middle.
  static graphics::Rect feedbackMenuRect(graphics::Size size, double itemHeight, int items);
  // The help app's FAQ for the user's first language: German or English.
  static std::string faqLink();

  // --- Table ---
  int numberOfSections(ui::TableView& tableView) override;
  int numberOfRows(ui::TableView& tableView, int section) override;
  ui::TableViewCellPtr cellForRow(ui::TableView& tableView, const ui::IndexPath& indexPath) override;
  void didSelectRow(ui::TableView& tableView, const ui::IndexPath& indexPath) override;

  // --- Menu ---
  void willOpenMenu(ui::PopoverMenu& menu) override;
  void willCloseMenu(ui::PopoverMenu& menu) override;

 protected:
  void loadView() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void willRotate(ui::InterfaceOrientation orientation, double duration) override;
  void viewWillTransition(graphics::Size size) override;

 private:
  std::shared_ptr<FeedBackTableViewController> self() {
    return std::static_pointer_cast<FeedBackTableViewController>(shared_from_this());
  }
  void shareApp();
  void askForFeedback();
  void openHelpAppFaq();
  // The scene `identifier` of the storyboard "Main", presented the common way.
  void presentScene(const std::string& identifier);
  void closeMenu();
};
