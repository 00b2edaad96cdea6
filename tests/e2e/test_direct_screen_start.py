"""What a platesep-direct --screen run shares with a contone run before its
plates are made: it waits for the scan's lock that another run holds, a
run started while another writes leaves its own plates, two screened runs
on one scan at once leave one run's whole set of plates, a
name clash is told by the plates the mode would write, and a file with spot
channels gets the same warning line in both modes."""

import fcntl
import os
import random
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from direct_support import (DIRECT, TempDir, digest, log_records, plate_names, quote, run_direct,  # noqa: E402
                            separated_tiff, tiff_file)
from psd_files import psd_file, resolution_resource, unicode_names_resource  # noqa: E402

LETTERS = ["C", "M", "Y", "K"]
SCREEN = ["--screen", "150", "--resolution", "300"]
LEFT_OUT = "Предупреждение: дополнительные каналы файла не вошли в пластины (каналов: 2)"


def screened_names(job, base="scan"):
    return [os.path.join(job, "%s_screen_%s.tif" % (base, letter)) for letter in LETTERS]


def noise_cmyk(width, height):
    """A Separated TIFF of varying inks, with paper and full ink in places."""
    px = bytes(((x * 37 + y * 11 + c * 61) * (c + 3)) & 0xFF if (x + 3 * c) % 13 > 2 else 0
               for y in range(height) for x in range(width) for c in range(4))
    return separated_tiff(width, height, 4, pixels=px)


class ScreenStartTest(unittest.TestCase):
    def setUp(self):
        self._tmp = TempDir()
        self.dir = self._tmp.__enter__()

    def tearDown(self):
        self._tmp.__exit__(None, None, None)

    def job(self, name, data):
        job = os.path.join(self.dir, name)
        os.makedirs(job)
        scan = os.path.join(job, "scan.tif")
        with open(scan, "wb") as f:
            f.write(data)
        return job, scan

    def test_a_run_waits_for_the_lock_another_run_holds(self):
        modes = [("contone", [], plate_names), ("screen", SCREEN, screened_names)]
        for mode, args, names in modes:
            with self.subTest(mode=mode):
                job, scan = self.job(mode, noise_cmyk(16, 16))
                with open(scan, "rb") as held:
                    fcntl.flock(held, fcntl.LOCK_EX)
                    proc = subprocess.Popen([DIRECT] + args + [scan], stdin=subprocess.DEVNULL,
                                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
                    # Alone the run takes a few milliseconds; while the lock
                    # is held it may not even open the scan.
                    time.sleep(1)
                    waiting = proc.poll() is None
                    made = [n for n in os.listdir(job) if n != "scan.tif"]
                    fcntl.flock(held, fcntl.LOCK_UN)
                err = proc.communicate(timeout=120)[1]
                self.assertTrue(waiting, err.decode())
                self.assertEqual([], made)
                self.assertEqual(0, proc.returncode, err.decode())
                records = log_records(err)
                self.assertEqual(["Входной файл: " + scan, "Порог (0-20): 0",
                                  "Этап 1: Чтение CMYK-изображения..."], records[:3])
                self.assertTrue(all(os.path.exists(n) for n in names(job)))

    def test_two_screened_runs_at_once_leave_one_runs_plates(self):
        job, scan = self.job("both", noise_cmyk(160, 120))
        plates = screened_names(job)
        # The two dots ink every plate differently.
        commands = {dot: [DIRECT] + SCREEN + ["--dot", dot, scan] for dot in ("euclidean", "round")}
        sets = {}
        for dot, command in commands.items():
            proc = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
            self.assertEqual(0, proc.returncode, proc.stderr.decode())
            sets[dot] = digest(plates)
        for p, q in zip(sets["euclidean"], sets["round"]):
            self.assertNotEqual(p, q)
        rng = random.Random(5)
        for round_ in range(8):
            first, second = ("euclidean", "round") if round_ % 2 == 0 else ("round", "euclidean")
            what = "round %d: %s, then %s" % (round_, first, second)
            a = subprocess.Popen(commands[first], stdin=subprocess.DEVNULL,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            time.sleep(rng.uniform(0, 0.02))
            b = subprocess.Popen(commands[second], stdin=subprocess.DEVNULL,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            err_a = a.communicate(timeout=120)[1]
            err_b = b.communicate(timeout=120)[1]
            self.assertEqual(0, a.returncode, "%s: %s" % (what, err_a.decode()))
            self.assertEqual(0, b.returncode, "%s: %s" % (what, err_b.decode()))
            self.assertIn(digest(plates), list(sets.values()), what)
            self.assertCountEqual(["scan.tif"] + [os.path.basename(p) for p in plates],
                                  os.listdir(job), what)

    def test_a_name_clash_names_the_screened_plates(self):
        out = os.path.join(self.dir, "out")
        os.makedirs(out)
        _, a = self.job("a", noise_cmyk(8, 8))
        _, b = self.job("b", noise_cmyk(8, 8))
        status, _, err = run_direct(SCREEN + ["-o", out, a, b])
        self.assertEqual(1, status, err.decode())
        clashes = [r for r in log_records(err) if "пропущен" in r]
        self.assertEqual(["Файл %s пропущен: его пластины получили бы те же имена (scan_screen_C.tif и "
                          "другие), что и пластины файла %s, и одни затёрли бы другие; ни один из этих "
                          "файлов не обработан. Дайте их в разных вызовах или с разными папками -o."
                          % (quote(p), quote(q)) for p, q in ((a, b), (b, a))], clashes)
        self.assertEqual([], os.listdir(out))

    def test_a_run_started_while_another_writes_leaves_its_own_plates(self):
        # The first run screens slowly (one thread, a fine device), the
        # second quickly: alone, the second would be done first and its
        # plates replaced by the first's. Waiting for the first, it writes
        # last, and the plates left are its own.
        job, scan = self.job("slow_fast", noise_cmyk(400, 300))
        plates = screened_names(job)
        slow = [DIRECT, "--threads", "1"] + SCREEN + ["--device-resolution", "4800", scan]
        fast = [DIRECT] + SCREEN + ["--device-resolution", "600", scan]
        proc = subprocess.run(fast, stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
        self.assertEqual(0, proc.returncode, proc.stderr.decode())
        fast_set = digest(plates)
        a = subprocess.Popen(slow, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                             stderr=subprocess.PIPE)
        # The first run holds the scan's lock once it logs its first stage.
        first_lines = []
        for line in a.stderr:
            first_lines.append(line)
            if "Этап 2".encode() in line:
                break
        b = subprocess.run(fast, stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
        err_a = b"".join(first_lines) + a.communicate(timeout=120)[1]
        self.assertEqual(0, a.returncode, err_a.decode())
        self.assertEqual(0, b.returncode, b.stderr.decode())
        self.assertEqual(fast_set, digest(plates))
        self.assertCountEqual(["scan.tif"] + [os.path.basename(p) for p in plates], os.listdir(job))

    def test_channels_left_out_are_told_in_both_modes(self):
        width, height = 6, 4
        ink_names = b"Cyan\x00Magenta\x00Yellow\x00Black\x00PANTONE 185 C\x00Lack\x00"
        tiff = tiff_file({256: (3, [width]), 257: (3, [height]), 258: (3, [8] * 6), 259: (3, [1]),
                          262: (3, [5]), 273: (4, ["DATA"]), 277: (3, [6]), 278: (3, [height]),
                          279: (4, [width * height * 6]), 333: (2, list(ink_names)),
                          338: (3, [0, 0])},
                         bytes((i * 7) & 0xFF for i in range(width * height * 6)))
        psd = psd_file(width, height, channels=6,
                       resources=resolution_resource(300, 300) + unicode_names_resource(["Лак", "Белила"]))
        cases = [
            ("TIFF with InkNames", tiff, LEFT_OUT + ': "PANTONE 185 C", "Lack"'),
            ("PSD with spot channels", psd, LEFT_OUT + ': "Лак", "Белила"'),
        ]
        for name, data, line in cases:
            for mode, args, names in [("contone", [], plate_names), ("screen", SCREEN, screened_names)]:
                with self.subTest(case=name, mode=mode):
                    job, scan = self.job(name.replace(" ", "_") + "_" + mode, data)
                    status, _, err = run_direct(args + [scan])
                    self.assertEqual(0, status, err.decode())
                    self.assertEqual(["Этап 1: Чтение CMYK-изображения...", line,
                                      "Этап 2: Перераспределение желтого канала..."],
                                     log_records(err)[2:5])
                    self.assertTrue(all(os.path.exists(n) for n in names(job)))


if __name__ == "__main__":
    if not DIRECT:
        sys.exit("PLATESEP_DIRECT must be set")
    unittest.main()
