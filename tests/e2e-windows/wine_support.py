"""Pieces of the Windows end-to-end tests: platesep.exe run under wine, with
ImageMagick 7 for Windows (magick.exe) on the Windows PATH through WINEPATH.
What both suites share comes from tests/e2e_common.py.

tools/test-windows runs these tests with a warm private wine prefix and sets
PLATESEP (the built platesep.exe), PLATESEP_SOURCE (the repository) and
PLATESEP_MAGICK_DIR (the directory holding magick.exe), and exports
WINEPREFIX, WINEDEBUG=-all, WINEDLLOVERRIDES=winedbg.exe=d and a UTF-8
LANG."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import e2e_common  # noqa: E402
from e2e_common import (CONVERT, MAGICK_MISSING, expected_plates, gray_tiff, gray_values,  # noqa: E402,F401
                        ink_threshold, log_records, read_plate, run_program)

PROGRAM = os.environ.get("PLATESEP", "")
SOURCE = os.environ.get("PLATESEP_SOURCE", "")
MAGICK_DIR = os.environ.get("PLATESEP_MAGICK_DIR", "")


def win_path(path):
    """The Windows form of a Linux path: wine maps drive Z: to /."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def run(args, winepath=None, cwd=None, timeout=120):
    """Runs platesep.exe under wine; returns (status, stdout, stderr) as bytes.
    `winepath` (Windows form, ';'-separated) is put in front of the Windows
    PATH; None leaves magick off the PATH."""
    env = dict(os.environ)
    env.pop("WINEPATH", None)
    if winepath is not None:
        env["WINEPATH"] = winepath
    return run_program(["wine", PROGRAM] + list(args), env, cwd=cwd, timeout=timeout)


def usage_text():
    """The option parser's usage text; wine hands the program its own path
    in Windows form as the first word of the command line."""
    return ("Usage of %s:\n  -t int\n    \tthreshold (0-20)\n" % win_path(PROGRAM)).encode("utf-8")


class TempDir(e2e_common.TempDir):
    """A scratch folder whose name holds Cyrillic letters and blanks."""

    prefix = "platesep win e2e папка "
