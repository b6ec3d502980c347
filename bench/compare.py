#!/usr/bin/env python3
"""The browser beside the floor (one GTK 4 window with one WebKitGTK 6.0 view), in one run.

Builds the floor and a screen probe (bench/compare/), serves fixture pages on 127.0.0.1 and
drives both programs on the X display it is given (run it through scripts/with-display.sh, as
`make bench-compare` does). The floor makes the browser's own drawing choices through the same
function (GTK's cairo renderer and no accelerated compositing when there is no GPU device), and both
run with Mesa's shader cache on, each in its own profile. The floor's and the browser's launches are
taken in turn. Every figure is the median of --runs launches:

  warm start -> page pixels        a profile used before; exec to the page's colour on screen
  fresh profile -> page pixels     empty folders each time; also whether the rule lists held on
                                   the first page (its ad image must never be requested)
  window mapped -> page requested  the window's "map" (from the start-up trace both programs keep
                                   under OSTREL_STARTUP_TRACE_FILE) to the page's request at the server
  switch to a live web tab         Control+Page_Down/Up between two live pages; key to the last
                                   change of the page area before it stays still; once with the
                                   mouse resting on the page, once moved there 1.5 s before
  restore 1 / 30 / 200 saved tabs  exec to the active tab's page on screen, in a profile used
                                   before, each launch in turn with a warm start of the floor
  PSS, one page shown              both programs' process trees 5 s after their page showed
  new tab, second letter           Control+T on the start page, and the second letter typed in the
                                   address field over 500 visits: key to the window's last change
                                   before it stays still
  PSS, 30 pages one by one         pages handed over one at a time, hibernation on, budget 4
  PSS 20 s after restoring 30 tabs a saved session of 30 tabs, hibernation on, budget 4
  download                         a --download-mb file that a page asks for, fresh profile, beside
                                   curl fetching the same file: MB/s from the first byte sent to the
                                   file in place, and the time from the last byte sent to that

Times are CLOCK_MONOTONIC in this process, the probe and the server alike.
"""
import argparse
import http.server
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
from pathlib import Path

HERE = Path(__file__).resolve().parent
REPO = HERE.parent
APP_FOLDER = "OstrelBrowserMac"
PAGE_COLOURS = ["1e8c5a", "8c1e50", "1e4a8c", "8c6a1e"]
# Points inside the page area of both windows (each window sits at 0,0 and is 1280x860).
PAGE_POINTS = ["320,520", "640,600", "960,700"]
SWITCH_AREA = (8, 92, 1264, 760)  # the page area below the tab strip
LAUNCH_TIMEOUT_MS = 20000


def now_ns():
    return time.clock_gettime_ns(time.CLOCK_MONOTONIC)


# ---------------------------------------------------------------- fixture server
class Fixture:
    """Pages on 127.0.0.1 whose colour the probe looks for; every request is stamped."""

    def __init__(self):
        self.lock = threading.Lock()
        self.requests = []  # (ns, path)
        self.sent = {}  # download name: (ns of the first byte, ns once the last byte was written)
        fixture = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_GET(self):
                with fixture.lock:
                    fixture.requests.append((now_ns(), self.path))
                url = urllib.parse.urlsplit(self.path)
                if url.path.startswith("/page/"):
                    colour = urllib.parse.parse_qs(url.query).get("c", ["ffffff"])[0]
                    body = fixture.page(url.path[len("/page/"):], colour).encode()
                    kind = "text/html; charset=utf-8"
                elif url.path.startswith("/download/"):
                    fixture.send_file(self, url.path[len("/download/"):], int(urllib.parse.parse_qs(url.query)["bytes"][0]))
                    return
                elif url.path.startswith("/get/"):
                    # A page that asks for the download, as a link the user clicked would.
                    target = "/download/" + url.path[len("/get/"):] + "?" + url.query
                    body = f"<!doctype html><body><script>location.href={json.dumps(target)}</script>".encode()
                    kind = "text/html; charset=utf-8"
                elif ".ashx" in url.path:
                    body = bytes.fromhex("47494638396101000100800000000000ffffff21f90401000000002c00000000010001000002024401003b")
                    kind = "image/gif"
                else:
                    self.send_response(404)
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return
                self.send_response(200)
                self.send_header("Content-Type", kind)
                self.send_header("Content-Length", str(len(body)))
                self.send_header("Cache-Control", "no-store")
                self.end_headers()
                self.wfile.write(body)

        class Server(http.server.ThreadingHTTPServer):
            def handle_error(self, request, client_address):
                # A program that is stopped drops its kept-alive connections; that is no fault.
                if not isinstance(sys.exc_info()[1], (ConnectionResetError, BrokenPipeError)):
                    super().handle_error(request, client_address)

        self.server = Server(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def send_file(self, handler, name, size):
        handler.send_response(200)
        handler.send_header("Content-Type", "application/octet-stream")
        handler.send_header("Content-Disposition", f"attachment; filename={name}.bin")
        handler.send_header("Content-Length", str(size))
        handler.end_headers()
        first = now_ns()
        chunk = b"\0" * (1 << 20)
        left = size
        while left > 0:
            n = min(left, len(chunk))
            handler.wfile.write(chunk[:n])
            left -= n
        handler.wfile.flush()
        with self.lock:
            self.sent[name] = (first, now_ns())

    @staticmethod
    def page(name, colour):
        # An ordinary small article: text, a title, and an ad image the rule lists block.
        text = " ".join(["Lorem ipsum dolor sit amet, consectetur adipiscing elit."] * 40)
        return (f"<!doctype html><html><head><meta charset=utf-8><title>Fixture {name}</title>"
                f"<style>html,body{{margin:0;background:#{colour};color:#fff;font:16px sans-serif}}"
                f"main{{padding:24px;min-height:100vh}}</style></head><body><main><h1>Fixture {name}</h1>"
                f"<p>{text}</p><img src=\"/banner.ashx?AdID={urllib.parse.quote(name)}\" width=1 height=1>"
                f"</main></body></html>")

    def url(self, name, colour):
        return f"http://127.0.0.1:{self.port}/page/{name}?c={colour}"

    def first_request(self, fragment, since_ns=0):
        with self.lock:
            for ns, path in self.requests:
                if ns >= since_ns and fragment in path:
                    return ns
        return None

    def wait_request(self, fragment, timeout_s):
        deadline = time.monotonic() + timeout_s
        while time.monotonic() < deadline:
            ns = self.first_request(fragment)
            if ns is not None:
                return ns
            time.sleep(0.01)
        return None


# ---------------------------------------------------------------- programs
def build_helpers(out):
    out.mkdir(parents=True, exist_ok=True)
    flags = subprocess.run(["pkg-config", "--cflags", "--libs", "gtk4", "webkitgtk-6.0"], check=True,
                           capture_output=True, text=True).stdout.split()
    # The floor is built with the browser's own rendering decision, so both draw the same way.
    shared = REPO / "src/platform/gtk/RenderingDevice.cpp"
    jobs = [(out / "floor", ["c++", "-std=c++20", "-O2", f"-I{REPO / 'src'}"], [HERE / "compare/floor.cpp", shared], flags),
            (out / "probe", ["cc", "-O2"], [HERE / "compare/probe.c"], ["-lX11", "-l:libXtst.so.6"])]
    for exe, compiler, sources, libs in jobs:
        if not exe.exists() or any(exe.stat().st_mtime < src.stat().st_mtime for src in sources):
            subprocess.run(compiler + ["-o", str(exe)] + [str(s) for s in sources] + libs, check=True)
    return out / "floor", out / "probe"


class Profile:
    """HOME and XDG folders of one program; kept across launches for the warm case."""

    def __init__(self, scratch, name):
        self.root = Path(tempfile.mkdtemp(prefix=name + "-", dir=scratch))
        for d in ("home", "data", "cache", "config", "runtime"):
            (self.root / d).mkdir()
        os.chmod(self.root / "runtime", 0o700)

    def env(self, marker=None):
        env = dict(os.environ)
        env.pop("OSTREL_FIRST_FRAME_FILE", None)
        # The test wrapper turns Mesa's shader cache off; both programs run with it, as on a desktop.
        env.pop("MESA_SHADER_CACHE_DISABLE", None)
        env.update(HOME=str(self.root / "home"), XDG_DATA_HOME=str(self.root / "data"),
                   XDG_CACHE_HOME=str(self.root / "cache"), XDG_CONFIG_HOME=str(self.root / "config"),
                   XDG_RUNTIME_DIR=str(self.root / "runtime"))
        if marker:
            env["OSTREL_FIRST_FRAME_FILE"] = str(marker)
        return env

    def write_preferences(self, budget):
        folder = self.root / "config" / APP_FOLDER
        folder.mkdir(parents=True, exist_ok=True)
        prefs = {"OstrelBrowser_LiveWebViewBudget": budget, "OstrelBrowser_TabHibernationEnabled": True,
                 "OstrelBrowser_SettingsUpdatedAt": 1700000000000}
        (folder / "preferences.json").write_text(json.dumps(prefs))

    def write_session(self, urls):
        folder = self.root / "data" / APP_FOLDER / "TabState"
        folder.mkdir(parents=True, exist_ok=True)
        tabs = [{"id": f"TAB-{i}", "url": u, "title": f"Fixture {i}", "isActive": i == 0,
                 "lastActiveTime": 800000000.0 + i} for i, u in enumerate(urls)]
        (folder / "session.json").write_text(json.dumps(tabs))

    def forget_session(self):
        # The warm case opens its page from the command line, not from the last session.
        shutil.rmtree(self.root / "data" / APP_FOLDER / "TabState", ignore_errors=True)


class Launch:
    def __init__(self, probe, argv, profile, marker=True):
        self.marker = profile.root / "first-frame" if marker else None
        if self.marker and self.marker.exists():
            self.marker.unlink()
        self.trace = profile.root / "startup-trace"
        if self.trace.exists():
            self.trace.unlink()
        self.probe_exe = probe
        self.argv = argv
        self.env = profile.env(self.marker)
        self.env["OSTREL_STARTUP_TRACE_FILE"] = str(self.trace)
        self.watch = None
        self.proc = None
        self.start = None

    def run(self, colour=None):
        """Starts the program; with a colour, the probe watches for it from before the exec."""
        if colour:
            self.watch = subprocess.Popen([str(self.probe_exe), "color", str(LAUNCH_TIMEOUT_MS), colour] + PAGE_POINTS,
                                          stdout=subprocess.PIPE, text=True)
            if self.watch.stdout.readline().strip() != "ready":
                raise RuntimeError("the probe did not start")
        self.start = now_ns()
        self.proc = subprocess.Popen(self.argv, env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return self

    def pixels_ns(self):
        out = self.watch.communicate()[0].split()
        return int(out[1]) if out and out[0] == "hit" else None

    def first_frame_ns(self, timeout_s=LAUNCH_TIMEOUT_MS / 1000):
        deadline = time.monotonic() + timeout_s
        while time.monotonic() < deadline:
            try:
                text = self.marker.read_text().strip()
                if text:
                    return int(text)
            except (FileNotFoundError, ValueError):
                pass
            time.sleep(0.005)
        return None

    def milestone(self, label):
        """The first time the program marked this label in its start-up trace, if it keeps one."""
        try:
            for line in self.trace.read_text().splitlines():
                ns, _, name = line.partition(" ")
                if name == label:
                    return int(ns)
        except (OSError, ValueError):
            pass
        return None

    def stop(self):
        if self.watch and self.watch.poll() is None:
            self.watch.kill()
            self.watch.wait()
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        time.sleep(0.3)  # the web processes follow their parent


def pss_tree_kib(pid):
    """PSS of a process and all its descendants, and how many of them are web processes."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            stat = Path(f"/proc/{entry}/stat").read_text()
        except OSError:
            continue
        rest = stat[stat.rfind(")") + 2:].split()
        children.setdefault(int(rest[1]), []).append(int(entry))
    total, web, web_kib, todo = 0, 0, 0, [pid]
    while todo:
        p = todo.pop()
        todo.extend(children.get(p, []))
        try:
            kib = 0
            for line in Path(f"/proc/{p}/smaps_rollup").read_text().splitlines():
                if line.startswith("Pss:"):
                    kib += int(line.split()[1])
            total += kib
            # The sandbox's wrappers carry the name in their arguments; only the process itself counts.
            if Path(f"/proc/{p}/comm").read_text().startswith("WebKitWebProces"):
                web += 1
                web_kib += kib
        except OSError:
            pass
    return total, web, web_kib


# ---------------------------------------------------------------- figures
class Bench:
    def __init__(self, args):
        self.args = args
        self.scratch = Path(tempfile.mkdtemp(prefix="ostrel-compare-"))
        self.floor, self.probe = build_helpers(Path(args.build_dir))
        self.server = Fixture()
        self.programs = {"floor": [str(self.floor)], "browser": [str(Path(args.browser).resolve())]}
        self.serial = 0

    def name(self, kind):
        self.serial += 1
        return f"{kind}-{self.serial}"

    def page_start(self, who, profile, fresh):
        """One launch with a page: ms to its pixels, ms from the window's mapping and from its first
        frame to the page's request, and whether the ad image stayed unrequested."""
        name = self.name(who)
        colour = PAGE_COLOURS[self.serial % len(PAGE_COLOURS)]
        launch = Launch(self.probe, self.programs[who] + [self.server.url(name, colour)], profile).run(colour)
        try:
            pixels = launch.pixels_ns()
            # A build without the trace: its first painted frame stands in for the mapping.
            painted = launch.first_frame_ns(2)
            mapped = launch.milestone("window-mapped") or painted
            requested = self.server.first_request(f"/page/{name}?")
            time.sleep(0.3)  # the ad image comes after the page
            blocked = self.server.first_request(f"AdID={name}") is None
        finally:
            launch.stop()
        ms = lambda a, b: (a - b) / 1e6 if a and b else None
        return ms(pixels, launch.start), ms(requested, mapped), ms(requested, painted), blocked

    def start_rows(self):
        """Launches of the floor and the browser taken in turn, so load on the host falls on both alike."""
        keys = ("warm", "fresh", "mapped", "painted", "rules_held")
        rows = {who: {k: [] for k in keys} for who in ("floor", "browser")}
        warm = {who: Profile(self.scratch, who + "-warm") for who in rows}
        for who in rows:
            self.page_start(who, warm[who], False)  # makes the profile warm
        for _ in range(self.args.runs):
            for who, row in rows.items():
                warm[who].forget_session()
                p, m, f, _b = self.page_start(who, warm[who], False)
                row["warm"].append(p)
                row["mapped"].append(m)
                row["painted"].append(f)
            for who, row in rows.items():
                fp, _m, _f, b = self.page_start(who, Profile(self.scratch, who + "-fresh"), True)
                row["fresh"].append(fp)
                row["rules_held"].append(b)
        return rows

    def switch_row(self, move_pointer):
        profile = Profile(self.scratch, "switch")
        profile.write_preferences(4)
        urls = [self.server.url(self.name("switch"), c) for c in PAGE_COLOURS[:2]]
        launch = Launch(self.probe, self.programs["browser"] + urls, profile).run()
        times = []
        try:
            if launch.first_frame_ns() is None or self.server.wait_request(urls[1].split("/page/")[1].split("?")[0], 15) is None:
                return [None]
            time.sleep(2)  # both pages loaded
            # Each tab is shown once unmeasured; then every switch lands on a live page that has been
            # hidden for a while, as a reader's would be.
            self.switch("Page_Down", PAGE_COLOURS[1])
            for i in range(self.args.runs):
                if move_pointer:
                    # A reader moves the mouse over the page, then switches with the keyboard.
                    time.sleep(max(0.0, self.args.dwell_s - 1.5))
                    x, y, w, h = SWITCH_AREA
                    subprocess.run(["xdotool", "mousemove", str(x + w // 2 + 60), str(y + h // 2 + 30)])
                    time.sleep(0.05)
                    subprocess.run(["xdotool", "mousemove", str(x + w // 2), str(y + h // 2)])
                    time.sleep(1.5)
                else:
                    time.sleep(self.args.dwell_s)
                key, colour = ("Page_Up", PAGE_COLOURS[0]) if i % 2 == 0 else ("Page_Down", PAGE_COLOURS[1])
                times.append(self.switch(key, colour))
        finally:
            launch.stop()
        return times

    def switch(self, key, colour):
        x, y, w, h = SWITCH_AREA
        quiet = self.args.settle_ms
        out = subprocess.run([str(self.probe), "switch", "5000", str(quiet), colour, key, str(x), str(y), str(w), str(h)],
                             capture_output=True, text=True).stdout.split()
        if len(out) != 3:
            return None
        pressed, _shown, settled = map(int, out)
        return (settled - pressed) / 1e6

    def pss_pages_row(self):
        values, webs = [], []
        for _ in range(self.args.runs):
            profile = Profile(self.scratch, "pages")
            profile.write_preferences(4)
            launch = Launch(self.probe, self.programs["browser"], profile).run()
            try:
                if launch.first_frame_ns() is None:
                    values.append(None)
                    continue
                for i in range(30):
                    name = self.name("open")
                    url = self.server.url(name, PAGE_COLOURS[i % len(PAGE_COLOURS)])
                    subprocess.run(self.programs["browser"] + [url], env=profile.env(), timeout=20,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                    self.server.wait_request(f"/page/{name}?", 10)
                    time.sleep(0.6)
                time.sleep(3)
                kib, web, _ = pss_tree_kib(launch.proc.pid)
                values.append(kib / 1024)
                webs.append(web)
            finally:
                launch.stop()
        return values, webs

    def pss_restore_row(self):
        values, webs = [], []
        for _ in range(self.args.runs):
            profile = Profile(self.scratch, "restore")
            profile.write_preferences(4)
            profile.write_session([self.server.url(self.name("saved"), PAGE_COLOURS[i % len(PAGE_COLOURS)])
                                   for i in range(30)])
            launch = Launch(self.probe, self.programs["browser"], profile).run()
            try:
                if launch.first_frame_ns() is None:
                    values.append(None)
                    continue
                time.sleep(20)
                kib, web, _ = pss_tree_kib(launch.proc.pid)
                values.append(kib / 1024)
                webs.append(web)
            finally:
                launch.stop()
        return values, webs


    def restore_row(self, count):
        """ms from exec to the active tab's page on screen, with a saved session of count tabs, each
        launch taken in turn with a warm start of the floor, which it is measured against."""
        rows = {"floor": [], "browser": []}
        floor = Profile(self.scratch, f"floor-restore{count}")
        profile = Profile(self.scratch, f"restore{count}")
        urls = [self.server.url(self.name("saved"), PAGE_COLOURS[i % len(PAGE_COLOURS)]) for i in range(count)]
        # A saved session is left by an earlier run, so both profiles have been used once.
        self.page_start("floor", floor, False)
        profile.write_session(urls)
        warming = Launch(self.probe, self.programs["browser"], profile).run(PAGE_COLOURS[0])
        try:
            warming.pixels_ns()
        finally:
            warming.stop()
        for _ in range(self.args.runs):
            rows["floor"].append(self.page_start("floor", floor, False)[0])
            profile.write_session(urls)
            launch = Launch(self.probe, self.programs["browser"], profile).run(PAGE_COLOURS[0])
            try:
                pixels = launch.pixels_ns()
            finally:
                launch.stop()
            rows["browser"].append((pixels - launch.start) / 1e6 if pixels else None)
        return rows

    def pss_one_row(self):
        """PSS of the floor's and the browser's process trees with one page shown, taken in turn."""
        rows = {who: ([], []) for who in ("floor", "browser")}
        for _ in range(self.args.runs):
            for who, (totals, webs) in rows.items():
                profile = Profile(self.scratch, who + "-one")
                launch = Launch(self.probe, self.programs[who] + [self.server.url(self.name("one"), PAGE_COLOURS[2])],
                                profile).run(PAGE_COLOURS[2])
                try:
                    if launch.pixels_ns() is None:
                        totals.append(None)
                        webs.append(None)
                        continue
                    time.sleep(5)
                    kib, _n, web_kib = pss_tree_kib(launch.proc.pid)
                    totals.append(kib / 1024)
                    webs.append(web_kib / 1024)
                finally:
                    launch.stop()
        return rows

    def keys_row(self, what):
        """ms from a key to the last change of the window before it stays still: a new tab (Control+T
        on the start page), or the second letter typed in the address field over 500 visits."""
        profile = Profile(self.scratch, what)
        if what == "letter":
            words = ["github", "gitlab", "google", "golang", "gnome", "gmail", "gitea", "gist", "graphql", "grafana"]
            history = [{"id": f"H{i}", "title": f"{words[i % 10].title()} page {i}",
                        "url": f"https://{words[i % 10]}.example/page/{i}", "visitedAt": 1766000000 + i,
                        "visitCount": 1 + i % 7} for i in range(500)]
            folder = profile.root / "data" / APP_FOLDER
            folder.mkdir(parents=True, exist_ok=True)
            (folder / "history.json").write_text(json.dumps(history))
        launch = Launch(self.probe, self.programs["browser"], profile).run()
        times = []
        try:
            if launch.first_frame_ns() is None:
                return [None]
            time.sleep(2)
            for _ in range(self.args.runs):
                if what == "letter":
                    subprocess.run(["xdotool", "key", "ctrl+l"])
                    time.sleep(0.3)
                    subprocess.run(["xdotool", "key", "g"])
                    time.sleep(1)
                    times.append(self.keys("none", "i"))
                    time.sleep(0.3)
                    subprocess.run(["xdotool", "key", "Escape", "Escape"])
                    time.sleep(0.5)
                else:
                    times.append(self.keys("ctrl", "t"))
                    time.sleep(1)
        finally:
            launch.stop()
        return times

    def keys(self, mods, keysym):
        out = subprocess.run([str(self.probe), "keys", "5000", str(self.args.settle_ms), mods, keysym, "0", "0", "1280", "860"],
                             capture_output=True, text=True).stdout.split()
        if len(out) != 4:
            return None
        pressed, _first, settled, _changes = map(int, out)
        return (settled - pressed) / 1e6

    def download_row(self):
        """A large download through a web page, beside curl fetching the same file, in turn: MB/s from the
        first byte sent to the file in place, and seconds from the last byte sent to the file in place."""
        size = self.args.download_mb * 1000 * 1000
        rows = {"browser": ([], []), "curl": ([], [])}
        for _ in range(self.args.runs):
            name = self.name("dl")
            profile = Profile(self.scratch, "download")
            folder = profile.root / "home" / "Downloads"
            url = f"http://127.0.0.1:{self.server.port}/get/{name}?bytes={size}"
            launch = Launch(self.probe, self.programs["browser"] + [url], profile).run()
            placed = None
            try:
                deadline = time.monotonic() + 120
                while placed is None and time.monotonic() < deadline:
                    target = folder / f"{name}.bin"
                    if target.exists() and target.stat().st_size == size:
                        placed = now_ns()
                    time.sleep(0.005)
            finally:
                launch.stop()
            rows["browser"][0].append(self.rate(name, size, placed))
            rows["browser"][1].append(self.after_last(name, placed))

            name = self.name("dl")
            out = profile.root / "curl.bin"
            subprocess.run(["curl", "-s", "-o", str(out), f"http://127.0.0.1:{self.server.port}/download/{name}?bytes={size}"],
                           check=False, timeout=120)
            placed = now_ns() if out.exists() and out.stat().st_size == size else None
            out.unlink(missing_ok=True)
            rows["curl"][0].append(self.rate(name, size, placed))
            rows["curl"][1].append(self.after_last(name, placed))
            shutil.rmtree(profile.root, ignore_errors=True)
        return rows

    def rate(self, name, size, placed):
        sent = self.server.sent.get(name)
        return size / ((placed - sent[0]) / 1e9) / 1e6 if sent and placed else None

    def after_last(self, name, placed):
        sent = self.server.sent.get(name)
        return (placed - sent[1]) / 1e9 if sent and placed else None


def median(values):
    good = [v for v in values if v is not None]
    return statistics.median(good) if good else None


def cell(values, unit, digits=0):
    m = median(values)
    if m is None:
        return "failed"
    runs = ", ".join("–" if v is None else f"{v:.{digits}f}" for v in values)
    return f"{m:.{digits}f} {unit} ({runs})"


def load_average():
    try:
        return Path("/proc/loadavg").read_text().split()[0]
    except OSError:
        return "?"


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--browser", default=str(REPO / "build/ostrel"))
    parser.add_argument("--build-dir", default=str(REPO / "build/bench-compare"))
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--settle-ms", type=int, default=300, help="stillness that ends a tab switch")
    parser.add_argument("--dwell-s", type=float, default=3, help="time on a tab before switching away")
    parser.add_argument("--download-mb", type=int, default=500, help="size of the download row's file")
    parser.add_argument("--only", default="start,switch,pages,restore,one,keys,download",
                        help="comma-separated: start,switch,pages,restore,one,keys,download")
    parser.add_argument("--json", help="also write the raw figures here")
    args = parser.parse_args()
    if not os.environ.get("DISPLAY"):
        sys.exit("no DISPLAY: run through scripts/with-display.sh (make bench-compare)")
    bench = Bench(args)
    rows = args.only.split(",")
    raw = {"load_before": load_average()}
    try:
        if "start" in rows:
            raw.update(bench.start_rows())
        if "switch" in rows:
            raw.setdefault("browser", {})["switch"] = bench.switch_row(False)
            raw["browser"]["switch_moved"] = bench.switch_row(True)
        if "restore" in rows:
            for n in (1, 30, 200):
                for who, times in bench.restore_row(n).items():
                    raw.setdefault(who, {})[f"restore{n}"] = times
        if "one" in rows:
            raw["one"] = bench.pss_one_row()
        if "keys" in rows:
            raw.setdefault("browser", {})["newtab"] = bench.keys_row("newtab")
            raw["browser"]["letter"] = bench.keys_row("letter")
        if "pages" in rows:
            raw.setdefault("browser", {})["pss_pages"], raw["browser"]["web_pages"] = bench.pss_pages_row()
        if "restore" in rows:
            raw.setdefault("browser", {})["pss_restore"], raw["browser"]["web_restore"] = bench.pss_restore_row()
        if "download" in rows:
            raw["download"] = bench.download_row()
    finally:
        shutil.rmtree(bench.scratch, ignore_errors=True)
    raw["load_after"] = load_average()

    floor, browser = raw.get("floor", {}), raw.get("browser", {})

    def ratio(key):
        f, b = median(floor.get(key, [])), median(browser.get(key, []))
        return f"{b / f:.2f} × floor" if f and b else ""

    print(f"\nmedians of {args.runs}, every run in brackets; load average {raw['load_before']} before, {raw['load_after']} after")
    print("| figure | floor | this browser | |")
    print("|---|---|---|---|")
    if "start" in rows:
        held = browser["rules_held"]
        print(f"| warm start → page pixels | {cell(floor['warm'], 'ms')} | {cell(browser['warm'], 'ms')} | {ratio('warm')} |")
        print(f"| fresh profile → page pixels | {cell(floor['fresh'], 'ms')} | {cell(browser['fresh'], 'ms')} | "
              f"{ratio('fresh')}; rule lists held on the first page {sum(held)} of {len(held)} "
              f"(the floor, without lists: {sum(floor['rules_held'])} of {len(floor['rules_held'])}) |")
        print(f"| window mapped → page requested | {cell(floor['mapped'], 'ms')} | {cell(browser['mapped'], 'ms')} | |")
        print(f"| (first window frame → page requested) | {cell(floor['painted'], 'ms')} | {cell(browser['painted'], 'ms')} | |")
    if "switch" in rows:
        print(f"| switch to a live web tab → screen settled, pointer resting | – | {cell(browser['switch'], 'ms')} | |")
        print(f"| switch after the pointer moved over the page 1.5 s before | – | {cell(browser['switch_moved'], 'ms')} | |")
    if "restore" in rows:
        for n in (1, 30, 200):
            key = f"restore{n}"
            print(f"| restore {n} saved tabs → active tab's pixels (floor: its warm start, in turn) | "
                  f"{cell(floor[key], 'ms')} | {cell(browser[key], 'ms')} | {ratio(key)} |")
    if "one" in rows:
        (ft, fw), (bt, bw) = raw["one"]["floor"], raw["one"]["browser"]
        f, b = median(ft), median(bt)
        print(f"| PSS, one page shown | {cell(ft, 'MiB')}, web process {cell(fw, 'MiB')} | {cell(bt, 'MiB')}, "
              f"web process {cell(bw, 'MiB')} | {f'{b / f:.2f} × floor' if f and b else ''} |")
    if "keys" in rows:
        print(f"| new tab (Control+T) → screen settled | – | {cell(browser['newtab'], 'ms')} | |")
        print(f"| address field: second letter → screen settled | – | {cell(browser['letter'], 'ms')} | |")
    if "pages" in rows:
        print(f"| PSS, 30 pages opened one by one, hibernation on, budget 4 | – | {cell(browser['pss_pages'], 'MiB')} | "
              f"web processes {browser['web_pages']} |")
    if "restore" in rows:
        print(f"| PSS 20 s after restoring 30 tabs | – | {cell(browser['pss_restore'], 'MiB')} | "
              f"web processes {browser['web_restore']} |")
    if "download" in rows:
        (b_rate, b_after), (c_rate, c_after) = raw["download"]["browser"], raw["download"]["curl"]
        print(f"| download of {args.download_mb} MB from 127.0.0.1, first byte → file in place | curl: {cell(c_rate, 'MB/s')} | "
              f"{cell(b_rate, 'MB/s')} | |")
        print(f"| (last byte sent → file in place) | curl: {cell(c_after, 's', 2)} | {cell(b_after, 's', 2)} | |")
    if args.json:
        Path(args.json).write_text(json.dumps(raw, indent=1))


if __name__ == "__main__":
    main()
