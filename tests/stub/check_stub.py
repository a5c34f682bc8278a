#!/usr/bin/env python3
"""Checks a built launcher stub: a GUI image for subsystem 4.0, stripped, importing only
from KERNEL32.dll and USER32.dll and only functions that Windows 95 exports, a size that is
a multiple of 256, and no separator text followed by a zero byte anywhere."""
import struct
import sys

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
        "SetLastError", "GetDiskFreeSpaceA", "MoveFileA", "SetFileTime",
    },
    "USER32.dll": {
        "CharToOemA", "CreateDialogParamA", "DispatchMessageA", "EnumWindows", "GetDesktopWindow", "GetPropA",
        "GetMessageA", "GetWindowRect", "GetWindowThreadProcessId", "InvalidateRect",
        "MessageBoxA", "MoveWindow", "PostMessageA", "PostQuitMessage", "SetForegroundWindow",
        "SetPropA", "ShowWindow", "TranslateMessage", "wsprintfA", "CreateWindowExA", "DestroyWindow",
    },
}
SEPARATOR = b"\\lzh\\self\\extract\\\x00"


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def main(path, expect_bits):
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
    for i in range(sections):
        _, vsize, vaddr, rawsize, rawptr = struct.unpack_from("<8sIIII", data, section_table + 40 * i)
        spans.append((vaddr, max(vsize, rawsize), rawptr))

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
          f"{sum(len(v) for v in imports.values())} imports from {', '.join(sorted(imports))}")
    if problems:
        fail("; ".join(problems))
    print("OK")


if __name__ == "__main__":
    main(sys.argv[1], int(sys.argv[2]) if len(sys.argv) > 2 else 32)
