#pragma once

// Registers the scenes of the storyboard "Main" that exist in this build, with the segues between
// them: "dlnaViewController" (the media-server list), "hearthboxViewController" (a
// media server's library), "itemlistViewController" (the item list),
// "selectableViewController" (the list/grid container), "tableViewController" (the media list),
// "collectionViewController" (the media grid), "hbxAdvViewController" (the PC-server advert),
// "feedBackTableViewController" (help and feedback), "splitViewController" (the tablet's split view,
// without columns), "actionSetsTableViewController" (the start-up scene chooser), "aboutViewController"
// (About) and "tipslyViewController" (the help app's promotion); the media-server list's row to an item
// list and an item list's container row to a further one.
// Main thread only; call it at start-up, before a screen instantiates a scene.
void registerMainStoryboard();
