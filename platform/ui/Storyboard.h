#pragma once

#include <any>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/View.h"
#include "platform/ui/ViewController.h"

namespace ui {

// How a segue shows its destination: inside a container view of the source (a child
// controller), pushed on the source's navigation controller (presented when there is none), or
// presented over the source.
enum class SegueKind { embed, show, present };

// One run of a segue, handed to the source's prepareForSegue before the destination is shown.
class StoryboardSegue {
 public:
  StoryboardSegue(std::string identifier, SegueKind kind, ViewControllerPtr source, ViewControllerPtr destination)
      : identifier_(std::move(identifier)),
        kind_(kind),
        source_(std::move(source)),
        destination_(std::move(destination)) {}

  const std::string& identifier() const { return identifier_; }
  SegueKind kind() const { return kind_; }
  const ViewControllerPtr& source() const { return source_; }
  const ViewControllerPtr& destination() const { return destination_; }

 private:
  std::string identifier_;
  SegueKind kind_;
  ViewControllerPtr source_;
  ViewControllerPtr destination_;
};

// A segue leaving a scene.
struct SegueDefinition {
  std::string identifier;
  // The scene identifier of the destination, in the same storyboard.
  std::string destination;
  SegueKind kind = SegueKind::show;
  // Embed segues: the container view inside the source's view. The getter wins when set;
  // otherwise the subview with this tag (0: the source's view itself).
  int containerTag = 0;
  std::function<ViewPtr(ViewController& source)> container;
};

// The app's scenes: controllers by storyboard name and identifier, each made by a factory that
// the app registers at start-up, with the segues that leave them. A controller made here remembers
// its storyboard and scene, so that its segues can be performed later.
// Main thread only; factories and prepareForSegue run synchronously inside the calls.
class Storyboard {
 public:
  using Factory = std::function<ViewControllerPtr()>;

  // Replaces an earlier scene with that identifier.
  static void registerScene(const std::string& storyboard, const std::string& identifier, Factory factory);
  // The scene instantiateInitialViewController makes.
  static void setInitialScene(const std::string& storyboard, const std::string& identifier);
  // Segues leave in the order they were registered; one with the identifier of an earlier
  // segue of the scene replaces it.
  static void registerSegue(const std::string& storyboard, const std::string& sourceScene, SegueDefinition segue);
  // Whether any scene is registered under the storyboard name.
  static bool exists(const std::string& name);
  // The storyboard of that name; nothing when it has no scene.
  static std::optional<Storyboard> named(const std::string& name);

  // The storyboard the controller was instantiated from, and its scene identifier.
  static std::optional<Storyboard> of(const ViewController& controller);
  static std::optional<std::string> sceneIdentifier(const ViewController& controller);

  explicit Storyboard(std::string name) : name_(std::move(name)) {}
  const std::string& name() const { return name_; }

  // A new controller of the scene; null for an unknown identifier (logged) or a factory that
  // made nothing.
  ViewControllerPtr instantiateViewController(const std::string& identifier) const;
  // The same, as `T`; null when the scene's controller is not a T.
  template <typename T>
  std::shared_ptr<T> instantiateViewController(const std::string& identifier) const {
    return std::dynamic_pointer_cast<T>(instantiateViewController(identifier));
  }
  // Null when the storyboard has no initial scene.
  ViewControllerPtr instantiateInitialViewController() const;
  // The segues leaving a scene, in order.
  std::vector<SegueDefinition> segues(const std::string& sceneIdentifier) const;

  // --- Tests ---
  static void removeAllForTesting();

 private:
  std::string name_;
};

// Performs the embed segues of the controller's scene that have not run for it yet, in their
// order: each makes its destination, calls the controller's prepareForSegue (the destination's
// view is not loaded yet), adds the destination as a child, puts its view into the container
// (filling it, resizing with it) and completes the containment. Controllers call it when their
// view has loaded. Returns the destinations made by this call.
std::vector<ViewControllerPtr> performEmbedSegues(const ViewControllerPtr& controller);

// Performs a show or present segue of the controller's scene: makes the destination, calls
// prepareForSegue with `sender`, then shows it animated. Returns the destination; null when the
// scene has no such segue or it is an embed segue (logged).
ViewControllerPtr performSegue(const ViewControllerPtr& source, const std::string& identifier, std::any sender = {});

}  // namespace ui
