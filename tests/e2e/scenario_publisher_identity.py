#!/usr/bin/env python3
"""tests/e2e/scenario_publisher_identity.py: a package with the publisher's icon, version
resource, manifest and notice runs a whole setup run, its progress window shows the notice,
and it is deleted when the installer asks; signed, it verifies with osslsigncode and sfxpack
verify and still runs. The Windows sfxpack of this build, under Wine, builds the same
package byte for byte as the Linux one from the same folder and options, lists it alike, and
what each extracts is the folder again (diff -r); it refuses what the Linux one refuses, in
the same words, leaving nothing behind."""
# e2e-timeout: 420
import subprocess
import sys
from pathlib import Path

import folder_support
import harness
from scenario_signed_package import check_signature_integrity, make_certificate, sign, sfxpack_verify

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / 'resources'))
from check_identity import NOTICE, VERSION, bitmap, icon_file, png  # noqa: E402

LEVEL = 'asInvoker'


def identity_options(bench):
    icon = bench.dir / 'publisher.ico'
    icon.write_bytes(icon_file([(16, bitmap(16, 3)), (32, bitmap(32, 5)), (256, png(256, 11))]))
    options = {'--icon': icon, '--execution-level': LEVEL, '--notice': NOTICE}
    return icon, options


def command(tool, package, folder, extractor, stub, icon, path):
    """sfxpack build's arguments; path turns a Unix path into what the tool takes."""
    line = [tool, 'build', '--stub', path(stub), '--dir', path(folder), '--extractor', path(extractor),
            '--codepage', '1252', '-o', path(package), '--icon', path(icon), '--execution-level', LEVEL,
            '--notice', NOTICE]
    for key, value in VERSION:
        line += ['--version-info', '%s=%s' % (key, value)]
    return line


def wine_tool(bench, argv, what):
    try:
        done = bench.wine(*argv, timeout=240)
    except subprocess.TimeoutExpired:
        raise harness.Failure('%s: no end within 240 s' % what)
    if done.returncode != 0:
        raise harness.Failure('%s failed (%d): %s%s' % (what, done.returncode, done.stdout.decode(errors='replace'),
                                                         done.stderr.decode(errors='replace')))
    return done.stdout.decode('utf-8', 'replace').replace('\r\n', '\n')


def linux_tool(bench, argv, what):
    done = subprocess.run(argv, stdin=subprocess.DEVNULL, capture_output=True, text=True)
    if done.returncode != 0:
        raise harness.Failure('%s failed (%d): %s%s' % (what, done.returncode, done.stdout, done.stderr))
    return done.stdout


def same_on_both_systems(bench, source, icon):
    """The same folder and options: the same bytes from both builders; each extracts the
    folder again, and both list it alike."""
    stub, extractor = bench.launcher, bench.build_dir / 'extractor.exe'
    windows_tool = str(bench.build_dir / 'sfxpack.exe')
    built = bench.folder('built')
    linux, windows = built / bench.package_name('linux'), built / bench.package_name('windows')
    linux_tool(bench, command(bench.state['sfxpack'], linux, source, extractor, stub, icon, str), 'sfxpack build')
    wine_tool(bench, command(windows_tool, windows, source, extractor, stub, icon, harness.windows_path),
              'sfxpack.exe build')
    same = linux.read_bytes() == windows.read_bytes()
    bench.check(same, 'the packages differ: %d bytes from sfxpack, %d from sfxpack.exe' % (
        linux.stat().st_size, windows.stat().st_size))

    listed = linux_tool(bench, [bench.state['sfxpack'], 'list', str(linux)], 'sfxpack list')
    bench.equal(wine_tool(bench, [windows_tool, 'list', harness.windows_path(windows)], 'sfxpack.exe list'),
                listed, 'sfxpack.exe list against sfxpack list')
    info = wine_tool(bench, [windows_tool, 'info', harness.windows_path(windows)], 'sfxpack.exe info')
    bench.check('notice            %s' % NOTICE in info and 'execution level   %s' % LEVEL in info,
                'sfxpack.exe info does not show the identity:\n%s' % info)

    out = bench.folder('out')
    linux_tool(bench, [bench.state['sfxpack'], 'extract', str(linux), '-o', str(out / 'linux')], 'sfxpack extract')
    wine_tool(bench, [windows_tool, 'extract', harness.windows_path(windows), '-o',
                      harness.windows_path(out / 'windows')], 'sfxpack.exe extract')
    for side in ('linux', 'windows'):
        done = subprocess.run(['diff', '-r', str(source), str(out / side)], capture_output=True, text=True)
        bench.equal(done.returncode, 0, 'diff -r of the folder and what %s extracted: %s' % (side, done.stdout))
    return linux


def refusals_on_windows(bench, source, icon):
    """sfxpack.exe refuses bad identity options and a folder without Setup.exe as sfxpack
    does: the exit code and the message alike (but for how paths are written), no file
    left in the output's folder."""
    stub, extractor = bench.launcher, bench.build_dir / 'extractor.exe'
    no_installer = bench.folder('no-installer')
    (no_installer / 'readme.txt').write_bytes(b'no installer here')
    not_icon = bench.dir / 'not-an-icon.ico'
    not_icon.write_bytes(b'GIF89a' + bytes(64))
    rows = [
        (['--icon', not_icon], 1),
        (['--version-info', 'Colour=red'], 1),
        (['--version-info', 'FileVersion=1.2.3.4.5'], 1),
        (['--execution-level', 'admin'], 1),
        (['--notice', 'x' * 41], 1),
        (['--notice', 'a', '--notice', 'b'], 1),
        (['--dir-instead', no_installer], 1),
    ]
    for options, code in rows:
        out = bench.folder('refused')
        answers = []
        for tool, path in ((bench.state['sfxpack'], str), (str(bench.build_dir / 'sfxpack.exe'), harness.windows_path)):
            folder = no_installer if options[0] == '--dir-instead' else source
            line = [tool, 'build', '--stub', path(stub), '--dir', path(folder), '--extractor', path(extractor),
                    '-o', path(out / 'package.exe')]
            if options[0] != '--dir-instead':
                line += [path(option) if isinstance(option, Path) else option for option in options]
            done = (bench.wine(*line, timeout=120) if path is not str else
                    subprocess.run(line, stdin=subprocess.DEVNULL, capture_output=True))
            first = done.stderr.decode('utf-8', 'replace').replace('\r\n', '\n').split('\n')[0]
            answers.append((done.returncode, first.replace(path(folder), 'FOLDER').replace(
                path(not_icon), 'ICON').replace('\\', '/')))
            bench.equal(sorted(p.name for p in out.iterdir()), [], '%s: left behind' % options)
        bench.equal(answers[0][0], code, '%s: sfxpack\'s exit code (%s)' % (options, answers[0][1]))
        bench.equal(answers[1], answers[0], '%s: sfxpack.exe against sfxpack' % options)


def scenario(bench):
    icon, _ = identity_options(bench)
    files = {
        'Setup.ini': b'[Fixture]\r\nName=identity\r\n',
        'docs/readme.txt': b'read me\r\n' * 200,
        'docs/Caf\u00e9 menu.txt': b'caf\xe9\r\n' * 20,
        'data/table.bin': folder_support.pattern(200000, 9),
        'locked.txt': b'read-only content',
    }
    source = folder_support.make_folder(bench, bench.folder('app'), files, readonly=['locked.txt'])
    built = same_on_both_systems(bench, source, icon)
    refusals_on_windows(bench, source, icon)

    # The package with every option runs, shows the notice, and goes when asked.
    package = bench.dir / bench.package_name('del')
    package.write_bytes(built.read_bytes())
    package.chmod(0o755)
    key, certificate = make_certificate(bench)
    signed = bench.dir / bench.package_name('signed')
    sign(bench, key, certificate, built, signed)
    check_signature_integrity(bench, signed, 'signed')
    sfxpack_verify(bench, signed, 'signed')
    sfxpack_verify(bench, package, 'unsigned')

    runs = []
    for tag, target, options in (('del', package, 'close-after=500,del=2'), ('signed', signed, 'close-after=500')):
        tmp = bench.folder('tmp-' + tag)
        runs.append((tag, tmp, bench.start(target, tmp=harness.windows_path(tmp), installer=options,
                                           ok_delay=1500, timeout=120, watch=tmp)))
    for tag, tmp, running in runs:
        result = running.wait()
        bench.finished(result, tag)
        bench.check(result.first('installer', 'start') is not None, '%s: the installer did not run' % tag)
        text = (result.progress or {}).get('text') or ''
        bench.equal(text.split('\n')[-1], NOTICE, '%s: the progress window\'s last line' % tag)
        bench.equal(harness.tree(tmp), [], '%s: left in TMP' % tag)
    harness.wait_for(lambda: not package.exists(), 30, 'the package with del=2 to be deleted')
    bench.check(signed.exists(), 'the signed package was deleted')


if __name__ == '__main__':
    sys.exit(harness.main(scenario))
