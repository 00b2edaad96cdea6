/*
 * Builds names by cutting a path at its extension and putting text between or after the parts.
 * pathExtension alone decides where the cut falls, and the other functions reach it directly or
 * through baseName, so changing it moves every name.
 */
#include "naming/naming.h"

std::string_view pathExtension(std::string_view path) {
  // '.', '/' and '\' are single bytes in UTF-8 and never part of a longer
  // character, so a byte scan splits non-ASCII names correctly.
  for (std::size_t i = path.size(); i-- > 0;) {
    const char c = path[i];
    if (c == '.') return path.substr(i);
    // A separator met before any dot ends the scan, so "jobs/r1.2/scan" has no extension.
    if (c == '/' || c == '\\') break;
  }
  return {};
}

std::string baseName(std::string_view path) {
  return std::string(path.substr(0, path.size() - pathExtension(path).size()));
}

std::string addSuffix(std::string_view path, std::string_view suffix) {
  std::string result = baseName(path);
  result.append(suffix);
  result.append(pathExtension(path));
  return result;
}

std::string channelFile(std::string_view inputPath, Ink ink) {
  return addSuffix(inputPath, inkInfo(ink).channelSuffix);
}

std::array<std::string, 4> allChannelFiles(std::string_view inputPath) {
  std::array<std::string, 4> files;
  for (const InkInfo& info : kInks) {
    // Indexed by the ink's own value, so the result does not depend on the order of kInks.
    files[static_cast<std::size_t>(info.ink)] = channelFile(inputPath, info.ink);
  }
  return files;
}

std::string plateFile(std::string_view inputPath, std::string_view label) {
  return baseName(inputPath) + "_separation_" + std::string(label) + ".tif";
}

std::string screenedPlateFile(std::string_view inputPath, std::string_view letter) {
  return baseName(inputPath) + "_screen_" + std::string(letter) + ".tif";
}
