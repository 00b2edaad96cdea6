#include "naming/naming.h"

std::string_view pathExtension(std::string_view path) {
  // '.', '/' and '\' are single bytes in UTF-8 and never part of a longer
  // character, so a byte scan splits non-ASCII names correctly.
  for (std::size_t i = path.size(); i-- > 0;) {
    const char c = path[i];
    if (c == '.') return path.substr(i);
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
