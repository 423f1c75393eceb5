#!/usr/bin/env python3
"""Idle benchmark of the Velkor host, run by hand under its own Xvfb.

Starts the test build on the start-up benchmark's stored record (2,000 snapshots over three
profiles, the first selected, so the automatic refresh timer runs), lets it settle, then reports
the CPU time that the program and every process it started (WebKit's web and network processes)
spend over --seconds with nothing changing, as a share of one core, and the PSS they then hold,
the host's own apart.

  python3 bench/shell/idle_cpu.py --build build-test [--seconds 60] [--settle 5]
"""

import argparse
import os
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).parent))
import startup_bench as startup  # noqa: E402

TICKS = os.sysconf('SC_CLK_TCK')


def cpu_seconds(pids):
    total = 0
    for pid in pids:
        try:
            fields = Path(f'/proc/{pid}/stat').read_text().rsplit(')', 1)[1].split()
        except OSError:
            continue
        total += int(fields[11]) + int(fields[12])  # utime, stime
    return total / TICKS


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument('--build', default='build-test')
    parser.add_argument('--dist', default='dist')
    parser.add_argument('--seconds', type=float, default=60)
    parser.add_argument('--settle', type=float, default=5)
    options = parser.parse_args()

    build = Path(options.build)
    with startup.LoneVelkor('velkor-idle-', report_paint=False) as run:
        startup.seed_velkor(build, Path(options.dist), run.env)
        run.process = subprocess.Popen([str(build / 'src/app/velkor')], env=run.env,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(options.settle)
        pids = startup.descendants(run.process.pid)
        before = cpu_seconds(pids)
        time.sleep(options.seconds)
        used = cpu_seconds(startup.descendants(run.process.pid)) - before
        total = startup.pss_kib(startup.descendants(run.process.pid)) / 1024
        host = startup.pss_kib([run.process.pid]) / 1024
        print(f'idle over {options.seconds:.0f} s: {used:.2f} s of CPU, '
              f'{100 * used / options.seconds:.2f}% of one core')
        print(f'PSS {total:.1f} MiB in all, the host process alone {host:.1f} MiB')


if __name__ == '__main__':
    main()
