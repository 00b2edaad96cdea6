"""Shared pieces of the Windows end-to-end tests: platesep.exe run under
wine, with ImageMagick 7 for Windows (magick.exe) on the Windows PATH
through WINEPATH.

tools/test-windows runs these tests with a warm private wine prefix and sets
PLATESEP (the built platesep.exe), PLATESEP_SOURCE (the repository) and
PLATESEP_MAGICK_DIR (the directory holding magick.exe), and exports
WINEPREFIX, WINEDEBUG=-all, WINEDLLOVERRIDES=winedbg.exe=d and a UTF-8
LANG."""

import os
import re
import shutil
import subprocess
import tempfile

PROGRAM = os.environ.get("PLATESEP", "")
SOURCE = os.environ.get("PLATESEP_SOURCE", "")
MAGICK_DIR = os.environ.get("PLATESEP_MAGICK_DIR", "")
CONVERT = "/usr/bin/convert"  # Linux ImageMagick 6, an independent reader

LOG_PREFIX = re.compile(rb"^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} ")

MAGICK_MISSING = "Критическая ошибка: Утилита 'magick' (ImageMagick) должна быть установлена и доступна в PATH."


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
    proc = subprocess.run(["wine", PROGRAM] + list(args), cwd=cwd, env=env,
                          stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout)
    return proc.returncode, proc.stdout, proc.stderr


def log_records(stderr):
    """Splits standard error into log messages: each record starts with the
    time prefix; continuation lines of a multi-line message have none."""
    lines = stderr.split(b"\n")
    if stderr.endswith(b"\n"):
        lines = lines[:-1]
    records = []
    for line in lines:
        m = LOG_PREFIX.match(line)
        if m:
            records.append(line[m.end():])
        elif records:
            records[-1] += b"\n" + line
        else:
            raise AssertionError("standard error does not start with a log line: %r" % stderr)
    return [r.decode("utf-8") for r in records]


def usage_text():
    """The option parser's usage text; wine hands the program its own path
    in Windows form as the first word of the command line."""
    return ("Usage of %s:\n  -t int\n    \tthreshold (0-20)\n" % win_path(PROGRAM)).encode("utf-8")


class TempDir:
    """A temporary directory whose name holds Cyrillic letters and blanks."""

    def __init__(self):
        self.path = tempfile.mkdtemp(prefix="platesep win e2e папка ")

    def __enter__(self):
        return self.path

    def __exit__(self, *exc):
        shutil.rmtree(self.path, ignore_errors=True)
