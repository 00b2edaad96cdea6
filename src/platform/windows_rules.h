// The text rules of Windows process start-up and program search, kept free
// of OS headers so that every build can test them: how a command line must
// be quoted for the child's CommandLineToArgvW / C runtime to give each
// argument back unchanged, how PATH and PATHEXT are split, which paths are
// absolute, and how an exit code reads. All texts are UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// One argument quoted for a Windows command line. Arguments with no blank,
// tab, line break or double quote, and not empty, stay as they are; the rest
// go between double quotes, with backslashes doubled only where they precede
// a double quote (escaped or closing).
std::string quoteWindowsArgument(std::string_view arg);

// The whole command line: `program` first, always in double quotes (the
// parsers read the program name without backslash escapes, and a Windows
// path holds no double quote), then each argument quoted as above, separated
// by single blanks.
std::string windowsCommandLine(std::string_view program, const std::vector<std::string>& args);

// Splits a PATH value at ';'. Double quotes may enclose an entry or part of
// one, so that an entry can hold ';'; the quotes themselves are dropped.
// Empty entries are kept (they mean the current directory).
std::vector<std::string> splitSearchPath(std::string_view path);

// Splits a PATHEXT value at ';', dropping empty entries. An unset or empty
// value gives ".com;.exe;.bat;.cmd".
std::vector<std::string> splitPathExt(std::string_view pathext);

// The names to try for `name` in one directory: `name` alone when it already
// ends in one of `extensions` (compared without regard to ASCII case),
// otherwise `name` followed by each extension in turn.
std::vector<std::string> programCandidates(std::string_view name,
                                           const std::vector<std::string>& extensions);

// True for "X:\..." or "X:/..." and for UNC paths "\\server\share...".
// A path that is rooted on the current drive ("\dir") or relative to a
// drive's current directory ("X:dir") depends on where the process stands,
// so it counts as relative.
bool isAbsoluteWindowsPath(std::string_view path);

// `dir` and `name` joined by one backslash (none added when `dir` already
// ends in a separator).
std::string joinWindowsPath(std::string_view dir, std::string_view name);

// True when `path` names a batch file (.bat or .cmd, any case), which
// CreateProcessW hands to cmd.exe, whose command-line rules differ.
bool isBatchFile(std::string_view path);

// True when every argument reaches a batch file unchanged and inert: cmd.exe
// expands %VAR% and !VAR! even inside double quotes and takes & | < > ^ ( )
// and line breaks as its own syntax, so a file name holding one of them
// could change what the command does.
bool argumentsSafeForBatchFile(const std::vector<std::string>& args);

// "exit status N" for codes below 65536; larger codes, which are NTSTATUS
// values of a crash or an interrupt, in lower-case hexadecimal:
// "exit status 0xc0000005".
std::string windowsExitStatusText(std::uint32_t code);

}  // namespace platform
