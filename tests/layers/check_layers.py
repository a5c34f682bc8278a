#!/usr/bin/env python3
"""Checks that the product's includes point one way only, down the layers:
launcher -> install, selfremove -> container -> common -> platform; the package builder
(tools) over image/ and archive -> container, the payload extractor over archive. A folder may include
itself and what lies below it. Inside tools/ the parts are layered too (the command line
over the commands, over the package they write and read, over messages and files), no
source there runs past MAX_TOOL_LINES, and no build file outside tools/ compiles a tool
source into its own layer."""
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
TOOL_INCLUDE = re.compile(r'^\s*#\s*include\s+"tools/([^"]+)"', re.MULTILINE)

# The parts of tools/ by their headers, lowest first: a file may include its own part's
# header and those of the parts below it, never one beside it or above it.
TOOL_LEVELS = {
    'files.h': 0, 'folderfs.h': 0,
    'report.h': 1, 'usage.h': 1, 'json.h': 1,
    'outputs.h': 2, 'inputs.h': 2, 'names.h': 2, 'certificate.h': 2,
    'package.h': 3, 'identity.h': 3,
    'build.h': 4, 'inspect.h': 4, 'folder.h': 4,
}
# Each source with its part's header; None for the command line, above every part.
TOOL_SOURCES = {
    'files_posix.cpp': 'files.h', 'files_win32.cpp': 'files.h',
    'folderfs_posix.cpp': 'folderfs.h', 'folderfs_win32.cpp': 'folderfs.h', 'identity.cpp': 'identity.h',
    'report.cpp': 'report.h', 'usage.cpp': 'usage.h', 'json.cpp': 'json.h', 'outputs.cpp': 'outputs.h', 'inputs.cpp': 'inputs.h', 'names.cpp': 'names.h',
    'certificate.cpp': 'certificate.h',
    'packagewrite.cpp': 'package.h', 'packageread.cpp': 'package.h',
    'build.cpp': 'build.h', 'inspect.cpp': 'inspect.h',
    'folderwrite.cpp': 'folder.h', 'folderread.cpp': 'folder.h', 'folderextract.cpp': 'folder.h', 'foldercheck.cpp': 'folder.h',
    'folderfigures.cpp': 'folder.h', 'folderlikeness.cpp': 'folder.h', 'folderloop.cpp': 'folder.h',
    'sfxpack.cpp': None,
}
MAX_TOOL_LINES = 400


def check_tools(root, problems):
    """The parts of tools/ include downward only, and each file stays short."""
    top = max(TOOL_LEVELS.values()) + 1
    for source in sorted((root / 'tools').glob('*')):
        if source.suffix not in ('.cpp', '.h'):
            continue
        name = source.name
        if name in TOOL_LEVELS:
            own = name
        elif name in TOOL_SOURCES:
            own = TOOL_SOURCES[name]
        else:
            problems.append('tools/%s has no place in the parts of tools/' % name)
            continue
        level = TOOL_LEVELS[own] if own else top
        text = source.read_text(errors='replace')
        for target in TOOL_INCLUDE.findall(text):
            if target != own and TOOL_LEVELS.get(target, top) >= level:
                problems.append('tools/%s includes tools/%s, beside it or above it' % (name, target))
        lines = text.count('\n')
        if lines > MAX_TOOL_LINES:
            problems.append('tools/%s is %d lines, over %d' % (name, lines, MAX_TOOL_LINES))
    for build_file in sorted(root.glob('*/*.cmake')):
        if build_file.parent.name not in ('tools', 'cmake', 'tests', 'bench') and \
                re.search(r'tools/[\w.]+\.cpp', build_file.read_text(errors='replace')):
            problems.append('%s compiles a tool source into its own layer' % build_file.relative_to(root))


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
    check_tools(root, problems)
    for problem in problems:
        print('FAIL: ' + problem)
    if not problems:
        print('OK: every include points down the layers')
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).resolve().parents[2]))
