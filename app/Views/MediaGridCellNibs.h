#pragma once

namespace ui {
class CollectionView;
}

// Registers the interface files of the media grid's tiles and section views with
// ui::NibRegistry, under their reuse identifiers: "video" (MediaVideoCollectionViewCell), "album"
// (MediaAlbumCollectionViewCell), "Faces" (MediaFacesCollectionViewCell), "Rated"
// (MediaRatedCollectionViewCell), "itemHeader" (MediaCollectionViewHeader) and "itemFooter"
// (MediaCollectionViewFooter). Each load builds the view with its subviews connected to the
// outlets, marks and badges hidden, and then calls its awakeFromNib. The grid sizes the tiles;
// their subviews follow through their autoresizing masks. Main thread only; call it at start-up,
// before a grid dequeues them.
void registerMediaGridCellNibs();

// Makes the six views dequeueable from the grid under the same identifiers (the header and
// footer under the section header and footer kinds), loaded from the interface files above, which
// it registers first when the app has not. Main thread only.
void registerMediaGridViews(ui::CollectionView& collectionView);
