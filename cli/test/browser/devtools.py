"""A small client of headless Chromium's DevTools protocol over --remote-debugging-pipe, for the
page tests: open a file, read its console and network activity, evaluate DOM queries, take a
screenshot. Standard library only.

Chromium is found through the environment variable ZKT_CHROMIUM, then the path the build
configured, then `chromium` or `chromium-browser` on PATH. It is started with a fresh profile
and the flags that keep it from contacting any service; on this kind of closed network its
own attempts to reach Google hosts fail in the browser process and are written to its
standard error, which is kept apart: only what a page itself logs or requests counts as the
page's.
"""
import base64
import fcntl
import json
import os
import select
import shutil
import struct
import subprocess
import tempfile
import time
import zlib

SKIP = 77  # CTest's skip code, when no browser is installed (outside CI)


def find_chromium(configured=""):
    for candidate in (os.environ.get("ZKT_CHROMIUM", ""), configured):
        if candidate and os.access(candidate, os.X_OK):
            return candidate
    for name in ("chromium", "chromium-browser"):
        found = shutil.which(name)
        if found:
            return found
    return None


class Failure(Exception):
    pass


class Browser:
    def __init__(self, executable, timeout=60.0):
        self.timeout = timeout
        self.profile = tempfile.mkdtemp(prefix="zkt-chromium-")
        self.stderr_path = os.path.join(self.profile, "stderr.txt")
        commands_read, self.commands = os.pipe()
        self.answers, answers_write = os.pipe()
        # Moved above 9 first, so that placing them on 3 and 4 in the child cannot clobber one.
        high_read = fcntl.fcntl(commands_read, fcntl.F_DUPFD, 10)
        high_write = fcntl.fcntl(answers_write, fcntl.F_DUPFD, 10)
        os.close(commands_read)
        os.close(answers_write)
        arguments = [executable, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                     "--no-default-browser-check", "--disable-background-networking",
                     "--disable-component-update", "--disable-sync", "--disable-extensions",
                     "--disable-default-apps", "--mute-audio", "--hide-scrollbars",
                     "--user-data-dir=" + self.profile, "--remote-debugging-pipe", "--window-size=1280,900",
                     "about:blank"]
        if os.geteuid() == 0:
            arguments.append("--no-sandbox")  # Chromium refuses to run its sandbox as root

        def place_pipe_ends():
            os.dup2(high_read, 3)
            os.dup2(high_write, 4)

        with open(self.stderr_path, "w") as stderr:
            self.process = subprocess.Popen(arguments, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                            stderr=stderr, pass_fds=(3, 4), preexec_fn=place_pipe_ends)
        os.close(high_read)
        os.close(high_write)
        self.buffer = b""
        self.next_id = 0
        self.events = []

    # --- protocol ---------------------------------------------------------------------------
    def _read_message(self, deadline):
        while b"\0" not in self.buffer:
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                raise Failure("Chromium did not answer in time; its standard error:\n" + self.browser_log())
            ready, _, _ = select.select([self.answers], [], [], remaining)
            if not ready:
                continue
            chunk = os.read(self.answers, 1 << 20)
            if not chunk:
                raise Failure("Chromium closed the pipe; its standard error:\n" + self.browser_log())
            self.buffer += chunk
        message, self.buffer = self.buffer.split(b"\0", 1)
        return json.loads(message)

    def call(self, method, params=None, session=None):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        os.write(self.commands, json.dumps(message).encode() + b"\0")
        deadline = time.monotonic() + self.timeout
        while True:
            answer = self._read_message(deadline)
            if answer.get("id") == self.next_id:
                if "error" in answer:
                    raise Failure("%s failed: %s" % (method, answer["error"]))
                return answer.get("result", {})
            self.events.append(answer)

    def wait_for(self, method, session):
        deadline = time.monotonic() + self.timeout
        seen = 0
        while True:
            for event in self.events[seen:]:
                if event.get("method") == method and event.get("sessionId") == session:
                    return event
            seen = len(self.events)
            self.events.append(self._read_message(deadline))

    def browser_log(self):
        try:
            with open(self.stderr_path, errors="replace") as f:
                return f.read()[-4000:]
        except OSError:
            return ""

    def open(self, path):
        target = self.call("Target.createTarget", {"url": "about:blank"})["targetId"]
        session = self.call("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
        for domain in ("Runtime", "Log", "Page", "Network"):
            self.call(domain + ".enable", session=session)
        page = Page(self, session, "file://" + os.path.abspath(path))
        self.call("Page.navigate", {"url": page.url}, session)
        self.wait_for("Page.loadEventFired", session)
        page.wait_for_plots()
        return page

    def close(self):
        try:
            if self.process.poll() is None:
                self.call("Browser.close")
                self.process.wait(timeout=20)
        except (Failure, OSError, subprocess.TimeoutExpired):
            self.process.kill()
            self.process.wait()
        finally:
            os.close(self.commands)
            os.close(self.answers)
            shutil.rmtree(self.profile, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.close()


class Page:
    def __init__(self, browser, session, url):
        self.browser = browser
        self.session = session
        self.url = url

    def _events(self, method):
        return [e["params"] for e in self.browser.events
                if e.get("sessionId") == self.session and e.get("method") == method]

    def evaluate(self, expression, wait=False):
        """The value of `expression`; with `wait`, of the promise it returns once settled."""
        result = self.browser.call("Runtime.evaluate", {"expression": expression, "returnByValue": True,
                                                        "awaitPromise": wait}, self.session)
        if "exceptionDetails" in result:
            raise Failure("%s threw: %s" % (expression, result["exceptionDetails"]))
        return result["result"].get("value")

    def wait_for_plots(self):
        """Waits until every plot is drawn: at load a page draws the plots in view and the others
        just after (its root element's data-plots is "pending" until then)."""
        self.evaluate("""new Promise(done => {
          if (document.documentElement.dataset.plots !== "pending") done();
          else document.addEventListener("plotsdrawn", () => done(), {once: true});
        })""", wait=True)

    def console_errors(self):
        """What the page itself reported as an error: uncaught exceptions, console.error, and
        error entries of its log (a policy violation, a failed load)."""
        errors = []
        for event in self._events("Runtime.exceptionThrown"):
            details = event["exceptionDetails"]
            errors.append("exception: %s" % details.get("exception", {}).get("description", details.get("text")))
        errors += ["console.%s: %s" % (e["type"], [a.get("value", a.get("description")) for a in e["args"]])
                   for e in self._events("Runtime.consoleAPICalled") if e["type"] in ("error", "assert")]
        errors += ["log (%s): %s %s" % (e["entry"].get("source"), e["entry"].get("text"), e["entry"].get("url", ""))
                   for e in self._events("Log.entryAdded") if e["entry"].get("level") == "error"]
        return errors

    def requests(self):
        """Every URL the page asked for, its own included."""
        return [e["request"]["url"] for e in self._events("Network.requestWillBeSent")]

    def set_viewport(self, width, height=900, mobile=False):
        """Lays the page out as a window `width` CSS pixels wide (a phone's when `mobile`: the
        page's viewport meta tag then applies) and waits until it has done so."""
        self.viewport = (width, height)
        self.browser.call("Emulation.setDeviceMetricsOverride", {
            "width": width, "height": height, "deviceScaleFactor": 1, "mobile": mobile}, self.session)
        self.evaluate("new Promise(done => requestAnimationFrame(() => requestAnimationFrame(done)))", wait=True)

    def screenshot(self, scale=0.25):
        """The viewport as (width, height, rows of RGB(A) bytes), shrunk by `scale`."""
        width, height = getattr(self, "viewport", (1280, 900))
        shot = self.browser.call("Page.captureScreenshot", {
            "format": "png", "clip": {"x": 0, "y": 0, "width": width, "height": height, "scale": scale}}, self.session)
        return decode_png(base64.b64decode(shot["data"]))


def decode_png(data):
    """8-bit RGB or RGBA PNG (what Chromium writes) into (width, height, channels, rows)."""
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise Failure("not a PNG")
    position, idat, width = 8, b"", 0
    while position < len(data):
        length, kind = struct.unpack(">I4s", data[position:position + 8])
        body = data[position + 8:position + 8 + length]
        position += 12 + length
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
            if depth != 8 or colour not in (2, 6):
                raise Failure("unexpected PNG format: depth %d, colour type %d" % (depth, colour))
            channels = 3 if colour == 2 else 4
        elif kind == b"IDAT":
            idat += body
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for x in range(stride):
            a = line[x - channels] if x >= channels else 0
            b = previous[x]
            c = previous[x - channels] if x >= channels else 0
            if kind == 1:
                line[x] = (line[x] + a) & 0xFF
            elif kind == 2:
                line[x] = (line[x] + b) & 0xFF
            elif kind == 3:
                line[x] = (line[x] + (a + b) // 2) & 0xFF
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 0xFF
        rows.append(bytes(line))
        previous = line
    return width, height, channels, rows


def not_blank(shot):
    """Whether a screenshot shows something: several colours, and some pixels far from the
    background."""
    width, height, channels, rows = shot
    background = rows[0][:3]
    colours, differing = set(), 0
    for row in rows:
        for x in range(0, width * channels, channels):
            pixel = row[x:x + 3]
            colours.add(pixel)
            if sum(abs(p - q) for p, q in zip(pixel, background)) > 96:
                differing += 1
    return len(colours) >= 8 and differing >= width * height // 200


def run_cases(configured_chromium, cases):
    """Runs `cases(browser, scratch)`, which yields (name, failures) per page, in one browser with
    a scratch folder; prints each case and every failure. Returns the exit code: 0 all passed,
    1 a failure (or no browser under CI=true), SKIP without a browser otherwise."""
    chromium = find_chromium(configured_chromium)
    if chromium is None:
        print("no Chromium: set ZKT_CHROMIUM or install chromium")
        return 1 if os.environ.get("CI") == "true" else SKIP
    started = time.monotonic()
    failures = []
    with tempfile.TemporaryDirectory() as scratch, Browser(chromium) as browser:
        for name, case_failures in cases(browser, scratch):
            print("%-30s %s" % (name, "ok" if not case_failures else "FAILED"))
            failures += ["%s: %s" % (name, failure) for failure in case_failures]
    for failure in failures:
        print(failure)
    print("%d page checks failed; %.1f s" % (len(failures), time.monotonic() - started))
    return 1 if failures else 0
