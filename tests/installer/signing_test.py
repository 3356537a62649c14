#!/usr/bin/env python3
"""Signing a release with a throwaway key, as tools/sign_release.sh does it:
the modules, plyx-thumbnail.exe and notify_shell.dll signed by tools/sign.sh,
the installers made from the signed files and signed too; each verifies
against the key's certificate and no other, a file changed after signing
does not verify, a signed module still registers and makes its thumbnail
under wine64, and the signed per-machine package installs and goes away
again (tests/installer/msi_test.py's life cycle).

usage: signing_test.py WORK --source DIR --modules64 DIR --modules32 DIR --notify-shell DLL
                       --rows registry-rows.wxi --version V --older OLDER.msi --older-version V
                       --wine-run SCRIPT --wineprefix DIR --client ACTIVATION.exe --epoch SECONDS
"""
import argparse
import os
import pathlib
import shutil
import subprocess
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent / "installer"))
from msi_test import Case  # noqa: E402  (the installer tests' report lines)


def run(*args, **options):
    return subprocess.run([str(a) for a in args], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          text=True, **options)


def make_signer(folder, name):
    """A self-signed code-signing certificate, its key in a PKCS#12 file
    whose password is in a file of its own."""
    folder.mkdir(parents=True)
    key, cert, password, bundle = (folder / n for n in ("key.pem", "cert.pem", "password", "key.p12"))
    password.write_text(os.urandom(12).hex() + "\n")
    password.chmod(0o600)
    for command in (["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                     "-days", "2", "-subj", "/CN=%s" % name, "-addext", "keyUsage=critical,digitalSignature",
                     "-addext", "extendedKeyUsage=codeSigning"],
                    ["openssl", "pkcs12", "-export", "-inkey", key, "-in", cert, "-out", bundle,
                     "-passout", "file:%s" % password]):
        done = run(*command)
        if done.returncode != 0:
            sys.exit(done.stdout)
    key.unlink()
    return bundle, password, cert


def verify(path, cert):
    return run("osslsigncode", "verify", "-CAfile", cert, "-in", path)


def flip_byte(path, where):
    data = bytearray(path.read_bytes())
    data[where] ^= 0xFF
    path.write_bytes(data)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("work")
    for name in ("source", "modules64", "modules32", "notify-shell", "rows", "version", "older", "older-version",
                 "wine-run", "wineprefix", "client", "epoch"):
        parser.add_argument("--" + name, required=True)
    args = parser.parse_args()
    source = pathlib.Path(args.source)
    work = pathlib.Path(args.work)
    shutil.rmtree(work, ignore_errors=True)
    case = Case()

    bundle, password, cert = make_signer(work / "signer", "PLYX signing test")
    _, _, other_cert = make_signer(work / "other", "PLYX signing test")

    # What a release signs first: the six modules, the tool, the custom action.
    modules64, modules32 = work / "modules64", work / "modules32"
    shutil.copytree(args.modules64, modules64, ignore=shutil.ignore_patterns("*.a", "*.manifest"))
    shutil.copytree(args.modules32, modules32, ignore=shutil.ignore_patterns("*.a", "*.manifest"))
    notify_shell = work / "notify_shell.dll"
    shutil.copyfile(args.notify_shell, notify_shell)
    binaries = sorted(modules64.glob("peek64_*.dll")) + [modules64 / "plyx-thumbnail.exe"] + \
        sorted(modules32.glob("peek32_*.dll")) + [notify_shell]
    case.expect(len(binaries) == 8 and all(p.exists() for p in binaries), "eight files to sign", binaries)
    sign = ["bash", source / "tools" / "sign.sh", bundle, password]
    done = run(*sign, *binaries)
    case.expect(done.returncode == 0, "tools/sign.sh signs the modules, the tool and the custom action", done.stdout)
    case.expect(password.read_text().strip() not in done.stdout, "and shows no password")

    # Then the installers, around the signed files, and they are signed.
    installers = []
    for scope, name in (("perMachine", "machine.msi"), ("perUser", "user.msi")):
        installers.append(work / name)
        done = run(sys.executable, source / "installer" / "make_msi.py", "--output", work / name,
                   "--wxs", source / "installer" / "plyx-thumbnails.wxs", "--rows", args.rows,
                   "--version", args.version,
                   "--scope", scope, "--modules64", modules64, "--modules32", modules32,
                   "--tool", modules64 / "plyx-thumbnail.exe", "--notify-shell", notify_shell, "--epoch", args.epoch,
                   cwd=work)
        case.expect(done.returncode == 0, "the %s package from the signed files" % scope, done.stdout)
    done = run(*sign, *installers)
    case.expect(done.returncode == 0, "tools/sign.sh signs both packages", done.stdout)

    for path in binaries + installers:
        done = verify(path, cert)
        case.expect(done.returncode == 0 and "Signature verification: ok" in done.stdout,
                    "%s verifies against the signing certificate" % path.name, done.stdout)
    done = verify(binaries[0], other_cert)
    case.expect(done.returncode != 0, "and not against another certificate of the same name", done.stdout)

    # A file changed after signing: a byte of the code, or a row of the package.
    tampered = work / "tampered.dll"
    shutil.copyfile(binaries[0], tampered)
    flip_byte(tampered, 0x1000)
    done = verify(tampered, cert)
    case.expect(done.returncode != 0 and "MISMATCH" in done.stdout, "a module changed after signing does not verify",
                done.stdout)
    tampered = work / "tampered.msi"
    shutil.copyfile(installers[0], tampered)
    done = run("msibuild", tampered, "-q",
               "UPDATE `Property` SET `Value`='Someone else' WHERE `Property`='Manufacturer'")
    case.expect(done.returncode == 0, "(the package's Manufacturer changed)", done.stdout)
    done = verify(tampered, cert)
    case.expect(done.returncode != 0 and "MISMATCH" in done.stdout, "a package changed after signing does not verify",
                done.stdout)

    # Signed, a module still works: regsvr32, activation, thumbnail.
    done = run("bash", source / "tests" / "server" / "regsvr32_roundtrip.sh", args.wine_run, args.wineprefix,
               args.client, "6", modules64 / "peek64_plyx6.dll")
    case.expect(done.returncode == 0, "the signed peek64_plyx6.dll registers and makes the thumbnail under wine64",
                done.stdout)

    # And the signed package installs, upgrades, repairs and goes away.
    done = run(sys.executable, source / "tests" / "installer" / "msi_test.py", "lifecycle", work / "prefix",
               "--rows", args.rows, "--msi", installers[0], "--version", args.version, "--older", args.older,
               "--older-version", args.older_version, "--modules", modules64, "--client", "Z:" + args.client,
               "--samples", source / "samples")
    print("    " + done.stdout.strip().replace("\n", "\n    "))
    case.expect(done.returncode == 0, "the signed per-machine package's life cycle under wine64")
    if case.failures == 0:
        shutil.rmtree(work, ignore_errors=True)
    return 1 if case.failures else 0


if __name__ == "__main__":
    sys.exit(main())
