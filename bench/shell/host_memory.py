#!/usr/bin/env python3
"""Memory of the Velkor host process itself (not WebKit's helpers), or of one of those helpers,
run by hand under its own Xvfb.

Starts the test build on the start-up benchmark's stored record (2,000 snapshots, the first
profile selected) or on an empty store, waits for the first paint and --settle seconds more,
then prints the host's PSS and RSS (from /proc/<pid>/smaps_rollup) and where they go: PSS per
mapped file, and for anonymous memory per kind (heap, thread stacks, other), biggest first.

  python3 bench/shell/host_memory.py --build build-test [--case dashboard|empty] [--settle 3]
                                     [--top 15] [--process host|web|network]

--process web (or network) looks at WebKit's web (or network) process started by the host instead.
"""

import argparse
import os
import re
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).parent))
import startup_bench as startup  # noqa: E402

MAPPING = re.compile(r'^[0-9a-f]+-[0-9a-f]+ \S+ \S+ \S+ \S+\s*(.*)$')


def rollup(pid):
    values = {}
    for line in Path(f'/proc/{pid}/smaps_rollup').read_text().splitlines():
        fields = line.split()
        if len(fields) == 3 and fields[2] == 'kB':
            values[fields[0].rstrip(':')] = int(fields[1])
    return values


def pss_by_mapping(pid):
    """PSS in KiB per mapped file or kind of anonymous memory."""
    totals = {}
    name = None
    for line in Path(f'/proc/{pid}/smaps').read_text().splitlines():
        match = MAPPING.match(line)
        if match:
            path = match.group(1).strip()
            if path == '':
                name = '[anonymous: malloc arenas, JS and GL heaps, ...]'
            elif path.startswith('[stack'):
                name = '[stack]'
            else:
                name = path
            continue
        if line.startswith('Pss:') and name is not None:
            totals[name] = totals.get(name, 0) + int(line.split()[1])
    return totals


def helper_of(host_pid, kind):
    """The pid of WebKit's `kind` ('web' or 'network') process started by the host."""
    name = startup.WEBKIT_HELPERS[kind]
    for pid in startup.descendants(host_pid):
        if startup.process_name(pid) == name:
            return pid
    raise RuntimeError(f'no {name} process under {host_pid}')


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument('--build', default='build-test')
    parser.add_argument('--dist', default='dist')
    parser.add_argument('--case', choices=['dashboard', 'empty'], default='dashboard')
    parser.add_argument('--settle', type=float, default=3)
    parser.add_argument('--top', type=int, default=15)
    parser.add_argument('--process', choices=['host', 'web', 'network'], default='host')
    options = parser.parse_args()

    build = Path(options.build)
    with startup.LoneVelkor('velkor-memory-', report_paint=True) as run:
        if options.case == 'dashboard':
            startup.seed_velkor(build, Path(options.dist), run.env)
        report = 'velkor-curve-paint' if options.case == 'dashboard' else 'velkor-first-paint'
        run.process = subprocess.Popen([str(build / 'src/app/velkor')], env=run.env,
                                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + startup.PAINT_TIMEOUT
        output = b''
        while report.encode() not in output:
            if time.monotonic() > deadline:
                raise RuntimeError(f'velkor never reported {report}')
            chunk = os.read(run.process.stdout.fileno(), 4096)
            if not chunk:
                raise RuntimeError('velkor ended before painting')
            output += chunk
        time.sleep(options.settle)
        pid = run.process.pid
        if options.process != 'host':
            pid = helper_of(pid, options.process)
        values = rollup(pid)
        print(f'{options.process} process ({options.case}): PSS {values["Pss"] / 1024:.1f} MiB, '
              f'RSS {values["Rss"] / 1024:.1f} MiB '
              f'(anonymous {values["Pss_Anon"] / 1024:.1f} MiB PSS, '
              f'files {values["Pss_File"] / 1024:.1f} MiB PSS)')
        print(f'threads: {len(os.listdir(f"/proc/{pid}/task"))}')
        print(f'biggest shares of the PSS (top {options.top}):')
        totals = pss_by_mapping(pid)
        for name, kib in sorted(totals.items(), key=lambda item: -item[1])[:options.top]:
            print(f'  {kib / 1024:7.1f} MiB  {name}')


if __name__ == '__main__':
    main()
