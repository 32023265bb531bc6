/*
 * Ties each setting enum to its stored texts through one table per enum. The templates at the end
 * search or copy that table, so they serve every enum here without code of their own. A new case
 * needs a row in its table and a larger array size; without the row it has no text and cannot be
 * read back.
 */
#pragma once

#include <array>
#include <optional>
#include <string_view>
#include <utility>

// The setting enums. Each is stored by its raw text; the case order is also their numeric order.

enum class TVResolution { original, ultraHD, fullHD, HD };
enum class Quality { high, middle, low };
// The underscore is needed because `auto` is a C++ keyword.
enum class Transcoding { auto_, on, off };
enum class PlayMode { loop, random, singleLoop };
enum class PlayerType { native, advanced };

// Declared without a body, so using the templates below with an enum that has no table fails to
// compile.
template <typename E>
struct EnumRawValues;

template <>
struct EnumRawValues<TVResolution> {
  static constexpr std::array<std::pair<TVResolution, std::string_view>, 4> cases{{
      {TVResolution::original, "Original"},
      {TVResolution::ultraHD, "4K"},
      {TVResolution::fullHD, "1080p"},
      {TVResolution::HD, "720p"},
  }};
};

template <>
struct EnumRawValues<Quality> {
  // The texts are the stored form and need not follow the case names: `middle` is "Medium".
  // Changing a text makes values saved under the old one unreadable.
  static constexpr std::array<std::pair<Quality, std::string_view>, 3> cases{{
      {Quality::high, "High"},
      {Quality::middle, "Medium"},
      {Quality::low, "Low"},
  }};
};

template <>
struct EnumRawValues<Transcoding> {
  static constexpr std::array<std::pair<Transcoding, std::string_view>, 3> cases{{
      {Transcoding::auto_, "Auto"},
      {Transcoding::on, "On"},
      {Transcoding::off, "Off"},
  }};
};

template <>
struct EnumRawValues<PlayMode> {
  static constexpr std::array<std::pair<PlayMode, std::string_view>, 3> cases{{
      {PlayMode::loop, "Normal playback"},
      {PlayMode::random, "Random playback"},
      {PlayMode::singleLoop, "Single clip playback"},
  }};
};

template <>
struct EnumRawValues<PlayerType> {
  static constexpr std::array<std::pair<PlayerType, std::string_view>, 2> cases{{
      {PlayerType::native, "Native Player"},
      {PlayerType::advanced, "Advanced Player"},
  }};
};

// The raw text of a case.
template <typename E>
constexpr std::string_view rawValue(E value) {
  for (const auto& [item, text] : EnumRawValues<E>::cases) {
    if (item == value) return text;
  }
  // Reached only by a value without a row, such as a number cast to the enum.
  return {};
}

// The case whose raw text equals `text` exactly (case-sensitive), or absent.
template <typename E>
constexpr std::optional<E> fromRawValue(std::string_view text) {
  for (const auto& [item, raw] : EnumRawValues<E>::cases) {
    if (raw == text) return item;
  }
  // "high" ends here, since only "High" matches.
  return std::nullopt;
}

// Every case, in declaration order.
template <typename E>
constexpr auto allCases() {
  std::array<E, EnumRawValues<E>::cases.size()> result{};
  for (size_t i = 0; i < result.size(); ++i) result[i] = EnumRawValues<E>::cases[i].first;
  return result;
}
