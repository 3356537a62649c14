#!/usr/bin/env python3
"""Builds one Windows installer package with wixl so that the same input
gives the same file, byte for byte.

wixl alone does not: it draws the product code (for Id="*") and the package
code at random, writes the time of the run into the summary information and
takes each file's modification time into the cabinet. Here the files are
copied into a stage with the given time, both codes are derived from what the
package holds (its version, scope, source and every file's content: a changed
input gives new codes), and the summary's two times are set to the given time.

usage: make_msi.py --output PACKAGE.msi --wxs plyx-thumbnails.wxs --rows registry-rows.wxi
                   --version V --scope perMachine|perUser --modules64 DIR --modules32 DIR
                   --tool plyx-thumbnail.exe --notify-shell notify_shell.dll --epoch SECONDS
"""
import argparse
import hashlib
import os
import pathlib
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import uuid

import olefile  # Debian's python3-olefile

# The namespace of the derived codes (a UUID of this project's own).
CODE_NAMESPACE = uuid.UUID("3b6f1c8e-52d4-4a0b-9e27-c4d81f5a7e60")
SUMMARY_STREAM = "\x05SummaryInformation"
PID_REVNUMBER, PID_CREATE_DTM, PID_LASTSAVE_DTM = 9, 12, 13
VT_LPSTR, VT_FILETIME = 30, 64
FILETIME_EPOCH_OFFSET = 11644473600  # seconds from 1601-01-01 to 1970-01-01


def braced(code):
    return "{%s}" % str(code).upper()


def set_summary(path, package_code, epoch):
    """Writes the package code and both times into the summary information,
    in place: olefile rewrites a stream of the same length, and the code has
    the length of the one wixl wrote."""
    with olefile.OleFileIO(str(path), write_mode=True) as document:
        stream = bytearray(document.openstream(SUMMARY_STREAM).read())
        section = struct.unpack_from("<I", stream, 44)[0]
        count = struct.unpack_from("<I", stream, section + 4)[0]
        filetime = (epoch + FILETIME_EPOCH_OFFSET) * 10_000_000
        done = set()
        for i in range(count):
            pid, where = struct.unpack_from("<II", stream, section + 8 + 8 * i)
            where += section
            kind = struct.unpack_from("<I", stream, where)[0]
            if pid in (PID_CREATE_DTM, PID_LASTSAVE_DTM) and kind == VT_FILETIME:
                struct.pack_into("<Q", stream, where + 4, filetime)
                done.add(pid)
            elif pid == PID_REVNUMBER and kind == VT_LPSTR:
                value = package_code.encode("ascii") + b"\0"
                if struct.unpack_from("<I", stream, where + 4)[0] != len(value):
                    raise ValueError("the package code wixl wrote has another length")
                stream[where + 8:where + 8 + len(value)] = value
                done.add(pid)
        if done != {PID_REVNUMBER, PID_CREATE_DTM, PID_LASTSAVE_DTM}:
            raise ValueError("summary information without package code or times")
        document.write_stream(SUMMARY_STREAM, bytes(stream))


def stage(source, destination, epoch):
    destination.parent.mkdir(parents=True, exist_ok=True)
    shutil.copyfile(source, destination)
    os.utime(destination, (epoch, epoch))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    for name in ("output", "wxs", "rows", "version", "scope", "modules64", "modules32", "tool", "notify-shell"):
        parser.add_argument("--" + name, required=True)
    parser.add_argument("--epoch", required=True, type=int)
    parser.add_argument("--wixl", default="wixl")
    parser.add_argument("--msibuild", default="msibuild")
    args = parser.parse_args()
    output = pathlib.Path(args.output).resolve()
    output.parent.mkdir(parents=True, exist_ok=True)

    with tempfile.TemporaryDirectory(prefix="msi-stage-", dir=pathlib.Path.cwd()) as work:
        work = pathlib.Path(work)
        # wixl takes file paths relative to where it runs (it refuses
        # absolute ones); the cabinet records each file's time.
        rows = pathlib.Path(args.rows).read_text()
        for kind, name in sorted(set(re.findall(r'Source="\$\(var\.(Modules64|Modules32)\)/([^"]+)"', rows))):
            stage(pathlib.Path(getattr(args, kind.lower())) / name, work / kind.lower() / name, args.epoch)
        stage(args.tool, work / "tool" / pathlib.Path(args.tool).name, args.epoch)
        stage(args.notify_shell, work / "notify_shell.dll", args.epoch)
        stage(args.rows, work / "registry-rows.wxi", args.epoch)

        digest = hashlib.sha256()
        digest.update(("%s\n%s\n" % (args.version, args.scope)).encode())
        digest.update(hashlib.sha256(pathlib.Path(args.wxs).read_bytes()).digest())
        for path in sorted(p for p in work.rglob("*") if p.is_file()):
            digest.update(str(path.relative_to(work)).encode() + b"\0")
            digest.update(hashlib.sha256(path.read_bytes()).digest())
        product_code = braced(uuid.uuid5(CODE_NAMESPACE, "product:" + digest.hexdigest()))
        package_code = braced(uuid.uuid5(CODE_NAMESPACE, "package:" + digest.hexdigest()))

        package = work / "package.msi"
        subprocess.run([args.wixl, "-a", "x64", "-D", "Version=" + args.version, "-D", "Scope=" + args.scope,
                        "-D", "ProductCode=" + product_code, "-D", "Modules64=modules64", "-D", "Modules32=modules32",
                        "-D", "Tool=tool/" + pathlib.Path(args.tool).name, "-D", "NotifyShell=notify_shell.dll",
                        "-I", ".", "-o", package.name, str(pathlib.Path(args.wxs).resolve())],
                       cwd=work, check=True)
        # wixl writes HKMU as root 4, which Windows Installer takes as
        # invalid and writes nothing for: -1 is HKLM per machine, HKCU per user.
        subprocess.run([args.msibuild, package.name, "-q", "UPDATE `Registry` SET `Root`=-1 WHERE `Root`=4"],
                       cwd=work, check=True)
        set_summary(package, package_code, args.epoch)
        os.replace(package, output)
    return 0


if __name__ == "__main__":
    sys.exit(main())
