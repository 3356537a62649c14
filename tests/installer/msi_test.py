#!/usr/bin/env python3
"""The Windows installers' life cycle under wine64, each case in a fresh
prefix of its own: what they install and register, upgrade, repair,
removal, the per-user package, and the calls that must change nothing.

usage: msi_test.py CASE PREFIX --rows registry-rows.wxi --msi PACKAGE.msi
                   [--older OLDER.msi] [--modules DIR] [--client ACTIVATION.exe]
                   [--samples DIR] [--doctor-tests DOCTOR_TESTS.exe]
CASE: lifecycle, per-user, bad-input or doctor.
"""
import argparse
import atexit
import collections
import os
import pathlib
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ElementTree

WINE = "/usr/lib/wine/wine64"
WINESERVER = "/usr/lib/wine/wineserver"
UNINSTALL = r"Software\Microsoft\Windows\CurrentVersion\Uninstall"
# A value line of reg query: name, type and data, four spaces apart.
VALUE_LINE = re.compile(r"^    (.*?)    (REG_\w+)(?:    (.*))?$")
ERROR_UNKNOWN_PRODUCT = 1605
# Set in the test's own PID namespace (see main).
IN_NAMESPACE = "PLYX_MSI_TEST_IN_PID_NAMESPACE"


class Wine:
    def __init__(self, prefix):
        self.prefix = pathlib.Path(prefix)
        shutil.rmtree(self.prefix, ignore_errors=True)
        self.prefix.mkdir(parents=True)
        self.env = dict(os.environ, WINEPREFIX=str(self.prefix), WINEDEBUG="-all",
                        WINEDLLOVERRIDES="mscoree,mshtml=")
        # One server for the whole case: each call then takes a fraction of
        # a second instead of seconds. It stays in the foreground, as this
        # test's child, so that the test knows it by its id.
        self.server = subprocess.Popen([WINESERVER, "--foreground", "--persistent"], env=self.env,
                                       stdin=subprocess.DEVNULL)
        atexit.register(self.close)
        self.wait_for_server()
        self.run("wineboot", "-i")
        self.drive_c = self.prefix / "drive_c"

    def wait_for_server(self, seconds=30):
        """Until the server listens: a program started before would start a
        server of its own, which this test would not know."""
        # The server works in its folder (whose place Debian's Wine chooses
        # at random), named after the prefix's device and inode.
        info = self.prefix.stat()
        folder = "server-%x-%x" % (info.st_dev, info.st_ino)
        for _ in range(seconds * 10):
            if self.server.poll() is not None:
                sys.exit("wineserver ended with status %d before it listened" % self.server.returncode)
            try:
                where = pathlib.Path(os.readlink("/proc/%d/cwd" % self.server.pid))
            except OSError:
                where = None
            if where is not None and where.name == folder and (where / "socket").exists():
                return
            time.sleep(0.1)
        sys.exit("wineserver (process %d) made no %s/socket in %d seconds" % (self.server.pid, folder, seconds))

    def close(self):
        """Ends the prefix's programs and its server, which is waited for."""
        if self.server.poll() is not None:
            return
        subprocess.run([WINESERVER, "-k"], env=self.env)
        try:
            self.server.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.server.kill()
            self.server.wait()

    def run(self, *args, debug=None, extra=None):
        env = dict(self.env, WINEDEBUG=debug) if debug else self.env
        if extra:
            env = dict(env, **extra)
        # Files, not pipes: the prefix's background processes inherit them
        # and would hold a pipe open after the program ended.
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            code = subprocess.run([WINE, *args], env=env, stdin=subprocess.DEVNULL, stdout=out, stderr=err).returncode
            out.seek(0)
            err.seek(0)
            return subprocess.CompletedProcess(args, code, out.read().decode("utf-8", "replace"),
                                               err.read().decode("utf-8", "replace"))

    @staticmethod
    def values(text):
        """(name, type, data) of each value line in reg query's output."""
        for line in text.splitlines():
            match = VALUE_LINE.match(line.rstrip("\r"))
            if match:
                yield match.group(1), match.group(2), match.group(3) or ""

    def msiexec(self, *args, debug=None):
        self.wait_for_installers()
        return self.run("msiexec", *args, "/qn", debug=debug)

    def installers(self):
        """The msiexec processes of this prefix: a finished one's custom
        action server may stay behind for a while."""
        found = []
        for proc in pathlib.Path("/proc").glob("[0-9]*"):
            try:
                command = (proc / "cmdline").read_bytes()
                environment = (proc / "environ").read_bytes().split(b"\0")
            except OSError:
                continue
            if b"msiexec" in command.lower() and ("WINEPREFIX=%s" % self.prefix).encode() in environment:
                found.append(command.replace(b"\0", b" ").decode("utf-8", "replace"))
        return found

    def wait_for_installers(self, seconds=60):
        """One installation at a time, as Windows Installer allows."""
        for _ in range(seconds * 5):
            if not self.installers():
                return
            time.sleep(0.2)

    def value(self, root, key, name, view):
        """A REG_SZ value, or None when the key or value is missing. reg
        says which is missing; a query that failed otherwise (a Wine program
        that could not start on a busy machine) is asked again."""
        selector = ["/ve"] if not name else ["/v", name]
        for _ in range(3):
            done = self.run("reg", "query", root + "\\" + key, *selector, "/reg:" + view)
            if done.returncode == 0 or "Unable to find" in done.stdout + done.stderr:
                break
        if done.returncode != 0:
            return None
        for _, kind, data in self.values(done.stdout):
            if kind == "REG_SZ":
                return data
        return None

    def key_exists(self, root, key, view):
        return self.run("reg", "query", root + "\\" + key, "/reg:" + view).returncode == 0

    def products(self, root="HKLM", view="64"):
        """DisplayName and DisplayVersion of every installed PLYX product, read
        once no installer of the prefix runs any more (the one that returned
        may have left its custom action server behind, still at work)."""
        self.wait_for_installers()
        done = self.run("reg", "query", root + "\\" + UNINSTALL, "/s", "/reg:" + view)
        found = []
        for key in done.stdout.split("\nHKEY_"):
            current = {name: data for name, _, data in self.values(key)}
            if current.get("DisplayName", "").startswith("PLYX Thumbnails"):
                found.append((current["DisplayName"], current.get("DisplayVersion")))
        return found

    def windows_path(self, path):
        return "Z:" + str(path).replace("/", "\\")

    def host_path(self, windows):
        assert windows[:3].upper() == "C:\\", windows
        return self.drive_c / windows[3:].replace("\\", "/")


Component = collections.namedtuple("Component", "file_name win64 values")
RegistryValue = collections.namedtuple("RegistryValue", "key name value")
# A value as the package should leave it: registry view ("64" or "32"), key, name, data.
ExpectedValue = collections.namedtuple("ExpectedValue", "view key name value")


class Rows:
    """The modules' components in the generated registry-rows.wxi: for each,
    its file, processor and registry values."""

    def __init__(self, path):
        self.components = []
        for component in ElementTree.parse(path).getroot().iter("Component"):
            values = [RegistryValue(v.get("Key"), v.get("Name") or "", v.get("Value"))
                      for v in component.iter("RegistryValue")]
            self.components.append(Component(component.find("File").get("Name"), component.get("Win64") == "yes",
                                             values))
        # Every check below goes over these: none may pass for want of rows.
        if not self.components or not all(component.values for component in self.components):
            sys.exit("%s: no components with registry values" % path)


class Case:
    def __init__(self):
        self.failures = 0

    @staticmethod
    def note(what):
        """What Wine cannot show, said where the check would be."""
        print("# note: " + what)

    def expect(self, ok, what, detail=""):
        print(("ok - " if ok else "not ok - ") + what)
        if not ok:
            self.failures += 1
            if detail:
                print("    " + str(detail).replace("\n", "\n    "))
        return ok


def expected_rows(rows, folder64, folder32):
    """(view, key, name, value) of every row, the file reference replaced by
    the path the package installs the file at."""
    result = []
    for component in rows.components:
        folder = folder64 if component.win64 else folder32
        for row in component.values:
            result.append(ExpectedValue("64" if component.win64 else "32", row.key, row.name,
                                        row.value.replace("[#%s]" % component.file_name,
                                                          folder + "\\" + component.file_name)))
    return result


def check_rows(case, wine, root, rows, what):
    found = [(row, wine.value(root, row.key, row.name, row.view)) for row in rows]
    wrong = [(row, got) for row, got in found if got != row.value]
    case.expect(not wrong, what, "\n".join("%s /reg:%s %s [%s]: %r, not %r" % (root, row.view, row.key, row.name, got,
                                                                               row.value) for row, got in wrong))


def check_gone(case, wine, root, rows, what):
    left = sorted({(row.view, row.key) for row in rows if wine.key_exists(root, row.key, row.view)})
    case.expect(not left, what, "\n".join("%s /reg:%s %s" % (root, v, k) for v, k in left))


def check_files(case, wine, rows, folder64, folder32, present, what):
    paths = [wine.host_path((folder64 if component.win64 else folder32) + "\\" + component.file_name)
             for component in rows.components]
    paths.append(wine.host_path(folder64 + "\\plyx-thumbnail.exe"))
    wrong = [p for p in paths if p.exists() != present]
    case.expect(not wrong, what, "\n".join(map(str, wrong)))


def notified(done):
    """Whether the run told the Shell that associations changed, as Wine's
    shell trace shows it: SHChangeNotify(SHCNE_ASSOCCHANGED, ...)."""
    return "SHChangeNotify (0x08000000," in done.stderr


def lifecycle(args, wine):
    case = Case()
    rows = Rows(args.rows)
    folder64, folder32 = r"C:\Program Files\PLYX Thumbnails", r"C:\Program Files (x86)\PLYX Thumbnails"
    machine_rows = expected_rows(rows, folder64, folder32)
    classes = "HKLM"

    # The package's rows are what DllRegisterServer writes: the x86-64
    # modules registered from the build tree, compared, then taken away.
    built = wine.windows_path(pathlib.Path(args.modules).resolve())
    self_registered = expected_rows(rows, built, built)
    self_registered = [row for row in self_registered if row.view == "64"]
    modules64 = [built + "\\" + component.file_name for component in rows.components if component.win64]
    for module in modules64:
        wine.run("regsvr32", "/s", module)
    check_rows(case, wine, classes, self_registered, "the package's rows are what DllRegisterServer writes")
    for module in modules64:
        wine.run("regsvr32", "/u", "/s", module)
    for row in machine_rows:
        if row.key.startswith("Software\\Classes\\.plyx"):
            extension = row.key.split("\\")[2]
            wine.run("reg", "delete", classes + "\\Software\\Classes\\" + extension, "/f", "/reg:" + row.view)
    # Another program's key for the extension, which removal must leave.
    other = r"Software\Classes\.plyx6"
    wine.run("reg", "add", classes + "\\" + other, "/v", "Content Type", "/d", "application/x-plyx6", "/f", "/reg:64")

    done = wine.msiexec("/i", wine.windows_path(args.older))
    case.expect(done.returncode == 0, "the older package installs", done.stdout + done.stderr)
    products = wine.products()
    case.expect(products == [("PLYX Thumbnails", args.older_version)], "one product, the older version", products)

    done = wine.msiexec("/i", wine.windows_path(args.msi), debug="trace+shell")
    case.expect(done.returncode == 0, "the package upgrades it", done.returncode)
    products = wine.products()
    case.expect(products == [("PLYX Thumbnails", args.version)], "after the upgrade: one product, the new version",
                products)
    case.expect(notified(done), "Explorer is told after the install (SHChangeNotify)")
    check_files(case, wine, rows, folder64, folder32, True, "every file installed, in both Program Files folders")
    check_rows(case, wine, classes, machine_rows, "every value in HKLM, in the 64-bit and the 32-bit view")

    done = wine.run(args.client, "6", "expect-thumbnail-by-extension", folder64 + "\\peek64_plyx6.dll")
    case.expect(done.returncode == 0,
                ".plyx6 through shellex, CLSID and InprocServer32: the installed module's thumbnail",
                done.stdout + done.stderr)
    output = wine.drive_c / "thumbnail.png"
    done = wine.run(folder64 + "\\plyx-thumbnail.exe", wine.windows_path(pathlib.Path(args.samples) / "sample.plyx6"),
                    r"C:\thumbnail.png")
    case.expect(done.returncode == 0 and output.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n",
                "the installed plyx-thumbnail.exe makes the sample's thumbnail", done.stdout + done.stderr)

    server = r"Software\Classes\CLSID\%s\InprocServer32" % rows.components[0].values[0].key.split("\\")[-1]
    wine.run("reg", "delete", classes + "\\" + server, "/f", "/reg:64")
    done = wine.msiexec("/i", wine.windows_path(args.msi), "REINSTALL=ALL", "REINSTALLMODE=amus")
    restored = wine.value(classes, server, "", "64")
    case.expect(done.returncode == 0 and restored is not None, "repair restores a deleted key",
                "msiexec status %d, value %r, installers still running: %s\n%s" %
                (done.returncode, restored, wine.installers(), done.stdout + done.stderr))

    done = wine.msiexec("/x", wine.windows_path(args.msi), debug="trace+shell")
    case.expect(done.returncode == 0, "the package uninstalls", done.returncode)
    products = wine.products()
    case.expect(not products, "no product left", products)
    case.expect(notified(done), "Explorer is told after the removal (SHChangeNotify)")
    check_files(case, wine, rows, folder64, folder32, False, "no file left")
    left = [f for f in (folder64, folder32) if wine.host_path(f).exists()]
    case.expect(not left, "no folder left", left)
    check_gone(case, wine, classes, machine_rows, "no key left")
    case.expect(wine.value(classes, other, "Content Type", "64") == "application/x-plyx6",
                "another program's .plyx6 value stays")
    return case.failures


def per_user(args, wine):
    case = Case()
    rows = Rows(args.rows)
    user = r"C:\users\%s\AppData\Local\Programs\PLYX Thumbnails" % os.environ.get("USER", "root")
    user_rows = expected_rows(rows, user, user + "\\i386")
    # As a user runs it: the package alone says where it goes.
    done = wine.msiexec("/i", wine.windows_path(args.msi))
    case.expect(done.returncode == 0, "the per-user package installs", done.returncode)
    check_files(case, wine, rows, user, user + "\\i386", True, "every file in the user's Programs folder")
    # Wine has no 32/64-bit split in HKCU: where an x86-64 and an i386
    # module share a class, the view holds whichever was written last.
    by_key = {}
    for row in user_rows:
        by_key.setdefault((row.key, row.name), set()).add(row.value)
    shared = sorted(key for (key, name), values in by_key.items() if len(values) > 1)
    single = [row for row in user_rows if len(by_key[(row.key, row.name)]) == 1]
    check_rows(case, wine, "HKCU", single, "every value in HKCU\\Software\\Classes")
    case.expect(all(wine.value("HKCU", key, "", "64") in by_key[(key, "")] for key in shared),
                "the classes both processors have: one of the two modules")
    case.note("Wine has no 32-bit view of HKCU\\Software\\Classes, so %d InprocServer32 values of the x86-64 and "
              "i386 modules overwrite each other; Windows keeps them apart" % len(shared))
    check_gone(case, wine, "HKLM", user_rows, "nothing in HKLM")
    listed = {root: wine.products(root) for root in ("HKCU", "HKLM")}
    case.expect(listed["HKCU"] + listed["HKLM"] == [("PLYX Thumbnails (current user)", args.version)],
                "one product installed, the user's", listed)
    if listed["HKLM"]:
        case.note("Wine's msiexec lists a per-user product under HKLM\\%s; Windows under HKCU's" % UNINSTALL)
    case.note("Wine's HKEY_CLASSES_ROOT and COM do not read HKCU\\Software\\Classes: activation through a "
              "per-user registration cannot be shown here")
    done = wine.msiexec("/x", wine.windows_path(args.msi))
    case.expect(done.returncode == 0, "the per-user package uninstalls", done.returncode)
    check_files(case, wine, rows, user, user + "\\i386", False, "no file left")
    case.expect(not wine.host_path(user).exists(), "no folder left")
    check_gone(case, wine, "HKCU", user_rows, "no key left in HKCU")
    products = wine.products("HKCU") + wine.products()
    case.expect(not products, "no product left", products)
    return case.failures


def bad_input(args, wine):
    case = Case()
    rows = Rows(args.rows)
    folder64 = r"C:\Program Files\PLYX Thumbnails"
    machine_rows = expected_rows(rows, folder64, r"C:\Program Files (x86)\PLYX Thumbnails")

    done = wine.msiexec("/x", wine.windows_path(args.msi))
    if done.returncode != ERROR_UNKNOWN_PRODUCT:
        case.note("removing a product that is not installed: Wine's msiexec returns %d, Windows %d "
                  "(ERROR_UNKNOWN_PRODUCT)" % (done.returncode, ERROR_UNKNOWN_PRODUCT))
    case.expect(done.returncode in (ERROR_UNKNOWN_PRODUCT, 0),
                "removing a product that is not installed fails or does nothing", done.returncode)
    products = wine.products()
    case.expect(not products, "and installs nothing", products)
    check_gone(case, wine, "HKLM", machine_rows, "and no key written")
    case.expect(not wine.host_path(folder64).exists(), "and no folder made")

    done = wine.msiexec("/i", wine.windows_path(args.msi))
    installed = wine.host_path(folder64 + "\\peek64_plyx6.dll").stat().st_mtime_ns if done.returncode == 0 else None
    done = wine.msiexec("/i", wine.windows_path(args.msi))
    case.expect(done.returncode == 0, "installing the same version again succeeds", done.returncode)
    products = wine.products()
    case.expect(products == [("PLYX Thumbnails", args.version)], "one product", products)
    module = wine.host_path(folder64 + "\\peek64_plyx6.dll")
    case.expect(installed is not None and module.stat().st_mtime_ns == installed,
                "and leaves the installed files as they were")
    check_rows(case, wine, "HKLM", machine_rows, "and the values as they were")
    return case.failures


def doctor(args, wine):
    """plyx-thumbnail --doctor over the installed package: nothing wrong,
    the sample's thumbnail as Explorer has it made; then the doctor tests'
    rows of faults, each planted over the installed state in turn."""
    case = Case()
    folder64 = r"C:\Program Files\PLYX Thumbnails"
    done = wine.msiexec("/i", wine.windows_path(args.msi))
    case.expect(done.returncode == 0, "the package installs", done.returncode)
    wine.wait_for_installers()
    tool = folder64 + "\\plyx-thumbnail.exe"
    sample = wine.windows_path(pathlib.Path(args.samples) / "sample.plyx6")
    done = wine.run(tool, "--doctor", sample)
    report = done.stdout.replace("\r\n", "\n")
    case.expect(done.returncode == 0 and "\nfail" not in report, "the doctor reports nothing wrong (exit 0)", report)
    size = re.search(r"^ok    thumbnail of .* \(as Explorer makes it\): \d+ x \d+, 32-bit, WTSAT_ARGB, in \d+ ms$",
                     report, re.M)
    case.expect(size is not None, "a document with a preview: its thumbnail's size, as Explorer has it made", report)
    for view, machine in (("64-bit", "x86-64"), ("32-bit", "i386")):
        start = "ok    thumbnail handler of .plyx6 (%s)" % view
        lines = [line for line in report.splitlines() if line.startswith(start)]
        module = "peek%s_plyx6.dll" % ("64" if view == "64-bit" else "32")
        case.expect(len(lines) == 1 and lines[0].endswith("%s, %s, Apartment" % (module, machine)),
                    "the installed %s module is found in the %s view" % (machine, view), report)
    done = wine.run(args.doctor_tests, "--gtest_brief=1", "--gtest_filter=DoctorRegistryTest.Each*",
                    extra={"PLYX_DOCTOR_INSTALLED": tool})
    case.expect(done.returncode == 0 and "[  PASSED  ] 2 tests" in done.stdout,
                "over the installed package each fault gives its own fail line and fix (doctor tests' rows)",
                done.stdout + done.stderr)
    return case.failures


def main():
    if os.environ.get(IN_NAMESPACE) != "1":
        # The case runs as the first process of a PID namespace of its own:
        # when it ends, however it ends (SIGKILL, ctest's timeout), the
        # kernel ends every process left in there, the prefix's wineserver
        # and the Wine programs that outlive it included. Its own /proc
        # shows its own processes by their ids there.
        command = ["unshare", "--pid", "--mount-proc", "--kill-child"]
        if os.geteuid() != 0:
            command.append("--map-current-user")
        os.execvpe(command[0], command + [sys.executable, os.path.abspath(__file__)] + sys.argv[1:],
                   dict(os.environ, **{IN_NAMESPACE: "1"}))
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("case", choices=["lifecycle", "per-user", "bad-input", "doctor"])
    parser.add_argument("prefix")
    parser.add_argument("--rows", required=True)
    parser.add_argument("--msi", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--older")
    parser.add_argument("--older-version")
    parser.add_argument("--modules")
    parser.add_argument("--client")
    parser.add_argument("--samples")
    parser.add_argument("--doctor-tests")
    args = parser.parse_args()
    # ctest's stop and a plain kill end the test through its clean-up.
    signal.signal(signal.SIGTERM, lambda number, frame: sys.exit("msi_test: ended by signal %d" % number))
    wine = Wine(args.prefix)
    try:
        cases = {"lifecycle": lifecycle, "per-user": per_user, "bad-input": bad_input, "doctor": doctor}
        failures = cases[args.case](args, wine)
    finally:
        wine.close()
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
