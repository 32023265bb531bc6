/*
 * Ties scene identifiers of one storyboard to factories for their view controllers, then adds the
 * transitions between them. The screens supply their own identifiers, so a caller that
 * instantiates a scene by identifier and this table share the same constants. Two screens register
 * segues of their own, while the push to an item list is added here because two scenes share it.
 * The factories capture nothing, so registration depends on no existing screen or local state.
 */
#include "app/browse/MainStoryboard.h"

#include "app/browse/CollectionViewController.h"
#include "app/browse/DLNAViewController.h"
#include "app/browse/HBXAdvViewController.h"
#include "app/browse/HearthboxViewController.h"
#include "app/browse/LocalGalleryViewController.h"
#include "app/browse/MediaSplitViewController.h"
#include "app/browse/SelectableViewController.h"
#include "app/browse/TableViewController.h"
#include "app/help/AboutViewController.h"
#include "app/help/FeedBackTableViewController.h"
#include "app/help/TipslyViewController.h"
#include "app/playback/ItemlistViewController.h"
#include "app/playback/PreviewViewController.h"
#include "app/settings/ActionSetsTableViewController.h"
#include "platform/ui/Storyboard.h"

void registerMainStoryboard() {
  using ui::Storyboard;
  // Scenes and segues must be filed under this same storyboard name, including those the two
  // registerSegues calls add.
  constexpr const char* kMain = "Main";
  Storyboard::registerScene(kMain, CollectionViewController::sceneIdentifier,
                            [] { return CollectionViewController::make(); });
  Storyboard::registerScene(kMain, DLNAViewController::sceneIdentifier, [] { return DLNAViewController::make(); });
  Storyboard::registerScene(kMain, FeedBackTableViewController::sceneIdentifier,
                            [] { return FeedBackTableViewController::make(); });
  Storyboard::registerScene(kMain, HBXAdvViewController::sceneIdentifier, [] { return HBXAdvViewController::make(); });
  Storyboard::registerScene(kMain, LocalGalleryViewController::sceneIdentifier,
                            [] { return LocalGalleryViewController::make(); });
  // The screen's embedded tab selector comes from this segue, not from the scene factory above, so
  // both registrations are needed.
  LocalGalleryViewController::registerSegues(kMain);
  Storyboard::registerScene(kMain, HearthboxViewController::sceneIdentifier,
                            [] { return HearthboxViewController::make(); });
  HearthboxViewController::registerSegues(kMain);
  Storyboard::registerScene(kMain, ItemlistViewController::sceneIdentifier,
                            [] { return ItemlistViewController::make(); });
  Storyboard::registerScene(kMain, PreviewViewController::sceneIdentifier,
                            [] { return PreviewViewController::make(); });
  // This scene uses makeScene, not make as the others do, because the storyboard's split view
  // starts without columns.
  Storyboard::registerScene(kMain, MediaSplitViewController::sceneIdentifier,
                            [] { return MediaSplitViewController::makeScene(); });
  Storyboard::registerScene(kMain, SelectableViewController::sceneIdentifier,
                            [] { return SelectableViewController::make(); });
  Storyboard::registerScene(kMain, TableViewController::sceneIdentifier, [] { return TableViewController::make(); });
  Storyboard::registerScene(kMain, ActionSetsTableViewController::sceneIdentifier,
                            [] { return ActionSetsTableViewController::make(); });
  Storyboard::registerScene(kMain, AboutViewController::sceneIdentifier, [] { return AboutViewController::make(); });
  Storyboard::registerScene(kMain, TipslyViewController::sceneIdentifier, [] { return TipslyViewController::make(); });
  // Both sources get a segue with the same identifier and destination, so the source scene tells
  // them apart. The item list is also its own destination, which lets containers nest:
  // media-server list, item list, then a further item list for a container inside it.
  for (const char* source : {DLNAViewController::sceneIdentifier, ItemlistViewController::sceneIdentifier}) {
    Storyboard::registerSegue(
        kMain, source,
        {ItemlistViewController::segueIdentifier, ItemlistViewController::sceneIdentifier, ui::SegueKind::show, 0, {}});
  }
}
