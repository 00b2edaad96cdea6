/*
 * Pins the Windows text rules with literal inputs and expected results, so the tests start no
 * process and read no environment. Rules with many edge cases run through tables whose failure
 * message prints the offending input; the others are checked by single expectations. Where a limit
 * decides the result, values on both sides of it appear.
 */
#include "platform/windows_rules.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

// The expected texts follow the parsing rules of CommandLineToArgvW and the
// C runtime: 2n backslashes before a quote give n and open/close quoting,
// 2n+1 give n and a literal quote, backslashes elsewhere are literal.
TEST(WindowsRulesTest, QuotesArgumentsSoTheChildReadsThemBack) {
  struct Case {
    const char* arg;
    const char* want;
  };
  // `trailing\` stays bare because no closing quote follows for its backslash to escape, while the
  // folder with blanks is quoted and its last backslash doubled. In `a\"b` the single backslash
  // becomes three: two for itself, one for the quote.
  const Case cases[] = {
      {"plain", "plain"},
      {"", "\"\""},
      {"with blank", "\"with blank\""},
      {"tab\there", "\"tab\there\""},
      {"line\nbreak", "\"line\nbreak\""},
      {"C:\\dir\\file.tif", "C:\\dir\\file.tif"},
      {"C:\\dir with blank\\", "\"C:\\dir with blank\\\\\""},
      {"C:\\dir with blank\\\\", "\"C:\\dir with blank\\\\\\\\\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"a\\\"b", "\"a\\\\\\\"b\""},
      {"\"", "\"\\\"\""},
      {"\\\\server\\share", "\\\\server\\share"},
      {"trailing\\", "trailing\\"},
      {"Z:\\папка с пробелом\\вход файл.tif", "\"Z:\\папка с пробелом\\вход файл.tif\""},
      {"-channel", "-channel"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.want, quoteWindowsArgument(c.arg)) << c.arg;
}

TEST(WindowsRulesTest, CommandLineQuotesTheProgramAlwaysAndEachArgument) {
  EXPECT_EQ("\"C:\\Program Files\\IM\\magick.exe\" in.tif -channel cyan \"\" \"a b\"",
            windowsCommandLine("C:\\Program Files\\IM\\magick.exe",
                               {"in.tif", "-channel", "cyan", "", "a b"}));
  // Without arguments the line ends at the program's closing quote, with no blank after it.
  EXPECT_EQ("\"C:\\im\\magick.exe\"", windowsCommandLine("C:\\im\\magick.exe", {}));
}

TEST(WindowsRulesTest, SplitsSearchPathHonouringQuotes) {
  using V = std::vector<std::string>;
  EXPECT_EQ((V{"C:\\a", "C:\\b"}), splitSearchPath("C:\\a;C:\\b"));
  EXPECT_EQ((V{"C:\\Program Files\\IM", "D:\\x"}),
            splitSearchPath("\"C:\\Program Files\\IM\";D:\\x"));
  EXPECT_EQ((V{"C:\\semi;colon", "D:\\x"}), splitSearchPath("\"C:\\semi;colon\";D:\\x"));
  EXPECT_EQ((V{"C:\\part quoted"}), splitSearchPath("C:\\\"part quoted\""));
  // A ';' at either end borders an empty entry, so two separators give three entries.
  EXPECT_EQ((V{"", "C:\\a", ""}), splitSearchPath(";C:\\a;"));
  // Even an empty value yields one entry, because the last one is stored unconditionally.
  EXPECT_EQ((V{""}), splitSearchPath(""));
}

TEST(WindowsRulesTest, PathExtDefaultsAndDropsEmptyEntries) {
  using V = std::vector<std::string>;
  EXPECT_EQ((V{".com", ".exe", ".bat", ".cmd"}), splitPathExt(""));
  // The entries keep their upper case; ignoring case is left to the comparison in
  // programCandidates.
  EXPECT_EQ((V{".COM", ".EXE"}), splitPathExt(".COM;;.EXE;"));
  EXPECT_EQ((V{".com", ".exe", ".bat", ".cmd"}), splitPathExt(";"));
}

TEST(WindowsRulesTest, CandidatesKeepAKnownExtensionAndAppendOtherwise) {
  using V = std::vector<std::string>;
  const V exts = {".COM", ".EXE", ".BAT"};
  EXPECT_EQ((V{"magick.COM", "magick.EXE", "magick.BAT"}), programCandidates("magick", exts));
  // The match ignores case, but the name comes back in its own spelling, not with the listed
  // `.EXE`.
  EXPECT_EQ((V{"magick.exe"}), programCandidates("magick.exe", exts));
  EXPECT_EQ((V{"magick.Exe"}), programCandidates("magick.Exe", exts));
  // An extension that is not an executable one is part of the name.
  EXPECT_EQ((V{"im.v7.COM", "im.v7.EXE", "im.v7.BAT"}), programCandidates("im.v7", exts));
}

TEST(WindowsRulesTest, OnlyDriveRootedAndUncPathsAreAbsolute) {
  struct Case {
    const char* path;
    bool absolute;
  };
  // Each false row fails a different way: `C:` is too short, `C:tools` has no separator after the
  // colon, `/tmp/im` has only one leading separator, `\\\x` has a third where a server name must
  // begin, and `1:\x` has no drive letter.
  const Case cases[] = {
      {"C:\\Windows", true}, {"c:/tools", true}, {"Z:\\", true},     {"\\\\srv\\share", true},
      {"C:", false},         {"C:tools", false}, {"\\tools", false}, {"/tmp/im", false},
      {"tools\\im", false},  {".", false},       {"", false},        {"\\\\\\x", false},
      {"1:\\x", false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.absolute, isAbsoluteWindowsPath(c.path)) << c.path;
}

TEST(WindowsRulesTest, JoinsWithOneBackslash) {
  EXPECT_EQ("C:\\im\\magick.exe", joinWindowsPath("C:\\im", "magick.exe"));
  EXPECT_EQ("C:\\im\\magick.exe", joinWindowsPath("C:\\im\\", "magick.exe"));
  // A forward slash already counts as a separator, so nothing is added and the slashes are not
  // converted.
  EXPECT_EQ("C:/im/magick.exe", joinWindowsPath("C:/im/", "magick.exe"));
}

TEST(WindowsRulesTest, ExitCodesAboveSixteenBitsReadInHex) {
  EXPECT_EQ("exit status 1", windowsExitStatusText(1));
  EXPECT_EQ("exit status 259", windowsExitStatusText(259));
  // 65535 is the last code written in decimal; the next one, 65536, switches to hexadecimal as
  // 0x10000.
  EXPECT_EQ("exit status 65535", windowsExitStatusText(65535));
  EXPECT_EQ("exit status 0x10000", windowsExitStatusText(65536));
  EXPECT_EQ("exit status 0xc0000005", windowsExitStatusText(0xC0000005u));
  EXPECT_EQ("exit status 0xc000013a", windowsExitStatusText(0xC000013Au));
  EXPECT_EQ("exit status 0xffffffff", windowsExitStatusText(0xFFFFFFFFu));
}

TEST(WindowsRulesTest, BatchFilesTakeOnlyArgumentsCmdLeavesAlone) {
  EXPECT_TRUE(isBatchFile("C:\\im\\magick.bat"));
  EXPECT_TRUE(isBatchFile("C:\\im\\magick.CMD"));
  EXPECT_FALSE(isBatchFile("C:\\im\\magick.exe"));
  // Three characters are fewer than an extension with its dot, so the length check answers before
  // any comparison.
  EXPECT_FALSE(isBatchFile("bat"));
  struct Case {
    const char* arg;
    bool safe;
  };
  // The first row holds blanks and Cyrillic letters, whose UTF-8 bytes must not be taken for
  // control characters. The line break row is refused by the control character test, the other
  // false rows by the list of special characters.
  const Case cases[] = {
      {"C:\\jobs\\папка с пробелом\\scan.tif", true},
      {"-channel", true},
      {"a&calc.tif", false},
      {"a|b.tif", false},
      {"%PATH%.tif", false},
      {"!x!.tif", false},
      {"a^b.tif", false},
      {"(1).tif", false},
      {"a<b>.tif", false},
      {"say \"hi\".tif", false},
      {"line\nbreak.tif", false},
  };
  for (const Case& c : cases) {
    // The varying argument comes second, so a check that stopped after the harmless first one
    // would fail on the false rows.
    EXPECT_EQ(c.safe, argumentsSafeForBatchFile({"in.tif", c.arg})) << c.arg;
  }
}

}  // namespace
}  // namespace platform
