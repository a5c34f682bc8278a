#!/usr/bin/env python3
"""tests/e2e/scenario_selfremove_readonly.py: a package that cannot be deleted (here a
read-only file) does not keep its clean-up batch running for ever: after its bounded
retries, about a minute, the batch gives up, deletes itself and ends; the package stays."""
# e2e-timeout: 300
import sys

import harness
import selfremove_trace as trace

# The batch retries for about a minute; this leaves room for a slow machine.
GIVE_UP_SECONDS = 180


def scenario(bench):
    root = bench.drive_root
    package = bench.package(folder=root)
    package_path = harness.windows_path(package)
    package.chmod(0o444)
    try:
        result = bench.run(package, installer='del=2,close-after=300', timeout=90)
        bench.equal(result.exit_code, 0, 'exit code of the setup run')
        bench.equal(result.codes, [], 'error boxes')

        def batch_running():
            return [p for p in bench.processes() if trace.BATCH_NAME.search(p[1])]

        # The batch is under way (or already done, on a very slow run) ...
        harness.wait_for(lambda: trace.batches(root) or not batch_running(), 30, 'the batch to be written')
        # ... and ends by itself, leaving neither itself nor a process behind.
        try:
            harness.wait_for(lambda: not trace.batches(root), GIVE_UP_SECONDS,
                             'the batch to give up and delete itself', interval=0.2)
        except harness.Failure as failure:
            bench.note(str(failure))
        try:
            harness.wait_for(lambda: not batch_running() and not [
                p for p in bench.processes() if package_path in p[1]], 30, 'the batch and the clean-up instance to end',
                interval=0.2)
        except harness.Failure as failure:
            bench.note(str(failure))
        bench.check(package.exists(), 'the read-only package is gone')
    finally:
        package.chmod(0o644)


if __name__ == '__main__':
    sys.exit(harness.main(scenario))
