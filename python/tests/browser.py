"""A small client of headless Chromium over the DevTools protocol on a pipe
(--remote-debugging-pipe: the browser reads commands from its fd 3 and writes
replies and events to its fd 4, each message JSON ended by a NUL byte).

It opens a page, records console errors, exceptions and every network request
the page makes, evaluates script in it and takes screenshots.
"""

import base64
import json
import os
import shutil
import subprocess
import tempfile
import threading

CHROMIUM = os.environ.get("TALVERN_CHROMIUM", "/usr/bin/chromium")
FLAGS = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
         "--disable-component-update", "--disable-sync", "--hide-scrollbars", "--remote-debugging-pipe"]
WAIT_S = 120.0    # a safety net against a hung browser, not a measure of speed


class BrowserError(Exception):
    pass


class Browser:
    def __init__(self):
        self.profile = tempfile.mkdtemp(prefix="talvern-chromium-")
        to_child_r, self._to_child = os.pipe()
        self._from_child, from_child_w = os.pipe()

        def fds():
            os.dup2(to_child_r, 3)
            os.dup2(from_child_w, 4)

        flags = FLAGS + [f"--user-data-dir={self.profile}"]
        if os.geteuid() == 0:          # Chromium refuses root without it
            flags.append("--no-sandbox")
        self.proc = subprocess.Popen([CHROMIUM, *flags, "about:blank"], preexec_fn=fds, pass_fds=(3, 4),
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.PIPE)
        os.close(to_child_r)
        os.close(from_child_w)
        self._next = 0
        self._replies = {}
        self._events = []          # every event, in order
        self._lock = threading.Condition()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        self._stderr = []
        threading.Thread(target=lambda: self._stderr.extend(self.proc.stderr), daemon=True).start()

    def _read(self):
        buf = b""
        while True:
            chunk = os.read(self._from_child, 1 << 20)
            if not chunk:
                break
            buf += chunk
            while b"\0" in buf:
                msg, buf = buf.split(b"\0", 1)
                doc = json.loads(msg)
                if "id" in doc:
                    with self._lock:
                        self._replies[doc["id"]] = doc
                        self._lock.notify_all()
                else:
                    with self._lock:
                        self._events.append(doc)
                        self._lock.notify_all()
        with self._lock:
            self._lock.notify_all()

    def send(self, method, params=None, session=None):
        with self._lock:
            self._next += 1
            ident = self._next
        msg = {"id": ident, "method": method, "params": params or {}}
        if session:
            msg["sessionId"] = session
        data = json.dumps(msg).encode() + b"\0"
        while data:
            data = data[os.write(self._to_child, data):]
        with self._lock:
            if not self._lock.wait_for(lambda: ident in self._replies or self.proc.poll() is not None,
                                       timeout=WAIT_S):
                raise BrowserError(f"no reply to {method}")
            reply = self._replies.pop(ident, None)
        if reply is None:
            raise BrowserError(f"the browser ended: {b''.join(self._stderr)[-2000:]!r}")
        if "error" in reply:
            raise BrowserError(f"{method}: {reply['error']}")
        return reply.get("result", {})

    def events(self, start=0):
        """The events received from the start-th on."""
        with self._lock:
            return self._events[start:]

    def wait_event(self, session, method, start=0):
        """The index after the first event of the method for the session from the start-th on."""
        def found():
            for i in range(start, len(self._events)):
                ev = self._events[i]
                if ev.get("sessionId") == session and ev["method"] == method:
                    return i + 1
            return None
        with self._lock:
            if not self._lock.wait_for(lambda: found() is not None or self.proc.poll() is not None,
                                       timeout=WAIT_S):
                raise BrowserError(f"no {method}")
            at = found()
        if at is None:
            raise BrowserError("the browser ended")
        return at

    def open(self, path, width=1300, height=900):
        return Page(self, path, width, height)

    def close(self):
        try:
            self.send("Browser.close")
        except BrowserError:
            pass
        try:
            self.proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        os.close(self._to_child)
        shutil.rmtree(self.profile, ignore_errors=True)


class Page:
    """A page of a file, loaded until its script says it is drawn."""

    def __init__(self, browser, path, width, height):
        self.b = browser
        self.url = "file://" + os.path.abspath(path)
        target = browser.send("Target.createTarget", {"url": "about:blank"})["targetId"]
        self.session = browser.send("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
        self.target = target
        for domain in ("Runtime", "Log", "Network", "Page"):
            self.cmd(f"{domain}.enable")
        self.cmd("Emulation.setDeviceMetricsOverride", {"width": width, "height": height,
                                                        "deviceScaleFactor": 1, "mobile": False})
        self.errors, self.requests = [], []
        self._seen = len(browser.events())
        nav = self.cmd("Page.navigate", {"url": self.url})
        if nav.get("errorText"):
            raise BrowserError(f"{self.url}: {nav['errorText']}")
        # script runs in the page's own context only once it has loaded
        browser.wait_event(self.session, "Page.loadEventFired", self._seen)
        self.ready = self.evaluate(
            "new Promise(r => { const f = () => (document.body && document.body.dataset.ready) ? "
            "r(document.body.dataset.ready) : setTimeout(f, 20); f(); })")
        self.collect()

    def cmd(self, method, params=None):
        return self.b.send(method, params, self.session)

    def collect(self):
        """Sort the events so far into console errors and network requests."""
        events = self.b.events(self._seen)
        self._seen += len(events)
        for ev in events:
            if ev.get("sessionId") != self.session:
                continue
            m, p = ev["method"], ev.get("params", {})
            if m == "Runtime.consoleAPICalled" and p["type"] in ("error", "assert", "warning"):
                self.errors.append(" ".join(str(a.get("value", a.get("description", ""))) for a in p["args"]))
            elif m == "Runtime.exceptionThrown":
                self.errors.append(json.dumps(p["exceptionDetails"])[:2000])
            elif m == "Log.entryAdded" and p["entry"]["level"] in ("error", "warning"):
                self.errors.append(p["entry"]["text"])
            elif m == "Network.requestWillBeSent":
                self.requests.append(p["request"]["url"])
        return self

    def evaluate(self, expression):
        """The JSON value of an expression (a promise is awaited)."""
        r = self.cmd("Runtime.evaluate", {"expression": expression, "awaitPromise": True,
                                          "returnByValue": True})
        if "exceptionDetails" in r:
            raise BrowserError(f"{expression[:200]}: {r['exceptionDetails']}")
        return r["result"].get("value")

    def screenshot(self):
        """PNG bytes of the whole page."""
        w, h = self.evaluate("[document.documentElement.scrollWidth, document.documentElement.scrollHeight]")
        shot = self.cmd("Page.captureScreenshot", {"format": "png", "captureBeyondViewport": True,
                                                   "clip": {"x": 0, "y": 0, "width": w, "height": h, "scale": 1}})
        return base64.b64decode(shot["data"])

    def rect(self, selector):
        """(left, top, right, bottom) of an element in page pixels."""
        return tuple(self.evaluate(
            f"(() => {{ const r = document.querySelector({json.dumps(selector)}).getBoundingClientRect(); "
            "return [r.left + scrollX, r.top + scrollY, r.right + scrollX, r.bottom + scrollY].map(Math.round); })()"))

    def mouse(self, kind, x, y, button="none", clicks=0):
        self.cmd("Input.dispatchMouseEvent", {"type": kind, "x": x, "y": y, "button": button, "clickCount": clicks})

    def close(self):
        self.b.send("Target.closeTarget", {"targetId": self.target})
