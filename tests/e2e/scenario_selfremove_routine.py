#!/usr/bin/env python3
"""tests/e2e/scenario_selfremove_routine.py: the routine that deletes the package on the
95/98 family, run by the routine test program through the launcher's own copy-and-call
code on a file it can delete (Wine never lets a running image's file go): the probe DLL
that stands in for the image is released first, while the file still exists, then the
file is deleted and the process ends with the record's exit code. "detached" wipes the
routine in the image before calling the copy, so a copy that reached back would crash. "heap" shows that the 95 family's copy is a
heap block even where the system does not report the heap executable.
The launcher's link map shows the routine and its end marker adjacent and short."""
# e2e-timeout: 120
import re
import sys

import harness

ROUTINE_EXIT_CODE = 0x5E1F
HEAP_EXIT_CODE = 0x4EA7
LONGEST_ROUTINE = 64


def check_map(bench):
    """SelfDeleteRoutine and SelfDeleteRoutineEnd: one input section, in that order, a
    short distance apart."""
    text = (bench.build_dir / 'launcher.map').read_text(errors='replace')
    section, found = None, {}
    for line in text.splitlines():
        contribution = re.match(r'^ \.text\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S+)', line)
        if contribution:
            section = (int(contribution.group(1), 16), int(contribution.group(2), 16), contribution.group(3))
            continue
        symbol = re.match(r'^\s+0x([0-9a-f]+)\s+_?(SelfDeleteRoutine(?:End)?)\s*$', line)
        if symbol:
            found[symbol.group(2)] = (int(symbol.group(1), 16), section)
    bench.require(set(found) == {'SelfDeleteRoutine', 'SelfDeleteRoutineEnd'},
                  'routine symbols in launcher.map: %s' % sorted(found))
    (start, section), (end, end_section) = found['SelfDeleteRoutine'], found['SelfDeleteRoutineEnd']
    bench.check(section is not None and section == end_section,
                'routine and end marker in one input section: %s, %s' % (section, end_section))
    bench.check(0 < end - start <= LONGEST_ROUTINE, 'routine length %d bytes' % (end - start))
    if section:
        bench.check(section[0] <= start and end <= section[0] + section[1], 'symbols inside their section')
    print('routine: %d bytes at %#x in %s' % (end - start, start, section and section[2]))


def scenario(bench):
    check_map(bench)
    program = bench.build_dir / 'fixtures' / 'routine_test.exe'
    bench.require(program.exists() and (program.parent / 'routine_probe.dll').exists(),
                  'not built: %s and routine_probe.dll' % program)
    for mode in ('run', 'detached'):
        scratch = bench.dir / ('scratch %s.txt' % mode)
        marker = bench.dir / ('released-%s.txt' % mode)
        scratch.write_text('to be deleted')
        result = bench.run(program, args='%s "%s" "%s"' % (mode, harness.windows_path(scratch),
                                                          harness.windows_path(marker)), timeout=30)
        bench.equal(result.exit_code, ROUTINE_EXIT_CODE, '%s: exit code (the record\'s)' % mode)
        bench.check(not scratch.exists(), '%s: the file was not deleted' % mode)
        released = marker.read_text() if marker.exists() else None
        bench.equal(released, 'present', '%s: the module released first, while the file still existed' % mode)
        if result.exit_code != ROUTINE_EXIT_CODE:
            print(result.stderr)

    # The 95 family takes the heap block as it is, whatever the system reports of it
    # (read/write there, where every page runs anyway).
    scratch = bench.dir / 'scratch heap.txt'
    scratch.write_text('stays')
    result = bench.run(program, args='heap "%s" "%s"' % (harness.windows_path(scratch),
                                                         harness.windows_path(bench.dir / 'released-heap.txt')),
                       timeout=30)
    bench.equal(result.exit_code, HEAP_EXIT_CODE, 'heap: exit code (the copy is in a heap block)')
    if result.exit_code != HEAP_EXIT_CODE:
        print(result.stderr)


if __name__ == '__main__':
    sys.exit(harness.main(scenario))
