// The ink vocabulary of a run: the four process inks in channel order and the
// seven plates in writing order. Every list of channels or plates in the
// program is indexed by these tables, so the order is spelt once.
#pragma once

#include <array>
#include <cstddef>

// The process inks, in channel order. The value indexes kInks and every
// four-channel array.
enum class Ink : std::size_t { kCyan = 0, kMagenta = 1, kYellow = 2, kBlack = 3 };

struct InkInfo {
  Ink ink;
  const char* letter;         // "C": the plate label and the channel's name in messages
  const char* magickName;     // "cyan": the channel name magick takes
  const char* channelSuffix;  // "_C": put before the input's extension for the channel file
};

inline constexpr std::array<InkInfo, 4> kInks = {{
    {Ink::kCyan, "C", "cyan", "_C"},
    {Ink::kMagenta, "M", "magenta", "_M"},
    {Ink::kYellow, "Y", "yellow", "_Y"},
    {Ink::kBlack, "K", "black", "_K"},
}};

inline constexpr const InkInfo& inkInfo(Ink ink) { return kInks[static_cast<std::size_t>(ink)]; }

// The plates, in writing order: the four process plates, then the three
// extra yellow plates named after the ink whose screen angle they take.
enum class Plate : std::size_t {
  kC = 0,
  kM,
  kY,
  kK,
  kYAngleC,
  kYAngleM,
  kYAngleK,
};

inline constexpr std::array<const char*, 7> kPlateLabels = {
    "C", "M", "Y", "K", "Y-angle-C", "Y-angle-M", "Y-angle-K"};

inline constexpr const char* plateLabel(Plate plate) {
  return kPlateLabels[static_cast<std::size_t>(plate)];
}
