"""Command-line handling of platesep.exe under wine: the usage line, help and
the option parser's errors, with arguments that cross the Windows command
line (quotes, Cyrillic) intact."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wine_support import MAGICK_DIR, run, usage_text, win_path  # noqa: E402


def run_with_magick(args):
    return run(args, winepath=win_path(MAGICK_DIR))


class OptionsTest(unittest.TestCase):
    def test_no_input_path_prints_usage_line(self):
        self.assertEqual((1, b"Usage:  [-t N] <input_file>\n", b""), run_with_magick([]))
        self.assertEqual((1, b"Usage:  [-t N] <input_file>\n", b""), run_with_magick(["-t", "5"]))

    def test_help_words_print_usage_text(self):
        for word in ("-h", "-help", "--h", "--help"):
            self.assertEqual((0, b"", usage_text()), run_with_magick([word]), word)

    def test_option_errors(self):
        cases = [
            (["-x"], "flag provided but not defined: -x"),
            (["-т", "in.tif"], "flag provided but not defined: -т"),
            (["-t"], "flag needs an argument: -t"),
            (["-t", "08"], 'invalid value "08" for flag -t: parse error'),
            (["-t", 'х"\\'], 'invalid value "х\\"\\\\" for flag -t: parse error'),
            (["-t", ""], 'invalid value "" for flag -t: parse error'),
            (["-t", "9223372036854775808"], 'invalid value "9223372036854775808" for flag -t: value out of range'),
            (["---t=1"], "bad flag syntax: ---t=1"),
            (["-=5"], "bad flag syntax: -=5"),
        ]
        for args, message in cases:
            want = (2, b"", message.encode("utf-8") + b"\n" + usage_text())
            self.assertEqual(want, run_with_magick(args), args)


if __name__ == "__main__":
    unittest.main()
