#!/usr/bin/env python3
"""Start-up benchmark of the Velkor host, run by hand under its own Xvfb.

Measures, for each program, the time from exec to the first paint of its page and the memory
it then holds, in two cases: the empty app (no stored record), and the dashboard of a stored
record of 2,000 snapshots over three profiles, the first selected, timed to the frame that shows
its K/D curve. Memory is (the sum of PSS, from /proc/<pid>/smaps_rollup, over the program and every
process it started: WebKit's web and network processes, Chromium's helpers):

  velkor    the test build of the host (VELKOR_REPORT_FIRST_PAINT=1 makes it print the
            monotonic times at which the page's root view, and then the K/D curve, were painted)
  floor     bench_blank_webview: a bare WebKitGTK window showing a blank page
  chromium  Debian's chromium --app showing the same built page (dist/) from a loopback server,
            which records when the page reports its root view, and then the curve, painted

The dashboard's record is stored beforehand the way a user's history gets there: through the
page's own local storage, in the data folders each program then starts with (for velkor by
bench/shell/seed_store.mjs over WebDriver, for chromium by a page of the same origin). Neither
program reaches a real server: velkor's backend and update endpoint are a closed loopback port
(the update endpoint through the test hook), and chromium resolves no name but
the loopback address.

Each program runs once to warm the disk caches, then --runs times, interleaved; the medians
are printed. For velkor, a start-up timeline follows: the medians of the steps the test build
prints (velkor-startup lines: main entered, display opened, web context and view made,
load_uri called, navigation started and committed, and what the page itself saw: document
received, entry script run, first render in the DOM, faces loaded, curve in the DOM), with the
start of WebKit's web and network processes read from /proc, so that the time from exec to the
paint can be told apart: host, web process start, script, layout, fonts.

The floor prints the same host-side steps (display opened, view and window made, load called,
navigation started, committed and finished, the frame that shows its document), so each app
timeline is then set beside the floor's, step by step: where the app's lead over the floor grows,
that step's name says what the extra milliseconds were spent on.

  python3 bench/shell/startup_bench.py --build build-test [--runs 9] [--dmabuf]
                                       [--case empty] [--case dashboard] [--short]
                                       [--baseline path/to/another/velkor]

--baseline runs a second build of the host (say, the one before a change) in the same rounds,
as velkor-base and velkor-base-dashboard, so that a change is judged side by side.

--short runs each program once, without the warm-up run, and fails unless every program
reported its paint, its memory and (for the WebKit programs) a start-up timeline: how fast is
for the full runs to tell, never for the short one.

By default WEBKIT_DISABLE_DMABUF_RENDERER=1 is set for every WebKit program, as in the tests.
--dmabuf leaves it unset: the floor then uses WebKit's DMA-BUF renderer (software GL without a
GPU), while Velkor makes its own choice (the shared-memory renderer when there is no GPU
render node).
"""

import argparse
import http.server
import os
import selectors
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

# The same reports the host's test hook makes: two animation frames after the root view has
# content, and after the K/D curve is drawn, posted to the loopback server instead of the host.
CHROMIUM_PAINT_SCRIPT = """<script>(() => {
  const afterPaint = (path) => requestAnimationFrame(() => requestAnimationFrame(
    () => fetch(path, { method: 'POST', keepalive: true })));
  const rendered = () => { const root = document.getElementById('root');
                           return root !== null && root.childNodes.length > 0; };
  const wait = () => rendered() ? afterPaint('/__painted') : requestAnimationFrame(wait);
  requestAnimationFrame(wait);
  const curveShown = () => { const curve = document.querySelector('.kd-curve');
                             return curve !== null && (curve.getAttribute('d') ?? '') !== ''; };
  const watcher = new MutationObserver(() => {
    if (!curveShown()) return;
    watcher.disconnect();
    afterPaint('/__curve');
  });
  watcher.observe(document, { childList: true, subtree: true, attributes: true,
                              attributeFilter: ['d'] });
})();</script>"""

STORE_KEY = 'velkor:data:v1'
# Stores the record served at /__record in this origin's local storage, says so and closes the
# window once Chromium has written its storage to disk (it waits a few seconds to), so that no
# signal ends the browser before.
SEED_PAGE = f"""<!doctype html><title>seed</title><script>
fetch('/__record').then((answer) => answer.text())
  .then((text) => localStorage.setItem('{STORE_KEY}', text))
  .then(() => fetch('/__seeded', {{ method: 'POST' }}))
  .then(() => setTimeout(() => window.close(), 6000));
</script>"""
SEED_SCRIPT = Path(__file__).with_name('seed_store.mjs')
# Nothing listens there: the refresh at start fails at once, without leaving the machine.
CLOSED_BACKEND = 'http://127.0.0.1:9'
# Likewise for the update check that the page asks for 2.5 s after start.
CLOSED_UPDATES = 'https://127.0.0.1:9/latest.json'



# WebKit's helper processes, by the names the kernel keeps (their first 15 characters).
WEBKIT_HELPERS = {'web': 'WebKitWebProces', 'network': 'WebKitNetworkPr'}


def process_name(pid):
    """The program name the kernel keeps for the process, or None once it is gone."""
    try:
        stat = Path(f'/proc/{pid}/stat').read_text()
    except OSError:
        return None
    return stat[stat.index('(') + 1:stat.rindex(')')]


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

    def __init__(self, dist, record):
        self.events = {path: threading.Event() for path in ('/__painted', '/__curve', '/__seeded')}
        self.times = {}
        owner = self

        class Handler(http.server.SimpleHTTPRequestHandler):
            def __init__(self, *args, **kwargs):
                super().__init__(*args, directory=str(dist), **kwargs)

            def log_message(self, *args):
                pass

            def answer(self, body, content_type):
                self.send_response(200)
                self.send_header('content-type', content_type)
                self.send_header('content-length', str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def do_GET(self):
                if self.path in ('/', '/index.html'):
                    self.answer((dist / 'index.html').read_text().replace(
                        '</head>', CHROMIUM_PAINT_SCRIPT + '</head>').encode(), 'text/html')
                elif self.path == '/__seed':
                    self.answer(SEED_PAGE.encode(), 'text/html')
                elif self.path == '/__record':
                    self.answer(record.encode(), 'application/json')
                else:
                    super().do_GET()

            def do_POST(self):
                event = owner.events.get(self.path)
                if event is not None and not event.is_set():
                    owner.times[self.path] = time.monotonic_ns()
                    event.set()
                self.send_response(204)
                self.end_headers()

        self.server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Handler)
        self.url = f'http://127.0.0.1:{self.server.server_address[1]}/'
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def clear(self):
        for event in self.events.values():
            event.clear()


def read_available(stream):
    """What the pipe holds now, without waiting for more."""
    data = b''
    with selectors.DefaultSelector() as ready:
        ready.register(stream, selectors.EVENT_READ)
        while ready.select(0):
            chunk = os.read(stream.fileno(), 65536)
            if not chunk:
                break
            data += chunk
    return data


def startup_steps(output, started):
    """The host's 'velkor-startup <step> <ns>' lines, in ms after exec; the first of each."""
    steps = {}
    for text in output.decode(errors='replace').splitlines():
        fields = text.split()
        if len(fields) == 3 and fields[0] == 'velkor-startup' and fields[1] not in steps:
            steps[fields[1]] = (int(fields[2]) - started) / 1e6
    return steps


def helper_starts(root_pid, started):
    """When WebKit's web and network processes were started, in ms after exec.

    The kernel counts a process's start in clock ticks since boot (10 ms steps); the boot clock
    runs with the monotonic one on a machine that has not been suspended.
    """
    offset = time.clock_gettime_ns(time.CLOCK_BOOTTIME) - time.monotonic_ns()
    ticks = os.sysconf('SC_CLK_TCK')
    found = {}
    for pid in descendants(root_pid):
        try:
            stat = Path(f'/proc/{pid}/stat').read_text()
        except OSError:
            continue
        name = stat[stat.index('(') + 1:stat.rindex(')')]
        step = {WEBKIT_HELPERS['web']: 'web-process-exec',
                WEBKIT_HELPERS['network']: 'network-process-exec'}.get(name)
        if step is None or step in found:
            continue
        start = int(stat.rsplit(')', 1)[1].split()[19]) * 1_000_000_000 // ticks - offset
        found[step] = (start - started) / 1e6
    return found


def run_reporting(command, env, report='velkor-first-paint', steps=None):
    """Runs a program that prints '<report> <ns>'; returns (ms to paint, PSS KiB).

    When `steps` is a dict, the start-up timeline the program printed (ms after exec, by step)
    is put in it, with 'paint' for the report itself.
    """
    started = time.monotonic_ns()
    process = subprocess.Popen(command, env=env, stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL)
    try:
        output = b''
        line = ''
        deadline = time.monotonic() + PAINT_TIMEOUT
        with selectors.DefaultSelector() as waiting:
            waiting.register(process.stdout, selectors.EVENT_READ)
            while not line:
                # A report that never comes must not hang the benchmark.
                if not waiting.select(max(0.0, deadline - time.monotonic())):
                    raise RuntimeError(f'{command[0]} never reported {report}')
                chunk = os.read(process.stdout.fileno(), 4096)
                if not chunk:
                    raise RuntimeError(f'{command[0]} ended before reporting {report}')
                output += chunk
                line = next((text for text in output.decode().splitlines()
                             if text.startswith(report + ' ')), '')
        painted = int(line.split()[1])
        time.sleep(SETTLE_SECONDS)
        if steps is not None:
            steps.update(startup_steps(output + read_available(process.stdout), started))
            steps.update(helper_starts(process.pid, started))
            steps['paint'] = (painted - started) / 1e6
        return (painted - started) / 1e6, pss_kib(descendants(process.pid))
    finally:
        stop(process)


def chromium_command(profile, url):
    return ['chromium', '--no-sandbox', '--no-first-run', '--no-default-browser-check',
            '--disable-component-update', '--disable-background-networking',
            '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1',
            f'--user-data-dir={profile}', '--window-size=1280,800', f'--app={url}']


def run_chromium(server, env, profile, report='/__painted'):
    server.clear()
    started = time.monotonic_ns()
    process = subprocess.Popen(chromium_command(profile, server.url), env=env,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        if not server.events[report].wait(PAINT_TIMEOUT):
            raise RuntimeError(f'chromium never reported {report}')
        time.sleep(SETTLE_SECONDS)
        return (server.times[report] - started) / 1e6, pss_kib(descendants(process.pid))
    finally:
        stop(process)


def seed_chromium(server, env, profile):
    server.clear()
    process = subprocess.Popen(chromium_command(profile, server.url + '__seed'), env=env,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        if not server.events['/__seeded'].wait(PAINT_TIMEOUT):
            raise RuntimeError('chromium never stored the record')
        process.wait(timeout=PAINT_TIMEOUT)
    finally:
        stop(process)


def seed_velkor(build, dist, env):
    subprocess.run(['node', str(SEED_SCRIPT), 'velkor'], check=True, stdout=subprocess.DEVNULL,
                   timeout=120,
                   env=dict(env, VELKOR_BINARY=str(build / 'src/app/velkor'),
                            VELKOR_DIST_DIR=str(dist)))


def start_xvfb():
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(['Xvfb', '-displayfd', str(write_end), '-screen', '0',
                             '1920x1080x24', '-nolisten', 'tcp'], pass_fds=(write_end,),
                            stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as pipe:
        display = ':' + pipe.readline().strip()
    return xvfb, display


class LoneVelkor:
    """One run of the host on its own Xvfb display with a fresh home, none of it reaching a
    server; the display, the home and the host (once `process` is set) go away on exit."""

    def __init__(self, prefix, report_paint):
        self.xvfb, display = start_xvfb()
        self.home = Path(tempfile.mkdtemp(prefix=prefix))
        self.env = dict(os.environ, DISPLAY=display, VELKOR_BACKEND_URL=CLOSED_BACKEND,
                        VELKOR_TEST_UPDATER_ENDPOINT=CLOSED_UPDATES,
                        WEBKIT_DISABLE_DMABUF_RENDERER='1', **folders(self.home))
        self.env.pop('WEBKIT_INSPECTOR_SERVER', None)
        self.env.pop('VELKOR_REPORT_FIRST_PAINT', None)
        if report_paint:
            self.env['VELKOR_REPORT_FIRST_PAINT'] = '1'
        self.process = None

    def __enter__(self):
        return self

    def __exit__(self, *_):
        if self.process is not None:
            stop(self.process)
        self.xvfb.terminate()
        self.xvfb.wait()
        shutil.rmtree(self.home, ignore_errors=True)


def folders(home):
    return {'XDG_DATA_HOME': str(home / 'data'), 'XDG_CACHE_HOME': str(home / 'cache'),
            'XDG_CONFIG_HOME': str(home / 'config')}


def print_medians(title, results, runs):
    print(f'{title}, medians over {runs} runs:')
    medians = {}
    for name, samples in results.items():
        paint = statistics.median(sample[0] for sample in samples)
        pss = statistics.median(sample[1] for sample in samples) / 1024
        medians[name] = (paint, pss)
        print(f'  {name:18s} paint {paint:7.1f} ms   PSS {pss:6.1f} MiB')
    floor = medians.get('floor')
    for name, (paint, pss) in medians.items():
        if not name.startswith('velkor'):
            continue
        case = name.removeprefix('velkor')
        chromium = medians.get('chromium' + case)
        if floor:
            print(f'  {name} / floor first paint {paint / floor[0]:.2f}x   PSS {pss / floor[1]:.2f}x')
        if chromium:
            print(f'  {name} / chromium{case} paint {paint / chromium[0]:.2f}x'
                  f'   PSS {pss / chromium[1]:.2f}x')
        base = medians.get('velkor-base' + case)
        if base:
            print(f'  {name} / velkor-base{case} paint {paint / base[0]:.2f}x'
                  f'   PSS {pss / base[1]:.2f}x')


# The host's start-up steps in the order they happen, with what the time up to each one is spent on.
TIMELINE = [
    ('main', 'exec to main: loading the program and its libraries'),
    ('build', 'the application context, components registered'),
    ('single-instance', 'claim on the data folder (session bus)'),
    ('display-open', 'GTK initialised, display opened'),
    ('components', 'components initialised, bridge made'),
    ('web-context', 'web context and data store made'),
    ('view-created', 'web view made'),
    ('window-created', 'window made'),
    ('network-process-exec', 'WebKit\'s network process started (10 ms steps)'),
    ('load-uri', 'load_uri called'),
    ('web-process-exec', 'WebKit\'s web process started (10 ms steps)'),
    ('window-shown', 'window shown'),
    ('load-started', 'navigation started (UI process)'),
    ('page-request', 'page: document requested'),
    ('page-response', 'page: document received'),
    ('load-committed', 'navigation committed'),
    ('page-dom-interactive', 'page: document parsed'),
    ('page-script-loaded', 'page: entry script received'),
    ('page-render-start', 'page: entry script run, first render asked'),
    ('page-render-end', 'page: first render in the DOM'),
    ('load-finished', 'load finished'),
    ('page-fonts-ready', 'page: the faces in use loaded'),
    ('page-frame', 'page: the frame with the root view begins'),
    ('page-curve-in-dom', 'page: K/D curve in the DOM'),
    ('paint', 'frame painted (two animation frames later)'),
]


def median_steps(timelines):
    """The median time of each step, over the runs that reported it, in ms after exec."""
    found = {}
    for step, _ in TIMELINE:
        values = [steps[step] for steps in timelines if step in steps]
        if values:
            found[step] = statistics.median(values)
    return found


def timeline_comparison(app, floor):
    """Rows (step, app ms, floor ms or None, the gap to the floor, how much the gap grew).

    Steps come in the app's order. Where both programs reach a step, the gap is how much later the
    app reached it; what the gap grew by since the previous shared step was spent in the app
    between those two steps, which its own steps in between name.
    """
    rows = []
    gap = 0.0
    for step in sorted(app, key=app.get):
        if step in floor:
            new_gap = app[step] - floor[step]
            rows.append((step, app[step], floor[step], new_gap, new_gap - gap))
            gap = new_gap
        else:
            rows.append((step, app[step], None, None, None))
    return rows


def print_comparison(name, timelines, floor_timelines):
    """The app's timeline beside the floor's, so that every millisecond over the floor has a step."""
    if not timelines or not floor_timelines:
        return
    app, floor = median_steps(timelines), median_steps(floor_timelines)
    meanings = dict(TIMELINE)
    print(f'{name} against floor, ms after exec (medians; gap = {name} - floor; '
          '"grew" = what the steps since the previous shared one added to the gap)')
    print(f'  {"step":21s} {name[:8]:>8s} {"floor":>8s} {"gap":>8s} {"grew":>8s}  meaning')
    previous = 0.0
    for step, at, floor_at, gap, grew in timeline_comparison(app, floor):
        if floor_at is None:
            print(f'  {step:21s} {at:8.1f} {"":>8s} {"":>8s} {"":>8s}  (+{at - previous:.1f} in '
                  f'{name}) {meanings[step]}')
        else:
            print(f'  {step:21s} {at:8.1f} {floor_at:8.1f} {gap:+8.1f} {grew:+8.1f}  '
                  f'{meanings[step]}')
        previous = at


def missing_figures(results, timelines):
    """What a run should have measured and did not: the short mode's only check."""
    missing = [f'{name}: no paint time or memory' for name, samples in results.items()
               if not samples or any(paint <= 0 or pss <= 0 for paint, pss in samples)]
    for name, timeline in timelines.items():
        if not timeline:
            missing.append(f'{name}: no start-up timeline')
        for steps in timeline:
            absent = [step for step in ('load-uri', 'load-started', 'page-frame', 'paint')
                      if step not in steps]
            if absent:
                missing.append(f'{name}: no {", ".join(absent)} in its timeline')
    return missing


def print_timeline(name, timelines):
    """Medians of the host's start-up steps, in ms after exec, in the order they happened."""
    if not timelines:
        return
    print(f'{name}: start-up timeline, ms after exec (medians over {len(timelines)} runs)')
    medians = []
    for step, meaning in TIMELINE:
        values = [steps[step] for steps in timelines if step in steps]
        if values:
            medians.append((statistics.median(values), step, meaning))
    previous = 0.0
    for at, step, meaning in sorted(medians):
        print(f'  {at:7.1f}  (+{at - previous:6.1f})  {step:21s} {meaning}')
        previous = at


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument('--build', default='build-test')
    parser.add_argument('--dist', default='dist')
    parser.add_argument('--runs', type=int, default=9)
    parser.add_argument('--dmabuf', action='store_true')
    parser.add_argument('--only', choices=['velkor', 'floor', 'chromium'], action='append')
    parser.add_argument('--case', choices=['empty', 'dashboard'], action='append')
    parser.add_argument('--baseline', help='another velkor binary, run alongside as velkor-base')
    parser.add_argument('--short', action='store_true',
                        help='one run of each program, no warm-up: that the benchmark still runs')
    options = parser.parse_args()
    if options.short:
        options.runs = 1

    build = Path(options.build)
    dist = Path(options.dist)
    programs = options.only or ['velkor', 'floor', 'chromium']
    cases = options.case or ['empty', 'dashboard']
    xvfb, display = start_xvfb()
    home = Path(tempfile.mkdtemp(prefix='velkor-bench-'))
    empty, seeded = home / 'empty', home / 'dashboard'
    env = dict(os.environ, DISPLAY=display, VELKOR_REPORT_FIRST_PAINT='1',
               VELKOR_BACKEND_URL=CLOSED_BACKEND,
               VELKOR_TEST_UPDATER_ENDPOINT=CLOSED_UPDATES)
    env.pop('WEBKIT_INSPECTOR_SERVER', None)
    if not options.dmabuf:
        env['WEBKIT_DISABLE_DMABUF_RENDERER'] = '1'
    empty_env, seeded_env = dict(env, **folders(empty)), dict(env, **folders(seeded))
    record = subprocess.run(['node', str(SEED_SCRIPT), 'record'], check=True,
                            capture_output=True, text=True).stdout
    server = PageServer(dist, record)
    velkor = [str(build / 'src/app/velkor')]
    timelines = {'velkor': [], 'velkor-dashboard': [], 'floor': []}
    if options.baseline:
        timelines |= {'velkor-base': [], 'velkor-base-dashboard': []}

    def run_velkor(name, run_env, report='velkor-first-paint'):
        steps = {}
        program = [options.baseline] if name.startswith('velkor-base') else velkor
        result = run_reporting(program, run_env, report, steps)
        timelines[name].append(steps)
        return result

    def run_floor():
        steps = {}
        result = run_reporting([str(build / 'bench/shell/bench_blank_webview')], empty_env,
                               steps=steps)
        timelines['floor'].append(steps)
        return result

    runners = {}
    if 'empty' in cases:
        runners |= {
            'velkor': lambda: run_velkor('velkor', empty_env),
            'velkor-base': lambda: run_velkor('velkor-base', empty_env),
            'floor': run_floor,
            'chromium': lambda: run_chromium(server, empty_env, empty / 'chromium'),
        }
    if 'dashboard' in cases:
        runners |= {
            'velkor-dashboard': lambda: run_velkor('velkor-dashboard', seeded_env,
                                                   'velkor-curve-paint'),
            'velkor-base-dashboard': lambda: run_velkor('velkor-base-dashboard', seeded_env,
                                                        'velkor-curve-paint'),
            'chromium-dashboard': lambda: run_chromium(server, seeded_env, seeded / 'chromium',
                                                       '/__curve'),
        }
        if 'floor' in programs and 'empty' not in cases:
            runners['floor'] = run_floor
    runners = {name: run for name, run in runners.items() if name.split('-')[0] in programs
               and (options.baseline or not name.startswith('velkor-base'))}
    results = {name: [] for name in runners}
    try:
        if 'velkor-dashboard' in runners:
            seed_velkor(build, dist, seeded_env)
        if 'chromium-dashboard' in runners:
            seed_chromium(server, seeded_env, seeded / 'chromium')
        if not options.short:
            for run in runners.values():
                run()  # warm-up, not counted
        for timeline in timelines.values():
            timeline.clear()
        for run in range(options.runs):
            for name, runner in runners.items():
                results[name].append(runner())
                paint, pss = results[name][-1]
                print(f'run {run + 1} {name:18s} paint {paint:7.1f} ms  PSS {pss / 1024:6.1f} MiB',
                      file=sys.stderr)
    finally:
        server.server.shutdown()
        xvfb.terminate()
        xvfb.wait()
        shutil.rmtree(home, ignore_errors=True)

    renderer = "unset" if options.dmabuf else "1"
    print_medians(f'WEBKIT_DISABLE_DMABUF_RENDERER={renderer}; velkor-dashboard and '
                  'chromium-dashboard are timed to the frame with the K/D curve',
                  results, options.runs)
    for name, timeline in timelines.items():
        print_timeline(name, timeline)
    for name, timeline in timelines.items():
        if name.startswith('velkor'):
            print_comparison(name, timeline, timelines['floor'])
    if options.short:
        missing = missing_figures(results, {name: timeline for name, timeline in timelines.items()
                                            if name in results})
        if missing:
            print('short run: ' + '; '.join(missing), file=sys.stderr)
            sys.exit(1)
        print('short run: every program reported its paint, its memory and its timeline')


if __name__ == '__main__':
    main()
