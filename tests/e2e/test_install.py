"""The installed program: `cmake --install` of the build into a scratch
prefix puts platesep, the ImageMagick 6 wrapper and its resource policy
where they belong; the installed wrapper finds its policy, also through a
link and after the whole tree has moved; and the installed program, with
the installed wrapper as magick, writes the seven plates."""

import gzip
import os
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import CONVERT, SOURCE, TempDir, log_records, read_plate, run_program  # noqa: E402

BUILD = os.environ.get("PLATESEP_BUILD", "")
CMAKE = os.environ.get("PLATESEP_CMAKE", "cmake")
LABELS = ["C", "M", "Y", "K", "Y-angle-C", "Y-angle-M", "Y-angle-K"]
WRAPPER = os.path.join("libexec", "platesep", "magick-im6")
POLICY = os.path.join("share", "platesep", "im6-policy", "policy.xml")


def cache_option(name):
    """A boolean option of the build, as its CMake cache holds it."""
    with open(os.path.join(BUILD, "CMakeCache.txt"), encoding="utf-8") as f:
        for line in f:
            if line.startswith(name + ":"):
                return line.split("=", 1)[1].strip().upper() in ("ON", "1", "TRUE", "YES")
    return False


def resources(program, args=()):
    """ImageMagick's resource limits as a program reports them, with no
    policy path of the caller's."""
    env = {k: v for k, v in os.environ.items() if k != "MAGICK_CONFIGURE_PATH"}
    status, out, err = run_program([program] + list(args) + ["-list", "resource"], env)
    assert status == 0, (program, err)
    return [line.strip() for line in out.decode().splitlines()
            if line.strip().startswith(("Width:", "Height:", "Disk:"))]


@unittest.skipUnless(BUILD, "PLATESEP_BUILD (the build folder) is not set")
@unittest.skipUnless(os.path.exists(CONVERT), "needs ImageMagick's " + CONVERT)
class InstallTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls._tmp = TempDir()
        cls.tmp = cls._tmp.__enter__()
        cls.prefix = os.path.join(cls.tmp, "prefix")
        proc = subprocess.run([CMAKE, "--install", BUILD, "--prefix", cls.prefix],
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=300)
        if proc.returncode != 0:
            cls._tmp.__exit__(None, None, None)
            raise AssertionError("cmake --install failed: %s" % (proc.stdout + proc.stderr).decode())

    @classmethod
    def tearDownClass(cls):
        cls._tmp.__exit__(None, None, None)

    def test_files_in_their_places(self):
        for rel in (os.path.join("bin", "platesep"), WRAPPER):
            path = os.path.join(self.prefix, rel)
            self.assertTrue(os.path.isfile(path) and os.access(path, os.X_OK), rel)
        with open(os.path.join(SOURCE, "tools", "im6-policy", "policy.xml"), "rb") as f:
            want = f.read()
        with open(os.path.join(self.prefix, POLICY), "rb") as f:
            self.assertEqual(want, f.read())
        self.assertTrue(os.path.isfile(os.path.join(self.prefix, "share", "doc", "platesep", "README.md")))
        # The manual pages, gzipped where man looks for them.
        for page in ("platesep.1", "platesep-direct.1"):
            with gzip.open(os.path.join(self.prefix, "share", "man", "man1", page + ".gz")) as f, \
                    open(os.path.join(SOURCE, "man", page), "rb") as g:
                self.assertEqual(g.read(), f.read(), page)

        link = os.path.join(self.prefix, "bin", "magick")
        if cache_option("PLATESEP_INSTALL_MAGICK_LINK"):
            # Relative, so that it holds wherever the tree ends up.
            self.assertFalse(os.path.isabs(os.readlink(link)), os.readlink(link))
            self.assertEqual(os.path.realpath(os.path.join(self.prefix, WRAPPER)), os.path.realpath(link))
        else:
            self.assertFalse(os.path.lexists(link), "bin/magick only where the build asks for it")

    def test_installed_wrapper_reads_its_policy(self):
        source_wrapper = os.path.join(SOURCE, "tools", "magick-im6")
        want = resources(source_wrapper)
        # The policy must change something, or this test shows nothing.
        self.assertNotEqual(resources(CONVERT), want)
        installed = os.path.join(self.prefix, WRAPPER)
        self.assertEqual(want, resources(installed))

        # Put on PATH as a link named magick, and after the installed tree
        # has moved as a whole.
        moved = os.path.join(self.tmp, "moved")
        shutil.copytree(self.prefix, moved, symlinks=True)
        bin_dir = os.path.join(self.tmp, "link-bin")
        os.makedirs(bin_dir)
        os.symlink(os.path.join(moved, WRAPPER), os.path.join(bin_dir, "magick"))
        self.assertEqual(want, resources(os.path.join(bin_dir, "magick")))

    def test_wrapper_without_its_policy_refuses_to_run(self):
        # Without the policy a large scan's split would fail late and
        # obscurely; the wrapper says what is wrong at once.
        alone = os.path.join(self.tmp, "alone")
        os.makedirs(alone)
        shutil.copy(os.path.join(self.prefix, WRAPPER), alone)
        status, out, err = run_program([os.path.join(alone, "magick-im6"), "-version"], dict(os.environ))
        self.assertEqual(127, status)
        self.assertEqual(b"", out)
        self.assertIn(b"im6-policy/policy.xml not found", err)

    def test_installed_program_with_installed_wrapper_writes_the_plates(self):
        self.check_installed_platesep("job", on_path=True)

    def test_installed_program_finds_its_own_wrapper_without_a_magick_on_path(self):
        # Through a link too: the wrapper is found beside the program's own
        # file, wherever it is called from.
        if shutil.which("magick", path="/usr/bin:/bin"):
            self.skipTest("a magick is in /usr/bin or /bin: platesep would run that one")
        self.check_installed_platesep("own", on_path=False)
        linked = os.path.join(self.tmp, "linked-bin")
        os.makedirs(linked)
        os.symlink(os.path.join(self.prefix, "bin", "platesep"), os.path.join(linked, "platesep"))
        self.check_installed_platesep("own-linked", on_path=False, program=os.path.join(linked, "platesep"))
        # Without it, the presence check fails as without any magick.
        moved = os.path.join(self.tmp, "prefix-without-wrapper")
        shutil.copytree(self.prefix, moved, symlinks=True)
        os.remove(os.path.join(moved, WRAPPER))
        status, out, err = run_program([os.path.join(moved, "bin", "platesep"), "-h"], {"PATH": "/usr/bin:/bin"})
        self.assertEqual(1, status)
        self.assertEqual(["Критическая ошибка: Утилита 'magick' (ImageMagick) должна быть установлена и "
                          "доступна в PATH."], log_records(err))

    def check_installed_platesep(self, name, on_path, program=None):
        job = os.path.join(self.tmp, name)
        os.makedirs(job)
        inp = os.path.join(job, "scan.tif")
        subprocess.run([CONVERT, "-size", "40x30", "gradient:white-black", "(", "+clone", "-rotate", "180", ")",
                        "(", "+clone", "-flop", ")", "(", "+clone", "-flip", ")",
                        "-set", "colorspace", "CMYK", "-combine", "-alpha", "off", "-depth", "8",
                        "-compress", "lzw", inp], check=True)
        env = dict(os.environ, PATH="/usr/bin:/bin")
        if on_path:
            bin_dir = os.path.join(self.tmp, "magick-bin")
            os.makedirs(bin_dir, exist_ok=True)
            if not os.path.lexists(os.path.join(bin_dir, "magick")):
                os.symlink(os.path.join(self.prefix, WRAPPER), os.path.join(bin_dir, "magick"))
            env["PATH"] = bin_dir + ":/usr/bin:/bin"
        status, out, err = run_program([program or os.path.join(self.prefix, "bin", "platesep"), inp], env)
        self.assertEqual(0, status, err.decode())
        self.assertEqual("7 итоговых файлов-пластин успешно созданы.", log_records(err)[-2])
        plates = ["scan_separation_%s.tif" % label for label in LABELS]
        self.assertEqual(sorted(["scan.tif"] + plates), sorted(os.listdir(job)))
        for name in plates:
            w, h, pixels = read_plate(os.path.join(job, name))
            self.assertEqual((40, 30, 1200), (w, h, len(pixels)), name)


if __name__ == "__main__":
    unittest.main()
