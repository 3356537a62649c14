#!/usr/bin/env python3
"""installer/make_msi.py makes the same package from the same input, byte for
byte, where wixl alone does not (it draws the package code at random and
writes the time of the run): made twice, the packages are the same file, and
their summary information holds the time given with --epoch (the test gives
one long past), not the time of the run.

usage: make_msi_test.py WORK -- MAKE_MSI_COMMAND...   (without --output)
"""
import datetime
import pathlib
import shutil
import subprocess
import sys

import olefile  # Debian's python3-olefile, as make_msi.py uses it


def main():
    if len(sys.argv) < 4 or sys.argv[2] != "--":
        sys.exit(__doc__)
    work = pathlib.Path(sys.argv[1])
    command = sys.argv[3:]
    # A time long past, which no run can have as its own.
    epoch = 1000000000
    command[command.index("--epoch") + 1] = str(epoch)
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    failures = 0

    def expect(condition, what):
        nonlocal failures
        print("%s - %s" % ("ok" if condition else "not ok", what))
        failures += 0 if condition else 1

    packages = [work / "first.msi", work / "second.msi"]
    for package in packages:
        done = subprocess.run(command + ["--output", str(package)], cwd=work, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, text=True)
        expect(done.returncode == 0, "make_msi.py makes %s" % package.name)
        if done.returncode != 0:
            print(done.stdout)
            return 1
    expect(packages[0].read_bytes() == packages[1].read_bytes(), "both packages are the same file")

    with olefile.OleFileIO(str(packages[0])) as document:
        summary = document.get_metadata()
    given = datetime.datetime.fromtimestamp(epoch, datetime.timezone.utc).replace(tzinfo=None)
    expect(summary.create_time == given and summary.last_saved_time == given,
           "the summary's times are the given one, %s (created %s, saved %s)"
           % (given, summary.create_time, summary.last_saved_time))
    shutil.rmtree(work, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
