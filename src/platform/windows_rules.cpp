/*
 * Applies Windows text rules by string work alone, keeping no state between calls. A command line
 * is the quoted program followed by each argument passed through the quoting function. For a
 * program search, the splitters yield folders and extensions, the extensions turn a name into
 * candidates, and the join puts a folder before one. The batch file checks stand apart: building a
 * command line does not consult them, so the caller must.
 */
#include "platform/windows_rules.h"

#include <cstdio>

namespace platform {

std::string quoteWindowsArgument(std::string_view arg) {
  // An empty argument has to be quoted, since bare it would vanish between two blanks.
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) {
    return std::string(arg);
  }
  std::string out = "\"";
  // Backslashes are held back until the next character decides their number: in `a\"b` one is
  // pending at the quote, so 2 * 1 + 1 = 3 are written before it.
  std::size_t backslashes = 0;
  for (const char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // Each backslash before a quote must be doubled, and the quote itself
      // escaped, or the parser takes the quote as the end of the argument.
      out.append(2 * backslashes + 1, '\\');
    } else {
      // Backslashes not followed by a quote are read literally.
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out.push_back(c);
  }
  // Trailing backslashes precede the closing quote: double them.
  out.append(2 * backslashes, '\\');
  out.push_back('"');
  return out;
}

std::string windowsCommandLine(std::string_view program, const std::vector<std::string>& args) {
  std::string line = "\"";
  line.append(program);
  line.push_back('"');
  for (const std::string& a : args) {
    line.push_back(' ');
    line.append(quoteWindowsArgument(a));
  }
  return line;
}

std::vector<std::string> splitSearchPath(std::string_view path) {
  std::vector<std::string> entries;
  std::string current;
  bool quoted = false;
  for (const char c : path) {
    if (c == '"') {
      quoted = !quoted;
    } else if (c == ';' && !quoted) {
      entries.push_back(std::move(current));
      // A moved-from string has no specified content, so it is emptied before the next entry.
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  entries.push_back(std::move(current));
  return entries;
}

std::vector<std::string> splitPathExt(std::string_view pathext) {
  std::vector<std::string> exts;
  std::size_t start = 0;
  // With `<=` a trailing ';' gets one more round: `end` becomes the size, nothing is added, and
  // `start` passes the end.
  while (start <= pathext.size()) {
    std::size_t end = pathext.find(';', start);
    if (end == std::string_view::npos) end = pathext.size();
    if (end > start) exts.emplace_back(pathext.substr(start, end - start));
    start = end + 1;
  }
  if (exts.empty()) exts = {".com", ".exe", ".bat", ".cmd"};
  return exts;
}

namespace {

char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool endsWithIgnoringCase(std::string_view text, std::string_view tail) {
  if (tail.size() > text.size()) return false;
  const std::string_view end = text.substr(text.size() - tail.size());
  for (std::size_t i = 0; i < tail.size(); ++i) {
    if (asciiLower(end[i]) != asciiLower(tail[i])) return false;
  }
  return true;
}

bool isSeparator(char c) { return c == '\\' || c == '/'; }

}  // namespace

std::vector<std::string> programCandidates(std::string_view name,
                                           const std::vector<std::string>& extensions) {
  // An empty extension would match every name; splitPathExt yields none.
  for (const std::string& ext : extensions) {
    if (endsWithIgnoringCase(name, ext)) return {std::string(name)};
  }
  std::vector<std::string> names;
  names.reserve(extensions.size());
  for (const std::string& ext : extensions) names.push_back(std::string(name) + ext);
  return names;
}

bool isAbsoluteWindowsPath(std::string_view path) {
  if (path.size() >= 3 &&
      ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
      path[1] == ':' && isSeparator(path[2])) {
    return true;
  }
  // Only three characters are examined, so a server without a share also passes.
  return path.size() >= 3 && isSeparator(path[0]) && isSeparator(path[1]) && !isSeparator(path[2]);
}

std::string joinWindowsPath(std::string_view dir, std::string_view name) {
  std::string out(dir);
  // An empty `dir` gets no backslash, which would root the name on the current drive.
  if (!out.empty() && !isSeparator(out.back())) out.push_back('\\');
  out.append(name);
  return out;
}

bool isBatchFile(std::string_view path) {
  // For shorter text the subtraction below would wrap and substr would throw.
  if (path.size() < 4) return false;
  std::string ext(path.substr(path.size() - 4));
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return ext == ".bat" || ext == ".cmd";
}

bool argumentsSafeForBatchFile(const std::vector<std::string>& args) {
  for (const std::string& arg : args) {
    for (const char c : arg) {
      if (std::string_view("\"%!&|<>^()").find(c) != std::string_view::npos) return false;
      // Where char is signed, UTF-8 bytes from 0x80 up are negative; without the cast they would
      // be refused as control characters.
      if (static_cast<unsigned char>(c) < 0x20) return false;
    }
  }
  return true;
}

std::string windowsExitStatusText(std::uint32_t code) {
  if (code < 65536) return "exit status " + std::to_string(code);
  char buf[32];
  std::snprintf(buf, sizeof buf, "exit status 0x%lx", static_cast<unsigned long>(code));
  return buf;
}

}  // namespace platform
