#!/usr/bin/env python3
"""tests/e2e/scenario_installer_arguments.py: what follows the package's name on its
command line reaches the installer byte for byte after its quoted path (blanks, quotes,
a "+", double-byte characters whose trail byte is a backslash), and a "+" that is not the
clean-up instance's own form starts an ordinary setup run: "/DIR=C:\\A+B" installs. The
payload extractor still gets no arguments, and a package started without arguments starts
its installer with its quoted path alone."""
# e2e-timeout: 150
import sys

import harness

CASES = [
    # tag, arguments, locale
    ('none', '', 'en'),
    ('plus', '/DIR=C:\\A+B', 'en'),
    ('mixed', '/DIR="C:\\Program Files\\A+B" /x=1  "two words" +5 tail\\" end ', 'en'),
    ('lone-plus', '+', 'en'),
    ('plus-number-more', '+12 /S2', 'en'),
    # 表 is 95 5C and ソ 83 5C in code page 932.
    ('dbcs', '/DIR="C:\\表示\\ソフト" /LANG=日本語', 'ja'),
]


def command_line_bytes(start):
    return bytes.fromhex(start['cmdline-bytes'])


def scenario(bench):
    runs = []
    for tag, arguments, locale in CASES:
        tmp = bench.folder('tmp-' + tag)
        runs.append(bench.start(bench.package(bench.package_name(tag)), args=arguments, tmp=harness.windows_path(tmp),
                                installer='close-after=300', locale=locale, timeout=90))
    for (tag, arguments, locale), running in zip(CASES, runs):
        label = '%s [%s]' % (tag, arguments)
        result = running.wait()
        bench.finished(result, label)
        start = result.first('installer', 'start')
        if not bench.check(start, '%s: the installer was started' % label):
            continue
        code_page = 'cp932' if locale == 'ja' else 'cp1252'
        expected = b'"' + start['exe'].encode(code_page) + b'"'
        if arguments:
            expected += b' ' + arguments.encode(code_page)
        bench.equal(command_line_bytes(start), expected, '%s: the installer\'s command line' % label)
        extractor = result.first('extractor', 'start')
        if bench.check(extractor, '%s: the payload was started' % label):
            bench.equal(extractor['cmdline'], '"%s"' % extractor['exe'], '%s: the payload\'s command line' % label)
        bench.equal(harness.tree(bench.dir / ('tmp-' + tag)), [], '%s: left in TMP' % label)


if __name__ == '__main__':
    sys.exit(harness.main(scenario))
