/*
 * Holds an item's descriptive values in plain fields and answers the BAMediaItem getters from
 * them. The maker sets them at construction and may replace each one later; the next getter call
 * then gives the new value. Setters neither check a value nor notify anyone.
 */
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "app/model/BAMediaItem.h"

// An item whose six descriptive fields are stored values that its maker may change: the base of
// the items the app makes itself (folders, the converting picture).
class StoredItem : public BAMediaItem {
 public:
  // Id, title and type must be given, as `type_` has no default of its own; the other three start
  // absent unless passed.
  StoredItem(std::string id, std::string title, BAItemType type, std::optional<std::string> itemClass = std::nullopt,
             std::optional<std::string> duration = std::nullopt,
             std::optional<graphics::Size> resolution = std::nullopt)
      : id_(std::move(id)),
        title_(std::move(title)),
        type_(type),
        itemClass_(std::move(itemClass)),
        duration_(std::move(duration)),
        resolution_(resolution) {}

  void setId(std::string id) { id_ = std::move(id); }
  void setTitle(std::string title) { title_ = std::move(title); }
  void setType(BAItemType type) { type_ = type; }
  // Passing nullopt makes the field absent again; the same holds for duration and resolution.
  void setItemClass(std::optional<std::string> itemClass) { itemClass_ = std::move(itemClass); }
  void setDuration(std::optional<std::string> duration) { duration_ = std::move(duration); }
  void setResolution(std::optional<graphics::Size> resolution) { resolution_ = resolution; }

  // Getters return copies, so a text already handed out is not changed by a later setter.
  std::string id() const override { return id_; }
  std::string title() const override { return title_; }
  BAItemType type() const override { return type_; }
  std::optional<std::string> itemClass() const override { return itemClass_; }
  std::optional<std::string> duration() const override { return duration_; }
  std::optional<graphics::Size> resolution() const override { return resolution_; }

 private:
  // No lock guards these fields, so a setter must not run while another thread reads the same
  // field.
  std::string id_;
  std::string title_;
  BAItemType type_;
  std::optional<std::string> itemClass_;
  std::optional<std::string> duration_;
  std::optional<graphics::Size> resolution_;
};
