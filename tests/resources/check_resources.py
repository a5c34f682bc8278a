#!/usr/bin/env python3
"""tests/resources/check_resources.py: checks the launcher's resources in a built PE file
(launcher.exe) or a compiled .res: the progress window's template and the shell icon.

    check_resources.py FILE      prints each fault, exits 1 if there is any

Also imported by test_check_resources.py, which feeds it broken resource scripts.
"""
import struct
import sys

RT_ICON, RT_DIALOG, RT_GROUP_ICON = 3, 5, 14
LANG_NEUTRAL, LANG_JAPANESE = 0x0000, 0x0411

DIALOG_ID = 101
DIALOG_STYLE = 0x800000C0        # WS_POPUP | DS_MODALFRAME | DS_SETFONT, nothing else
DIALOG_RECT = (0, 0, 147, 58)
FONT_POINTS = 9
FONT_FACE = "\uFF2D\uFF33 \uFF30\u30B4\u30B7\u30C3\u30AF"   # full-width "MS P" + "Gothic" in katakana
CONTROL_STYLE = 0x50020001       # WS_CHILD | WS_VISIBLE | WS_GROUP | SS_CENTER
CONTROL_RECT = (7, 7, 133, 44)
STATIC_ORDINAL = 0x0082
TEXT_LINES = ["I am getting ready to setup.", "Wait a moment, please.", "", "Extracting..."]

GROUP_ID = 102
ICONS = {1: 32, 2: 16}           # icon id -> width and height


class Fault(Exception):
    pass


# ---------------------------------------------------------------- containers

def read_res(data):
    """A .res file: a sequence of headers with type, name and language, each entry
    DWORD-aligned; the first entry is the empty marker."""
    resources = {}
    pos = 0
    while pos + 8 <= len(data):
        data_size, header_size = struct.unpack_from("<II", data, pos)
        if header_size < 16 or pos + header_size + data_size > len(data):
            raise Fault("truncated .res entry at offset %d" % pos)
        p = pos + 8
        type_id, p = _res_id(data, p)
        name_id, p = _res_id(data, p)
        p = (p + 3) & ~3
        _, _, lang = struct.unpack_from("<IHH", data, p)
        body = data[pos + header_size: pos + header_size + data_size]
        if not (pos == 0 and data_size == 0):
            resources[(type_id, name_id, lang)] = body
        pos = (pos + header_size + data_size + 3) & ~3
    return resources, None


def _res_id(data, p):
    if struct.unpack_from("<H", data, p)[0] == 0xFFFF:
        return struct.unpack_from("<H", data, p + 2)[0], p + 4
    text, p = _utf16z(data, p)
    return text, p


def read_pe(data):
    """A PE image: the resource directory's three levels (type, name, language)."""
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        raise Fault("not a PE image")
    sections, optional_size = struct.unpack_from("<H12xH", data, pe + 6)
    optional = pe + 24
    magic = struct.unpack_from("<H", data, optional)[0]
    directories = optional + (96 if magic == 0x10B else 112)
    rsrc_rva, rsrc_size = struct.unpack_from("<II", data, directories + 2 * 8)
    if rsrc_rva == 0:
        raise Fault("the image has no resources")
    table = []
    section_info = None
    for i in range(sections):
        s = optional + optional_size + 40 * i
        name = data[s:s + 8].rstrip(b"\0").decode("latin-1")
        vsize, va, raw_size, raw_ptr = struct.unpack_from("<IIII", data, s + 8)
        table.append((va, max(vsize, raw_size), raw_ptr))
        if va <= rsrc_rva < va + max(vsize, raw_size):
            section_info = "section %s: %d bytes in the file, %d bytes of resources" % (
                name, raw_size, rsrc_size)

    def offset(rva):
        for va, size, raw in table:
            if va <= rva < va + size:
                return raw + rva - va
        raise Fault("RVA 0x%x lies in no section" % rva)

    root = offset(rsrc_rva)

    def entries(directory):
        named, numbered = struct.unpack_from("<HH", data, root + directory + 12)
        for i in range(named + numbered):
            ident, target = struct.unpack_from("<II", data, root + directory + 16 + 8 * i)
            if ident & 0x80000000:
                length = struct.unpack_from("<H", data, root + (ident & 0x7FFFFFFF))[0]
                start = root + (ident & 0x7FFFFFFF) + 2
                ident = data[start:start + 2 * length].decode("utf-16-le")
            yield ident, target

    resources = {}
    for type_id, t in entries(0):
        for name_id, n in entries(t & 0x7FFFFFFF):
            for lang, leaf in entries(n & 0x7FFFFFFF):
                if leaf & 0x80000000:
                    raise Fault("resource directory deeper than three levels")
                rva, size = struct.unpack_from("<II", data, root + leaf)
                start = offset(rva)
                resources[(type_id, name_id, lang)] = data[start:start + size]
    return resources, section_info


def read_resources(data):
    if data[:2] == b"MZ":
        return read_pe(data)
    if data[:16] == struct.pack("<IIHHHH", 0, 32, 0xFFFF, 0, 0xFFFF, 0):
        return read_res(data)
    raise Fault("neither a PE image nor a .res file")


# ---------------------------------------------------------------- dialog template

def _utf16z(data, p):
    end = p
    while struct.unpack_from("<H", data, end)[0] != 0:
        end += 2
    return data[p:end].decode("utf-16-le"), end + 2


def _sz_or_ord(data, p):
    """A template field that is empty, an ordinal, or a string."""
    first = struct.unpack_from("<H", data, p)[0]
    if first == 0:
        return "", p + 2
    if first == 0xFFFF:
        return struct.unpack_from("<H", data, p + 2)[0], p + 4
    return _utf16z(data, p)


def parse_dialog(data):
    """Both template forms (the classic one and the extended one) as one record."""
    extended = struct.unpack_from("<HH", data, 0) == (1, 0xFFFF)
    d = {"extended": extended}
    if extended:
        _, _, _, d["exstyle"], d["style"], count = struct.unpack_from("<HHIIIH", data, 0)
        p = 18
    else:
        d["style"], d["exstyle"], count = struct.unpack_from("<IIH", data, 0)
        p = 10
    d["rect"] = struct.unpack_from("<hhhh", data, p)
    p += 8
    d["menu"], p = _sz_or_ord(data, p)
    d["class"], p = _sz_or_ord(data, p)
    d["title"], p = _utf16z(data, p)
    d["font_points"] = d["font_face"] = None
    if d["style"] & 0x40:                      # DS_SETFONT: a font follows
        d["font_points"] = struct.unpack_from("<H", data, p)[0]
        p += 6 if extended else 2              # weight, italic, charset in the extended form
        d["font_face"], p = _utf16z(data, p)
    d["controls"] = []
    for _ in range(count):
        p = (p + 3) & ~3
        c = {}
        if extended:
            _, c["exstyle"], c["style"] = struct.unpack_from("<III", data, p)
            c["rect"] = struct.unpack_from("<hhhh", data, p + 12)
            c["id"] = struct.unpack_from("<i", data, p + 20)[0]
            p += 24
        else:
            c["style"], c["exstyle"] = struct.unpack_from("<II", data, p)
            c["rect"] = struct.unpack_from("<hhhh", data, p + 8)
            c["id"] = struct.unpack_from("<h", data, p + 16)[0]
            p += 18
        c["class"], p = _sz_or_ord(data, p)
        c["text"], p = _sz_or_ord(data, p)
        extra = struct.unpack_from("<H", data, p)[0]
        p += 2 + extra
        d["controls"].append(c)
    return d


def check_dialog(resources, faults):
    key = (RT_DIALOG, DIALOG_ID, LANG_JAPANESE)
    if key not in resources:
        langs = [k[2] for k in resources if k[:2] == (RT_DIALOG, DIALOG_ID)]
        faults.append("dialog %d: not stored under language 1041 (found under %s)" % (DIALOG_ID, langs))
        return
    try:
        d = parse_dialog(resources[key])
    except (struct.error, UnicodeDecodeError) as e:
        faults.append("dialog %d: template does not parse: %s" % (DIALOG_ID, e))
        return

    def expect(what, got, want):
        if got != want:
            faults.append("dialog %d: %s is %r, expected %r" % (DIALOG_ID, what, got, want))

    expect("style", "0x%08X" % d["style"], "0x%08X" % DIALOG_STYLE)
    expect("extended style", d["exstyle"], 0)
    expect("position and size", d["rect"], DIALOG_RECT)
    expect("menu", d["menu"], "")
    expect("window class", d["class"], "")
    expect("title", d["title"], "")
    expect("font size", d["font_points"], FONT_POINTS)
    expect("font face", d["font_face"], FONT_FACE)
    if len(d["controls"]) != 1:
        faults.append("dialog %d: has %d controls, expected 1" % (DIALOG_ID, len(d["controls"])))
        return
    c = d["controls"][0]
    static = c["class"] == STATIC_ORDINAL or (
        isinstance(c["class"], str) and c["class"].upper() == "STATIC")
    if not static:
        faults.append("dialog %d: control class is %r, expected STATIC" % (DIALOG_ID, c["class"]))
    expect("control style", "0x%08X" % c["style"], "0x%08X" % CONTROL_STYLE)
    expect("control extended style", c["exstyle"], 0)
    expect("control id", c["id"], -1)
    expect("control rectangle", c["rect"], CONTROL_RECT)
    text = c["text"]
    if not isinstance(text, str):
        faults.append("dialog %d: control text is the ordinal %r" % (DIALOG_ID, text))
        return
    if "\r" in text:
        faults.append("dialog %d: control text has carriage returns: %r" % (DIALOG_ID, text))
    lines = text.split("\n")
    expect("number of text lines", len(lines), 5)
    expect("first four text lines", lines[:4], TEXT_LINES)
    if len(lines) == 5 and not lines[4].strip():
        faults.append("dialog %d: the fifth text line (the notice) is empty" % DIALOG_ID)


# ---------------------------------------------------------------- icons

def parse_icon(data):
    """RT_ICON data: BITMAPINFOHEADER, then the palette, colour bits and mask."""
    size, width, height, planes, bits = struct.unpack_from("<IiiHH", data, 0)
    colours = 1 << bits if bits <= 8 else 0
    xor = ((width * bits + 31) // 32 * 4) * width
    mask = ((width + 31) // 32 * 4) * width
    return {"header": size, "width": width, "height": height, "planes": planes, "bits": bits,
            "expected_length": size + 4 * colours + xor + mask}


def check_icons(resources, faults):
    groups = [k for k in resources if k[0] == RT_GROUP_ICON]
    if groups != [(RT_GROUP_ICON, GROUP_ID, LANG_JAPANESE)]:
        faults.append("icon groups are %s, expected only group %d under 1041" % (groups, GROUP_ID))
    group = resources.get((RT_GROUP_ICON, GROUP_ID, LANG_JAPANESE))
    listed = {}
    if group is not None:
        reserved, kind, count = struct.unpack_from("<HHH", group + bytes(6), 0)
        if (reserved, kind) != (0, 1) or len(group) != 6 + 14 * count:
            faults.append("icon group %d: malformed directory" % GROUP_ID)
        else:
            for i in range(count):
                w, h, colours, _, planes, bits, length, icon_id = struct.unpack_from(
                    "<BBBBHHIH", group, 6 + 14 * i)
                listed[icon_id] = (w, h, colours, planes, bits, length)
    if sorted(listed) != sorted(ICONS):
        faults.append("icon group %d lists icons %s, expected %s" % (GROUP_ID, sorted(listed), sorted(ICONS)))

    for icon_id, side in ICONS.items():
        if icon_id in listed:
            w, h, colours, planes, bits, length = listed[icon_id]
            if (w, h, colours, planes, bits) != (side, side, 16, 1, 4):
                faults.append("icon group %d: entry for icon %d is %dx%d, %d colours, %d planes, %d bpp;"
                              " expected %dx%d, 16 colours, 1 plane, 4 bpp"
                              % (GROUP_ID, icon_id, w, h, colours, planes, bits, side, side))
        images = {}
        for lang in (LANG_NEUTRAL, LANG_JAPANESE):
            data = resources.get((RT_ICON, icon_id, lang))
            if data is None:
                faults.append("icon %d: missing under language %d" % (icon_id, lang))
                continue
            images[lang] = data
            try:
                icon = parse_icon(data)
            except struct.error:
                faults.append("icon %d (language %d): %d bytes, too short for a bitmap header"
                              % (icon_id, lang, len(data)))
                continue
            if (icon["width"], icon["height"], icon["planes"], icon["bits"]) != (side, 2 * side, 1, 4):
                faults.append("icon %d (language %d): bitmap is %dx%d, %d planes, %d bpp; expected %dx%d, 1, 4"
                              % (icon_id, lang, icon["width"], icon["height"], icon["planes"],
                                 icon["bits"], side, 2 * side))
            elif len(data) != icon["expected_length"]:
                faults.append("icon %d (language %d): %d bytes, a %dx%d 16-colour icon has %d"
                              % (icon_id, lang, len(data), side, side, icon["expected_length"]))
            if icon_id in listed and listed[icon_id][5] != len(data):
                faults.append("icon group %d: size of icon %d is %d, the icon (language %d) has %d bytes"
                              % (GROUP_ID, icon_id, listed[icon_id][5], lang, len(data)))
        if len(images) == 2:
            # The header and palette may well agree; the pictures themselves must not.
            pictures = [images[lang][40 + 64:] for lang in (LANG_NEUTRAL, LANG_JAPANESE)]
            if pictures[0] == pictures[1]:
                faults.append("icon %d: the neutral and the Japanese picture are the same" % icon_id)


def check(resources):
    """All faults found in a resource table {(type, name, language): bytes}."""
    faults = []
    check_dialog(resources, faults)
    check_icons(resources, faults)
    return faults


def check_file(path):
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError as e:
        return ["%s: %s" % (path, e.strerror)], None, {}
    try:
        resources, section_info = read_resources(data)
    except (Fault, struct.error) as e:
        return ["%s: %s" % (path, e)], None, {}
    return check(resources), section_info, resources


def main(argv):
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    path = argv[1]
    faults, section_info, resources = check_file(path)
    for fault in faults:
        print("FAULT:", fault)
    if resources:
        print("%s: %d resources, %d bytes of resource data" % (
            path, len(resources), sum(len(v) for v in resources.values())))
    if section_info:
        print("%s: %s" % (path, section_info))
    print("resource check: %s" % ("%d faults" % len(faults) if faults else "passed"))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
