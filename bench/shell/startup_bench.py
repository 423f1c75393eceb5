#!/usr/bin/env python3
"""Start-up benchmark of the Velkor host, run by hand under its own Xvfb.

Measures, for each program, the time from exec to the first paint of its page and the memory
it then holds (the sum of PSS, from /proc/<pid>/smaps_rollup, over the program and every
process it started: WebKit's web and network processes, Chromium's helpers):

  velkor    the test build of the host (VELKOR_REPORT_FIRST_PAINT=1 makes it print the
            monotonic time at which the page's root view was painted)
  floor     bench_blank_webview: a bare WebKitGTK window showing a blank page
  chromium  Debian's chromium --app showing the same built page (dist/) from a loopback server,
            which records when the page reports its root view painted

Each program runs once to warm the disk caches, then --runs times, interleaved; the medians
are printed.

  python3 bench/shell/startup_bench.py --build build-test [--runs 9] [--dmabuf]

By default WEBKIT_DISABLE_DMABUF_RENDERER=1 is set for every WebKit program, as in the tests.
--dmabuf leaves it unset: the floor then uses WebKit's DMA-BUF renderer (software GL without a
GPU), while Velkor makes its own choice (the shared-memory renderer when there is no GPU
render node).
"""

import argparse
import http.server
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

SETTLE_SECONDS = 2.0  # after the first paint, before memory is read
PAINT_TIMEOUT = 30.0

# The same report the host's test hook makes: two animation frames after the root view has
# content, posted to the loopback server instead of the host.
CHROMIUM_PAINT_SCRIPT = """<script>(() => {
  const rendered = () => { const root = document.getElementById('root');
                           return root !== null && root.childNodes.length > 0; };
  const report = () => fetch('/__painted', { method: 'POST', keepalive: true });
  const wait = () => rendered() ? requestAnimationFrame(() => requestAnimationFrame(report))
                                : requestAnimationFrame(wait);
  requestAnimationFrame(wait);
})();</script>"""


def descendants(root_pid):
    children = {}
    for entry in os.listdir('/proc'):
        if not entry.isdigit():
            continue
        try:
            stat = Path(f'/proc/{entry}/stat').read_text()
        except OSError:
            continue
        ppid = int(stat.rsplit(')', 1)[1].split()[1])
        children.setdefault(ppid, []).append(int(entry))
    found, todo = [], [root_pid]
    while todo:
        pid = todo.pop()
        found.append(pid)
        todo.extend(children.get(pid, []))
    return found


def pss_kib(pids):
    total = 0
    for pid in pids:
        try:
            for line in Path(f'/proc/{pid}/smaps_rollup').read_text().splitlines():
                if line.startswith('Pss:'):
                    total += int(line.split()[1])
        except OSError:
            pass
    return total


def stop(process):
    pids = descendants(process.pid)
    for pid in reversed(pids):
        try:
            os.kill(pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
    try:
        process.wait(timeout=10)
    except subprocess.TimeoutExpired:
        for pid in pids:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        process.wait()


class PageServer:
    """Serves dist/ on 127.0.0.1 with the paint report in index.html."""

    def __init__(self, dist):
        self.painted = threading.Event()
        self.painted_at = 0
        owner = self

        class Handler(http.server.SimpleHTTPRequestHandler):
            def __init__(self, *args, **kwargs):
                super().__init__(*args, directory=str(dist), **kwargs)

            def log_message(self, *args):
                pass

            def do_GET(self):
                if self.path in ('/', '/index.html'):
                    body = (dist / 'index.html').read_text().replace(
                        '</head>', CHROMIUM_PAINT_SCRIPT + '</head>').encode()
                    self.send_response(200)
                    self.send_header('content-type', 'text/html')
                    self.send_header('content-length', str(len(body)))
                    self.end_headers()
                    self.wfile.write(body)
                    return
                super().do_GET()

            def do_POST(self):
                if self.path == '/__painted' and not owner.painted.is_set():
                    owner.painted_at = time.monotonic_ns()
                    owner.painted.set()
                self.send_response(204)
                self.end_headers()

        self.server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Handler)
        self.url = f'http://127.0.0.1:{self.server.server_address[1]}/'
        threading.Thread(target=self.server.serve_forever, daemon=True).start()


def run_reporting(command, env):
    """Runs a program that prints 'velkor-first-paint <ns>'; returns (ms to paint, PSS KiB)."""
    started = time.monotonic_ns()
    process = subprocess.Popen(command, env=env, stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, text=True)
    try:
        line = ''
        deadline = time.monotonic() + PAINT_TIMEOUT
        while not line.startswith('velkor-first-paint') and time.monotonic() < deadline:
            line = process.stdout.readline()
            if not line and process.poll() is not None:
                raise RuntimeError(f'{command[0]} ended before painting')
        painted = int(line.split()[1])
        time.sleep(SETTLE_SECONDS)
        return (painted - started) / 1e6, pss_kib(descendants(process.pid))
    finally:
        stop(process)


def run_chromium(server, env, profile):
    server.painted.clear()
    command = ['chromium', '--no-sandbox', '--no-first-run', '--no-default-browser-check',
               '--disable-component-update', '--disable-background-networking',
               f'--user-data-dir={profile}', '--window-size=1280,800', f'--app={server.url}']
    started = time.monotonic_ns()
    process = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    try:
        if not server.painted.wait(PAINT_TIMEOUT):
            raise RuntimeError('chromium never painted')
        time.sleep(SETTLE_SECONDS)
        return (server.painted_at - started) / 1e6, pss_kib(descendants(process.pid))
    finally:
        stop(process)


def start_xvfb():
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(['Xvfb', '-displayfd', str(write_end), '-screen', '0',
                             '1920x1080x24', '-nolisten', 'tcp'], pass_fds=(write_end,),
                            stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as pipe:
        display = ':' + pipe.readline().strip()
    return xvfb, display


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument('--build', default='build-test')
    parser.add_argument('--dist', default='dist')
    parser.add_argument('--runs', type=int, default=9)
    parser.add_argument('--dmabuf', action='store_true')
    parser.add_argument('--only', choices=['velkor', 'floor', 'chromium'], action='append')
    options = parser.parse_args()

    build = Path(options.build)
    targets = options.only or ['velkor', 'floor', 'chromium']
    xvfb, display = start_xvfb()
    home = Path(tempfile.mkdtemp(prefix='velkor-bench-'))
    env = dict(os.environ, DISPLAY=display, XDG_DATA_HOME=str(home / 'data'),
               XDG_CACHE_HOME=str(home / 'cache'), XDG_CONFIG_HOME=str(home / 'config'),
               VELKOR_REPORT_FIRST_PAINT='1')
    env.pop('WEBKIT_INSPECTOR_SERVER', None)
    if not options.dmabuf:
        env['WEBKIT_DISABLE_DMABUF_RENDERER'] = '1'
    server = PageServer(Path(options.dist))
    runners = {
        'velkor': lambda: run_reporting([str(build / 'src/app/velkor')], env),
        'floor': lambda: run_reporting([str(build / 'bench/shell/bench_blank_webview')], env),
        'chromium': lambda: run_chromium(server, env, home / 'chromium'),
    }
    results = {name: [] for name in targets}
    try:
        for name in targets:
            runners[name]()  # warm-up, not counted
        for run in range(options.runs):
            for name in targets:
                results[name].append(runners[name]())
                paint, pss = results[name][-1]
                print(f'run {run + 1} {name:9s} first paint {paint:7.1f} ms  PSS {pss / 1024:6.1f} MiB',
                      file=sys.stderr)
    finally:
        server.server.shutdown()
        xvfb.terminate()
        xvfb.wait()
        shutil.rmtree(home, ignore_errors=True)

    print(f'medians over {options.runs} runs'
          f' (WEBKIT_DISABLE_DMABUF_RENDERER={"unset" if options.dmabuf else "1"}):')
    medians = {}
    for name, samples in results.items():
        paint = statistics.median(sample[0] for sample in samples)
        pss = statistics.median(sample[1] for sample in samples) / 1024
        medians[name] = (paint, pss)
        print(f'  {name:9s} first paint {paint:7.1f} ms   PSS {pss:6.1f} MiB')
    if 'velkor' in medians:
        velkor_paint, velkor_pss = medians['velkor']
        if 'floor' in medians:
            print(f'  velkor / floor    first paint {velkor_paint / medians["floor"][0]:.2f}x'
                  f'   PSS {velkor_pss / medians["floor"][1]:.2f}x')
        if 'chromium' in medians:
            print(f'  velkor / chromium first paint {velkor_paint / medians["chromium"][0]:.2f}x'
                  f'   PSS {velkor_pss / medians["chromium"][1]:.2f}x')


if __name__ == '__main__':
    main()
