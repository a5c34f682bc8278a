#!/usr/bin/env python3
"""tests/e2e/scenario_signed_package.py: a package signed after it was built (a throwaway
code-signing certificate, osslsigncode) keeps its signature's integrity, passes sfxpack
verify and runs a whole setup run, also one that deletes the package afterwards; a byte
changed after signing gives ER2305; with the signature removed and the package signed
again it is still sound and runs."""
import subprocess
import sys

import harness

OK_DELAY_MS = 1500


def run_tool(bench, args, what):
    done = subprocess.run(args, stdin=subprocess.DEVNULL, capture_output=True, text=True)
    bench.require(done.returncode == 0, '%s failed (%d): %s%s' % (what, done.returncode, done.stdout,
                                                                   done.stderr))
    return done


def make_certificate(bench):
    """A self-signed certificate for code signing, valid for a day, and its key."""
    folder = bench.folder('certificate')
    key, certificate = folder / 'key.pem', folder / 'certificate.pem'
    run_tool(bench, ['openssl', 'req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '1',
                     '-subj', '/CN=Throwaway Test Publisher', '-addext', 'extendedKeyUsage=codeSigning',
                     '-keyout', str(key), '-out', str(certificate)], 'openssl req')
    return key, certificate


def sign(bench, key, certificate, unsigned, signed):
    run_tool(bench, ['osslsigncode', 'sign', '-certs', str(certificate), '-key', str(key),
                     '-n', 'Test setup', '-in', str(unsigned), '-out', str(signed)], 'osslsigncode sign')
    signed.chmod(0o755)


def check_signature_integrity(bench, package, label):
    """The signature's digest matches the file; that its root is not trusted is expected."""
    done = subprocess.run(['osslsigncode', 'verify', '-in', str(package)], stdin=subprocess.DEVNULL,
                          capture_output=True, text=True)
    digests = dict(line.split(':', 1) for line in done.stdout.splitlines()
                   if line.startswith(('Current message digest', 'Calculated message digest')))
    current = digests.get('Current message digest    ', '').strip()
    calculated = digests.get('Calculated message digest ', '').strip()
    bench.check(current and current == calculated,
                '%s: osslsigncode verify: the digest does not match (%r, %r)\n%s' % (
                    label, current, calculated, done.stdout))


def sfxpack_verify(bench, package, label):
    done = subprocess.run([bench.state['sfxpack'], 'verify', str(package)], stdin=subprocess.DEVNULL,
                          capture_output=True, text=True)
    bench.equal(done.returncode, 0, '%s: sfxpack verify exit code (%s%s)' % (label, done.stdout, done.stderr))
    return done.stdout


def scenario(bench):
    key, certificate = make_certificate(bench)
    unsigned = bench.package(bench.package_name('unsigned'), folder=bench.folder('built'))

    signed = bench.dir / bench.package_name('signed')
    sign(bench, key, certificate, unsigned, signed)
    bench.require(signed.stat().st_size > unsigned.stat().st_size, 'signing appended nothing')
    check_signature_integrity(bench, signed, 'signed')
    said = sfxpack_verify(bench, signed, 'signed')
    aligned = (unsigned.stat().st_size + 7) // 8 * 8     # the table follows the package, aligned to 8
    bench.check('signed: certificate table at %d, %d bytes' % (aligned, signed.stat().st_size - aligned) in said,
                'sfxpack verify: not the certificate table expected: %r' % said)

    deleted = bench.dir / bench.package_name('del')
    sign(bench, key, certificate, unsigned, deleted)

    changed = bench.dir / bench.package_name('changed')
    sign(bench, key, certificate, unsigned, changed)
    data = bytearray(changed.read_bytes())
    image = bench.launcher.stat().st_size
    data[image + 256 + bench.extractor.stat().st_size // 2] ^= 0x01
    changed.write_bytes(bytes(data))

    # Removing the signature and signing again: still a sound package.
    stripped = bench.folder('stripped') / bench.package_name('stripped')
    run_tool(bench, ['osslsigncode', 'remove-signature', '-in', str(signed), '-out', str(stripped)],
             'osslsigncode remove-signature')
    sfxpack_verify(bench, stripped, 'signature removed')
    resigned = bench.dir / bench.package_name('resigned')
    sign(bench, key, certificate, stripped, resigned)
    check_signature_integrity(bench, resigned, 'signed again')
    sfxpack_verify(bench, resigned, 'signed again')

    cases = [
        # tag, package, installer options, error codes
        ('signed', signed, 'close-after=500', []),
        ('del', deleted, 'close-after=500,del=2', []),
        ('changed', changed, 'close-after=500', ['ER2305']),
        ('resigned', resigned, 'close-after=500', []),
    ]
    runs = []
    for tag, package, options, _ in cases:
        tmp = bench.folder('tmp-' + tag)
        runs.append((tmp, bench.start(package, tmp=harness.windows_path(tmp), installer=options,
                                      ok_delay=OK_DELAY_MS, timeout=90, watch=tmp)))
    for (tag, package, options, codes), (tmp, running) in zip(cases, runs):
        result = running.wait()
        if codes:
            bench.equal(result.exit_code, int(codes[0][2:]), '%s: exit code (the error\'s number)' % tag)
            bench.equal(result.codes, codes, '%s: error boxes' % tag)
            bench.equal(result.events('extractor'), [], '%s: the payload was started' % tag)
            if result.boxes:
                bench.equal(result.boxes[0].subject, harness.windows_path(package), '%s: subject' % tag)
        else:
            bench.finished(result, tag)
            start = result.first('installer', 'start')
            bench.check(start is not None, '%s: the installer did not run' % tag)
            if start:
                bench.equal(start['self'], harness.windows_path(package), '%s: Self' % tag)
        bench.equal(harness.tree(tmp), [], '%s: left in TMP' % tag)
    harness.wait_for(lambda: not deleted.exists(), 30, 'the signed package with del=2 to be deleted')
    for package in (signed, changed, resigned):
        bench.check(package.exists(), '%s: the package file was deleted' % package.name)


if __name__ == '__main__':
    sys.exit(harness.main(scenario))
