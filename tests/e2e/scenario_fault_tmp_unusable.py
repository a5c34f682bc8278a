#!/usr/bin/env python3
"""tests/e2e/scenario_fault_tmp_unusable.py: TMP names a folder in which no workspace can
be made: one that does not exist, a file, a read-only file system (a tmpfs mounted
read-only) and a folder seen through a read-only bind mount. Each run is refused with
ER2003 naming the workspace path (or the folder, where not even a name could be made),
shows no progress window, starts nothing, creates nothing and exits with 1. (A folder
without write permission is no such case: the tests run as root.) Reported as skipped
where the read-only mounts cannot be made."""
import contextlib
import re
import sys

import fault_support
import harness


def scenario(bench):
    package = bench.package()
    with contextlib.ExitStack() as mounts:
        readonly_fs = mounts.enter_context(fault_support.tmpfs(bench, 'readonly-fs', 64 * 1024, readonly=True))
        source = bench.folder('bound')
        (source / 'kept.txt').write_text('kept')
        readonly_view = mounts.enter_context(fault_support.readonly_view(bench, source, 'readonly-view'))
        a_file = bench.dir / 'a-file'
        a_file.write_text('not a folder')
        cases = [
            # label, Unix path named by TMP
            ('missing folder', bench.dir / 'no-such-folder'),
            ('a file', a_file),
            ('read-only file system', readonly_fs),
            ('read-only bind mount', readonly_view),
        ]
        for label, folder in cases:
            before = harness.tree(folder) if folder.is_dir() else None
            tmp = harness.windows_path(folder)
            result = bench.run(package, tmp=tmp, temp=tmp, timeout=60)
            bench.equal(result.timed_out, False, '%s: killed after its time-out' % label)
            bench.equal(result.exit_code, 1, '%s: exit code' % label)
            bench.equal(result.codes, ['ER2003'], '%s: error boxes' % label)
            bench.equal(result.progress, None, '%s: progress window' % label)
            bench.equal(result.events('extractor'), [], '%s: the payload was started' % label)
            for box in result.boxes:
                bench.equal(box.message, harness.ERROR_TEXTS['ER2003'][0], '%s: message' % label)
                name = re.escape(package.name[:3]) + r'[0-9a-f]{1,4}\.tmp'
                bench.check(re.fullmatch(re.escape(tmp + '\\') + '(%s)?' % name, box.subject or '', re.IGNORECASE),
                            '%s: subject %r is neither %s\\ nor a workspace name in it' % (label, box.subject, tmp))
            if before is None:
                bench.check(not folder.is_dir(), '%s: a folder was made at %s' % (label, folder))
            else:
                bench.equal(harness.tree(folder), before, '%s: contents of the folder' % label)
        bench.equal(a_file.read_text(), 'not a folder', 'the file named by TMP')
        bench.equal(bench.workspaces(), [], 'left in the test\'s own TMP')


if __name__ == '__main__':
    sys.exit(fault_support.main(scenario))
