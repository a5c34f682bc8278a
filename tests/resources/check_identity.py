#!/usr/bin/env python3
"""tests/resources/check_identity.py: packages built with the identity options, read back by
tools that are not ours: x86_64-w64-mingw32-objdump -p and wrestool (icoutils). A package
with every option carries the icon's very images, the version strings and numbers, the
manifest's level and the notice, and nothing else of the stub's resources changes; a
package with none carries the stub's image byte for byte. Bad options are refused with
the path or key named, and leave no file behind.

    check_identity.py SFXPACK BUILD_DIR [BUILD_DIR ...]
"""
import re
import struct
import subprocess
import sys
import tempfile
import zlib
from pathlib import Path

OBJDUMP = 'x86_64-w64-mingw32-objdump'
VERSION = [('FileVersion', '1.2.3.4'), ('ProductVersion', '7.1'), ('ProductName', 'Example Setup'),
           ('CompanyName', 'Exämple Ltd.'), ('FileDescription', 'Installs Example'),
           ('LegalCopyright', '(C) 2026 Exämple Ltd.'), ('OriginalFilename', 'ExampleSetup.exe'),
           ('Comments', 'built by the test \u682a\u5f0f\u4f1a\u793e')]
NOTICE = '(C) 2026 Exämple Ltd.'
LEVEL = 'requireAdministrator'
SUPPORTED_OS = ['e2011457-1546-43c5-a5fe-008deee3d3f0', '35138b9a-5d96-4fbd-8e2d-a2440225f93a',
                '4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38', '1f676c76-80e1-4239-95bb-83d0f6d0da78',
                '8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a']

faults = []


def fault(message):
    faults.append(message)
    print('FAULT: ' + message)


def png(size, seed):
    def chunk(kind, data):
        return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))
    rows = b''.join(b'\0' + bytes((x * seed + y) & 0xFF for x in range(size * 4)) for y in range(size))
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', size, size, 8, 6, 0, 0, 0)) +
            chunk(b'IDAT', zlib.compress(rows)) + chunk(b'IEND', b''))


def bitmap(size, seed):
    pixels = bytes((i * seed) & 0xFF for i in range(size * size * 4))
    mask = bytes(((size + 31) // 32 * 4) * size)
    return struct.pack('<IiiHHIIiiII', 40, size, 2 * size, 1, 32, 0, len(pixels) + len(mask), 0, 0, 0, 0) + pixels + mask


def icon_file(images):
    """images: [(size, data)] -> .ico bytes."""
    head = struct.pack('<HHH', 0, 1, len(images))
    at = 6 + 16 * len(images)
    body = b''
    for size, data in images:
        png_entry = data.startswith(b'\x89PNG')
        head += struct.pack('<BBBBHHII', size & 0xFF, size & 0xFF, 0, 0, 0 if png_entry else 1,
                            0 if png_entry else 32, len(data), at)
        at += len(data)
        body += data
    return head + body


def icon_images(data):
    count = struct.unpack_from('<H', data, 4)[0]
    images = []
    for i in range(count):
        width, _, _, _, _, _, size, at = struct.unpack_from('<BBBBHHII', data, 6 + 16 * i)
        images.append((width or 256, data[at:at + size]))
    return images


def run(command, **kwargs):
    return subprocess.run(command, capture_output=True, stdin=subprocess.DEVNULL, **kwargs)


def wrestool_list(path):
    done = run(['wrestool', '-l', str(path)], text=True)
    return sorted(re.sub(r' \[.*\]$', '', line) for line in done.stdout.splitlines())


def wrestool_raw(path, kind):
    return run(['wrestool', '-x', '--raw', '--type=%d' % kind, str(path)]).stdout


def objdump_resources(path):
    """The resource directory as objdump prints it, and the .rsrc section's range."""
    text = run([OBJDUMP, '-p', str(path)], text=True).stdout
    tree = text.split('The .rsrc Resource Directory section:')[-1] if '.rsrc Resource Directory' in text else ''
    headers = run([OBJDUMP, '-h', str(path)], text=True).stdout
    rsrc = re.search(r'\.rsrc\s+([0-9a-f]+)\s+([0-9a-f]+)', headers)
    return tree, (int(rsrc.group(2), 16), int(rsrc.group(1), 16)) if rsrc else None


def version_strings(data):
    """Key and value of every String of a VS_VERSIONINFO, and the fixed part's versions."""
    fixed = data.find(struct.pack('<I', 0xFEEF04BD))
    file_ms, file_ls, product_ms, product_ls = struct.unpack_from('<IIII', data, fixed + 8)
    dotted = lambda ms, ls: '%d.%d.%d.%d' % (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)
    strings = []

    def walk(at, end, depth):
        while at + 6 <= end:
            length, value_length, kind = struct.unpack_from('<HHH', data, at)
            if length < 6:
                return
            key_end = at + 6
            while data[key_end:key_end + 2] != b'\0\0':
                key_end += 2
            key = data[at + 6:key_end].decode('utf-16-le')
            value_at = (key_end + 2 + 3) & ~3
            if depth == 3:
                strings.append((key, data[value_at:value_at + 2 * value_length].decode('utf-16-le').rstrip('\0')))
            elif depth < 3 and key != 'VarFileInfo':
                walk(value_at + (52 if depth == 0 else 0), at + length, depth + 1)
            at = (at + length + 3) & ~3
    walk(0, len(data), 0)
    return strings, dotted(file_ms, file_ls), dotted(product_ms, product_ls)


def dialog_text(data):
    """The notice control's text: the only string of the template that spans lines."""
    texts = re.findall(rb'(?:[\x20-\xff][\x00-\xff]|\n\x00)+\x00\x00', data)
    decoded = [t[:-2].decode('utf-16-le', 'replace') for t in texts]
    return next((t for t in decoded if '\n' in t), None)


def build(sfxpack, stub, payload, output, options):
    return run([sfxpack, 'build', '--stub', str(stub), '--payload', str(payload), '-o', str(output)] + options,
               text=True)


def check_tree(label, package, stub, icon, work):
    tree, rsrc = objdump_resources(package)
    if not rsrc:
        return fault('%s: objdump finds no .rsrc section' % label)
    for kind in (3, 5, 14, 16, 24):
        if not re.search(r'Entry: ID: 0x%06x, Value: 0x8' % kind, tree):
            fault('%s: objdump lists no resources of type %d' % (label, kind))
    for address, size in re.findall(r'Leaf: Addr: 0x([0-9a-f]+), Size: 0x([0-9a-f]+)', tree):
        address, size = int(address, 16), int(size, 16)
        image_base = 0x400000 if stub.parent.name == 'win32' else 0x140000000
        start, end = rsrc[0] - image_base, rsrc[0] - image_base + rsrc[1]
        if not start <= address <= address + size <= end:
            fault('%s: objdump: a leaf at %#x (%d bytes) outside .rsrc %#x..%#x' % (label, address, size, start, end))

    listed = wrestool_list(package)
    images = icon_images(icon)
    expected = sorted(['--type=3 --name=%d --language=%d' % (i + 1, language)
                       for i in range(len(images)) for language in (0, 1041)] +
                      ['--type=5 --name=101 --language=1041', '--type=14 --name=102 --language=1041',
                       '--type=16 --name=1 --language=0', '--type=24 --name=1 --language=0'])
    if listed != expected:
        fault('%s: wrestool lists %s, expected %s' % (label, listed, expected))

    extracted = work / (label + '.ico')
    extracted.write_bytes(run(['wrestool', '-x', '--type=14', str(package)]).stdout)
    if icon_images(extracted.read_bytes()) != images:
        fault('%s: the icon wrestool extracts is not the given one' % label)

    strings, file_version, product_version = version_strings(wrestool_raw(package, 16))
    if sorted(strings) != sorted(VERSION):
        fault('%s: version strings %s, expected %s' % (label, strings, VERSION))
    if (file_version, product_version) != ('1.2.3.4', '7.1.0.0'):
        fault('%s: fixed versions %s and %s' % (label, file_version, product_version))

    manifest = wrestool_raw(package, 24).decode('utf-8', 'replace')
    if 'requestedExecutionLevel level="%s"' % LEVEL not in manifest:
        fault('%s: the manifest does not ask for %s:\n%s' % (label, LEVEL, manifest))
    missing = [i for i in SUPPORTED_OS if '{%s}' % i not in manifest]
    if missing:
        fault('%s: the manifest lacks the supported-OS entries %s' % (label, missing))

    dialog, original = wrestool_raw(package, 5), wrestool_raw(stub, 5)
    text, stub_text = dialog_text(dialog), dialog_text(original)
    if text is None or stub_text is None or text.split('\n')[:4] != stub_text.split('\n')[:4] or \
            text.split('\n')[4:] != [NOTICE]:
        fault('%s: the dialog\'s text is %r (the stub\'s %r)' % (label, text, stub_text))
    else:
        rest = lambda data, line: data.replace(line.encode('utf-16-le'), b'')
        if rest(dialog, text) != rest(original, stub_text):
            fault('%s: the dialog differs from the stub\'s beyond its text' % label)


def check_refusals(label, sfxpack, stub, payload, work, good_icon):
    not_icon = work / 'not-an-icon.ico'
    not_icon.write_bytes(b'GIF89a' + bytes(100))
    rows = [
        (['--icon', str(not_icon)], str(not_icon)),
        (['--icon', str(work / 'absent.ico')], str(work / 'absent.ico')),
        (['--version-info', 'Colour=red'], "'Colour'"),
        (['--version-info', 'FileVersion=1.2.3.4.5'], "'1.2.3.4.5'"),
        (['--version-info', 'ProductVersion=70000'], "'70000'"),
        (['--execution-level', 'administrator'], "'administrator'"),
        (['--notice', 'x' * 41], 'at most 40 bytes'),
        (['--notice', '\u65e5\u672c'], 'code page 1252'),
        (['--codepage', '932', '--notice', '\u682a' * 21], 'at most 40 bytes'),
        (['--icon', str(good_icon), '--notice', 'ok', '--version-info', 'Nope=1'], "'Nope'"),
        (['--icon', str(good_icon), '--icon', str(good_icon)], '--icon is given twice'),
        (['--execution-level', LEVEL, '--execution-level', LEVEL], '--execution-level is given twice'),
        (['--notice', 'a', '--notice', 'b'], '--notice is given twice'),
        (['--version-info', 'ProductName=a', '--version-info', 'ProductName=b'], "'ProductName' is given twice"),
        (['--version-info', 'Comments=' + 'x' * 1025], 'longer than 1024 characters'),
        (sum((['--version-info', '%s=%s' % (key, 'x' * 8000)] for key, _ in VERSION[2:7]), []),
         'longer than 1024 characters'),
    ]
    for options, named in rows:
        folder = work / 'refused'
        folder.mkdir(exist_ok=True)
        output = folder / 'package.exe'
        done = build(sfxpack, stub, payload, output, options)
        # Refused input: exit code 1, one line, no synopsis as for a usage error.
        if done.returncode != 1 or named not in done.stderr or done.stderr.count('\n') != 1:
            fault('%s: %s: exit code %d, message %r (should name %s)' % (label, [o[:40] for o in options],
                                                                         done.returncode, done.stderr[:300], named))
        left = list(folder.iterdir())
        if left:
            fault('%s: %s left %s behind' % (label, [o[:40] for o in options], left))
        for path in left:   # each row on its own
            path.unlink()


def main(argv):
    sfxpack, builds = argv[1], [Path(p) for p in argv[2:]]
    work = Path(tempfile.mkdtemp(prefix='identity-'))
    icon = icon_file([(16, bitmap(16, 3)), (32, bitmap(32, 5)), (48, bitmap(48, 7)), (256, png(256, 11))])
    icon_path = work / 'publisher.ico'
    icon_path.write_bytes(icon)
    everything = ['--icon', str(icon_path), '--execution-level', LEVEL, '--notice', NOTICE]
    for key, value in VERSION:
        everything += ['--version-info', '%s=%s' % (key, value)]
    for build_dir in builds:
        stub, payload = build_dir / 'launcher.exe', build_dir / 'extractor.exe'
        label = build_dir.name
        full, plain = work / ('full-%s.exe' % label), work / ('plain-%s.exe' % label)
        for output, options in ((full, everything), (plain, [])):
            done = build(sfxpack, stub, payload, output, options)
            if done.returncode != 0:
                fault('%s: sfxpack build %s failed: %s' % (label, options, done.stderr))
                return 1
        check_tree(label, full, stub, icon, work)

        # Without options: the stub's image as it is, and the tools read the same.
        image = stub.read_bytes()
        if plain.read_bytes()[:len(image)] != image:
            fault('%s: the package without options does not begin with the stub' % label)
        if wrestool_list(plain) != wrestool_list(stub) or objdump_resources(plain) != objdump_resources(stub):
            fault('%s: the package without options lists other resources than the stub' % label)

        info = run([sfxpack, 'info', str(full)], text=True).stdout
        for line in ('icon sizes        16, 32, 48, 256', 'version           file 1.2.3.4, product 7.1.0.0',
                     '  CompanyName     Exämple Ltd.', 'execution level   ' + LEVEL, 'notice            ' + NOTICE):
            if line not in info:
                fault('%s: sfxpack info lacks %r:\n%s' % (label, line, info))
        info = run([sfxpack, 'info', str(plain)], text=True).stdout
        for line in ('icon sizes        32, 16', 'version           none', 'execution level   none (no manifest)',
                     'notice            (C) SetupLauncher developers'):
            if line not in info:
                fault('%s: sfxpack info of the package without options lacks %r:\n%s' % (label, line, info))
        # The notice's limit is in bytes of its code page: 40 fit, and 20 Japanese characters in 932.
        for options, notice in ((['--notice', 'x' * 40], 'x' * 40),
                                (['--codepage', '932', '--notice', '\u682a' * 20], '\u682a' * 20)):
            edge = work / ('edge-%s.exe' % label)
            done = build(sfxpack, stub, payload, edge, options)
            info = run([sfxpack, 'info', str(edge)], text=True).stdout
            if done.returncode != 0 or 'notice            ' + notice not in info:
                fault('%s: %s: exit code %d, %s%s' % (label, options[:2], done.returncode, done.stderr, info))
            edge.unlink(missing_ok=True)
        # Every text key at the longest value, non-ASCII and beyond 16 bits among them: all of
        # it read back by a tool of others, each string whole.
        longest = [(key, ('\u00e4\U0001F600' + 'v' * 1024)[:1024] if i % 2 else key[0] * 1024)
                   for i, (key, _) in enumerate(VERSION[2:])]
        limit = work / ('limit-%s.exe' % label)
        done = build(sfxpack, stub, payload, limit, sum((['--version-info', '%s=%s' % kv] for kv in longest), []))
        if done.returncode != 0:
            fault('%s: values of 1024 characters refused: %s' % (label, done.stderr[:300]))
        else:
            resource = wrestool_raw(limit, 16)
            strings, _, _ = version_strings(resource)
            if struct.unpack_from('<H', resource, 0)[0] != len(resource) or sorted(strings) != sorted(longest):
                fault('%s: the version resource of the longest values reads back as %d bytes (%d stored), '
                      'keys %s' % (label, struct.unpack_from('<H', resource, 0)[0], len(resource),
                                   [key for key, _ in strings]))
            limit.unlink()
        for verified in (full, plain):
            done = run([sfxpack, 'verify', str(verified)], text=True)
            if done.returncode != 0:
                fault('%s: sfxpack verify %s: %s' % (label, verified.name, done.stdout))
        check_refusals(label, sfxpack, stub, payload, work, icon_path)
    print('identity: %d fault(s)' % len(faults))
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
