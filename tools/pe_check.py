#!/usr/bin/env python3
"""Checks the Windows modules' and programs' PE headers: machine, security
flags, versions, exports, imports and the manifest resource, and the code's
hardening: stack checks, and on i386 no SEH. Reads the files itself, so the
i386 modules are checked too although they cannot run here.

usage: pe_check.py {x64|x86} VERSION FILE...   (FILE: a module, .dll, or a program, .exe)
"""
import bisect
import re
import struct
import sys

MACHINES = {"x64": 0x8664, "x86": 0x014C}
EXPORTS = ["DllCanUnloadNow", "DllGetClassObject", "DllRegisterServer", "DllUnregisterServer"]
SYSTEM_DLLS = {"kernel32.dll", "ole32.dll", "shlwapi.dll", "crypt32.dll", "gdi32.dll", "advapi32.dll", "msvcrt.dll",
               "ucrtbase.dll"}
PROGRAM_DLLS = SYSTEM_DLLS | {"shell32.dll", "version.dll"}
DYNAMIC_BASE, NX_COMPAT, HIGH_ENTROPY_VA, NO_SEH = 0x0040, 0x0100, 0x0020, 0x0400
SCN_MEM_EXECUTE = 0x20000000
# GCC's stack check ends in a call of libssp's failure routine (i386 names
# carry a leading underscore); libssp's own __stack_chk_fail_local calls it
# too, in every image that links libssp, so its call does not count.
STACK_CHK_FAIL = {"x64": "__stack_chk_fail", "x86": "___stack_chk_fail"}
STACK_CHK_FAIL_LOCAL = {"x64": "__stack_chk_fail_local", "x86": "___stack_chk_fail_local"}
# An i386 image registers an exception handler frame by linking it into the
# list at fs:[0]; these are the instructions that read or write that word
# (the fs prefix, then mov to or from eax, mov or lea with a register,
# push, pop, mov of an immediate, each with the address 0).
SEH_CHAIN_ACCESS = re.compile(rb"\x64(?:[\xa1\xa3]|[\x8b\x89\x8d\xc7][\x05\x0d\x15\x1d\x25\x2d\x35\x3d]"
                              rb"|[\x8b\x89\x8d\xc7][\x04\x0c\x14\x1c\x24\x2c\x34\x3c]\x25|\xff\x35|\x8f\x05)"
                              rb"\x00\x00\x00\x00", re.DOTALL)
IMAGE_FILE_DLL, IMAGE_FILE_RELOCS_STRIPPED = 0x2000, 0x0001
RT_MANIFEST = 24
RT_VERSION = 16
PROCESSORS = {"x64": "x86-64", "x86": "i386"}


class Pe:
    def __init__(self, data):
        self.data = data
        (pe_offset,) = struct.unpack_from("<I", data, 0x3C)
        if data[:2] != b"MZ" or data[pe_offset:pe_offset + 4] != b"PE\0\0":
            raise ValueError("not a PE file")
        coff = pe_offset + 4
        (self.machine, sections, _, self.symbol_table, self.symbol_count, optional_size,
         self.characteristics) = struct.unpack_from("<HHIIIHH", data, coff)
        opt = coff + 20
        (self.magic,) = struct.unpack_from("<H", data, opt)
        wide = self.magic == 0x20B
        (self.os_major, self.os_minor, _, _, self.sub_major, self.sub_minor) = struct.unpack_from("<6H", data, opt + 40)
        self.subsystem, self.dll_characteristics = struct.unpack_from("<HH", data, opt + 68)
        directories = opt + (112 if wide else 96)
        self.directories = [struct.unpack_from("<II", data, directories + 8 * i) for i in range(16)]
        table = opt + optional_size
        self.sections = []
        self.code = []  # (RVA, bytes) of each executable section
        for i in range(sections):
            name, vsize, vaddr, rawsize, rawptr = struct.unpack_from("<8sIIII", data, table + 40 * i)
            (flags,) = struct.unpack_from("<I", data, table + 40 * i + 36)
            self.sections.append((vaddr, max(vsize, rawsize), rawptr))
            if flags & SCN_MEM_EXECUTE:
                self.code.append((vaddr, data[rawptr:rawptr + min(vsize, rawsize)]))

    def symbols(self):
        """The COFF symbol table the linker leaves in the image: {name: RVA}
        of the symbols defined in its sections (empty when stripped)."""
        result = {}
        if not self.symbol_table or not self.symbol_count:
            return result
        strings = self.symbol_table + 18 * self.symbol_count
        i = 0
        while i < self.symbol_count:
            at = self.symbol_table + 18 * i
            raw, value, section, _, _, aux = struct.unpack_from("<8sIhHBB", self.data, at)
            if raw[:4] == b"\0\0\0\0":
                (offset,) = struct.unpack_from("<I", raw, 4)
                name = self.data[strings + offset:self.data.index(b"\0", strings + offset)]
            else:
                name = raw.rstrip(b"\0")
            if 0 < section <= len(self.sections):
                result[name.decode("ascii", "replace")] = self.sections[section - 1][0] + value
            i += 1 + aux
        return result

    def calls_to(self, target):
        """The RVAs of the direct calls (E8 rel32) of the code at RVA target."""
        sites = []
        for base, code in self.code:
            for match in re.finditer(b"\xe8", code):
                at = match.start()
                if at + 5 <= len(code):
                    (rel,) = struct.unpack_from("<i", code, at + 1)
                    if base + at + 5 + rel == target:
                        sites.append(base + at)
        return sites

    def seh_chain_accesses(self):
        """The RVAs of instructions that read or write fs:[0]."""
        return [base + m.start() for base, code in self.code for m in SEH_CHAIN_ACCESS.finditer(code)]

    def offset(self, rva):
        for vaddr, size, rawptr in self.sections:
            if vaddr <= rva < vaddr + size:
                return rawptr + rva - vaddr
        raise ValueError("RVA %#x outside every section" % rva)

    def cstring(self, rva):
        start = self.offset(rva)
        return self.data[start:self.data.index(b"\0", start)].decode("ascii")

    def exports(self):
        rva, _ = self.directories[0]
        at = self.offset(rva)
        base, functions, names, _, name_table, ordinal_table = struct.unpack_from("<IIIIII", self.data, at + 16)
        result = []
        for i in range(names):
            (name_rva,) = struct.unpack_from("<I", self.data, self.offset(name_table) + 4 * i)
            (index,) = struct.unpack_from("<H", self.data, self.offset(ordinal_table) + 2 * i)
            result.append((self.cstring(name_rva), base + index))
        return result, functions

    def imports(self):
        rva, _ = self.directories[1]
        at = self.offset(rva)
        names = []
        while True:
            lookup, _, _, name_rva, thunks = struct.unpack_from("<IIIII", self.data, at)
            if lookup == 0 and name_rva == 0 and thunks == 0:
                return names
            names.append(self.cstring(name_rva))
            at += 20

    def resource(self, kind, ident):
        rva, _ = self.directories[2]
        root = self.offset(rva)

        def entries(directory):
            named, numbered = struct.unpack_from("<HH", self.data, directory + 12)
            for i in range(named + numbered):
                name, target = struct.unpack_from("<II", self.data, directory + 16 + 8 * i)
                yield name, target

        def child(directory, wanted):
            for name, target in entries(directory):
                if name == wanted:
                    return target
            return None

        type_dir = child(root, kind)
        if type_dir is None or not type_dir & 0x80000000:
            return None
        id_dir = child(root + (type_dir & 0x7FFFFFFF), ident)
        if id_dir is None or not id_dir & 0x80000000:
            return None
        for _, leaf in entries(root + (id_dir & 0x7FFFFFFF)):  # any language
            data_rva, size = struct.unpack_from("<II", self.data, root + leaf)
            start = self.offset(data_rva)
            return self.data[start:start + size]
        return None


def version_blocks(data, at=0, end=None):
    """The children of the VERSIONINFO block at data[at:end]: (key, value
    bytes, children offset, end) for each, as the resource lays them out."""
    end = len(data) if end is None else end
    while at + 6 <= end:
        length, value_length, kind = struct.unpack_from("<HHH", data, at)
        if length == 0:
            return
        key_end = at + 6
        block_end = min(at + length, end)
        while key_end + 2 <= block_end and data[key_end:key_end + 2] != b"\0\0":
            key_end += 2
        if key_end + 2 > block_end:
            raise ValueError("version resource: a key at %#x has no terminator within its block" % at)
        key = data[at + 6:key_end].decode("utf-16-le")
        value_at = (key_end + 2 + 3) & ~3
        value_size = value_length * 2 if kind == 1 else value_length
        yield key, data[value_at:value_at + value_size], (value_at + value_size + 3) & ~3, at + length
        at = (at + length + 3) & ~3


def version_resource(data):
    """The fixed file version (a, b, c, d) and the string table of a
    VS_VERSIONINFO resource."""
    (root,) = list(version_blocks(data))[:1] or [None]
    if root is None or root[0] != "VS_VERSION_INFO":
        return None, {}
    key, fixed, children, end = root
    signature, _, ms, ls = struct.unpack_from("<IIII", fixed, 0)
    version = (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF) if signature == 0xFEEF04BD else None
    strings = {}
    for name, _, at, block_end in version_blocks(data, children, end):
        if name == "StringFileInfo":
            for _, _, table_at, table_end in version_blocks(data, at, block_end):
                for entry, value, _, _ in version_blocks(data, table_at, table_end):
                    strings[entry] = value.decode("utf-16-le").rstrip("\0")
    return version, strings


def check_version(pe, path, machine, version, expect):
    fixed, strings = version_resource(pe.resource(RT_VERSION, 1) or b"")
    expected = tuple(int(part) for part in version.split(".")) + (0,)
    expect(fixed == expected, "version resource: file version %s, not %s" % (fixed, version))
    file_name = path.replace("\\", "/").rsplit("/", 1)[-1]
    for name, value in (("FileVersion", version), ("ProductVersion", version), ("OriginalFilename", file_name),
                        ("ProductName", "PLYX Thumbnails")):
        expect(strings.get(name) == value, "version resource: %s is %r, not %r" % (name, strings.get(name), value))
    description = strings.get("FileDescription", "")
    expect(PROCESSORS[machine] in description, "version resource: FileDescription %r names no processor" % description)
    for name in ("CompanyName", "LegalCopyright"):
        expect(strings.get(name), "version resource: no %s" % name)
    return strings


def stack_checks(pe, machine):
    """How many direct calls of the stack check's failure routine the code
    holds, libssp's own aside; None when the image has no symbol table."""
    symbols = pe.symbols()
    if not symbols:
        return None
    fail = symbols.get(STACK_CHK_FAIL[machine])
    if fail is None:
        return 0
    # A call belongs to the function of the nearest symbol before it.
    starts = sorted((rva, name) for name, rva in symbols.items() if not name.startswith("."))
    rvas = [rva for rva, _ in starts]

    def caller(site):
        i = bisect.bisect_right(rvas, site) - 1
        return starts[i][1] if i >= 0 else None

    return sum(1 for site in pe.calls_to(fail) if caller(site) != STACK_CHK_FAIL_LOCAL[machine])


def hardening_problems(pe, machine):
    """What the image lacks of the hardening every one built here has."""
    problems = []
    checks = stack_checks(pe, machine)
    if checks is None:
        problems.append("no symbol table: its stack checks cannot be counted")
    elif checks == 0:
        problems.append("no stack protection: no function calls %s" % STACK_CHK_FAIL[machine].lstrip("_"))
    if machine == "x86":
        if not pe.dll_characteristics & NO_SEH:
            problems.append("no NO_SEH mark (an i386 image without a SafeSEH table needs it)")
        else:
            touched = pe.seh_chain_accesses()
            if touched:
                problems.append("marked NO_SEH, but its code reaches the exception handler list at fs:[0] (RVA %s)" %
                                ", ".join("%#x" % rva for rva in touched[:4]))
    return problems


def check_image(pe, machine, expect):
    """What modules and programs alike must be."""
    expect(pe.machine == MACHINES[machine], "machine %#x" % pe.machine)
    expect(not pe.characteristics & IMAGE_FILE_RELOCS_STRIPPED, "relocations stripped")
    expect(pe.directories[5][1] > 0, "no base relocations: not relocatable")
    expect(pe.dll_characteristics & DYNAMIC_BASE, "no dynamic base (ASLR)")
    expect(pe.dll_characteristics & NX_COMPAT, "not DEP-compatible")
    if machine == "x64":
        expect(pe.dll_characteristics & HIGH_ENTROPY_VA, "no high-entropy ASLR")
    for problem in hardening_problems(pe, machine):
        expect(False, problem)


def check_program(path, machine, version):
    problems = []
    pe = Pe(open(path, "rb").read())

    def expect(ok, what):
        if not ok:
            problems.append(what)
    check_image(pe, machine, expect)
    expect(not pe.characteristics & IMAGE_FILE_DLL, "marked as a DLL")
    expect(pe.subsystem == 3, "subsystem %d, not console" % pe.subsystem)
    imports = [name.lower() for name in pe.imports()]
    foreign = [n for n in imports if n not in PROGRAM_DLLS and not n.startswith("api-ms-win-crt-")]
    expect(not foreign, "imports beyond the system DLLs: %s" % foreign)
    check_version(pe, path, machine, version, expect)
    return problems


def check(path, machine, version, module_names):
    problems = []
    pe = Pe(open(path, "rb").read())

    def expect(ok, what):
        if not ok:
            problems.append(what)
    check_image(pe, machine, expect)
    expect(pe.characteristics & IMAGE_FILE_DLL, "not marked as a DLL")
    expect((pe.os_major, pe.os_minor) == (6, 0), "OS version %d.%d" % (pe.os_major, pe.os_minor))
    expect((pe.sub_major, pe.sub_minor) == (6, 0), "subsystem version %d.%d" % (pe.sub_major, pe.sub_minor))
    expect(pe.subsystem == 2, "subsystem %d, not GUI" % pe.subsystem)
    exports, functions = pe.exports()
    expected_exports = [(name, i + 1) for i, name in enumerate(EXPORTS)]
    expect(sorted(exports, key=lambda e: e[1]) == expected_exports and functions == 4, "exports %s" % exports)
    imports = [name.lower() for name in pe.imports()]
    foreign = [n for n in imports if n not in SYSTEM_DLLS and not n.startswith("api-ms-win-crt-")]
    expect(not foreign, "imports beyond the system DLLs: %s" % foreign)
    expect(not any(n in module_names for n in imports), "loads another deliverable")
    manifest = pe.resource(RT_MANIFEST, 2)
    expect(manifest is not None, "no manifest resource with ID 2")
    if manifest is not None:
        text = manifest.decode("utf-8", "replace")
        expect('level="asInvoker"' in text and 'uiAccess="false"' in text, "manifest does not ask for asInvoker")
    strings = check_version(pe, path, machine, version, expect)
    digit = file_name_digit(path)
    expect("format version %s" % digit in strings.get("FileDescription", ""), "FileDescription names no format version")
    return problems


def file_name_digit(path):
    """The format version in a module's name, peekNN_plyxV.dll."""
    return path.replace("\\", "/").rsplit("/", 1)[-1].split("plyx")[-1][:1]


def main():
    if len(sys.argv) < 4 or sys.argv[1] not in MACHINES:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    version = sys.argv[2]
    paths = sys.argv[3:]
    module_names = {p.replace("\\", "/").rsplit("/", 1)[-1].lower() for p in paths if not p.lower().endswith(".exe")}
    failed = 0
    for path in paths:
        try:
            if path.lower().endswith(".exe"):
                problems = check_program(path, sys.argv[1], version)
            else:
                problems = check(path, sys.argv[1], version, module_names)
        except (ValueError, struct.error) as error:
            problems = [str(error)]
        print("%s: %s" % (path, "ok" if not problems else "; ".join(problems)))
        failed += bool(problems)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
