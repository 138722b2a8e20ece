#!/usr/bin/env python3
"""The files se_add_module makes, as a user's machine and a host's loader
meet them: each imports only Windows' own DLLs (the runtime linked in
statically: a user's machine has none of the compiler's DLLs), and each has
an image base of its own, in the range the loader prefers for libraries, so
that two modules loaded together need not be relocated.

    module_files_test.py LIBRARY.sem...
"""
import struct
import sys

# Windows' own DLLs that a module may import (the C runtime msvcrt.dll is
# Windows' own too); never the compiler's (libstdc++-6.dll, libgcc_s_*.dll,
# libwinpthread-1.dll).
WINDOWS_DLLS = {
    "kernel32.dll", "user32.dll", "gdi32.dll", "advapi32.dll", "shell32.dll", "ole32.dll", "oleaut32.dll",
    "comdlg32.dll", "winspool.drv", "msvcrt.dll", "ntdll.dll", "ws2_32.dll", "winmm.dll", "version.dll",
    "comctl32.dll", "shlwapi.dll", "rpcrt4.dll", "imm32.dll", "bcrypt.dll", "crypt32.dll", "psapi.dll",
}


def pe_facts(path):
    """The image base and the imported DLLs of a 32-bit PE file."""
    with open(path, "rb") as file:
        data = file.read()
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        raise ValueError(f"{path}: not a PE file")
    sections = struct.unpack_from("<H", data, pe + 6)[0]
    optional_size = struct.unpack_from("<H", data, pe + 20)[0]
    optional = pe + 24
    if struct.unpack_from("<H", data, optional)[0] != 0x10B:
        raise ValueError(f"{path}: not a 32-bit PE file")
    image_base = struct.unpack_from("<I", data, optional + 28)[0]
    import_rva = struct.unpack_from("<I", data, optional + 96 + 8)[0]
    table = optional + optional_size

    def offset(rva):
        for s in range(sections):
            header = table + 40 * s
            virtual_size, virtual_address, raw_size, raw_pointer = struct.unpack_from("<IIII", data, header + 8)
            if virtual_address <= rva < virtual_address + max(virtual_size, raw_size):
                return raw_pointer + rva - virtual_address
        raise ValueError(f"{path}: RVA 0x{rva:X} in no section")

    imports = []
    if import_rva:
        at = offset(import_rva)
        while True:
            name_rva = struct.unpack_from("<I", data, at + 12)[0]
            if name_rva == 0:
                break
            name_at = offset(name_rva)
            imports.append(data[name_at:data.index(b"\0", name_at)].decode("ascii"))
            at += 20
    return image_base, imports


def main(paths):
    failures = []
    bases = {}
    for path in paths:
        name = path.replace("\\", "/").rsplit("/", 1)[-1]
        image_base, imports = pe_facts(path)
        foreign = [dll for dll in imports if dll.lower() not in WINDOWS_DLLS]
        print(f"{name:32} image base 0x{image_base:08X}, imports {', '.join(imports)}")
        if foreign:
            failures.append(f"{name} imports {', '.join(foreign)}: not Windows' own DLLs (is the runtime linked "
                            f"statically?)")
        if not 0x10000000 <= image_base <= 0x5FFF0000 or image_base % 0x10000 != 0:
            failures.append(f"{name}: image base 0x{image_base:08X} is not a multiple of 64 KiB from 0x10000000 "
                            f"to 0x5FFF0000")
        if image_base in bases:
            failures.append(f"{name} and {bases[image_base]} have the same image base 0x{image_base:08X}")
        bases[image_base] = name
    for failure in failures:
        print("FAILED:", failure)
    return 1 if failures or not paths else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
