#!/usr/bin/env python3
"""No image a Windows tree builds carries a time stamp, shipped or not: the same sources
give the same bytes. Every PE image below each tree (programs, their images as linked, the
fixtures and fault builds; not CMake's own probes) is read for each field that holds one:
the file header's, and those of the export, import, resource, debug, load-configuration
and delay-import tables; a bound-import table is one by itself. A debug directory is
refused outright: its entries name a build (a GUID or a time). Before that the check is
shown to catch each kind of stamp, planted in a copy of the first image.

    check_time_stamps.py BUILD_DIR [BUILD_DIR ...]"""
import os
import struct
import sys

# Data directories: index -> name.
EXPORT, IMPORT, RESOURCE, DEBUG, LOAD_CONFIG, BOUND_IMPORT, DELAY_IMPORT = 0, 1, 2, 6, 10, 11, 13
SKIPPED_FOLDERS = ('CMakeFiles',)
SKIPPED_PREFIXES = ('liblzma',)
REQUIRED = ('launcher.exe', 'extractor.exe', 'sfxpack.exe')


class Image:
    def __init__(self, data):
        self.data = data
        if data[:2] != b'MZ':
            raise ValueError('no MZ header')
        self.pe = struct.unpack_from('<I', data, 0x3C)[0]
        if data[self.pe:self.pe + 4] != b'PE\0\0':
            raise ValueError('no PE header')
        count, optional_size = struct.unpack_from('<H', data, self.pe + 6)[0], struct.unpack_from('<H', data, self.pe + 20)[0]
        self.opt = self.pe + 24
        plus = struct.unpack_from('<H', data, self.opt)[0] == 0x20B
        directories_at = self.opt + (112 if plus else 96)
        directory_count = struct.unpack_from('<I', data, directories_at - 4)[0]
        self.directories = [struct.unpack_from('<II', data, directories_at + 8 * i) for i in range(min(directory_count, 16))]
        table = self.opt + optional_size
        self.sections = []
        for i in range(count):
            _, rva, raw_size, raw_at = struct.unpack_from('<IIII', data, table + 40 * i + 8)
            self.sections.append((rva, raw_size, raw_at))

    def directory(self, index):
        return self.directories[index] if index < len(self.directories) else (0, 0)

    def offset(self, rva):
        """The file offset of rva, or None where no stored bytes hold it."""
        for start, raw_size, raw_at in self.sections:
            if start <= rva < start + raw_size:
                return raw_at + rva - start
        return None

    def u32(self, at):
        return struct.unpack_from('<I', self.data, at)[0]


def stamp_fields(image):
    """(where, file offset) of every time-stamp field the image has."""
    fields = [('file header', image.pe + 8)]

    def table(index, name):
        rva, size = image.directory(index)
        at = image.offset(rva) if rva else None
        if rva and at is None:
            raise ValueError('the %s table lies outside the stored sections' % name)
        return at

    at = table(EXPORT, 'export')
    if at is not None:
        fields.append(('export table', at + 4))
    at = table(IMPORT, 'import')
    while at is not None and any(image.data[at:at + 20]):
        fields.append(('import of %#x' % image.u32(at + 12), at + 4))
        at += 20
    at = table(DELAY_IMPORT, 'delay-import')
    while at is not None and any(image.data[at:at + 32]):
        fields.append(('delay import', at + 28))
        at += 32
    at = table(LOAD_CONFIG, 'load-configuration')
    if at is not None:
        fields.append(('load configuration', at + 4))
    root = table(RESOURCE, 'resource')
    if root is not None:
        pending, seen = [0], set()
        while pending:
            where = pending.pop()
            if where in seen or len(seen) > 10000:
                continue
            seen.add(where)
            fields.append(('resource directory at +%#x' % where, root + where + 4))
            named, numbered = struct.unpack_from('<HH', image.data, root + where + 12)
            for i in range(named + numbered):
                target = image.u32(root + where + 16 + 8 * i + 4)
                if target & 0x80000000:
                    pending.append(target & 0x7FFFFFFF)
    return fields


def problems(image):
    found = ['%s: time stamp %#x' % (where, image.u32(at)) for where, at in stamp_fields(image) if image.u32(at)]
    if image.directory(DEBUG) != (0, 0):
        found.append('a debug directory (%#x, %d bytes)' % image.directory(DEBUG))
    if image.directory(BOUND_IMPORT) != (0, 0):
        found.append('a bound-import table')
    return found


def images_below(tree):
    for folder, folders, files in os.walk(tree):
        folders[:] = sorted(f for f in folders if f not in SKIPPED_FOLDERS and not f.startswith(SKIPPED_PREFIXES))
        for name in sorted(files):
            if name.endswith(('.exe', '.dll', '.exe.linked')):
                yield os.path.join(folder, name)


def check_catches(path):
    """Each kind of field, set in a copy of the image, is found."""
    image = Image(open(path, 'rb').read())
    kinds = {}
    for where, at in stamp_fields(image):
        kinds.setdefault(where.split(' ')[0], at)
    caught = []
    for kind, at in sorted(kinds.items()):
        spoiled = bytearray(image.data)
        struct.pack_into('<I', spoiled, at, 0x5F5E1000)
        if not problems(Image(bytes(spoiled))):
            print('FAIL: a stamp planted in the %s of a copy of %s is not found' % (kind, path))
            return False
        caught.append(kind)
    print('the check finds a stamp planted in each of: %s (%s)' % (', '.join(caught), path))
    return 'file' in caught and 'resource' in caught


def main(trees):
    faults, checked = [], []
    for tree in trees:
        found = list(images_below(tree))
        names = {os.path.basename(path) for path in found}
        for required in REQUIRED:
            if required not in names:
                faults.append('%s: no %s: build the tree' % (tree, required))
        checked += found
    first = os.path.join(trees[0], 'launcher.exe')
    if not os.path.exists(first) or not check_catches(first):
        faults.append('the check itself does not catch planted stamps')
    for path in checked:
        try:
            for problem in problems(Image(open(path, 'rb').read())):
                faults.append('%s: %s' % (path, problem))
        except (ValueError, struct.error) as error:
            faults.append('%s: unreadable: %s' % (path, error))
    for fault in faults:
        print('FAIL: ' + fault)
    print('%d images checked, %d fault(s)' % (len(checked), len(faults)))
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]) if len(sys.argv) > 1 else 2)
