#!/usr/bin/env python3
"""Nubo beside CopyQ in the same run: command line, start-up, memory and CPU per copied text.

Run by hand:  bench/perf/vs_copyq.py [BUILD_DIR] [--only MEASURE ...]
              (BUILD_DIR: default build/ of this checkout; MEASURE: e.g. startup, memory)

Needs copyq, Xvfb and xsel (Debian packages copyq, xvfb, xsel; scripts/install-deps.sh installs
them); installs nothing itself. Starts its own Xvfb on a free display, gives each program a
private HOME and XDG folders, talks to 127.0.0.1 only and stops everything it started.

Each figure is printed as
  MEASURE: nubo X, copyq Y, ratio Z, target T, met|not met
A measure is one function taking the Bench; add new ones to MEASURES at the bottom.
"""

import argparse
import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

CLK_TCK = os.sysconf("SC_CLK_TCK")
RUNS = int(os.environ.get("BENCH_RUNS", 21))        # wall-time samples per command-line figure
STARTS = int(os.environ.get("BENCH_STARTS", 5))     # starts per start-up figure, after a warm-up
ENTRIES = int(os.environ.get("BENCH_ENTRIES", 1000))  # history of the "after entries" figures
PACED_COPIES = 40   # texts copied for the CPU figure
PACE_S = 0.4        # between two of those copies; CopyQ records one in ~0.1 s when quiet
SETTLE_S = 3.0      # quiet time before a memory figure


# ---------------------------------------------------------------------------------------------
# Processes, memory and CPU


def process_table():
    """{pid: (ppid, comm)} of every process now."""
    table = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        comm = stat[stat.index("(") + 1:stat.rindex(")")]
        fields = stat[stat.rindex(")") + 2:].split()
        table[int(name)] = (int(fields[1]), comm)
    return table


def process_tree(root):
    """The root and every live descendant of it."""
    table = process_table()
    if root not in table:
        return []
    children = {}
    for pid, (ppid, _) in table.items():
        children.setdefault(ppid, []).append(pid)
    tree, todo = [], [root]
    while todo:
        pid = todo.pop()
        tree.append(pid)
        todo.extend(children.get(pid, []))
    return tree


def tree_cpu_s(root):
    """CPU seconds of the tree: each live process's own time plus that of the children it has
    reaped, so that short-lived helpers are counted once they are gone too."""
    total = 0
    for pid in process_tree(root):
        try:
            with open(f"/proc/{pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        total += sum(int(v) for v in fields[11:15])  # utime stime cutime cstime
    return total / CLK_TCK


def tree_memory(root):
    """(RSS MB, PSS MB, [(comm, rss, pss)]) summed over the tree."""
    table = process_table()
    rows = []
    for pid in process_tree(root):
        values = {}
        try:
            with open(f"/proc/{pid}/smaps_rollup") as f:
                for line in f:
                    key, _, rest = line.partition(":")
                    if key in ("Rss", "Pss"):
                        values[key] = int(rest.split()[0]) / 1024
        except OSError:
            continue
        rows.append((table.get(pid, (0, "?"))[1], values.get("Rss", 0), values.get("Pss", 0)))
    return sum(r[1] for r in rows), sum(r[2] for r in rows), rows


def stop_tree(proc, polite=None, timeout=10):
    """Ends a program and every process it started: `polite` first, then SIGTERM, SIGKILL."""
    if proc is None:
        return
    pids = process_tree(proc.pid)
    if polite:
        subprocess.run(polite, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)
    else:
        proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait(5)
    for pid in pids + process_tree(proc.pid):
        try:
            os.kill(pid, signal.SIGKILL)
        except (ProcessLookupError, PermissionError):
            pass


def wait_for(condition, timeout, step=0.001):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(step)
    return False


# ---------------------------------------------------------------------------------------------
# The two programs


def private_env(root, display):
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(("XDG_", "DBUS_", "WAYLAND", "QT_", "GTK_"))}
    for sub in ("home", "config", "data", "cache", "run"):
        os.makedirs(os.path.join(root, sub), mode=0o700, exist_ok=True)
    env.update(HOME=os.path.join(root, "home"), XDG_CONFIG_HOME=os.path.join(root, "config"),
               XDG_DATA_HOME=os.path.join(root, "data"), XDG_CACHE_HOME=os.path.join(root, "cache"),
               XDG_RUNTIME_DIR=os.path.join(root, "run"), DISPLAY=display,
               # No session bus here: GTK's accessibility bridge would wait for one.
               NO_AT_BRIDGE="1")
    return env


class Nubo:
    name = "nubo"

    def __init__(self, program, root, display):
        self.program, self.env, self.proc = program, private_env(root, display), None
        self.url_file = os.path.join(self.env["XDG_RUNTIME_DIR"], "nubo", "ui-url")
        self.log = open(os.path.join(root, "nubo.log"), "ab")

    def start(self, headless):
        """Starts and waits until the page address is published; the seconds it took."""
        if os.path.exists(self.url_file):
            os.unlink(self.url_file)
        args = [self.program] + (["--headless"] if headless else [])
        t0 = time.monotonic()
        self.proc = subprocess.Popen(args, env=self.env, stdout=self.log, stderr=self.log)
        if not wait_for(lambda: self._published() or self.proc.poll() is not None, 30):
            raise RuntimeError("nubo did not publish its address")
        if self.proc.poll() is not None:
            raise RuntimeError("nubo ended at start; see its log in the work folder")
        elapsed = time.monotonic() - t0
        self.ready_cpu = tree_cpu_s(self.proc.pid)
        return elapsed

    def _published(self):
        try:
            with open(self.url_file) as f:
                return f.read().endswith("\n")
        except OSError:
            return False

    def stop(self):
        stop_tree(self.proc)
        self.proc = None

    def run(self, *args):
        return subprocess.run([self.program, *args], env=self.env, capture_output=True,
                              text=True, timeout=30)

    def count(self):
        out = self.run("call", "get_clipboard_history", '{"limit":100000}')
        return out.stdout.count('"id":') if out.returncode == 0 else -1

    def listen(self):
        return subprocess.Popen([self.program, "listen"], env=self.env, stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, text=True)


class CopyQ:
    name = "copyq"

    def __init__(self, root, display):
        self.env, self.proc = private_env(root, display), None
        self.socket = os.path.join(self.env["XDG_CONFIG_HOME"], "copyq", ".copyq_s")
        self.log = open(os.path.join(root, "copyq.log"), "ab")

    def start(self):
        """Starts and waits until its server takes connections; the seconds it took."""
        if os.path.exists(self.socket):
            os.unlink(self.socket)
        t0 = time.monotonic()
        self.proc = subprocess.Popen(["copyq"], env=self.env, stdout=self.log, stderr=self.log)
        if not wait_for(lambda: self._answers() or self.proc.poll() is not None, 30):
            raise RuntimeError("copyq did not answer")
        elapsed = time.monotonic() - t0
        self.ready_cpu = tree_cpu_s(self.proc.pid)
        return elapsed

    def _answers(self):
        with socket.socket(socket.AF_UNIX) as s:
            try:
                s.connect(self.socket)
                return True
            except OSError:
                return False

    def stop(self):
        stop_tree(self.proc, polite=["copyq", "exit"] if self.proc else None)
        self.proc = None

    def run(self, *args):
        return subprocess.run(["copyq", *args], env=self.env, capture_output=True, text=True,
                              timeout=30)

    def count(self):
        out = self.run("count")
        return int(out.stdout) if out.returncode == 0 else -1

    def fill(self, n):
        # CopyQ keeps 200 items unless told otherwise.
        self.run("config", "maxitems", str(max(n + 100, 200)))
        for first in range(0, n, 100):
            self.run("add", *[f"copyq entry {i}" for i in range(first, min(n, first + 100))])


def copy_text(env, text):
    """Puts `text` on the clipboard; xsel stays behind to serve it until the next copy."""
    subprocess.run(["xsel", "--clipboard", "--input"], input=text, env=env, text=True,
                   timeout=10, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def wait_event(listener, needle, timeout):
    """Reads `nubo listen` until a line holding `needle`; False after `timeout`."""
    import select
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        ready, _, _ = select.select([listener.stdout], [], [], deadline - time.monotonic())
        if not ready:
            return False
        line = listener.stdout.readline()
        if not line:
            return False
        if needle in line:
            return True
    return False


def fill_nubo(nubo, n):
    """n texts copied through the X clipboard, each waited for until recorded."""
    listener = nubo.listen()
    try:
        time.sleep(0.3)  # let the listener connect
        for i in range(n):
            text = f"nubo entry {i}"
            copy_text(nubo.env, text)
            wait_event(listener, text, 5)
    finally:
        stop_tree(listener)


# ---------------------------------------------------------------------------------------------
# Printing


def ms(seconds):
    return seconds * 1000


def report(measure, nubo, copyq, unit, target=None, ratio_target=None, absolute_target=None):
    """One figure. `ratio_target`: nubo/copyq at most this; `absolute_target`: nubo at most."""
    ratio = nubo / copyq if copyq else float("nan")
    fmt = lambda v: "-" if v is None else f"{v:.1f} {unit}"
    if ratio_target is not None:
        met, target = ratio <= ratio_target, target or f"ratio <= {ratio_target}"
    elif absolute_target is not None:
        met, target = nubo <= absolute_target, target or f"nubo <= {absolute_target} {unit}"
    else:
        met, target = None, target or "none"
    verdict = "" if met is None else (", met" if met else ", not met")
    print(f"{measure}: nubo {fmt(nubo)}, copyq {fmt(copyq)}, ratio {ratio:.2f}, "
          f"target {target}{verdict}", flush=True)


def memory_line(measure, nubo, copyq, targets=""):
    n_rss, n_pss, n_rows = nubo
    c_rss, c_pss, c_rows = copyq
    print(f"{measure}: nubo RSS {n_rss:.0f} MB PSS {n_pss:.0f} MB ({len(n_rows)} processes), "
          f"copyq RSS {c_rss:.0f} MB PSS {c_pss:.0f} MB ({len(c_rows)} processes), "
          f"ratio PSS {n_pss / c_pss:.2f} RSS {n_rss / c_rss:.2f}{targets}", flush=True)
    for who, rows in (("nubo", n_rows), ("copyq", c_rows)):
        print("    " + who + ": " + ", ".join(f"{c} {r:.0f}/{p:.0f}" for c, r, p in rows))


# ---------------------------------------------------------------------------------------------
# Measures: each takes the Bench and prints its figures.


def measure_command_line(b):
    """One `nubo call` and `nubo --ui-url` against `copyq read 0`, both programs running."""
    b.nubo.start(headless=True)
    b.copyq.start()
    try:
        listener = b.nubo.listen()
        time.sleep(0.3)
        copy_text(b.nubo.env, "command line entry")
        wait_event(listener, "command line entry", 5)
        stop_tree(listener)
        wait_for(lambda: b.copyq.count() > 0, 5, 0.1)
        call = [b.nubo.program, "call", "get_clipboard_history", '{"limit":1}']
        check = b.nubo.run(*call[1:])
        if check.returncode != 0 or "command line entry" not in check.stdout:
            raise RuntimeError(f"nubo call failed: {check.stdout!r} {check.stderr!r}")
        samples = {"call": [], "read": [], "url": []}
        for _ in range(RUNS):  # interleaved, so that load hits both alike
            for key, argv, env in (("call", call, b.nubo.env),
                                   ("read", ["copyq", "read", "0"], b.copyq.env),
                                   ("url", [b.nubo.program, "--ui-url"], b.nubo.env)):
                t0 = time.monotonic()
                subprocess.run(argv, env=env, stdout=subprocess.DEVNULL, check=True, timeout=30)
                samples[key].append(time.monotonic() - t0)
        med = {k: ms(statistics.median(v)) for k, v in samples.items()}
        report(f"command line, median of {RUNS} (nubo call get_clipboard_history "
               "'{\"limit\":1}' / copyq read 0)", med["call"], med["read"], "ms", ratio_target=0.5)
        report(f"nubo --ui-url, median of {RUNS} (beside copyq read 0)", med["url"], med["read"],
               "ms", absolute_target=20)
    finally:
        b.nubo.stop()
        b.copyq.stop()


def measure_startup(b):
    """Start until ready: Nubo's page address published, CopyQ's server taking connections.
    One warm-up start each first, so that both open an existing profile."""
    copyq, copyq_cpu = [], []
    nubo = {True: [], False: []}
    nubo_cpu = {True: [], False: []}
    for i in range(STARTS + 1):
        for headless in (True, False):
            t = b.nubo.start(headless)
            b.nubo.stop()
            if i:
                nubo[headless].append(t)
                nubo_cpu[headless].append(b.nubo.ready_cpu)
        t = b.copyq.start()
        b.copyq.stop()
        if i:
            copyq.append(t)
            copyq_cpu.append(b.copyq.ready_cpu)
    c = ms(statistics.median(copyq))
    report(f"ready headless, median of {STARTS}", ms(statistics.median(nubo[True])), c, "ms",
           ratio_target=2)
    report(f"ready windowed, median of {STARTS}", ms(statistics.median(nubo[False])), c, "ms",
           ratio_target=2)
    # What the start cost in CPU (whole tree, in clock ticks) tells apart our work from waiting
    # for a busy machine, which the wall times above include.
    c = ms(statistics.median(copyq_cpu))
    for headless, name in ((True, "headless"), (False, "windowed")):
        report(f"CPU until ready {name}, median of {STARTS}",
               ms(statistics.median(nubo_cpu[headless])), c, "ms")


def measure_memory(b):
    """RSS and PSS of every process of each program, idle and after ENTRIES entries; Nubo's
    window (when it has one) stays hidden, as at a normal start."""
    b.copyq.start()
    try:
        time.sleep(SETTLE_S)
        copyq_idle = tree_memory(b.copyq.proc.pid)
        b.copyq.fill(ENTRIES)
        time.sleep(SETTLE_S)
        copyq_full = tree_memory(b.copyq.proc.pid)
        copyq_entries = b.copyq.count()
    finally:
        b.copyq.stop()
    for headless in (True, False):
        mode = "headless" if headless else "windowed"
        # A fresh profile, so that both modes start from an empty history.
        b.reset_nubo()
        b.nubo.start(headless)
        try:
            time.sleep(SETTLE_S)
            idle = tree_memory(b.nubo.proc.pid)
            fill_nubo(b.nubo, ENTRIES)
            time.sleep(SETTLE_S)
            full = tree_memory(b.nubo.proc.pid)
            entries = b.nubo.count()
        finally:
            b.nubo.stop()
        memory_line(f"memory idle {mode}", idle, copyq_idle)
        targets = ""
        if not headless:
            pss_met = full[1] <= 2 * copyq_full[1]
            rss_met = full[0] < 250
            targets = (f", target PSS ratio <= 2 and nubo RSS < 250 MB, "
                       f"{'met' if pss_met and rss_met else 'not met'}")
        memory_line(f"memory {mode} after {entries} entries (copyq {copyq_entries})", full,
                    copyq_full, targets)


def paced_cpu(program, env, root_pid, count):
    """CPU seconds of the program's processes per recorded text, texts copied at a pace."""
    before_n = count()
    before = tree_cpu_s(root_pid)
    for i in range(PACED_COPIES):
        copy_text(env, f"paced {program} {i} {time.monotonic()}")
        time.sleep(PACE_S)
    time.sleep(1.0)  # the last one is recorded
    used = tree_cpu_s(root_pid) - before
    recorded = count() - before_n
    return used / max(recorded, 1), recorded


def measure_cpu_per_copy(b):
    """CPU per recorded text with Nubo's window (hidden), CopyQ's monitor children included."""
    b.copyq.start()
    try:
        time.sleep(SETTLE_S)
        copyq, copyq_n = paced_cpu("copyq", b.copyq.env, b.copyq.proc.pid, b.copyq.count)
    finally:
        b.copyq.stop()
    for headless in (False, True):
        b.nubo.start(headless)
        try:
            time.sleep(SETTLE_S)
            nubo, nubo_n = paced_cpu("nubo", b.nubo.env, b.nubo.proc.pid, b.nubo.count)
        finally:
            b.nubo.stop()
        mode = "headless" if headless else "windowed"
        report(f"CPU per recorded text {mode} (nubo {nubo_n}/{PACED_COPIES}, "
               f"copyq {copyq_n}/{PACED_COPIES} recorded)", ms(nubo), ms(copyq), "ms",
               ratio_target=None if headless else 0.1)


# The measures of the capture work (RSS before and after a large listing, 4K PNG capture) join
# this list as functions of the same shape.
MEASURES = [measure_command_line, measure_startup, measure_memory, measure_cpu_per_copy]


# ---------------------------------------------------------------------------------------------


def free_display():
    for n in range(90, 200):
        if not os.path.exists(f"/tmp/.X11-unix/X{n}") and not os.path.exists(f"/tmp/.X{n}-lock"):
            return n
    raise RuntimeError("no free X display number")


def find_nubo(build_dir):
    program = os.path.join(build_dir, "nubo")
    if not os.access(program, os.X_OK):
        sys.exit(f"no nubo program in {build_dir}: build it first (scripts/build.sh)")
    return os.path.abspath(program)


class Bench:
    def __init__(self, program, work, display):
        self.program, self.work, self.display = program, work, display
        self.copyq = CopyQ(os.path.join(work, "copyq"), display)
        self.reset_nubo()

    def reset_nubo(self):
        root = os.path.join(self.work, "nubo")
        shutil.rmtree(root, ignore_errors=True)
        self.nubo = Nubo(self.program, root, self.display)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("build_dir", nargs="?", default=os.path.join(here, "..", "..", "build"))
    parser.add_argument("--only", nargs="+", default=[], help="measures to run (name parts)")
    options = parser.parse_args()
    measures = [m for m in MEASURES
                if not options.only or any(o in m.__name__ for o in options.only)]
    program = find_nubo(options.build_dir)
    missing = [t for t in ("copyq", "Xvfb", "xsel") if not shutil.which(t)]
    if missing:
        sys.exit(f"the benchmark needs {', '.join(missing)} (scripts/install-deps.sh)")
    with open("/proc/loadavg") as f:
        print(f"nubo: {program}\nload average: {' '.join(f.read().split()[:3])}", flush=True)

    work = tempfile.mkdtemp(prefix="nubo-perf-bench.")
    n = free_display()
    xvfb = subprocess.Popen(["Xvfb", f":{n}", "-nolisten", "tcp", "-screen", "0", "1920x1080x24"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    bench = None
    try:
        if not wait_for(lambda: os.path.exists(f"/tmp/.X11-unix/X{n}"), 10, 0.01):
            raise RuntimeError("Xvfb did not start")
        bench = Bench(program, work, f":{n}")
        for measure in measures:
            measure(bench)
    finally:
        if bench:
            bench.nubo.stop()
            bench.copyq.stop()
        stop_tree(xvfb)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
