"""The Debian package, as cpack makes it from the build folder: lintian
finds no error in it and its manual pages render without a complaint; its
maintainer scripts offer the ImageMagick 6 wrapper as magick through
update-alternatives only where no other magick is about, and take it back
on removal; and installed on this machine (as root), /usr/bin/platesep with
nothing but the system's PATH writes the seven plates, after whose removal
no magick alternative is left.

The installing test changes the machine for as long as it runs (a
/usr/bin/magick exists meanwhile), so CTest runs it alone; it removes the
package again whatever happens."""

import gzip
import os
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import (CONVERT, SOURCE, TempDir, expected_plates, ink_threshold,  # noqa: E402
                         log_records, make_cmyk, read_plate, run_program)

BUILD = os.environ.get("PLATESEP_BUILD", "")
CMAKE = os.environ.get("PLATESEP_CMAKE", "cmake")
CPACK = os.path.join(os.path.dirname(CMAKE), "cpack")
# What a root shell on a fresh Debian has, and nothing of the project's.
SYSTEM_PATH = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"
LINK = "/usr/bin/magick"
WRAPPER = "/usr/libexec/platesep/magick-im6"
LABELS = ["C", "M", "Y", "K", "Y-angle-C", "Y-angle-M", "Y-angle-K"]
PACKAGE_FILES = [
    "usr/bin/platesep", "usr/bin/platesep-direct", WRAPPER[1:],
    "usr/share/platesep/im6-policy/policy.xml",
    "usr/share/man/man1/platesep.1.gz", "usr/share/man/man1/platesep-direct.1.gz",
    "usr/share/doc/platesep/copyright", "usr/share/doc/platesep/changelog.gz",
]

package = None  # the .deb that setUpModule makes
_scratch = None


def setUpModule():
    global package, _scratch
    if not BUILD:
        raise unittest.SkipTest("PLATESEP_BUILD (the build folder) is not set")
    if not shutil.which("dpkg-deb"):
        raise unittest.SkipTest("dpkg is not installed: no Debian package to make or install")
    _scratch = TempDir()
    out = os.path.join(_scratch.path, "package")
    proc = subprocess.run([CPACK, "-G", "DEB", "--config", os.path.join(BUILD, "CPackConfig.cmake"),
                           "-B", out], stdin=subprocess.DEVNULL, capture_output=True, timeout=300)
    debs = [n for n in os.listdir(out) if n.endswith(".deb")] if os.path.isdir(out) else []
    if proc.returncode != 0 or len(debs) != 1:
        _scratch.__exit__(None, None, None)
        raise AssertionError("cpack -G DEB failed: %s" % (proc.stdout + proc.stderr).decode())
    package = os.path.join(out, debs[0])


def tearDownModule():
    if _scratch:
        _scratch.__exit__(None, None, None)


def command(argv, **kwargs):
    """Runs a system command with the system's PATH; (status, output text)."""
    env = dict(os.environ, PATH=SYSTEM_PATH, DEBIAN_FRONTEND="noninteractive")
    proc = subprocess.run(argv, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, timeout=600, **kwargs)
    return proc.returncode, proc.stdout.decode(errors="replace")


class PackageContentsTest(unittest.TestCase):
    def test_files_in_their_places(self):
        status, listing = command(["dpkg-deb", "--contents", package])
        self.assertEqual(0, status, listing)
        names = [line.split()[-1].lstrip("./") for line in listing.splitlines()]
        for name in PACKAGE_FILES:
            self.assertIn(name, names)
        # The package's pages are the source's, as man finds them.
        with TempDir() as tmp:
            status, out = command(["dpkg-deb", "-x", package, tmp])
            self.assertEqual(0, status, out)
            for page in ("platesep.1", "platesep-direct.1"):
                with gzip.open(os.path.join(tmp, "usr/share/man/man1", page + ".gz")) as f, \
                        open(os.path.join(SOURCE, "man", page), "rb") as g:
                    self.assertEqual(g.read(), f.read(), page)

    @unittest.skipUnless(shutil.which("man"), "needs man (man-db) to render the pages")
    def test_manual_pages_render_without_warnings(self):
        for page in ("platesep.1", "platesep-direct.1"):
            with self.subTest(page=page):
                proc = subprocess.run(["man", "--warnings=w", "-E", "UTF-8", "-l", "-Tutf8", "-Z",
                                       os.path.join(SOURCE, "man", page)],
                                      env=dict(os.environ, LC_ALL="C.UTF-8", MANWIDTH="80"),
                                      stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
                self.assertEqual((0, b""), (proc.returncode, proc.stderr), proc.stderr.decode())

    @unittest.skipUnless(shutil.which("lintian", path=SYSTEM_PATH), "needs lintian (tools/setup installs it)")
    def test_lintian_reports_no_error(self):
        status, out = command(["lintian", "--no-tag-display-limit", package])
        errors = [line for line in out.splitlines() if line.startswith("E: ")]
        self.assertEqual([], errors, out)
        self.assertNotIn(status, (1, 2), out)  # lintian's own failure, not a finding


IM7 = "/usr/bin/magick-im7.q16"


def query(root, *args):
    """update-alternatives on a scratch root (never this machine's)."""
    return command(["update-alternatives", "--root", root] + list(args))


def registered(root):
    """What the alternatives system of root offers as magick:
    ({path: priority}, the path in use), ({}, None) when nothing."""
    status, out = query(root, "--query", "magick")
    if status != 0:
        return {}, None
    paths, value, path = {}, None, None
    for line in out.splitlines():
        key, _, field = line.partition(": ")
        if key == "Value":
            value = field
        elif key == "Alternative":
            path = field
        elif key == "Priority":
            paths[path] = int(field)
    return paths, value


class MaintainerScriptsTest(unittest.TestCase):
    """postinst and prerm from the package, run by dpkg's rules against a
    scratch root (DPKG_ROOT, which update-alternatives honours too), with
    the real update-alternatives."""

    @classmethod
    def setUpClass(cls):
        if not shutil.which("update-alternatives", path=SYSTEM_PATH):
            raise unittest.SkipTest("needs update-alternatives (dpkg)")
        cls._tmp = TempDir()
        cls.control = os.path.join(cls._tmp.path, "control")
        status, out = command(["dpkg-deb", "--control", package, cls.control])
        assert status == 0, out

    @classmethod
    def tearDownClass(cls):
        cls._tmp.__exit__(None, None, None)

    def make_root(self, tmp, before, unmanaged):
        """A root with the wrapper and an ImageMagick 7 magick in place,
        `before` ({path: priority}) registered, and maybe an unmanaged
        /usr/bin/magick ("file" or "dangling link")."""
        root = os.path.join(tmp, "root")
        for d in ("etc/alternatives", "var/lib/dpkg/alternatives", "var/log", "usr/bin",
                  os.path.dirname(WRAPPER)[1:]):
            os.makedirs(os.path.join(root, d))
        for program in (WRAPPER, IM7):
            with open(os.path.join(root, program[1:]), "w") as f:
                f.write("#!/bin/sh\n")
            os.chmod(os.path.join(root, program[1:]), 0o755)
        for path, priority in before.items():
            status, out = query(root, "--install", LINK, "magick", path, str(priority))
            assert status == 0, out
        if unmanaged == "file":
            with open(os.path.join(root, LINK[1:]), "w") as f:
                f.write("#!/bin/sh\n")
        elif unmanaged == "dangling link":
            os.symlink("/opt/im7/bin/magick", os.path.join(root, LINK[1:]))
        return root

    def run_script(self, tmp, root, script, arg, on_path=False):
        """Runs one maintainer script as dpkg would (with a PATH that holds
        the one program the scripts use, and maybe another magick);
        (status, output)."""
        bin_dir = os.path.join(tmp, "bin")
        os.makedirs(bin_dir)
        for program in ("update-alternatives",):
            os.symlink(shutil.which(program, path=SYSTEM_PATH), os.path.join(bin_dir, program))
        path = bin_dir
        if on_path:
            local = os.path.join(tmp, "local-bin")
            os.makedirs(local)
            with open(os.path.join(local, "magick"), "w") as f:
                f.write("#!/bin/sh\n")
            os.chmod(os.path.join(local, "magick"), 0o755)
            path = local + ":" + bin_dir
        status, out, err = run_program(["/bin/sh", os.path.join(self.control, script), arg],
                                       {"PATH": path, "DPKG_ROOT": root})
        return status, (out + err).decode()

    def test_postinst_offers_the_wrapper_as_magick_with_a_low_priority(self):
        with TempDir() as tmp:
            root = self.make_root(tmp, {}, None)
            status, out = self.run_script(tmp, root, "postinst", "configure")
            self.assertEqual(0, status, out)
            paths, value = registered(root)
            self.assertEqual([WRAPPER], list(paths), out)
            self.assertEqual(WRAPPER, value)
            self.assertEqual("/etc/alternatives/magick", os.readlink(os.path.join(root, LINK[1:])))
            # Below what distributions give ImageMagick's own programs
            # (Debian 12's convert: 10000).
            self.assertLess(paths[WRAPPER], 100)

    def test_scripts_by_the_state_they_meet(self):
        im7 = {IM7: 10000}
        ours = {WRAPPER: 10}
        cases = [
            # (what, script, argument, registered before, unmanaged magick,
            #  another magick on PATH, registered after, magick in use after)
            ("beside ImageMagick 7, which wins", "postinst", "configure", im7, None, False,
             [IM7, WRAPPER], IM7),
            ("again on reconfigure", "postinst", "configure", ours, None, False, [WRAPPER], WRAPPER),
            ("unmanaged file /usr/bin/magick", "postinst", "configure", {}, "file", False, [], None),
            ("unmanaged link /usr/bin/magick", "postinst", "configure", {}, "dangling link", False, [], None),
            ("another magick on PATH", "postinst", "configure", {}, None, True, [], None),
            ("abort-upgrade", "postinst", "abort-upgrade", {}, None, False, [], None),
            ("removal", "prerm", "remove", ours, None, False, [], None),
            ("removal beside ImageMagick 7", "prerm", "remove", dict(im7, **ours), None, False, [IM7], IM7),
            ("removal after leaving one alone", "prerm", "remove", {}, "file", False, [], None),
            ("removal, ImageMagick 7's only", "prerm", "remove", im7, None, False, [IM7], IM7),
            ("deconfigure", "prerm", "deconfigure", ours, None, False, [], None),
            ("upgrade keeps it", "prerm", "upgrade", ours, None, False, [WRAPPER], WRAPPER),
        ]
        for what, script, arg, before, unmanaged, on_path, want, want_value in cases:
            with self.subTest(what=what), TempDir() as tmp:
                root = self.make_root(tmp, before, unmanaged)
                status, out = self.run_script(tmp, root, script, arg, on_path)
                self.assertEqual(0, status, out)
                paths, value = registered(root)
                self.assertEqual((want, want_value), (sorted(paths), value), out)
                link = os.path.join(root, LINK[1:])
                if unmanaged:
                    # Left as it was, and the user told so on install.
                    self.assertEqual(unmanaged == "file", os.path.isfile(link) and not os.path.islink(link))
                    self.assertEqual(unmanaged == "dangling link", os.path.islink(link))
                elif not want:
                    self.assertFalse(os.path.lexists(link))
                told = script == "postinst" and arg == "configure" and not want
                self.assertEqual(told, "leaving it alone" in out, out)


def alternatives():
    """The paths registered for the name magick, [] when there is none."""
    status, out = command(["update-alternatives", "--list", "magick"])
    return sorted(out.split()) if status == 0 else []


def unmanaged_magick():
    """A magick on this machine that the alternatives system does not manage."""
    if alternatives():
        return None
    if os.path.lexists(LINK):
        return LINK
    return shutil.which("magick", path=SYSTEM_PATH)


def package_installed():
    status, out = command(["dpkg-query", "-W", "-f=${Status}", "platesep"])
    return status == 0 and "installed" in out.split()


class InstalledPackageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if os.geteuid() != 0:
            raise unittest.SkipTest("not root: installing the package needs root (CI runs as root)")
        if not shutil.which("dpkg", path=SYSTEM_PATH) or not shutil.which("apt-get", path=SYSTEM_PATH):
            raise unittest.SkipTest("dpkg and apt-get are needed to install the package")
        if package_installed():
            raise unittest.SkipTest("platesep is installed on this machine already; "
                                    "this test would replace it and then remove it")
        found = unmanaged_magick()
        if found:
            raise unittest.SkipTest("%s is a magick not managed by update-alternatives: the package "
                                    "leaves it alone, and the installed platesep would run it" % found)

    def install(self):
        status, out = command(["apt-get", "install", "-y", "-q", "--no-install-recommends",
                               "-o", "DPkg::Lock::Timeout=300", package])
        self.assertEqual(0, status, out)

    def purge(self):
        status, out = command(["dpkg", "--purge", "platesep"])
        if status != 0 and package_installed():
            # A broken maintainer script must not leave the package behind.
            status, out = command(["dpkg", "--purge", "--force-remove-reinstreq", "platesep"])
        self.assertFalse(package_installed(), out)

    def test_installed_platesep_makes_the_plates_and_removal_takes_magick_back(self):
        before = alternatives()
        with TempDir() as tmp:
            try:
                self.install()
                self.assertIn(WRAPPER, alternatives())
                if not before:
                    self.assertEqual(WRAPPER, os.path.realpath(LINK))
                self.check_plates(tmp)
            finally:
                self.purge()
        self.assertEqual(before, alternatives())
        if not before:
            status, out = command(["update-alternatives", "--query", "magick"])
            self.assertNotEqual(0, status, out)
            self.assertFalse(os.path.lexists(LINK))

    def check_plates(self, tmp):
        width, height, t = 45, 31, 10
        job = os.path.join(tmp, "job")
        os.makedirs(job)
        inp = os.path.join(job, "scan.tif")
        make_cmyk(inp, width, height, compress="lzw")
        # The rule applied to the scan's own ink values (0 is no ink; the
        # plates hold them negated), read by ImageMagick.
        cmyk = subprocess.run([CONVERT, inp, "-depth", "8", "cmyk:-"], check=True,
                              capture_output=True).stdout
        self.assertEqual(4 * width * height, len(cmyk))
        channels = [bytes(255 - v for v in cmyk[i::4]) for i in range(4)]
        want = expected_plates(*channels, ink_threshold(t))
        for label, plate in zip(LABELS[2:], want[2:]):
            self.assertTrue(any(v != 255 for v in plate), "the sample puts no yellow on " + label)

        status, out, err = run_program(["/usr/bin/platesep", "-t", str(t), "scan.tif"],
                                       {"PATH": SYSTEM_PATH}, cwd=job)
        self.assertEqual((0, b""), (status, out), err.decode())
        self.assertEqual("7 итоговых файлов-пластин успешно созданы.", log_records(err)[-2])
        names = ["scan_separation_%s.tif" % label for label in LABELS]
        self.assertEqual(sorted(["scan.tif"] + names), sorted(os.listdir(job)))
        for label, name, pixels in zip(LABELS, names, want):
            self.assertEqual((width, height, pixels), read_plate(os.path.join(job, name)), label)

        # The installed platesep-direct, reading the scan itself, writes
        # the same files byte for byte.
        direct = os.path.join(tmp, "direct")
        os.makedirs(direct)
        shutil.copy(inp, direct)
        status, out, err = run_program(["/usr/bin/platesep-direct", "-t", str(t), "scan.tif"],
                                       {"PATH": SYSTEM_PATH}, cwd=direct)
        self.assertEqual(0, status, err.decode())
        for name in names:
            with open(os.path.join(job, name), "rb") as a, open(os.path.join(direct, name), "rb") as b:
                self.assertEqual(a.read(), b.read(), name)


if __name__ == "__main__":
    unittest.main()
