#!/usr/bin/env python3
"""tests/resources/test_check_resources.py: compiles resources/launcher.rc as it is and in
broken variants, and requires the resource check to pass the first and to catch each of
the others; links the resources into small images to hold the PE reader to the .res one.

    test_check_resources.py RESOURCE_DIR --toolchain i686-w64-mingw32 [--toolchain ...]

The first toolchain's windres compiles the variants; every toolchain links one image.
"""
import argparse
import os
import shutil
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_resources  # noqa: E402

RC = "launcher.rc"
UTF8 = ["-c", "65001"]


def edit(old, new):
    """A mutation of the resource script: one exact replacement that must apply."""
    def apply(files):
        script = files[RC].decode("utf-8")
        if script.count(old) != 1:
            raise AssertionError("mutation target %r is not in the script exactly once" % old)
        files[RC] = script.replace(old, new).encode("utf-8")
    return apply


def patch(name, offset, fmt, value):
    """A mutation of one binary file included by the script."""
    def apply(files):
        data = bytearray(files[name])
        struct.pack_into(fmt, data, offset, value)
        files[name] = bytes(data)
    return apply


def copy_file(source, target):
    def apply(files):
        files[target] = files[source]
    return apply


def group_entry(index):
    return 6 + 14 * index


def unchanged(files):
    pass


# (what is broken, mutation, words the fault must contain[, windres code-page options])
MUTATIONS = [
    ("script read as code page 1252", unchanged, "font face", ["-c", "1252"]),
    ("caption added", edit("DS_SETFONT\n", "DS_SETFONT | WS_CAPTION\n"), "style"),
    ("system menu added", edit("DS_SETFONT\n", "DS_SETFONT | WS_SYSMENU\n"), "style"),
    ("visible from the start", edit("DS_SETFONT\n", "DS_SETFONT | WS_VISIBLE\n"), "style"),
    ("title given", edit("DS_SETFONT\n", "DS_SETFONT\nCAPTION \"Setup\"\n"), "title"),
    ("extended style", edit("DS_SETFONT\n", "DS_SETFONT\nEXSTYLE WS_EX_TOPMOST\n"), "extended style"),
    ("dialog under the neutral language",
     edit("LANGUAGE LANG_JAPANESE, SUBLANG_DEFAULT\n\n// No caption",
          "LANGUAGE LANG_NEUTRAL, SUBLANG_NEUTRAL\n\n// No caption"), "language 1041"),
    ("dialog id", edit("101 DIALOG", "110 DIALOG"), "language 1041"),
    ("dialog height", edit("0, 0, 147, 58", "0, 0, 147, 59"), "position and size"),
    ("dialog position", edit("0, 0, 147, 58", "10, 0, 147, 58"), "position and size"),
    ("font size", edit("FONT 9,", "FONT 8,"), "font size"),
    ("font face with half-width letters", edit("\uFF2D\uFF33 \uFF30", "MS P"), "font face"),
    ("font face with a full-width space", edit("\uFF2D\uFF33 \uFF30", "\uFF2D\uFF33\u3000\uFF30"), "font face"),
    ("menu attached", edit("DS_SETFONT\n", "DS_SETFONT\nMENU 5\n"), "menu"),
    ("private window class", edit("DS_SETFONT\n", "DS_SETFONT\nCLASS \"Progress\"\n"), "window class"),
    ("control is a button", edit("-1, 0x0082,", "-1, 0x0080,"), "control class"),
    ("control id", edit("-1, 0x0082,", "100, 0x0082,"), "control id"),
    ("control not in a group", edit("WS_VISIBLE | WS_GROUP | SS_CENTER", "WS_VISIBLE | SS_CENTER"), "control style"),
    ("control left-aligned", edit("WS_GROUP | SS_CENTER", "WS_GROUP | SS_LEFT"), "control style"),
    ("control wider", edit("7, 7, 133, 44", "7, 7, 134, 44"), "control rectangle"),
    ("second control", edit("7, 7, 133, 44\n", "7, 7, 133, 44\n    CONTROL \"\", 5, 0x0082, WS_CHILD, 0, 0, 1, 1\n"),
     "controls"),
    ("line ends with CR LF", edit("setup.\\nWait", "setup.\\r\\nWait"), "carriage return"),
    ("empty third line missing", edit("please.\\n\\nExtracting", "please.\\nExtracting"), "text lines"),
    ("wording changed", edit("Wait a moment, please.", "Wait a moment please."), "first four text lines"),
    ("notice missing", edit("\\nExtracting...\\n(C) SetupLauncher developers", "\\nExtracting..."), "text lines"),
    ("notice blank", edit("Extracting...\\n(C) SetupLauncher developers", "Extracting...\\n "), "fifth text line"),
    ("sixth line", edit("developers\"", "developers\\nmore\""), "text lines"),
    ("Japanese icon 1 same as neutral", copy_file("icon32_neutral.bin", "icon32_ja.bin"), "same"),
    ("Japanese icon 2 same as neutral", copy_file("icon16_neutral.bin", "icon16_ja.bin"), "same"),
    ("neutral icon 2 missing", edit("2 3 \"icon16_neutral.bin\"\n", ""), "icon 2: missing under language 0"),
    ("Japanese icon 1 missing", edit("1 3 \"icon32_ja.bin\"\n", ""), "icon 1: missing under language 1041"),
    ("icons swapped", edit("1 3 \"icon32_ja.bin\"\n2 3 \"icon16_ja.bin\"",
                           "1 3 \"icon16_ja.bin\"\n2 3 \"icon32_ja.bin\""), "icon 1 (language 1041)"),
    ("group under the neutral language",
     edit("102 14 \"group102.bin\"\n", "LANGUAGE LANG_NEUTRAL, SUBLANG_NEUTRAL\n102 14 \"group102.bin\"\n"
          "LANGUAGE LANG_JAPANESE, SUBLANG_DEFAULT\n"), "icon groups"),
    ("second group", edit("102 14 \"group102.bin\"\n", "102 14 \"group102.bin\"\n103 14 \"group102.bin\"\n"),
     "icon groups"),
    ("group lists 256 colours", patch("group102.bin", group_entry(0) + 2, "<B", 0), "16 colours"),
    ("group lists 8 bpp", patch("group102.bin", group_entry(1) + 6, "<H", 8), "4 bpp"),
    ("group lists icon 3", patch("group102.bin", group_entry(1) + 12, "<H", 3), "lists icons"),
    ("group lists 16x16 as 32x32", patch("group102.bin", group_entry(1), "<H", 0x2020), "entry for icon 2"),
    ("group gives a wrong byte count", patch("group102.bin", group_entry(0) + 8, "<I", 743), "size of icon 1"),
    ("icon bitmap at 8 bpp", patch("icon16_ja.bin", 14, "<H", 8), "icon 2 (language 1041)"),
    ("icon truncated", lambda files: files.update({"icon32_neutral.bin": files["icon32_neutral.bin"][:-4]}),
     "icon 1 (language 0)"),
]


def read_sources(directory):
    names = [RC] + [n for n in os.listdir(directory) if n.endswith(".bin")]
    files = {}
    for name in names:
        with open(os.path.join(directory, name), "rb") as f:
            files[name] = f.read()
    return files


def compile_res(windres, files, work, fmt="res", codepage=UTF8):
    """Writes the files into a fresh folder and compiles the script there."""
    folder = tempfile.mkdtemp(dir=work)
    for name, data in files.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
    output = os.path.join(folder, "out." + ("res" if fmt == "res" else "o"))
    result = subprocess.run([windres] + codepage + ["-O", fmt, os.path.join(folder, RC), output],
                            capture_output=True, text=True)
    if result.returncode != 0:
        raise AssertionError("windres failed: " + result.stderr.strip())
    return output


def resources_of(path):
    with open(path, "rb") as f:
        return check_resources.read_resources(f.read())[0]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("resource_dir")
    parser.add_argument("--toolchain", action="append", required=True,
                        help="mingw triplet, e.g. i686-w64-mingw32")
    args = parser.parse_args()
    windres = args.toolchain[0] + "-windres"
    pristine = read_sources(args.resource_dir)
    passed = failed = 0
    work = tempfile.mkdtemp(prefix="h4-resources-")
    try:
        def outcome(name, problem):
            nonlocal passed, failed
            if problem:
                failed += 1
                print("FAIL %s: %s" % (name, problem))
            else:
                passed += 1
                print("ok   %s" % name)

        reference = resources_of(compile_res(windres, pristine, work))
        faults = check_resources.check(reference)
        outcome("resource script as it is", "; ".join(faults))

        for name, mutate, words, *codepage in MUTATIONS:
            files = dict(pristine)
            try:
                mutate(files)
                res = compile_res(windres, files, work, codepage=codepage[0] if codepage else UTF8)
                faults = check_resources.check(resources_of(res))
            except (AssertionError, check_resources.Fault, struct.error) as e:
                outcome(name, "could not be tested: %s" % e)
                continue
            if not faults:
                outcome(name, "not caught")
            elif not any(words in f for f in faults):
                outcome(name, "caught, but not as %r: %s" % (words, "; ".join(faults)))
            else:
                outcome(name, "")

        # The same resources linked into an image must read back identically.
        for triplet in args.toolchain:
            name = "PE image built by %s" % triplet
            folder = tempfile.mkdtemp(dir=work)
            source = os.path.join(folder, "entry.c")
            with open(source, "w") as f:
                f.write("int __stdcall WinMain(void *a, void *b, char *c, int d) { return 0; }\n")
            image = os.path.join(folder, "image.exe")
            obj = compile_res(triplet + "-windres", pristine, work, fmt="coff")
            result = subprocess.run([triplet + "-gcc", "-mwindows", "-s", source, obj, "-o", image],
                                    capture_output=True, text=True)
            if result.returncode != 0:
                outcome(name, "link failed: " + result.stderr.strip())
                continue
            linked = resources_of(image)
            if linked != reference:
                differing = sorted(k for k in set(linked) | set(reference)
                                   if linked.get(k) != reference.get(k))
                outcome(name, "reads back differently from the .res: %s" % differing)
            else:
                outcome(name, "; ".join(check_resources.check(linked)))
    finally:
        shutil.rmtree(work, ignore_errors=True)

    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
