#!/usr/bin/env python3
"""tools/pe_check.py's reading of version resources (a malformed block is
reported, never read past its end) and its hardening checks, on modules
built for it from one source: without the hardening, with only the checked
functions of _FORTIFY_SOURCE (libssp linked, no stack checks), with the
hardening, and (i386) with it but holding an exception handler frame.

usage: pe_check_test.py --machine {x64|x86} --plain DLL --fortified DLL --hardened DLL [--seh DLL]"""
import argparse
import pathlib
import struct
import sys
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tools"))
import pe_check  # noqa: E402


def block(key, length=None, value=b""):
    """One version block: wLength, wValueLength, wType (1, text), the key
    as UTF-16 with its terminator, the value four-byte aligned."""
    head = 6 + len(key.encode("utf-16-le")) + 2
    body = key.encode("utf-16-le") + b"\0\0" + b"\0" * (-head % 4) + value
    size = 6 + len(body) if length is None else length
    return struct.pack("<HHH", size, len(value) // 2, 1) + body


class VersionBlocks(unittest.TestCase):
    def test_a_well_formed_block_gives_its_key_and_value(self):
        data = block("FileVersion", value="1.0".encode("utf-16-le"))
        [(key, value, _, end)] = pe_check.version_blocks(data)
        self.assertEqual((key, value, end), ("FileVersion", "1.0".encode("utf-16-le"), len(data)))

    def test_a_key_with_no_terminator_in_its_block_is_an_error(self):
        cases = {
            "the data ends inside the key": struct.pack("<HHH", 40, 0, 1) + "VS_VERSION".encode("utf-16-le"),
            "the terminator lies past the block's length": block("VS_VERSION_INFO", length=12) + b"\0" * 8,
        }
        for what, data in cases.items():
            with self.subTest(what):
                with self.assertRaisesRegex(ValueError, "no terminator"):
                    list(pe_check.version_blocks(data))


class Hardening(unittest.TestCase):
    machine = None
    files = {}

    def problems(self, variant, change=None):
        data = bytearray(pathlib.Path(self.files[variant]).read_bytes())
        if change:
            change(data)
        return pe_check.hardening_problems(pe_check.Pe(bytes(data)), self.machine)

    def test_the_hardened_build_passes(self):
        self.assertEqual(self.problems("hardened"), [])

    def test_a_build_without_the_flags_fails(self):
        expected = ["no stack protection"] + (["no NO_SEH mark"] if self.machine == "x86" else [])
        problems = self.problems("plain")
        self.assertEqual(len(problems), len(expected), problems)
        for start, problem in zip(expected, problems):
            self.assertTrue(problem.startswith(start), problems)

    def test_libssp_without_stack_checks_fails(self):
        # libssp's own failure routine is there, and calls it itself.
        data = pathlib.Path(self.files["fortified"]).read_bytes()
        self.assertIn(pe_check.STACK_CHK_FAIL[self.machine], pe_check.Pe(data).symbols())
        self.assertTrue(self.problems("fortified")[0].startswith("no stack protection"), self.problems("fortified"))

    def test_an_image_without_its_symbol_table_fails(self):
        def strip(data):  # PointerToSymbolTable and NumberOfSymbols of the COFF header
            (pe_offset,) = struct.unpack_from("<I", data, 0x3C)
            struct.pack_into("<II", data, pe_offset + 4 + 8, 0, 0)

        self.assertTrue(any(p.startswith("no symbol table") for p in self.problems("hardened", strip)))

    def test_no_seh_on_an_image_with_a_handler_frame_fails(self):
        if self.machine != "x86":
            self.skipTest("i386 only")
        [problem] = self.problems("seh")
        self.assertTrue(problem.startswith("marked NO_SEH, but its code reaches"), problem)

    def test_the_instructions_that_reach_the_handler_list(self):
        rows = {
            "mov eax, fs:[0]": ("64a100000000", True),
            "mov fs:[0], esp": ("64892500000000", True),
            "mov ecx, fs:[0]": ("648b0d00000000", True),
            "push dword fs:[0]": ("64ff3500000000", True),
            "pop dword fs:[0]": ("648f0500000000", True),
            "mov eax, fs:[0] through a SIB byte": ("648b042500000000", True),
            "mov eax, fs:[0x18], the thread's own block": ("64a118000000", False),
            "mov eax, ds:[0] without the fs prefix": ("a100000000", False),
        }
        for what, (code, found) in rows.items():
            with self.subTest(what):
                self.assertEqual(bool(pe_check.SEH_CHAIN_ACCESS.search(bytes.fromhex("90" + code + "c3"))), found)


if __name__ == "__main__":
    parser = argparse.ArgumentParser(usage=__doc__.splitlines()[-1][len("usage: "):])
    parser.add_argument("--machine", choices=sorted(pe_check.MACHINES), required=True)
    variants = ("plain", "fortified", "hardened", "seh")
    for variant in variants:
        parser.add_argument("--" + variant)
    arguments, rest = parser.parse_known_args()
    Hardening.machine = arguments.machine
    Hardening.files = {v: getattr(arguments, v) for v in variants}
    if None in (Hardening.files[v] for v in variants[:3]):
        parser.error("--plain, --fortified and --hardened are needed")
    if arguments.machine == "x86" and Hardening.files["seh"] is None:
        parser.error("--seh is needed for x86")
    unittest.main(argv=[sys.argv[0]] + rest)
