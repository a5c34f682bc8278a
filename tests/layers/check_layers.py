#!/usr/bin/env python3
"""Checks that the product's includes point one way only, down the layers:
launcher -> install, selfremove -> container -> common -> platform; the package builder
(tools) over image and archive -> container, the payload extractor over archive. A folder may include
itself and what lies below it."""
import re
import sys
from pathlib import Path

# Each product folder with the folders it may include (itself and below).
ALLOWED = {
    'platform': {'platform'},
    'common': {'common', 'platform'},
    'container': {'container', 'common', 'platform'},
    'install': {'install', 'container', 'common', 'platform'},
    'selfremove': {'selfremove', 'common', 'platform'},
    'launcher': {'launcher', 'install', 'selfremove', 'container', 'common', 'platform'},
    'archive': {'archive', 'container', 'common', 'platform'},
    'extractor': {'extractor', 'archive', 'container', 'common', 'platform'},
    'tools': {'tools', 'image', 'archive', 'container', 'common', 'platform'},
    'image': {'image'},
}
# Not product code, or no C++ in them.
UNCHECKED = {'tests', 'bench', 'demo', 'resources', 'cmake', 'scripts', 'docs', 'build', '.git', '.ci', '.cache'}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"/]+)/[^"]+"', re.MULTILINE)


def main(root):
    root = Path(root)
    problems = []
    for folder in sorted(p for p in root.iterdir() if p.is_dir() and p.name not in UNCHECKED):
        sources = [p for p in folder.rglob('*') if p.suffix in ('.cpp', '.h', '.S', '.c')]
        if not sources:
            continue
        allowed = ALLOWED.get(folder.name)
        if allowed is None:
            problems.append('%s/ holds code but has no place in the layers' % folder.name)
            continue
        for source in sources:
            for target in INCLUDE.findall(source.read_text(errors='replace')):
                if target not in allowed:
                    problems.append('%s includes %s/, above it or beside it' % (source.relative_to(root), target))
    for problem in problems:
        print('FAIL: ' + problem)
    if not problems:
        print('OK: every include points down the layers')
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).resolve().parents[2]))
