#!/usr/bin/env python3
"""tools/pe_check.py's reading of version resources: a malformed block is
reported, never read past its end."""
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


if __name__ == "__main__":
    unittest.main()
