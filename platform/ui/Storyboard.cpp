/*
 * Keeps one process-wide registry of scene factories, initial scenes, segues and the controllers
 * made from them. Instantiating a scene runs its factory and records the new controller's
 * storyboard and scene; performSegue and performEmbedSegues start from that record to find which
 * segues apply. Scenes must therefore be registered before they are asked for, and a controller
 * made in another way has no segues to perform. Factories, container getters and prepareForSegue
 * are app code that may come back into the registry, so what is needed after such a call is copied
 * or looked up again.
 */
#include "platform/ui/Storyboard.h"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "platform/ui/NavigationController.h"
#include "platform/ui/UiLog.h"

namespace ui {

namespace {

using SceneKey = std::pair<std::string, std::string>;  // storyboard, scene identifier

// What the registry remembers of one controller. The pointer is weak, so the record does not keep
// the controller alive.
struct Instance {
  std::weak_ptr<ViewController> controller;
  SceneKey scene;
  std::set<std::string> embedded;  // embed segues already performed for it
};

struct Registry {
  std::map<SceneKey, Storyboard::Factory> scenes;
  std::map<std::string, std::string> initialScenes;
  std::map<SceneKey, std::vector<SegueDefinition>> segues;
  std::map<const ViewController*, Instance> instances;

  // Drops what dead controllers left behind (an address may be reused by a new controller).
  void purge() {
    std::erase_if(instances, [](const auto& entry) { return entry.second.controller.expired(); });
  }
  // Gives null for a controller that no storyboard made, and for a dead record that purge has not
  // dropped yet, whose address may now belong to another controller.
  Instance* instance(const ViewController& controller) {
    const auto found = instances.find(&controller);
    if (found == instances.end() || found->second.controller.expired()) return nullptr;
    return &found->second;
  }
};

Registry& registry() {
  static Registry instance;
  return instance;
}

// The result points into the scene's segue list, and registering another segue for that scene can
// move it. Copy what you need before running app code.
const SegueDefinition* findSegue(const SceneKey& scene, const std::string& identifier) {
  const auto found = registry().segues.find(scene);
  if (found == registry().segues.end()) return nullptr;
  for (const auto& segue : found->second) {
    if (segue.identifier == identifier) return &segue;
  }
  return nullptr;
}

}  // namespace

void Storyboard::registerScene(const std::string& storyboard, const std::string& identifier, Factory factory) {
  registry().scenes[{storyboard, identifier}] = std::move(factory);
}

void Storyboard::setInitialScene(const std::string& storyboard, const std::string& identifier) {
  registry().initialScenes[storyboard] = identifier;
}

void Storyboard::registerSegue(const std::string& storyboard, const std::string& sourceScene, SegueDefinition segue) {
  auto& list = registry().segues[{storyboard, sourceScene}];
  const auto same = std::find_if(list.begin(), list.end(), [&segue](const SegueDefinition& other) {
    return other.identifier == segue.identifier;
  });
  // Replacing in place keeps the segue's position, and with it the order in which embed segues
  // run.
  if (same != list.end()) {
    *same = std::move(segue);
  } else {
    list.push_back(std::move(segue));
  }
}

bool Storyboard::exists(const std::string& name) {
  const auto& scenes = registry().scenes;
  // Keys sort by storyboard, then identifier, so the search lands on the storyboard's first scene
  // if it has one. Otherwise it lands on a later storyboard's scene or the end: with only "B"
  // registered, asking for "A" finds a "B" key, which the name comparison rejects.
  const auto found = scenes.lower_bound({name, std::string()});
  return found != scenes.end() && found->first.first == name;
}

std::optional<Storyboard> Storyboard::named(const std::string& name) {
  if (!exists(name)) return std::nullopt;
  return Storyboard(name);
}

std::optional<Storyboard> Storyboard::of(const ViewController& controller) {
  const auto* instance = registry().instance(controller);
  if (!instance) return std::nullopt;
  return Storyboard(instance->scene.first);
}

std::optional<std::string> Storyboard::sceneIdentifier(const ViewController& controller) {
  const auto* instance = registry().instance(controller);
  if (!instance) return std::nullopt;
  return instance->scene.second;
}

ViewControllerPtr Storyboard::instantiateViewController(const std::string& identifier) const {
  const auto found = registry().scenes.find({name_, identifier});
  // A scene registered with an empty factory counts as unknown, since calling an empty
  // std::function throws.
  if (found == registry().scenes.end() || !found->second) {
    detail::logWarning("storyboard " + name_ + " has no scene " + identifier);
    return nullptr;
  }
  // A copy: the factory may register or instantiate further scenes.
  const auto factory = found->second;
  auto controller = factory();
  if (!controller) return nullptr;
  auto& reg = registry();
  // Dead records are dropped on each instantiation, which keeps the map from growing with every
  // controller ever made.
  reg.purge();
  reg.instances[controller.get()] = Instance{controller, {name_, identifier}, {}};
  return controller;
}

ViewControllerPtr Storyboard::instantiateInitialViewController() const {
  const auto found = registry().initialScenes.find(name_);
  if (found == registry().initialScenes.end()) return nullptr;
  return instantiateViewController(found->second);
}

std::vector<SegueDefinition> Storyboard::segues(const std::string& sceneIdentifier) const {
  const auto found = registry().segues.find({name_, sceneIdentifier});
  if (found == registry().segues.end()) return {};
  return found->second;
}

// Controllers still alive lose their records too, so afterwards they belong to no storyboard.
void Storyboard::removeAllForTesting() {
  registry() = Registry();
}

std::vector<ViewControllerPtr> performEmbedSegues(const ViewControllerPtr& controller) {
  std::vector<ViewControllerPtr> made;
  if (!controller) return made;
  const auto* instance = registry().instance(*controller);
  if (!instance) return made;
  const Storyboard storyboard(instance->scene.first);
  // The list is a copy, so app code run in the loop may register segues without disturbing the
  // iteration; such segues are not picked up by this call.
  for (const auto& definition : storyboard.segues(instance->scene.second)) {
    if (definition.kind != SegueKind::embed) continue;
    // Looked up afresh each time rather than held across the app code that runs below.
    auto* current = registry().instance(*controller);
    if (!current || current->embedded.contains(definition.identifier)) continue;
    // Marked before any app code runs, so a nested call for the same controller does not embed the
    // destination twice. The mark stays when the container or the destination turns out to be
    // missing.
    current->embedded.insert(definition.identifier);

    ViewPtr container = definition.container ? definition.container(*controller)
                                             : controller->view()->viewWithTag(definition.containerTag);
    if (!container) {
      detail::logWarning("embed segue " + definition.identifier + " has no container view");
      continue;
    }
    auto destination = storyboard.instantiateViewController(definition.destination);
    if (!destination) continue;
    StoryboardSegue segue(definition.identifier, SegueKind::embed, controller, destination);
    controller->prepareForSegue(segue, {});
    controller->addChild(destination);
    const auto& view = destination->view();
    // The frame is in the container's own coordinates, so its position in the parent plays no
    // part: a 300 by 200 container at (10, 50) gives (0, 0, 300, 200).
    view->setFrame({{0, 0}, container->bounds().size});
    view->setAutoresizingMask(AutoresizingMask::flexibleWidth | AutoresizingMask::flexibleHeight);
    container->addSubview(view);
    destination->didMove(controller.get());
    made.push_back(std::move(destination));
  }
  return made;
}

ViewControllerPtr performSegue(const ViewControllerPtr& source, const std::string& identifier, std::any sender) {
  if (!source) return nullptr;
  const auto* instance = registry().instance(*source);
  const auto* definition = instance ? findSegue(instance->scene, identifier) : nullptr;
  if (!definition || definition->kind == SegueKind::embed) {
    detail::logWarning("no segue " + identifier + " to perform");
    return nullptr;
  }
  // Copied because the factory called below may register segues and leave the definition pointer
  // dangling.
  const auto kind = definition->kind;
  const auto destinationScene = definition->destination;
  auto destination = Storyboard(instance->scene.first).instantiateViewController(destinationScene);
  if (!destination) return nullptr;
  StoryboardSegue segue(identifier, kind, source, destination);
  source->prepareForSegue(segue, sender);
  if (kind == SegueKind::show) {
    // Without a navigation controller, a show segue falls through to the presentation below.
    if (auto navigation = source->navigationController()) {
      navigation->push(destination, true);
      return destination;
    }
  }
  source->present(destination, true);
  return destination;
}

}  // namespace ui
