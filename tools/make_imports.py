#!/usr/bin/env python3
"""Writes a shipped program's table of functions found by name at its start (build time).

Each function the program imports takes some 30 bytes in the import table the loader
reads (a lookup slot, an address slot, a hint and its name), which is stored as it is. The
functions listed here instead have their address slots in memory only (the compiler's own
__imp_ names, so calls through them stay as they are) and their names in a table that is
packed with the rest of the program; platform/imports_win32.cpp fills the slots with
GetProcAddress before the program starts. Functions not listed come through the import
table as before, so a function the program starts to use works either way.

    make_imports.py NM BITS LIST OUTPUT.S IMPORT_LIBRARY...

LIST: a line naming a DLL (ending in .dll), then the functions taken from it, one a line;
"#" starts a comment. The import libraries give each name as the compiler spells it.

Table (import_names): per DLL its name, then each function's name, each ending in a zero
byte, and an empty name after the last function; an empty DLL name ends the table. The
slots (import_slots) follow the same order. tests/stub/check_stub.py reads the table.
"""
import re
import subprocess
import sys


def read_list(path):
    dlls = []
    for line in open(path, encoding="ascii"):
        line = line.split("#", 1)[0].strip()
        if not line:
            continue
        if line.lower().endswith(".dll"):
            dlls.append((line, []))
        elif not dlls or not re.fullmatch(r"[A-Za-z_][A-Za-z0-9_]*", line):
            raise SystemExit(f"make_imports: {path}: {line!r} is no function of a DLL")
        else:
            dlls[-1][1].append(line)
    return dlls


def main(nm, bits, list_path, output, libraries):
    bits = int(bits)
    symbols = set()
    for library in libraries:
        listing = subprocess.run([nm, library], check=True, capture_output=True, text=True).stdout
        symbols.update(fields[-1] for fields in (line.split() for line in listing.splitlines()) if len(fields) >= 2)
    lines = ["/* Made by tools/make_imports.py from " + list_path.replace("\\", "/").split("/")[-1] + ": do not edit. */",
             '    .section .rdata$imports,"dr"', "    .globl import_names", "import_names:"]
    slots = []
    for dll, functions in read_list(list_path):
        lines.append(f'    .asciz "{dll}"')
        for function in functions:
            pattern = rf"__imp__{function}@\d+" if bits == 32 else rf"__imp_{function}"
            found = sorted(s for s in symbols if re.fullmatch(pattern, s))
            if len(found) != 1:
                raise SystemExit(f"make_imports: {function} ({dll}): {found or 'not'} in the import libraries")
            lines.append(f'    .asciz "{function}"')
            slots.append(found[0])
        lines.append("    .byte 0")
    lines.append("    .byte 0")
    size = 4 if bits == 32 else 8
    lines += ["    .bss", f"    .p2align {2 if bits == 32 else 3}", "    .globl import_slots", "import_slots:"]
    for slot in slots:
        lines += [f"    .globl {slot}", f"{slot}:", f"    .space {size}"]
    # Calls made without the import declaration (GetLastError's, for one) go through a
    # jump as the import library's would; the linker drops the ones nothing calls.
    for slot in slots:
        thunk = slot[len("__imp_"):]
        target = f"*{slot}" if bits == 32 else f"*{slot}(%rip)"
        lines += [f'    .section .text$thunk{thunk.split("@")[0]},"x"', f"    .globl {thunk}", f"{thunk}:",
                  f"    jmp {target}"]
    with open(output, "w") as out:
        out.write("\n".join(lines) + "\n")
    return 0


if __name__ == "__main__":
    if len(sys.argv) < 6:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    sys.exit(main(sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5:]))
