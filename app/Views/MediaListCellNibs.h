#pragma once

// Registers the interface files of the media list rows with ui::NibRegistry, under their reuse
// identifiers: "item" (BMTableViewCell, also under its own name "BMTableViewCell"), "MusicItemCell"
// (MusicItemTableViewCell), "MusicAlbumsCell" (MusicAlbumsTableViewCell) and "MusicArtistsCell"
// (MusicArtistsTableViewCell). Each load builds a 60-point row with its subviews connected to the outlets and then
// calls the cell's awakeFromNib. Main thread only; call it at start-up, before a table dequeues them.
void registerMediaListCellNibs();

// The height of those rows.
inline constexpr double mediaListRowHeight = 60;
