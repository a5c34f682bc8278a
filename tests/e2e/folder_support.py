"""tests/e2e/folder_support.py: folders for the folder-package scenarios: the installer
fixture as Setup.exe, a manifest it checks the moment it starts (size, CRC-32 and
read-only attribute of every other file), and packages built with `sfxpack build --dir`
around this build's own extractor."""
import os
import subprocess
import zlib
from pathlib import Path

import harness


def pattern(size, seed):
    """size bytes that compress, but not to nothing: 4 KiB pieces of a few kinds."""
    pieces = [bytes((i * seed + k * 7) & 0xFF for i in range(4096)) for k in range(8)]
    out = bytearray()
    k = 0
    while len(out) < size:
        out += pieces[k % 8] + k.to_bytes(4, 'little')
        k = k * 1103515245 + 12345 & 0x7FFFFFFF
    return bytes(out[:size])


def make_folder(bench, root, files, readonly=()):
    """files: {relative path ('/' between parts, UTF-8): bytes, or None for an empty
    folder}. Writes them, the manifest and Setup.exe (the installer fixture) below root."""
    root = Path(root)
    root.mkdir(parents=True, exist_ok=True)
    lines = []
    for path, data in sorted(files.items()):
        full = root / path
        if data is None:
            full.mkdir(parents=True, exist_ok=True)
            continue
        full.parent.mkdir(parents=True, exist_ok=True)
        full.write_bytes(data)
        # The launcher writes the package's path into Setup.ini before the installer starts.
        if path != 'Setup.ini':
            lines.append('%d\t%08x\t%s%s' % (len(data), zlib.crc32(data), path, '\tro' if path in readonly else ''))
    (root / 'manifest.txt').write_text('\n'.join(lines) + '\n', encoding='utf-8')
    (root / 'Setup.exe').write_bytes(bench.installer.read_bytes())
    for path in readonly:
        os.chmod(root / path, 0o444)
    return root


def package(bench, folder, name=None, options=()):
    """A package of folder with this build's launcher and extractor; its Unix path."""
    target = bench.dir / (name or bench.package_name())
    extractor = bench.build_dir / 'extractor.exe'
    done = subprocess.run([bench.state['sfxpack'], 'build', '--stub', str(bench.launcher), '--dir', str(folder),
                           '--extractor', str(extractor), '-o', str(target)] + list(options),
                          stdin=subprocess.DEVNULL, capture_output=True, text=True)
    if done.returncode != 0:
        raise harness.Failure('sfxpack build --dir failed (%d): %s%s' % (done.returncode, done.stdout, done.stderr))
    return target
