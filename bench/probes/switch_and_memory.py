#!/usr/bin/env python3
"""Tab-switch repaint time and memory of live pages, measured on the real browser.

Run it under a display of its own:

    scripts/with-display.sh python3 bench/probes/switch_and_memory.py build/ostrel [switch|open30|restore30|all]

switch     opens three fixture pages, then presses Ctrl+Page_Down ten times and reports, per switch,
           when the screen first changed and when it settled (no damage for 400 ms), for the whole
           screen and for the page area (damage_watch.c, built here with cc).
open30     hibernation on, budget 4: opens 30 pages one by one (each handed over like a link from
           another program, 0.6 s apart), waits 3 s, sums PSS of the browser and every descendant.
restore30  the same budget with a saved session of 30 tabs: PSS 20 s after the launch.
restorepx  a saved session of 30 tabs: ms from exec to the last change of the page area's pixels
           (the active tab's page shown), five launches.

Pages are served from a temporary folder on 127.0.0.1. Output: one JSON line per measurement."""
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from http.server import SimpleHTTPRequestHandler, ThreadingHTTPServer
from functools import partial

HERE = os.path.dirname(os.path.abspath(__file__))
COLOURS = ["#c0392b", "#2980b9", "#27ae60", "#8e44ad", "#d35400", "#16a085"]


def build_watcher(scratch):
    if os.environ.get("DAMAGE_WATCH_EXE"):
        return os.environ["DAMAGE_WATCH_EXE"]
    exe = os.path.join(scratch, "damage_watch")
    flags = subprocess.check_output(["pkg-config", "--cflags", "--libs", "x11", "xdamage", "xfixes"], text=True).split()
    subprocess.check_call(["cc", "-O2", "-o", exe, os.path.join(HERE, "damage_watch.c")] + flags)
    return exe


def write_pages(folder, count):
    for i in range(count):
        colour = COLOURS[i % len(COLOURS)]
        with open(os.path.join(folder, f"page{i}.html"), "w") as f:
            f.write(f"<!doctype html><meta charset=utf-8><title>Page {i}</title>"
                    f"<body style='background:{colour};color:white;font:24px sans-serif'>"
                    f"<h1>Page {i}</h1>" + "<p>" + ("lorem ipsum dolor sit amet " * 40) + "</p>" * 6 + "</body>")


def serve(folder):
    handler = partial(SimpleHTTPRequestHandler, directory=folder)
    handler.log_message = lambda *a: None
    server = ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, f"http://127.0.0.1:{server.server_address[1]}"


class Browser:
    def __init__(self, exe, root, prefs=None, session=None):
        env = self.prepare(exe, root, prefs, session)
        self.marker = f"{root}/first-frame"
        env = dict(env, OSTREL_FIRST_FRAME_FILE=self.marker)
        self.started = time.monotonic()
        self.proc = subprocess.Popen([exe], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 30
        while not os.path.exists(self.marker):
            if time.monotonic() > deadline:
                raise RuntimeError("no first frame")
            time.sleep(0.02)

    def prepare(self, exe, root, prefs, session):
        """A home of its own below root, with these preferences and saved tabs; returns the environment."""
        self.exe = exe
        self.env = dict(os.environ)
        for name in ("home", "data", "cache", "config", "runtime"):
            os.makedirs(os.path.join(root, name), mode=0o700, exist_ok=True)
        self.env.update(HOME=f"{root}/home", XDG_DATA_HOME=f"{root}/data", XDG_CACHE_HOME=f"{root}/cache",
                        XDG_CONFIG_HOME=f"{root}/config", XDG_RUNTIME_DIR=f"{root}/runtime")
        if prefs is not None:
            os.makedirs(f"{root}/config/OstrelBrowserMac", exist_ok=True)
            with open(f"{root}/config/OstrelBrowserMac/preferences.json", "w") as f:
                json.dump(prefs, f)
        if session is not None:
            os.makedirs(f"{root}/data/OstrelBrowserMac/TabState", exist_ok=True)
            with open(f"{root}/data/OstrelBrowserMac/TabState/session.json", "w") as f:
                json.dump(session, f)
        return self.env

    def open(self, url):
        subprocess.run([self.exe, url], env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=20)

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


def descendants(pid):
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        ppid = int(stat[stat.rfind(")") + 2:].split()[1])
        children.setdefault(ppid, []).append(int(entry))
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        todo.extend(children.get(p, []))
    return out


def pss_breakdown(pid):
    rows = []
    for p in descendants(pid):
        try:
            with open(f"/proc/{p}/smaps_rollup") as f:
                kib = sum(int(line.split()[1]) for line in f if line.startswith("Pss:"))
            with open(f"/proc/{p}/comm") as f:
                name = f.read().strip()
        except (OSError, ValueError):
            continue
        rows.append((name, p, kib))
    return rows


def report_pss(label, pid, extra=None):
    rows = pss_breakdown(pid)
    total = sum(r[2] for r in rows) / 1024
    web = [round(r[2] / 1024, 1) for r in rows if r[0].startswith("WebKitWebProces")]
    net = [round(r[2] / 1024, 1) for r in rows if r[0].startswith("WebKitNetworkPr")]
    ui = [round(r[2] / 1024, 1) for r in rows if r[1] == pid]
    out = {"figure": label, "pss_MiB": round(total, 1), "web_processes": len(web), "web_MiB": web,
           "network_MiB": net, "browser_MiB": ui}
    out.update(extra or {})
    print(json.dumps(out), flush=True)
    return out


def switch(exe, scratch, base):
    watcher = build_watcher(scratch)
    b = Browser(exe, os.path.join(scratch, "switch"))
    try:
        for i in range(int(os.environ.get("TABS", "3"))):
            b.open(f"{base}/page{i}.html")
            time.sleep(float(os.environ.get("OPEN_PAUSE", "1.5")))
        time.sleep(3)
        results = []
        by_click = os.environ.get("SWITCH_BY") == "click"
        if os.environ.get("SWITCH_BY") == "pagekey":
            # The keys go to the page: the address field's caret would otherwise blink on.
            subprocess.run(["xdotool", "mousemove", "640", "700", "click", "1"])
            time.sleep(1)
        for n in range(int(os.environ.get("SWITCHES", "10"))):
            # The strip's tabs sit 244 px apart from x 130 on the row at y 68 of a 1280 px window.
            key = "ctrl+Page_Down"
            if os.environ.get("SWITCH_BY") == "alternate":
                # Back and forth between the last two tabs, both live within the budget.
                key = "ctrl+Page_Up" if n % 2 == 0 else "ctrl+Page_Down"
            command = (["xdotool", "mousemove", str(130 + 244 * (n % 3)), "68", "click", "1"] if by_click
                       else ["xdotool", "key", key])
            out = subprocess.check_output([watcher, os.environ.get("QUIET_MS", "400"), "5000", "5", "90", "1270", "760", "--"] + command,
                                          text=True)
            r = json.loads(out)
            results.append(r)
            print(json.dumps({"figure": "switch", **r}), flush=True)
            time.sleep(float(os.environ.get("SWITCH_PAUSE", "0.5")))
        med = {k: statistics.median(r[k] for r in results) for k in ("first_ms", "settled_ms", "page_settled_ms", "pixels_settled_ms",
                                                                  "page_pixels_settled_ms")}
        print(json.dumps({"figure": "switch median", **med}), flush=True)
        if os.environ.get("SCREENSHOT"):
            subprocess.run(["import", "-window", "root", os.environ["SCREENSHOT"]])
    finally:
        b.stop()


PREFS = {"OstrelBrowser_LiveWebViewBudget": 4, "OstrelBrowser_TabHibernationEnabled": True,
         "OstrelBrowser_SettingsUpdatedAt": 1700000000000}


def open30(exe, scratch, base):
    b = Browser(exe, os.path.join(scratch, "open30"), prefs=PREFS)
    try:
        for i in range(30):
            b.open(f"{base}/page{i}.html")
            time.sleep(0.6)
        time.sleep(3)
        report_pss("open30", b.proc.pid)
    finally:
        b.stop()


def restore30(exe, scratch, base):
    session = [{"id": f"TAB-{i}", "url": f"{base}/page{i}.html", "title": f"Page {i}", "isActive": i == 0,
                "lastActiveTime": 800000000.0 + i} for i in range(30)]
    b = Browser(exe, os.path.join(scratch, "restore30"), prefs=PREFS, session=session)
    try:
        time.sleep(max(0.0, 20 - (time.monotonic() - b.started)))
        report_pss("restore30", b.proc.pid)
    finally:
        b.stop()


def restore_pixels(exe, scratch, base):
    watcher = build_watcher(scratch)
    session = [{"id": f"TAB-{i}", "url": f"{base}/page{i}.html", "title": f"Page {i}", "isActive": i == 0,
                "lastActiveTime": 800000000.0 + i} for i in range(30)]
    results = []
    for n in range(int(os.environ.get("LAUNCHES", "5"))):
        root = os.path.join(scratch, f"restorepx{n}")
        b = Browser.__new__(Browser)
        env = Browser.prepare(b, exe, root, PREFS, session)
        # The address field's caret blinks on: the watch ends at its time limit, the page area is long still.
        out = subprocess.check_output([watcher, "1500", "6000", "5", "90", "1270", "760", "--", exe], text=True,
                                      env=dict(env, DAMAGE_NOWAIT="1"))
        r = json.loads(out)
        os.kill(r["pid"], 15)
        while os.path.exists(f"/proc/{r['pid']}"):
            time.sleep(0.05)
        results.append(r["page_pixels_settled_ms"])
        print(json.dumps({"figure": "restore30 page pixels", "ms": r["page_pixels_settled_ms"]}), flush=True)
    print(json.dumps({"figure": "restore30 page pixels median", "ms": statistics.median(results)}), flush=True)


def main():
    exe = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/ostrel")
    what = sys.argv[2] if len(sys.argv) > 2 else "all"
    repeat = int(os.environ.get("REPEAT", "1"))
    scratch = tempfile.mkdtemp(prefix="ostrel-probe-")
    try:
        pages = os.path.join(scratch, "pages")
        os.makedirs(pages)
        write_pages(pages, 30)
        server, base = serve(pages)
        for _ in range(repeat):
            if what in ("switch", "all"):
                switch(exe, scratch, base)
            if what in ("open30", "all"):
                open30(exe, scratch, base)
            if what in ("restore30", "all"):
                restore30(exe, scratch, base)
            if what in ("restorepx", "all"):
                restore_pixels(exe, scratch, base)
        server.shutdown()
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
