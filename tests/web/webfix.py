"""The fixture of the browser tests: a door whose caller is a socket and whose
console is a Unix socket, tolvane-web serving it, a raw WebSocket client for
what a browser cannot be made to do, and headless Chromium. Every wait is
bounded by a deadline and wakes on the event it waits for (select on the
descriptors, WebDriverWait on the page); everything made goes away in close().
"""
import base64
import json
import os
import re
import select
import shutil
import socket
import struct
import subprocess
import tempfile
import threading
import time

import pyte

BUILD = os.environ.get("TOLVANE_BINARY_DIR", "")
SOURCE = os.environ.get("TOLVANE_SOURCE_DIR", "")
DEADLINE = 15.0
MENU_PROMPT = "Please select the reason for this page:"
SUMMARY_PROMPT = "Please enter a single line summary explaining your page:"
PAGED = "Hey sysop, you're being paged"


def crlf(lines):
    return "".join(line + "\r\n" for line in lines)


def door_sys(name="JOHN PUBLIC", first="JOHN", node=1):
    lines = [""] * 52
    vals = {0: "COM1:", 1: "19200", 2: "8", 3: str(node), 4: "19200", 5: "Y", 6: "N", 7: "Y", 8: "Y",
            9: name, 10: "SPRINGFIELD, IL", 11: "217-555-0100", 12: "217-555-0101", 13: "SECRET",
            14: "30", 15: "12", 16: "12/21/26", 17: "3600", 18: "60", 19: "GR", 20: "24", 21: "N",
            22: "1,2,3", 23: "7", 24: "12/31/26", 25: "1", 26: "Z", 27: "0", 28: "0", 29: "0", 30: "9999",
            31: "01/01/70", 32: "C:\\BBS\\MSGS", 33: "C:\\BBS\\GEN", 34: "Sysop", 35: first, 36: "00:00",
            37: "Y", 38: "Y", 39: "Y", 40: "14", 41: "1", 42: "01/01/70", 43: "00:00", 44: "00:00",
            45: "9999", 46: "0", 47: "0", 48: "0", 49: "Local", 50: "0", 51: "0"}
    for k, v in vals.items():
        lines[k] = v
    return crlf(lines)


def config(cycles=100):
    lines = ["DOOR.SYS", "KELDMOOR BBS", "THE SYSOP", "", "PAGE.LOG", str(cycles), "SPLIT", "BELL,1", "NOBELL",
             "", "", "", "", "Hello *USER*, what can I do for you?", "Goodbye *USER*!", ""]
    return crlf(lines)


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


class Output:
    """A child's output collected by a thread; waits wake on each new chunk."""

    def __init__(self, stream):
        self.data = b""
        self.cond = threading.Condition()
        self.thread = threading.Thread(target=self._read, args=(stream,), daemon=True)
        self.thread.start()

    def _read(self, stream):
        while True:
            chunk = os.read(stream.fileno(), 65536)
            with self.cond:
                if not chunk:
                    stream.close()
                    self.cond.notify_all()
                    return
                self.data += chunk
                self.cond.notify_all()

    def wait_for(self, text, timeout=DEADLINE):
        return self.wait_for_any((text,), timeout)

    def wait_for_any(self, texts, timeout=DEADLINE):
        """The first of texts that came."""
        end = time.monotonic() + timeout
        with self.cond:
            while True:
                for t in texts:
                    if t.encode() in self.data:
                        return t
                left = end - time.monotonic()
                if left <= 0:
                    raise AssertionError("never came: %r; got %r" % (texts, self.data[-2000:]))
                self.cond.wait(left)

    def text(self):
        with self.cond:
            return self.data.decode("utf-8", "replace")


class Caller:
    """The caller's end of the line, read into a terminal emulator."""

    def __init__(self, sock):
        self.sock = sock
        self.screen = pyte.Screen(80, 25)
        self.stream = pyte.ByteStream(self.screen)
        self.raw = b""
        self.cond = threading.Condition()
        self.closed = False
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        while True:
            try:
                chunk = self.sock.recv(65536)
            except OSError:
                chunk = b""
            with self.cond:
                if not chunk:
                    self.closed = True
                    self.cond.notify_all()
                    return
                self.raw += chunk
                self.stream.feed(chunk)
                self.cond.notify_all()

    def text(self):
        return "\n".join(self.screen.display)

    def wait_for(self, text, timeout=DEADLINE, raw=False):
        """Until the screen shows text (raw: until the bytes received hold it)."""
        end = time.monotonic() + timeout
        with self.cond:
            while text not in (self.raw.decode("utf-8", "replace") if raw else self.text()):
                left = end - time.monotonic()
                if left <= 0:
                    raise AssertionError("the caller never saw %r:\n%s" % (text, self.text()))
                self.cond.wait(left)

    def send(self, data):
        self.sock.sendall(data.encode() if isinstance(data, str) else data)


class Door:
    """The built tolvane: the caller on a socketpair, the console a Unix socket."""

    def __init__(self, scratch, run_dir, name="JOHN PUBLIC", first="JOHN", node=1, env=None, cycles=100):
        self.dir = os.path.join(scratch, "node%d" % node)
        os.mkdir(self.dir)
        with open(os.path.join(self.dir, "DOOR.SYS"), "w", newline="") as f:
            f.write(door_sys(name, first, node))
        with open(os.path.join(self.dir, "tolvane.cfg"), "w", newline="") as f:
            f.write(config(cycles))
        ours, theirs = socket.socketpair()
        self.run_dir = run_dir
        self.socket = os.path.join(run_dir, "node-%d.sock" % node)
        e = dict(os.environ)
        # The runtime directory holds the door's diagnostics.log: the scratch one, or
        # a door run as root would make /run/tolvane on the host.
        e["TOLVANE_RUNTIME_DIR"] = run_dir
        e.pop("XDG_RUNTIME_DIR", None)
        e.update({"TOLVANE_COM1": "fd:%d" % theirs.fileno(), "TOLVANE_CONSOLE": "unix:" + self.socket,
                  "TOLVANE_SPEAKER": "none", "TOLVANE_CLOCK_RATE": "20", "TOLVANE_CHARSET": "utf8"})
        e.update(env or {})
        self.proc = subprocess.Popen([os.path.join(BUILD, "app/tolvane"), "tolvane.cfg"], cwd=self.dir, env=e,
                                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                     pass_fds=(theirs.fileno(),), start_new_session=True)
        theirs.close()
        self.output = Output(self.proc.stdout)
        self.caller = Caller(ours)

    def page(self, summary):
        """Up to the ringing alarm: reason 1 and the summary."""
        self.caller.wait_for(MENU_PROMPT)
        self.caller.send("1")
        self.caller.wait_for(SUMMARY_PROMPT)
        self.caller.send(summary + "\r")
        self.caller.wait_for("PAGING:")

    def ringing_since(self, timeout=DEADLINE):
        """When the door's status first says ringing (time.monotonic()), as
        tolvane-console --list reads it: the start of the first listing that says so."""
        end = time.monotonic() + timeout
        listing = ""
        while time.monotonic() < end:
            asked = time.monotonic()
            listing = subprocess.run([os.path.join(BUILD, "tolvane-console/tolvane-console"), "--list", self.run_dir],
                                     capture_output=True, text=True, timeout=DEADLINE).stdout
            if re.search(r"\bringing\b", listing):
                return asked
        raise AssertionError("the door's status never said ringing:\n" + listing)

    def hang_up(self):
        self.caller.sock.shutdown(socket.SHUT_RDWR)

    def wait_exit(self, timeout=DEADLINE):
        return self.proc.wait(timeout)

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.caller.sock.close()


class Web:
    """The built tolvane-web."""

    def __init__(self, scratch, run_dir, args=(), port=None, env=None):
        self.token_file = os.path.join(scratch, "state", "web-token")
        e = dict(os.environ)
        e["TOLVANE_RUNTIME_DIR"] = run_dir
        # Never made: the search's per-user directory is the test's own, not the
        # /tmp/tolvane-UID any door of this user on the machine uses.
        e["XDG_RUNTIME_DIR"] = os.path.join(scratch, "xdg")
        e.update(env or {})
        self.env = e
        # A port picked here can be taken by a test running beside this one between
        # the pick and the listen: then another is picked.
        for attempt in range(5):
            self.port = port or free_port()
            self.base = ["--listen", "127.0.0.1:%d" % self.port, "--token-file", self.token_file] + list(args)
            self.url = self.command("--url").strip()
            self.token = self.url.split("#token=")[1]
            self.proc = subprocess.Popen([self.binary()] + self.base, env=e, stdin=subprocess.DEVNULL,
                                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, start_new_session=True)
            self.output = Output(self.proc.stdout)
            came = self.output.wait_for_any(("serving", "Address already in use"))
            if came == "serving" or port or attempt == 4:
                break
            self.proc.wait(timeout=DEADLINE)
        if came != "serving":
            self.close()
            raise AssertionError("tolvane-web never served: %r" % self.output.text())

    @staticmethod
    def binary():
        return os.path.join(BUILD, "tolvane-web/tolvane-web")

    def command(self, *more):
        r = subprocess.run([self.binary()] + self.base + list(more), env=self.env, capture_output=True, text=True,
                           timeout=DEADLINE)
        if r.returncode != 0:
            raise AssertionError("tolvane-web %s: %d %s" % (more, r.returncode, r.stderr))
        return r.stdout

    def origin(self):
        return "http://127.0.0.1:%d" % self.port

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


class WsClient:
    """A raw WebSocket client: any Origin, Host or frame a test wants."""

    def __init__(self, port, origin=None, host=None, path="/ws", headers=(), address="127.0.0.1"):
        self.sock = socket.create_connection((address, port), timeout=DEADLINE)
        key = base64.b64encode(os.urandom(16)).decode()
        host = host or "127.0.0.1:%d" % port
        origin = origin or "http://127.0.0.1:%d" % port
        req = ["GET %s HTTP/1.1" % path, "Host: " + host, "Upgrade: websocket", "Connection: Upgrade",
               "Sec-WebSocket-Key: " + key, "Sec-WebSocket-Version: 13", "Origin: " + origin] + list(headers)
        self.sock.sendall(("\r\n".join(req) + "\r\n\r\n").encode())
        self.buf = b""
        while b"\r\n\r\n" not in self.buf:
            chunk = self.sock.recv(4096)
            if not chunk:
                break
            self.buf += chunk
        head, _, self.buf = self.buf.partition(b"\r\n\r\n")
        self.status = int(head.split(b" ")[1]) if head else 0
        self.head = head.decode("latin-1")

    def send(self, payload, opcode=None):
        if isinstance(payload, str):
            payload, opcode = payload.encode(), opcode or 1
        opcode = opcode or 2
        mask = os.urandom(4)
        n = len(payload)
        head = bytes([0x80 | opcode])
        if n < 126:
            head += bytes([0x80 | n])
        elif n < 65536:
            head += bytes([0x80 | 126]) + struct.pack(">H", n)
        else:
            head += bytes([0x80 | 127]) + struct.pack(">Q", n)
        body = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
        self.sock.sendall(head + mask + body)

    def _need(self, n, end):
        while len(self.buf) < n:
            left = end - time.monotonic()
            if left <= 0:
                raise TimeoutError("no frame in time")
            r, _, _ = select.select([self.sock], [], [], left)
            if not r:
                raise TimeoutError("no frame in time")
            chunk = self.sock.recv(65536)
            if not chunk:
                raise EOFError("closed")
            self.buf += chunk

    def recv(self, timeout=DEADLINE):
        """(opcode, payload) of the next frame."""
        end = time.monotonic() + timeout
        self._need(2, end)
        op, n = self.buf[0] & 15, self.buf[1] & 127
        at = 2
        if n == 126:
            self._need(4, end)
            n, at = struct.unpack(">H", self.buf[2:4])[0], 4
        elif n == 127:
            self._need(10, end)
            n, at = struct.unpack(">Q", self.buf[2:10])[0], 10
        self._need(at + n, end)
        payload, self.buf = self.buf[at:at + n], self.buf[at + n:]
        return op, payload

    def recv_json(self, want=None, timeout=DEADLINE):
        """The next text message (of type want), skipping the others."""
        end = time.monotonic() + timeout
        while True:
            op, p = self.recv(max(end - time.monotonic(), 0.001))
            if op == 8:
                raise EOFError("closed: %r" % p)
            if op == 1:
                m = json.loads(p)
                if want is None or m.get("t") == want:
                    return m

    def close(self):
        self.sock.close()


class ConsoleClient:
    """The attach protocol as tolvane-console speaks it, on a node's socket."""

    def __init__(self, path):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.connect(path)
        self.sock.sendall(bytes([1, 0, 1, 2]) + bytes([4, 0, 4, 0, 25, 0, 80]))  # ATTACH 2, SIZE 25x80
        self.buf = b""

    def bye(self, timeout=DEADLINE):
        """The text of the BYE frame that ends the attach."""
        end = time.monotonic() + timeout
        while True:
            while len(self.buf) >= 3 and len(self.buf) >= 3 + (self.buf[1] << 8 | self.buf[2]):
                n = self.buf[1] << 8 | self.buf[2]
                kind, payload, self.buf = self.buf[0], self.buf[3:3 + n], self.buf[3 + n:]
                if kind == 21:
                    return payload.decode("latin-1")
            left = end - time.monotonic()
            r, _, _ = select.select([self.sock], [], [], max(left, 0))
            if not r:
                raise AssertionError("no BYE in time")
            chunk = self.sock.recv(65536)
            if not chunk:
                raise AssertionError("closed without a BYE")
            self.buf += chunk

    def close(self):
        self.sock.close()


def private_run():
    """As root, this process and all it starts get an empty /run of their own: a
    door running elsewhere on the machine (its socket in /run/tolvane, which
    tolvane-web always searches) is not one of the test's nodes. Where the
    system allows no mount namespace the shared /run stays."""
    if os.geteuid() != 0:
        return
    import ctypes
    libc = ctypes.CDLL(None, use_errno=True)
    clone_newns, ms_rec, ms_private = 0x20000, 0x4000, 1 << 18
    if libc.unshare(clone_newns) == 0 and libc.mount(None, b"/", None, ms_rec | ms_private, None) == 0:
        libc.mount(b"tmpfs", b"/run", b"tmpfs", 0, b"mode=0755")


class Scratch:
    """A temporary directory with the runtime directory of the nodes' sockets."""

    def __init__(self):
        self.path = tempfile.mkdtemp(prefix="tolvane-web-test-")
        self.run = os.path.join(self.path, "run")
        os.mkdir(self.run, 0o700)

    def close(self):
        shutil.rmtree(self.path, ignore_errors=True)


def chromium(tmp, width=390, height=844, ignore_cert=False):
    """Headless Chromium, a phone held upright unless told otherwise. Its own
    temporary files (the profile's singleton socket, pulse's directory) go in
    tmp, which the test removes: a browser that is quit leaves them behind."""
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service

    o = webdriver.ChromeOptions()
    o.binary_location = "/usr/bin/chromium"
    o.add_argument("--headless=new")
    if os.geteuid() == 0:
        o.add_argument("--no-sandbox")
    o.add_argument("--disable-dev-shm-usage")
    o.add_argument("--autoplay-policy=user-gesture-required")
    if ignore_cert:
        o.add_argument("--ignore-certificate-errors")
    o.add_experimental_option("mobileEmulation", {
        "deviceMetrics": {"width": width, "height": height, "pixelRatio": 3.0, "touch": True},
        "userAgent": "Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) "
                     "Chrome/120.0 Mobile Safari/537.36"})
    o.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    os.makedirs(tmp, 0o700, exist_ok=True)
    env = dict(os.environ, TMPDIR=tmp)
    return webdriver.Chrome(service=Service("/usr/bin/chromedriver", env=env), options=o)


def screen_text(driver):
    return driver.execute_script(
        "return Array.from(document.querySelectorAll('#screen .row')).map(r => r.textContent).join('\\n');")


def wait_page(driver, cond, what, timeout=DEADLINE):
    from selenium.webdriver.support.ui import WebDriverWait

    try:
        return WebDriverWait(driver, timeout, poll_frequency=0.05).until(lambda d: cond(d))
    except Exception as e:
        raise AssertionError("the page never showed %s; screen:\n%s\nbody: %s" % (
            what, screen_text(driver), driver.find_element("tag name", "body").text)) from e


def click(driver, selector, timeout=DEADLINE):
    """Clicks what the selector finds, again when the page redrew it meanwhile."""
    from selenium.common.exceptions import StaleElementReferenceException

    def attempt(d):
        try:
            found = d.find_elements("css selector", selector)
            if found:
                found[0].click()
                return True
        except StaleElementReferenceException:
            pass
        return False
    wait_page(driver, attempt, selector, timeout)


def wait_screen(driver, text, timeout=DEADLINE):
    return wait_page(driver, lambda d: text in screen_text(d), repr(text), timeout)


ANSI = re.compile(r"\x1b\[[0-9;]*m")
