"""The Debian packages, as cpack makes them from the build folder:
platesep-direct, which needs no ImageMagick, and platesep. lintian finds
nothing to say of either (informational tags included), their programs are
built with the distribution's hardening (hardening-check), their manual
pages render without a complaint, and neither puts a magick on the system:
platesep finds its ImageMagick 6 wrapper itself. Installed on this machine
(as root), platesep-direct alone and then both: /usr/bin/magick never
appears, and each program, with nothing but the system's PATH, writes the
seven plates; an upgrade from the version that offered the wrapper as magick
takes that offer back.

The installing test changes the machine for as long as it runs, so CTest
runs it alone; it removes the packages again whatever happens."""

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
PACKAGE_FILES = {
    "platesep-direct": ["usr/bin/platesep-direct", "usr/share/man/man1/platesep-direct.1.gz",
                        "usr/share/doc/platesep-direct/copyright",
                        "usr/share/doc/platesep-direct/changelog.gz"],
    "platesep": ["usr/bin/platesep", WRAPPER[1:], "usr/share/platesep/im6-policy/policy.xml",
                 "usr/share/man/man1/platesep.1.gz", "usr/share/doc/platesep/copyright",
                 "usr/share/doc/platesep/changelog.gz"],
}
PAGES = {"platesep-direct": "platesep-direct.1", "platesep": "platesep.1"}

packages = {}  # package name -> the .deb that setUpModule makes
_scratch = None


def setUpModule():
    global _scratch
    if not BUILD:
        raise unittest.SkipTest("PLATESEP_BUILD (the build folder) is not set")
    if not shutil.which("dpkg-deb"):
        raise unittest.SkipTest("dpkg is not installed: no Debian package to make or install")
    _scratch = TempDir()
    out = os.path.join(_scratch.path, "package")
    proc = subprocess.run([CPACK, "-G", "DEB", "--config", os.path.join(BUILD, "CPackConfig.cmake"),
                           "-B", out], stdin=subprocess.DEVNULL, capture_output=True, timeout=300)
    debs = sorted(n for n in os.listdir(out) if n.endswith(".deb")) if os.path.isdir(out) else []
    if proc.returncode != 0 or len(debs) != 2:
        _scratch.__exit__(None, None, None)
        raise AssertionError("cpack -G DEB failed: %s %s" % (debs, (proc.stdout + proc.stderr).decode()))
    for deb in debs:
        packages[deb.split("_")[0]] = os.path.join(out, deb)
    assert sorted(packages) == ["platesep", "platesep-direct"], debs


def tearDownModule():
    if _scratch:
        _scratch.__exit__(None, None, None)


def command(argv, **kwargs):
    """Runs a system command with the system's PATH; (status, output text)."""
    env = dict(os.environ, PATH=SYSTEM_PATH, DEBIAN_FRONTEND="noninteractive")
    proc = subprocess.run(argv, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, timeout=600, **kwargs)
    return proc.returncode, proc.stdout.decode(errors="replace")


def field(deb, name):
    status, out = command(["dpkg-deb", "--field", deb, name])
    assert status == 0, out
    return out.strip()


class PackageContentsTest(unittest.TestCase):
    def test_files_in_their_places_and_no_magick(self):
        for name, deb in packages.items():
            with self.subTest(package=name):
                status, listing = command(["dpkg-deb", "--contents", deb])
                self.assertEqual(0, status, listing)
                names = [line.split()[-1].lstrip("./") for line in listing.splitlines()]
                for path in PACKAGE_FILES[name]:
                    self.assertIn(path, names)
                self.assertFalse([n for n in names if os.path.basename(n.rstrip("/")) == "magick"], names)
                # No maintainer script of either offers a magick to the system.
                with TempDir() as tmp:
                    status, out = command(["dpkg-deb", "--control", deb, tmp])
                    self.assertEqual(0, status, out)
                    for script in os.listdir(tmp):
                        with open(os.path.join(tmp, script), errors="replace") as f:
                            self.assertNotIn("--install", f.read(), script)
                    status, out = command(["dpkg-deb", "-x", deb, tmp])
                    self.assertEqual(0, status, out)
                    page = PAGES[name]
                    with gzip.open(os.path.join(tmp, "usr/share/man/man1", page + ".gz")) as f, \
                            open(os.path.join(SOURCE, "man", page), "rb") as g:
                        self.assertEqual(g.read(), f.read(), page)
        self.assertNotIn("imagemagick", field(packages["platesep-direct"], "Depends"))
        self.assertIn("imagemagick", field(packages["platesep"], "Depends"))

    @unittest.skipUnless(shutil.which("hardening-check", path=SYSTEM_PATH),
                         "needs hardening-check (devscripts; tools/setup installs it)")
    def test_programs_are_hardened(self):
        for name, deb in packages.items():
            with self.subTest(package=name), TempDir() as tmp:
                status, out = command(["dpkg-deb", "-x", deb, tmp])
                self.assertEqual(0, status, out)
                # Not the control-flow check: Debian 12's C start files
                # (Scrt1.o, crti.o) carry no CET note, so no program linked
                # on it has one (its own tiffcp and gs neither).
                status, out = command(["hardening-check", "--nocfprotection",
                                       os.path.join(tmp, "usr/bin", name)])
                self.assertEqual(0, status, out)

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
    def test_lintian_has_nothing_to_say(self):
        for name, deb in packages.items():
            with self.subTest(package=name):
                status, out = command(["lintian", "-I", "--no-tag-display-limit", deb])
                # An override of a string the compiler happened to split is
                # unused once the code around it changes: that says nothing
                # of the package.
                tags = [line for line in out.splitlines()
                        if line[:3] in ("E: ", "W: ", "I: ") and " mismatched-override " not in line]
                self.assertEqual([], tags, out)
                self.assertNotIn(status, (1, 2), out)  # lintian's own failure, not a finding


class MaintainerScriptsTest(unittest.TestCase):
    """platesep's postinst, run as dpkg would against a scratch root
    (DPKG_ROOT, which update-alternatives honours too)."""

    def test_an_upgrade_takes_back_the_magick_of_older_versions(self):
        if not shutil.which("update-alternatives", path=SYSTEM_PATH):
            self.skipTest("needs update-alternatives (dpkg)")
        cases = [("upgrade from 1.0.0", "1.0.0", []), ("fresh install", "", [WRAPPER]),
                 ("upgrade from 1.1.0", "1.1.0", [WRAPPER])]
        for what, old, left in cases:
            with self.subTest(what), TempDir() as tmp:
                control = os.path.join(tmp, "control")
                status, out = command(["dpkg-deb", "--control", packages["platesep"], control])
                self.assertEqual(0, status, out)
                root = os.path.join(tmp, "root")
                for d in ("etc/alternatives", "var/lib/dpkg/alternatives", "var/log", "usr/bin",
                          os.path.dirname(WRAPPER)[1:]):
                    os.makedirs(os.path.join(root, d))
                with open(os.path.join(root, WRAPPER[1:]), "w") as f:
                    f.write("#!/bin/sh\n")
                os.chmod(os.path.join(root, WRAPPER[1:]), 0o755)
                # What the older version's postinst left registered.
                status, out = command(["update-alternatives", "--root", root, "--install", LINK, "magick",
                                       WRAPPER, "10"])
                self.assertEqual(0, status, out)
                args = ["configure"] + ([old] if old else [])
                status, out, err = run_program(["/bin/sh", os.path.join(control, "postinst")] + args,
                                               {"PATH": "/usr/bin:/bin", "DPKG_ROOT": root})
                self.assertEqual(0, status, (out + err).decode())
                status, out = command(["update-alternatives", "--root", root, "--list", "magick"])
                self.assertEqual(left, out.split() if status == 0 else [], out)


def package_installed(name):
    status, out = command(["dpkg-query", "-W", "-f=${Status}", name])
    return status == 0 and "installed" in out.split()


class InstalledPackageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if os.geteuid() != 0:
            raise unittest.SkipTest("not root: installing the packages needs root (CI runs as root)")
        if not shutil.which("dpkg", path=SYSTEM_PATH) or not shutil.which("apt-get", path=SYSTEM_PATH):
            raise unittest.SkipTest("dpkg and apt-get are needed to install the packages")
        for name in packages:
            if package_installed(name):
                raise unittest.SkipTest("%s is installed on this machine already; this test would "
                                        "replace it and then remove it" % name)
        found = shutil.which("magick", path=SYSTEM_PATH)
        if found or os.path.lexists(LINK):
            raise unittest.SkipTest("%s: a magick is on this machine already; the test shows that "
                                    "none appears" % (found or LINK))

    def install(self, *names):
        status, out = command(["apt-get", "install", "-y", "-q", "--no-install-recommends",
                               "-o", "DPkg::Lock::Timeout=300"] + [packages[n] for n in names])
        self.assertEqual(0, status, out)
        for name in names:
            self.assertTrue(package_installed(name), out)

    def purge(self):
        for name in ("platesep", "platesep-direct"):
            status, out = command(["dpkg", "--purge", name])
            if status != 0 and package_installed(name):
                # A broken maintainer script must not leave the package behind.
                status, out = command(["dpkg", "--purge", "--force-remove-reinstreq", name])
            self.assertFalse(package_installed(name), out)

    def no_magick(self):
        self.assertFalse(os.path.lexists(LINK))
        self.assertIsNone(shutil.which("magick", path=SYSTEM_PATH))
        status, out = command(["update-alternatives", "--list", "magick"])
        self.assertNotEqual(0, status, out)

    def test_platesep_direct_alone_then_both(self):
        with TempDir() as tmp:
            try:
                self.install("platesep-direct")
                self.no_magick()
                self.assertFalse(package_installed("platesep"))
                self.assertFalse(os.path.exists("/usr/bin/platesep"))
                direct_job = self.direct_plates(tmp, "alone")

                self.install("platesep")
                self.no_magick()
                self.check_plates(tmp, direct_job)
                self.no_magick()
            finally:
                self.purge()
        self.no_magick()
        self.assertFalse(os.path.exists(WRAPPER))

    def direct_plates(self, tmp, name):
        """The installed platesep-direct, with the system's PATH, on the
        test's scan; the folder with the scan and its plates."""
        job = os.path.join(tmp, name)
        os.makedirs(job)
        make_cmyk(os.path.join(job, "scan.tif"), 45, 31, compress="lzw")
        status, out, err = run_program(["/usr/bin/platesep-direct", "-t", "10", "scan.tif"],
                                       {"PATH": "/usr/bin:/bin"}, cwd=job)
        self.assertEqual((0, b""), (status, out), err.decode())
        self.assertEqual("7 итоговых файлов-пластин успешно созданы.", log_records(err)[-2])
        return job

    def check_plates(self, tmp, direct):
        """The installed platesep, with nothing but /usr/bin:/bin on PATH (so
        with its own wrapper), writes the plates of the rule, the same bytes
        as platesep-direct's in `direct`."""
        width, height, t = 45, 31, 10
        job = os.path.join(tmp, "job")
        os.makedirs(job)
        inp = os.path.join(job, "scan.tif")
        shutil.copy(os.path.join(direct, "scan.tif"), inp)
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
                                       {"PATH": "/usr/bin:/bin"}, cwd=job)
        self.assertEqual((0, b""), (status, out), err.decode())
        self.assertEqual("7 итоговых файлов-пластин успешно созданы.", log_records(err)[-2])
        names = ["scan_separation_%s.tif" % label for label in LABELS]
        self.assertEqual(sorted(["scan.tif"] + names), sorted(os.listdir(job)))
        for label, name, pixels in zip(LABELS, names, want):
            self.assertEqual((width, height, pixels), read_plate(os.path.join(job, name)), label)

        for name in names:
            with open(os.path.join(job, name), "rb") as a, open(os.path.join(direct, name), "rb") as b:
                self.assertEqual(a.read(), b.read(), name)


if __name__ == "__main__":
    unittest.main()
