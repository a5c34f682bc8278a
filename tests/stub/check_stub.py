#!/usr/bin/env python3
"""Checks a built launcher stub: a GUI image for subsystem 4.0, stripped, importing only
from KERNEL32.dll and USER32.dll and only functions that Windows 95 exports, a size that is
a multiple of 256, no separator text followed by a zero byte anywhere, and a layout the
Windows 95 loader takes (see layout_problems); given the image as linked too, that the
packed one holds it (packing_problems).

    check_stub.py IMAGE [BITS [LINKED_IMAGE]]"""
import os
import re
import struct
import sys

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
sys.path[:0] = [os.path.join(ROOT, "tools"), os.path.join(ROOT, "scripts")]
import pack_image  # noqa: E402
from package_layout import SEPARATOR  # noqa: E402

# Every function the stub may import. Each is exported by the Windows 95 KERNEL32 or USER32;
# a new import must be checked against Windows 95 before it is added here.
WINDOWS95 = {
    "KERNEL32.dll": {
        "CloseHandle", "CreateDirectoryA", "CreateFileA", "CreateMutexA", "CreateProcessA",
        "CreateThread", "DeleteFileA", "ExitProcess", "FindClose", "FindFirstFileA",
        "FindNextFileA", "FreeLibrary", "GetCommandLineA", "GetCurrentProcess",
        "GetCurrentProcessId", "GetCurrentThread", "GetEnvironmentVariableA",
        "GetExitCodeProcess", "GetFileAttributesA", "GetLastError", "GetModuleFileNameA",
        "GetModuleHandleA", "GetOEMCP", "GetPrivateProfileIntA", "GetProcAddress",
        "GetProcessHeap", "GetShortPathNameA", "GetTempFileNameA", "GetTempPathA", "GetVersionExA",
        "GetWindowsDirectoryA", "HeapAlloc", "HeapFree", "IsDBCSLeadByte", "ReadFile",
        "RemoveDirectoryA", "ResumeThread", "SetFileAttributesA", "SetPriorityClass",
        "SetThreadPriority", "Sleep", "TerminateProcess", "VirtualAlloc", "VirtualFree",
        "VirtualQuery", "WaitForSingleObject", "WriteFile", "WritePrivateProfileStringA",
        "lstrcatA", "lstrcmpA", "lstrcpyA", "lstrcpynA", "lstrlenA", "OpenProcess",
        "SetLastError", "GetDiskFreeSpaceA", "GetFileSize", "MoveFileA", "SetFileTime", "CreateSemaphoreA",
        "ReleaseSemaphore", "LoadLibraryA", "GetSystemInfo", "GetLocalTime", "SetFilePointer",
        "OpenFileMappingA", "CreateFileMappingA", "MapViewOfFile", "SetEnvironmentVariableA", "MulDiv",
        "GetFullPathNameA", "GetCurrentDirectoryA", "SetCurrentDirectoryA",
    },
    "USER32.dll": {
        "CharToOemA", "CreateDialogParamA", "DispatchMessageA", "EnumWindows", "GetDesktopWindow", "GetPropA",
        "GetMessageA", "GetWindowRect", "GetWindowThreadProcessId", "InvalidateRect",
        "MessageBoxA", "MoveWindow", "PostMessageA", "PostQuitMessage", "SetForegroundWindow",
        "SetPropA", "ShowWindow", "TranslateMessage", "wsprintfA", "CreateWindowExA", "DestroyWindow",
        "RedrawWindow", "BeginPaint", "EndPaint", "GetClientRect", "FillRect",
    },
}


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def layout_problems(data, pe, opt, bits, table, headers_end):
    """What the Windows 95 loader expects of the layout: file alignment 512, sections
    on 4 KiB pages at the preferred base with nothing to relocate, headers and each
    section's stored bytes in whole 512-byte steps, one after another, and the tables the
    loader reads (imports, resources) and the entry point in sections fit for them."""
    problems = []
    characteristics = struct.unpack_from("<H", data, pe + 22)[0]
    entry_rva = struct.unpack_from("<I", data, opt + 16)[0]
    base = struct.unpack_from("<I" if bits == 32 else "<Q", data, opt + (28 if bits == 32 else 24))[0]
    section_alignment, file_alignment = struct.unpack_from("<II", data, opt + 32)
    size_of_image, size_of_headers = struct.unpack_from("<II", data, opt + 56)
    dirs = opt + (96 if bits == 32 else 112)
    directory = [struct.unpack_from("<II", data, dirs + 8 * i) for i in range(16)]
    if (section_alignment, file_alignment) != (0x1000, 0x200):
        problems.append(f"section alignment {section_alignment:#x}, file alignment {file_alignment:#x}: expected 0x1000 and 0x200")
    if bits == 32 and base != 0x400000:
        problems.append(f"image base {base:#x}, not 0x400000")
    if not characteristics & 1 or directory[5][0]:
        problems.append("relocations present: the image must load at its base without them")
    if size_of_headers % 0x200 or size_of_headers < headers_end:
        problems.append(f"SizeOfHeaders {size_of_headers} does not cover the {headers_end} bytes of headers in 512-byte steps")
    if size_of_headers > 0x200:
        problems.append(f"headers of {size_of_headers} bytes, more than 512")
    stored = size_of_headers
    expected_rva = 0x1000
    for name, vsize, vaddr, rawsize, rawptr, flags in table:
        if vaddr != expected_rva:
            problems.append(f"section {name} at {vaddr:#x}, expected {expected_rva:#x} (4 KiB pages, one after another)")
        expected_rva = vaddr + (max(vsize, rawsize) + 0xFFF) // 0x1000 * 0x1000
        if rawsize % 0x200 or (rawsize and rawptr % 0x200):
            problems.append(f"section {name}: stored at {rawptr:#x}, {rawsize} bytes: not in 512-byte steps")
        if rawsize and rawptr != stored:
            problems.append(f"section {name} stored at {rawptr:#x}, expected {stored:#x}")
        if rawsize > (vsize + 0x1FF) // 0x200 * 0x200:
            problems.append(f"section {name}: {rawsize} bytes stored for {vsize} in memory")
        stored += rawsize
    if stored != len(data):
        problems.append(f"sections end at {stored}, the file at {len(data)}")
    if size_of_image != expected_rva:
        problems.append(f"SizeOfImage {size_of_image:#x}, expected {expected_rva:#x}")

    def holder(rva, size=1):
        for name, vsize, vaddr, rawsize, rawptr, flags in table:
            if vaddr <= rva and rva + size <= vaddr + min(vsize, rawsize):
                return name, vaddr, flags
        return None

    imports = holder(*directory[1]) if directory[1][0] else None
    if not imports or not imports[2] & 0x80000000:
        problems.append("import table not stored in a writable section")
    if directory[12][0] and (not holder(*directory[12]) or not holder(*directory[12])[2] & 0x80000000):
        problems.append("import address table not stored in a writable section")
    resources = holder(*directory[2]) if directory[2][0] else None
    if directory[2][0] and (not resources or resources[0] != ".rsrc" or resources[1] != directory[2][0]):
        problems.append("resources not at the start of a stored section named .rsrc")
    code = holder(entry_rva)
    if not code or not code[2] & 0x20000000:
        problems.append(f"entry point {entry_rva:#x} not in stored executable code")
    return problems


def sections_of(data):
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    count, optional_size = struct.unpack_from("<H", data, pe + 6)[0], struct.unpack_from("<H", data, pe + 20)[0]
    table = pe + 24 + optional_size
    found = {}
    for i in range(count):
        name, vsize, vaddr, rawsize, rawptr = struct.unpack_from("<8sIIII", data, table + 40 * i)
        found[name.rstrip(b"\0").decode("latin-1")] = (vsize, vaddr, rawsize, rawptr)
    return found


def names_by_table(part):
    """The functions a packed program finds by name (tools/make_imports.py's table) in its
    unpacked code and data: {dll: [names]}, or None when there is not exactly one table."""
    tables = []
    for found in re.finditer(rb"KERNEL32\.dll\0", part):
        at, table = found.start(), {}
        try:
            while True:
                end = part.index(b"\0", at)
                dll = part[at:end].decode("ascii")
                at = end + 1
                if not dll:
                    break
                if not dll.lower().endswith(".dll") or dll in table:
                    raise ValueError(dll)
                table[dll] = []
                while part[at]:
                    end = part.index(b"\0", at)
                    name = part[at:end].decode("ascii")
                    if not re.fullmatch(r"[A-Za-z_][A-Za-z0-9_]*", name):
                        raise ValueError(name)
                    table[dll].append(name)
                    at = end + 1
                at += 1
        except (ValueError, IndexError, UnicodeDecodeError):
            continue
        if table and all(table.values()):
            tables.append(table)
    return tables[0] if len(tables) == 1 else None


def packing_problems(data, linked):
    """The packed image against the image as linked (IMAGE.linked): the same headers
    and sections in memory, .rsrc the same, and the stream appended to .idata decoding to
    exactly the linked .text."""
    packed, original = sections_of(data), sections_of(linked)
    if [(name, v[1]) for name, v in packed.items()] != [(name, v[1]) for name, v in original.items()]:
        return [f"sections {list(packed)} not where the linked ones {list(original)} are"]
    problems = []
    if packed[".text"][2]:
        problems.append(".text is stored: not packed")
    for name in (".rsrc",):
        if name in packed:
            a, b = packed[name], original[name]
            if data[a[3]:a[3] + a[0]] != linked[b[3]:b[3] + b[0]]:
                problems.append(f"{name} differs from the linked one")
    text, idata, linked_idata = original[".text"], packed[".idata"], original[".idata"]
    part = linked[text[3]:text[3] + min(text[0], text[2])].ljust(text[0], b"\0")
    start = idata[3] + linked_idata[0]
    end = idata[3] + idata[0]
    if data[idata[3]:start] != linked[linked_idata[3]:linked_idata[3] + linked_idata[0]]:
        problems.append(".idata before the stream differs from the linked one")
    try:
        decoded, used = pack_image.decode(data[start:end], len(part))
    except (ValueError, IndexError) as error:
        return problems + [f"the stream does not decode: {error}"]
    if decoded != part or used != end - start:
        problems.append("the stream does not decode to the linked .text")
    return problems


def main(path, expect_bits, linked_path=None, loaded_later=()):
    """loaded_later: DLLs whose functions must all be found by name, so that the loader
    does not map them at the start (the extractor's USER32.dll)."""
    data = open(path, "rb").read()
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        fail("not a PE image")
    machine, sections, _, symbols, _, optional_size, characteristics = struct.unpack_from("<HHIIIHH", data, pe + 4)
    opt = pe + 24
    magic = struct.unpack_from("<H", data, opt)[0]
    bits = 32 if magic == 0x10B else 64
    if bits != expect_bits:
        fail(f"{bits}-bit image, expected {expect_bits}")
    major_sub, minor_sub = struct.unpack_from("<HH", data, opt + 48)
    subsystem = struct.unpack_from("<H", data, opt + 68)[0]
    dirs = opt + (96 if bits == 32 else 112)
    import_rva = struct.unpack_from("<I", data, dirs + 8)[0]
    section_table = opt + optional_size
    spans = []
    table = []
    for i in range(sections):
        name, vsize, vaddr, rawsize, rawptr = struct.unpack_from("<8sIIII", data, section_table + 40 * i)
        flags = struct.unpack_from("<I", data, section_table + 40 * i + 36)[0]
        spans.append((vaddr, max(vsize, rawsize), rawptr))
        table.append((name.rstrip(b"\0").decode("latin-1"), vsize, vaddr, rawsize, rawptr, flags))

    def at(rva):
        for vaddr, size, rawptr in spans:
            if vaddr <= rva < vaddr + size:
                return rva - vaddr + rawptr
        fail(f"rva {rva:#x} outside every section")

    def cstring(offset):
        return data[offset:data.index(b"\0", offset)].decode("latin-1")

    problems = []
    if subsystem != 2:
        problems.append(f"subsystem {subsystem}, not GUI (2)")
    if (major_sub, minor_sub) != (4, 0):
        problems.append(f"subsystem version {major_sub}.{minor_sub}, not 4.0")
    if symbols != 0:
        problems.append("symbol table present: not stripped")
    if len(data) % 256:
        problems.append(f"size {len(data)} is not a multiple of 256")
    if SEPARATOR in data:
        problems.append(f"separator text at offset {data.index(SEPARATOR)}")

    problems += layout_problems(data, pe, opt, bits, table, section_table + 40 * sections)
    by_name = {}
    packed = any(name == ".text" and not rawsize for name, _, _, rawsize, _, _ in table)
    if linked_path:
        linked = open(linked_path, "rb").read()
        problems += packing_problems(data, linked)
        text = sections_of(linked)[".text"]
        by_name = names_by_table(linked[text[3]:text[3] + min(text[0], text[2])])
        if by_name is None:
            problems.append("no table of functions found by name (or more than one) in the linked .text")
            by_name = {}
    elif packed:
        problems.append("packed: the image as linked is needed to see the functions found by name")

    imports = {}
    entry = at(import_rva)
    while True:
        lookup, _, _, name_rva, thunk = struct.unpack_from("<IIIII", data, entry)
        if name_rva == 0:
            break
        dll = cstring(at(name_rva))
        table = at(lookup or thunk)
        names = []
        step = 4 if bits == 32 else 8
        while True:
            value = struct.unpack_from("<I" if bits == 32 else "<Q", data, table)[0]
            if value == 0:
                break
            if value >> (step * 8 - 1):
                names.append(f"#{value & 0xFFFF}")
            else:
                names.append(cstring(at(value & 0x7FFFFFFF) + 2))
            table += step
        imports[dll] = names
        entry += 20
    table_count = sum(len(v) for v in imports.values())
    for dll in loaded_later:
        if any(key.lower() == dll.lower() for key in imports):
            problems.append(f"{dll} is in the import table, so the loader maps it at the start")
    for dll, names in by_name.items():
        for key in list(imports) or [dll]:
            if key.lower() == dll.lower():
                break
        else:
            key = dll
        imports.setdefault(key, []).extend(names)
    # Both and only these: an import table that could not be read must not pass.
    if sorted(dll.lower() for dll in imports) != sorted(k.lower() for k in WINDOWS95):
        problems.append(f"imports from {sorted(imports) or 'nothing'}, expected exactly {', '.join(sorted(WINDOWS95))}")
    for dll, names in imports.items():
        if not names:
            problems.append(f"no functions imported from {dll}")
        allowed = {k.lower(): v for k, v in WINDOWS95.items()}.get(dll.lower())
        if allowed is None:
            problems.append(f"imports from {dll}: {', '.join(names)}")
            continue
        for name in names:
            if name not in allowed:
                problems.append(f"{dll}!{name} is not on the Windows 95 list")
    print(f"{path}: {len(data)} bytes, {bits}-bit, subsystem {subsystem} version {major_sub}.{minor_sub}, "
          f"{sum(len(v) for v in imports.values())} imports from {', '.join(sorted(imports))} "
          f"({table_count} in the import table, the others found by name)")
    if problems:
        fail("; ".join(problems))
    print("OK")


if __name__ == "__main__":
    main(sys.argv[1], int(sys.argv[2]) if len(sys.argv) > 2 else 32, sys.argv[3] if len(sys.argv) > 3 else None,
         sys.argv[4:])
