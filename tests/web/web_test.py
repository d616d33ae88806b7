"""tolvane-web end to end: the built door with its caller on a socket and its
console on a Unix socket, the built tolvane-web, and real headless Chromium as
a phone (390x844) or a raw WebSocket client where a browser cannot misbehave
as the case needs. Run by CTest: python3 -m unittest web_test.Class.
"""
import os
import socket
import stat
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import webfix as W  # noqa: E402

# Colours of the PC's 16 (the VGA palette), as the page must show them.
PC_RGB = {2: "rgb(0, 170, 0)", 3: "rgb(0, 170, 170)", 7: "rgb(170, 170, 170)", 10: "rgb(85, 255, 85)",
          11: "rgb(85, 255, 255)", 12: "rgb(255, 85, 85)", 15: "rgb(255, 255, 255)"}
F5 = "\x1b[15~"


def css(driver, selector, prop):
    return driver.execute_script(
        "const e = document.querySelector(arguments[0]); return e && getComputedStyle(e)[arguments[1]];",
        selector, prop)


def span_style(driver, text):
    """Text colour and background of the screen's span holding text."""
    return driver.execute_script("""
        for (const s of document.querySelectorAll('#screen span'))
          if (s.textContent.includes(arguments[0])) {
            const c = getComputedStyle(s);
            return [c.color, c.backgroundColor, c.animationName];
          }
        return null;""", text)


class WebCase(unittest.TestCase):
    """A scratch directory, the doors, tolvane-web and the browsers a test made."""

    web_args = ()
    web_env = None

    def setUp(self):
        self.scratch = W.Scratch()
        self.addCleanup(self.scratch.close)
        self.doors = []
        self.drivers = []
        self.clients = []
        self.web = W.Web(self.scratch.path, self.scratch.run, self.web_args, env=self.web_env)
        self.addCleanup(self._finish)

    def _finish(self):
        for c in self.clients:
            c.close()
        for d in self.drivers:
            d.quit()
        self.web.close()
        for d in self.doors:
            d.close()
        # The token is in none of the programs' output.
        self.assertNotIn(self.web.token, self.web.output.text())
        for d in self.doors:
            self.assertNotIn(self.web.token, d.output.text())

    def door(self, **kw):
        d = W.Door(self.scratch.path, self.scratch.run, **kw)
        self.doors.append(d)
        return d

    def browser(self, **kw):
        tmp = os.path.join(self.scratch.path, "browser-tmp")
        d = W.chromium(tmp, **kw)
        self.drivers.append(d)
        # The browser's temporary files are in the scratch directory, not in /tmp.
        self.assertTrue(any(n.startswith("org.chromium.") for n in os.listdir(tmp)), os.listdir(tmp))
        return d

    def client(self, **kw):
        c = W.WsClient(self.web.port, **kw)
        self.clients.append(c)
        return c

    def authed(self, **kw):
        c = self.client(**kw)
        self.assertEqual(c.status, 101, c.head)
        c.send(self.web.token)
        c.recv_json("hello")
        return c

    def attached(self, node="1"):
        c = self.authed()
        while True:
            m = c.recv_json("nodes")
            ids = [n["id"] for n in m["nodes"] if n["node"] == node]
            if ids:
                break
        c.send("attach " + ids[0])
        c.recv_json("attached")
        return c

    def type(self, driver, text):
        driver.find_element("id", "type").send_keys(text)

    def key(self, driver, label):
        driver.find_element("css selector", "#keys button[data-key='%s']" % label).click()

    def ringing_page(self, summary, browser=None, **door):
        """A door paging with summary, and a browser attached to it at the alarm."""
        d_ = self.door(**door)
        d_.page(summary)
        b = self.browser(**(browser or {}))
        b.get(self.web.url)
        self.open_ringing(b)
        return d_, b

    def open_ringing(self, driver):
        W.click(driver, "#nodes li.ringing button")
        W.wait_screen(driver, W.PAGED)


class Phone(WebCase):
    def test_a_page_answered_from_a_phone(self):
        d = self.browser()
        d.get(self.web.url)
        self.assertNotIn("token", d.current_url, "the token leaves the address bar")
        W.wait_page(d, lambda d: d.find_element("id", "state").text == "connected", "connected")
        door = self.door()
        W.wait_page(d, lambda d: d.find_elements("css selector", "#nodes li"), "the node")
        door.page("printer on fire")
        # The list follows the door within 2 s of its status saying ringing, the
        # ringing node standing out. Both moments are the start of the first look
        # that saw them: a slow browser driver's round trips are not the list's.
        rang = door.ringing_since()
        looked = []

        def shown(d):
            looked.append(time.monotonic())
            return d.find_elements("css selector", "#nodes li.ringing")

        W.wait_page(d, shown, "ringing")
        self.assertLessEqual(looked[-1] - rang, 2.0, "listed as ringing this long after the door said so")
        self.assertEqual(css(d, "#nodes li.ringing button", "backgroundColor") in
                         ("rgb(170, 0, 0)", "rgb(102, 0, 0)"), True)
        listed = d.find_element("css selector", "#nodes li.ringing").text
        self.assertIn("JOHN PUBLIC", listed)
        self.assertIn("PRINTER ON FIRE", listed.upper())  # the summary, with the reason
        self.open_ringing(d)
        text = W.screen_text(d)
        self.assertIn("PRINTER ON FIRE", text)
        self.assertIn("press <A> to answer and chat with caller", text)
        self.assertEqual(span_style(d, "PRINTER ON FIRE")[:2], [PC_RGB[10], "rgb(0, 0, 0)"])
        self.assertEqual(span_style(d, "EMERGENCY PAGE")[0], PC_RGB[12])
        self.assertEqual(span_style(d, "Hey sysop")[0], PC_RGB[11])
        # No sideways scroll on the phone: the 80 columns fit its 390 px.
        self.assertLessEqual(d.execute_script("return document.documentElement.scrollWidth"), 390)
        width = d.execute_script("return document.querySelector('#screen .row').getBoundingClientRect().width")
        self.assertGreater(width, 370)

        self.type(d, "a")
        door.caller.wait_for("Hello John, what can I do for you?")
        W.wait_screen(d, "Hello John, what can I do for you?")
        self.type(d, "sysop speaking")
        door.caller.wait_for("sysop speaking")
        door.caller.send("caller speaking")
        W.wait_screen(d, "caller speaking")
        # Ctrl-S: the split screen gives way to the line screen, on both ends.
        self.assertIn("ESC to Exit", W.screen_text(d))
        self.key(d, "Ctrl-S")
        W.wait_page(d, lambda d: "ESC to Exit" not in W.screen_text(d), "the line screen")
        self.type(d, "on one line")
        door.caller.wait_for("on one line")
        W.wait_screen(d, "on one line")
        # The caller hangs up mid-chat: the door ends the chat and itself, and the page says so.
        door.hang_up()
        W.wait_page(d, lambda d: d.find_element("id", "bye").is_displayed(), "the end")
        self.assertIn("the door has ended", d.find_element("id", "bye").text)
        door.wait_exit()

    def test_the_caller_hangs_up_while_it_rings(self):
        door, d = self.ringing_page("gone soon")
        door.hang_up()
        W.wait_page(d, lambda d: "the door has ended" in d.find_element("id", "bye").text, "the end")
        self.assertTrue(d.find_element("css selector", "#nodes").is_displayed() is False)
        door.wait_exit()

    def test_styles_fonts_and_a_clean_console(self):
        door, d = self.ringing_page("look at me")
        # The stylesheets are applied, not only the text there (a policy that
        # blocked them would leave a grey page of plain text).
        self.assertIn("DejaVu Sans Mono", css(d, "#screen", "fontFamily"))
        self.assertEqual(css(d, "#screen", "whiteSpace"), "pre")
        self.assertEqual(css(d, "#screen", "backgroundColor"), "rgb(0, 0, 0)")
        self.assertTrue(d.execute_script("return document.fonts.check('12px \"DejaVu Sans Mono\"')"))
        self.assertEqual(css(d, "#screen .cur", "animationName"), "cursor")
        # The status bar: black on light grey (attribute 70h).
        self.assertEqual(span_style(d, "SPRINGFIELD")[:2], ["rgb(0, 0, 0)", PC_RGB[7]])
        shot = os.path.join(W.BUILD, "tests", "web-phone.png")
        d.save_screenshot(shot)  # kept for a person to look at
        self.type(d, "a")
        door.caller.wait_for("Hello John")
        self.key(d, "Esc")
        door.caller.wait_for("Goodbye John!")
        W.wait_page(d, lambda d: "the door has ended" in d.find_element("id", "bye").text, "the end")
        self.assertEqual(door.wait_exit(), 0)
        errors = [e for e in d.get_log("browser") if e["level"] == "SEVERE"]
        self.assertEqual(errors, [])

    def test_a_node_that_starts_ringing_sounds_vibrates_and_notifies(self):
        d = self.browser()
        # What the page asks of the browser is recorded: tones (oscillators
        # started), vibrations, notifications (permission given).
        d.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": """
            window.__calls = [];
            const start = OscillatorNode.prototype.start;
            OscillatorNode.prototype.start = function (...a) { window.__calls.push('tone'); return start.apply(this, a); };
            navigator.vibrate = (p) => { window.__calls.push('vibrate'); return true; };
            window.Notification = class {
              constructor(title, o) { window.__calls.push('notify ' + title + ' / ' + o.body); }
              static get permission() { return 'granted'; }
              static requestPermission() { return Promise.resolve('granted'); }
            };"""})
        d.get(self.web.url)
        W.wait_page(d, lambda d: d.find_element("id", "state").text == "connected", "connected")
        d.find_element("id", "bar").click()  # the sysop's tap, which sound needs
        door = self.door()
        W.wait_page(d, lambda d: d.find_elements("css selector", "#nodes li"), "the node")
        self.assertEqual(d.execute_script("return window.__calls"), [])
        door.page("ring ring")
        W.wait_page(d, lambda d: "vibrate" in d.execute_script("return window.__calls"), "the alarm")
        calls = d.execute_script("return window.__calls")
        self.assertIn("tone", calls)
        notes = [c for c in calls if c.startswith("notify ")]
        self.assertEqual(len(notes), 1, calls)
        self.assertTrue(notes[0].startswith("notify Node 1 is paging / JOHN PUBLIC - "), notes[0])
        self.assertIn("RING RING", notes[0].upper())

    def test_a_link_to_a_node_opens_it_with_the_token_kept(self):
        door = self.door()
        door.page("by link")
        d = self.browser()
        d.get(self.web.url)
        W.wait_page(d, lambda d: d.find_element("id", "state").text == "connected", "connected")
        # Later, a notifier's link: only the node, in a page loaded anew.
        d.get("about:blank")
        d.get(self.web.origin() + "/#node=1")
        W.wait_screen(d, W.PAGED)
        self.assertEqual(d.current_url, self.web.origin() + "/")
        # The same link while the page is open.
        d.find_element("id", "back").click()
        d.execute_script("location.hash = 'node=1'")
        W.wait_page(d, lambda d: d.find_element("id", "node-view").is_displayed(), "the node again")

    def test_the_bell_rings_in_the_page(self):
        # A desktop's window: the screen fits it too.
        door, d = self.ringing_page("bell", browser=dict(width=1024, height=768))
        W.wait_page(d, lambda d: int(d.find_element("id", "screen-wrap").get_attribute("data-bells") or 0) > 0,
                    "a bell")
        width = d.execute_script("return document.querySelector('#screen .row').getBoundingClientRect().width")
        self.assertGreater(width, 900)
        self.assertLessEqual(d.execute_script("return document.documentElement.scrollWidth"), 1024)


class Quiet(WebCase):
    """The 30-minute end of an attach with no key, on a clock 1000 times faster (1.8 s)."""

    web_env = {"TOLVANE_CLOCK_RATE": "1000"}

    def test_an_attach_with_no_key_ends(self):
        door = self.door()
        door.page("quiet")
        c = self.attached()
        start = time.monotonic()
        c.send(b"a")  # a key: the 30 minutes start again from here
        door.caller.wait_for("Hello John")
        self.assertEqual(c.recv_json("bye")["why"], "no key for 30 minutes: the attach has ended")
        self.assertGreaterEqual(time.monotonic() - start, 1.7)
        # The door runs on: another attach takes its keys.
        again = self.attached()
        again.send(b"still there")
        door.caller.wait_for("still there")


class TakeOver(WebCase):
    def test_pages_and_consoles_take_over_from_each_other(self):
        door, d = self.ringing_page("take over")
        # A tolvane-console (here its protocol on the socket) attaches: the page says why it ended.
        console = W.ConsoleClient(door.socket)
        self.addCleanup(console.close)
        W.wait_page(d, lambda d: "another tolvane-console attached" in d.find_element("id", "bye").text, "the take-over")
        # Back to the list and in again: the console is told the same.
        d.find_element("id", "back").click()
        W.click(d, "#nodes li button")
        W.wait_screen(d, W.PAGED)
        self.assertEqual(console.bye(), "another tolvane-console attached")
        self.type(d, "a")
        door.caller.wait_for("Hello John")


class Restart(WebCase):
    def test_the_page_comes_back_after_a_restart_of_tolvane_web(self):
        door, d = self.ringing_page("restart")
        self.type(d, "a")
        door.caller.wait_for("Hello John")
        # The service restarts (same port, same token file): the page reconnects
        # with its kept token and attaches to the same node again.
        self.web.close()
        W.wait_page(d, lambda d: d.find_element("id", "state").text == "reconnecting", "the loss")
        self.web = W.Web(self.scratch.path, self.scratch.run, port=self.web.port)
        W.wait_page(d, lambda d: d.find_element("id", "state").text == "connected", "the reconnect")
        W.wait_page(d, lambda d: d.find_element("id", "node-view").is_displayed(), "the node again")
        self.type(d, "after the restart")
        door.caller.wait_for("after the restart")


class Programs(WebCase):
    web_args = ("--allow-programs",)

    def test_the_shell_runs_in_the_page_when_allowed(self):
        door, d = self.ringing_page("shell", env={"COMSPEC": "/bin/sh"})
        self.type(d, "a")
        door.caller.wait_for("Hello John")
        self.key(d, "F5")
        door.caller.wait_for("Sysop has exited to DOS", raw=True)
        W.wait_page(d, lambda d: d.find_element("id", "program").is_displayed(), "the program's terminal")
        self.type(d, "test -t 0 && printf '\\033[31mon-a-%d-tty\\033[0m\\n' $((6*7))\n")

        def term_text(d):
            return d.execute_script("const r = document.querySelector('#program .xterm-rows');"
                                    "return r ? r.textContent : '';")
        W.wait_page(d, lambda d: "on-a-42-tty" in term_text(d), "the shell's output")
        # xterm.js draws with inline styles: the policy lets them in.
        colour = d.execute_script("""
            for (const s of document.querySelectorAll('#program .xterm-rows span'))
              if (s.textContent.includes('on-a-42-tty')) return getComputedStyle(s).color;
            return null;""")
        self.assertIsNotNone(colour)
        self.assertNotEqual(colour, css(d, "#program .xterm-rows", "color"))
        self.type(d, "exit\n")
        door.caller.wait_for("Sysop has returned", raw=True)
        W.wait_page(d, lambda d: d.find_element("id", "screen").is_displayed(), "the door's screen again")
        self.type(d, "back in chat")
        W.wait_screen(d, "back in chat")
        errors = [e for e in d.get_log("browser") if e["level"] == "SEVERE"]
        self.assertEqual(errors, [])


class Refused(WebCase):
    def test_f5_and_a_programs_input_are_dropped_unless_allowed(self):
        door = self.door(env={"COMSPEC": "/bin/sh"})
        door.page("no shell")
        c = self.attached()
        c.send(b"a")
        door.caller.wait_for("Hello John")
        # F5 alone, F5 split across two messages, F5 among text: never a shell.
        c.send(F5.encode())
        c.send(b"\x1b[1")
        c.send(b"5~")
        c.send(("before" + F5 + "after").encode())
        door.caller.wait_for("beforeafter")
        c.send(b" still chatting")
        door.caller.wait_for("still chatting")
        self.assertNotIn("Sysop has exited to DOS", door.caller.text())
        # Other keys made of the same bytes still work: ESC alone ends the chat.
        c.send(b"\x1b")
        door.caller.wait_for("Goodbye John!")
        self.assertEqual(door.wait_exit(), 0)

    def test_wrong_or_missing_token(self):
        door = self.door(name="SECRET CALLER")
        door.page("hidden")
        # A browser with a wrong token: told so, shown nothing of the nodes.
        d = self.browser()
        d.get(self.web.origin() + "/#token=" + "0" * 64)
        W.wait_page(d, lambda d: "not valid" in d.find_element("id", "notice").text, "the refusal")
        self.assertEqual(d.find_elements("css selector", "#nodes li"), [])
        self.assertNotIn("SECRET", d.page_source)
        self.assertIsNone(d.execute_script("return localStorage.getItem('tolvane-token')"))
        # Raw: a wrong token is answered no and nothing else comes.
        c = self.client()
        c.send("f" * 64)
        self.assertEqual(c.recv_json(), {"t": "auth", "ok": False})
        # Keys before a token end the connection.
        k = self.client()
        k.send(b"a")
        op, payload = k.recv()
        self.assertEqual((op, payload[:2]), (8, b"\x03\xf0"))
        # No token at all: closed at the deadline, having said nothing.
        start = time.monotonic()
        m = self.client()
        op, payload = m.recv(timeout=10)
        self.assertEqual((op, payload[:2]), (8, b"\x03\xf0"))
        self.assertGreaterEqual(time.monotonic() - start, 4.5)
        self.assertNotIn("SECRET", door.caller.text() and self.web.output.text())

    def test_foreign_origin_or_host_is_refused(self):
        port = self.web.port
        rows = [
            ("a cross-site page", "http://evil.example", "127.0.0.1:%d" % port),
            ("DNS rebinding", "http://evil.example:%d" % port, "evil.example:%d" % port),
            ("right origin, foreign host", "http://127.0.0.1:%d" % port, "evil.example:%d" % port),
            ("another port", "http://127.0.0.1:1", "127.0.0.1:%d" % port),
            ("https for http", "https://127.0.0.1:%d" % port, "127.0.0.1:%d" % port),
            ("an opaque origin", "null", "127.0.0.1:%d" % port),
        ]
        for name, origin, host in rows:
            with self.subTest(name):
                c = self.client(origin=origin, host=host)
                self.assertEqual(c.status, 403, c.head)
        # A real browser on another origin of the same server (localhost, not
        # 127.0.0.1): its WebSocket is refused, so nothing is listed.
        self.door()
        d = self.browser()
        d.get("http://localhost:%d/#token=%s" % (port, self.web.token))
        W.wait_page(d, lambda d: d.find_element("id", "state").text == "reconnecting", "the refusal")
        self.assertEqual(d.find_elements("css selector", "#nodes li"), [])

    def test_only_the_listen_address_asked_for(self):
        with self.assertRaises(ConnectionRefusedError):
            socket.create_connection(("127.0.0.2", self.web.port), timeout=5)
        rows = [("0.0.0.0:%d" % W.free_port(), "--allow-remote"), ("[::]:%d" % W.free_port(), "--allow-remote"),
                ("localhost:8087", "numeric address"), ("127.0.0.1", "ADDR:PORT")]
        for listen, why in rows:
            with self.subTest(listen):
                r = subprocess.run([W.Web.binary(), "--listen", listen, "--token-file", self.web.token_file],
                                   capture_output=True, text=True, timeout=10)
                self.assertEqual(r.returncode, 2)
                self.assertIn(why, r.stderr)

    def test_sockets_in_a_directory_others_may_write_are_not_listed(self):
        self.door()
        page = self.authed()
        while not page.recv_json("nodes")["nodes"]:
            pass
        # Anyone could put a socket of their own there now: the node leaves the list.
        os.chmod(self.scratch.run, 0o777)
        self.addCleanup(os.chmod, self.scratch.run, 0o700)
        self.assertEqual(page.recv_json("nodes")["nodes"], [])
        self.web.output.wait_for(self.scratch.run)  # and says why, on its standard error
        os.chmod(self.scratch.run, 0o700)
        while not page.recv_json("nodes")["nodes"]:  # back once it is safe again
            pass

    def test_a_hostile_caller_name_is_text(self):
        name = "<img src=x onerror=alert(1)>"
        door = self.door(name=name, first="<b>")
        door.page("<script>alert(2)</script>")
        d = self.browser()
        d.get(self.web.url)
        W.wait_page(d, lambda d: d.find_elements("css selector", "#nodes li.ringing"), "ringing")
        # The door keeps the first 25 characters of a name: enough for a tag.
        caller = d.find_element("css selector", "#nodes li .caller").text
        self.assertEqual(caller.upper(), name.upper()[:25])
        self.open_ringing(d)
        self.assertIn("<SCRIPT>ALERT(2)</SCRIPT>", W.screen_text(d).upper())
        self.assertEqual(d.find_elements("css selector", "img, b, script:not([src])"), [])
        self.assertEqual(d.execute_script("return document.querySelectorAll('script').length"), 2)

    def test_a_browser_that_stops_reading_never_stalls_the_door(self):
        door = self.door()
        door.page("flood")
        stuck = self.attached()
        stuck.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        stuck.send(b"a")
        door.caller.wait_for("Hello John")
        # From here on it reads nothing while the caller floods the chat.
        for i in range(400):
            door.caller.send("flood line %d the quick brown fox jumps\r" % i)
        door.caller.send("end of flood")
        door.caller.wait_for("end of flood")
        # A page attached now takes over and sees the screen as it stands.
        d = self.browser()
        d.get(self.web.url)
        W.click(d, "#nodes li button")
        W.wait_screen(d, "end of flood")
        self.type(d, "still here")
        door.caller.wait_for("still here")

    def test_limits_on_connections_and_messages(self):
        self.door()
        pages = [self.authed() for _ in range(4)]
        # Sixteen strangers without a token (the pages are not counted with
        # them): each one more closes the oldest, never a page.
        strangers = [self.client() for _ in range(16)]
        fifth = self.client()
        with self.assertRaises(EOFError):
            strangers[0].recv(timeout=5)
        # A fifth page is told the console is full; the four go on.
        fifth.send(self.web.token)
        self.assertEqual(fifth.recv_json(), {"t": "full"})
        ids = []
        while not ids:
            ids = [n["id"] for n in pages[0].recv_json("nodes")["nodes"]]
        pages[0].send("attach " + ids[0])
        pages[0].recv_json("attached")
        # Messages: 4 KiB is taken, one byte more ends the connection.
        pages[1].send(b"x" * 4096)
        pages[1].send("attach " + ids[0])
        pages[1].recv_json("attached")
        pages[2].send(b"x" * 4097)
        while True:
            op, payload = pages[2].recv()
            if op == 8:
                break
        self.assertEqual(payload[:2], b"\x03\xf1")
        # Fragments are joined, and count together.
        frag = pages[3]
        frag.sock.sendall(self._frame(0x01, b"deta", fin=False) + self._frame(0x00, b"ch", fin=True))
        frag.sock.sendall(self._frame(0x02, b"y" * 3000, fin=False) + self._frame(0x00, b"y" * 1200, fin=True))
        while True:
            op, payload = frag.recv()
            if op == 8:
                break
        self.assertEqual(payload[:2], b"\x03\xf1")

    @staticmethod
    def _frame(op, payload, fin):
        mask = os.urandom(4)
        n = len(payload)
        head = bytes([(0x80 if fin else 0) | op]) + (bytes([0x80 | n]) if n < 126 else bytes([0x80 | 126]) + n.to_bytes(2, "big"))
        return head + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(payload))

    def test_a_new_token_closes_the_pages_of_the_old(self):
        self.door()
        page = self.authed()
        old = self.web.token
        self.web.command("--new-token")
        self.assertEqual(page.recv_json("bye")["why"], "the token was renewed: open the new link")
        again = self.client()
        again.send(old)
        self.assertEqual(again.recv_json(), {"t": "auth", "ok": False})
        new = self.web.command("--url").strip().split("#token=")[1]
        self.assertNotEqual(new, old)
        fresh = self.client()
        fresh.send(new)
        fresh.recv_json("hello")
        self.web.token = new  # what the output is checked against at the end

    def test_the_token_file(self):
        st = os.stat(self.web.token_file)
        self.assertEqual(stat.S_IMODE(st.st_mode), 0o600)
        self.assertEqual(stat.S_IMODE(os.stat(os.path.dirname(self.web.token_file)).st_mode), 0o700)
        self.assertEqual(len(self.web.token), 64)
        os.chmod(self.web.token_file, 0o644)
        r = subprocess.run([W.Web.binary(), "--url", "--token-file", self.web.token_file], capture_output=True,
                           text=True, timeout=10)
        self.assertEqual(r.returncode, 1)
        self.assertIn("others may read it", r.stderr)
        self.assertNotIn(self.web.token, r.stdout + r.stderr)
        os.chmod(self.web.token_file, 0o600)
        # On a terminal --url adds the QR code; into a pipe, the URL alone.
        import pty
        out = b""
        pid, fd = pty.fork()
        if pid == 0:
            os.execv(W.Web.binary(), [W.Web.binary(), "--url"] + self.web.base)
        while True:
            try:
                chunk = os.read(fd, 65536)
            except OSError:
                break
            if not chunk:
                break
            out += chunk
        os.waitpid(pid, 0)
        os.close(fd)
        text = out.decode()
        self.assertIn(self.web.url, text)
        self.assertIn("\u2588", text)
        self.assertGreater(text.count("\n"), 15)
        piped = self.web.command("--url")
        self.assertEqual(piped, self.web.url + "\n")

    def test_headers_and_paths(self):
        rows = [("GET", "/", 200), ("GET", "/app.js?v=1", 200), ("HEAD", "/xterm.js", 200),
                ("GET", "/../../etc/passwd", 404), ("GET", "/tolvane-web", 404), ("POST", "/", 405),
                ("GET", "/ws", 400)]
        for method, path, status in rows:
            with self.subTest(path=path, method=method):
                s = socket.create_connection(("127.0.0.1", self.web.port), timeout=5)
                s.sendall(("%s %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n" % (method, path, self.web.port)).encode())
                data = b""
                while True:
                    chunk = s.recv(65536)
                    if not chunk:
                        break
                    data += chunk
                s.close()
                head = data.split(b"\r\n\r\n")[0].decode()
                self.assertTrue(head.startswith("HTTP/1.1 %d " % status), head)
                h = head.lower()
                self.assertIn("content-security-policy: default-src 'none'; script-src 'self';", h)
                self.assertIn("frame-ancestors 'none'", h)
                self.assertIn("x-frame-options: deny", h)
                self.assertIn("cache-control: no-store", h)
                self.assertIn("referrer-policy: no-referrer", h)


class Proxied(WebCase):
    """Behind a trusted proxy: wrong tokens are counted per X-Forwarded-For."""

    web_args = ("--trusted-proxy", "127.0.0.1")

    def wrong(self, xff):
        c = self.client(headers=["X-Forwarded-For: 198.51.100.9, " + xff])
        c.send("0" * 64)
        return c

    def test_wrong_tokens_are_slowed_per_client_never_the_right_one(self):
        # Each wrong token of one client waits longer than the one before.
        waits = []
        for _ in range(3):
            start = time.monotonic()
            self.assertEqual(self.wrong("203.0.113.1").recv_json(), {"t": "auth", "ok": False})
            waits.append(time.monotonic() - start)
        self.assertGreaterEqual(waits[0], 0.25)
        self.assertGreaterEqual(waits[1], 0.5)
        self.assertGreaterEqual(waits[2], 1.0)
        # Its fourth waits 2 s; meanwhile another client's first is answered
        # first, and the right token from the same client is never held back.
        slow = self.wrong("203.0.113.1")
        other = self.wrong("203.0.113.2")
        right = self.client(headers=["X-Forwarded-For: 203.0.113.1"])
        right.send(self.web.token)
        order = []
        import select
        pending = {slow.sock: ("slow", slow), other.sock: ("other", other), right.sock: ("right", right)}
        end = time.monotonic() + 10
        while pending and time.monotonic() < end:
            r, _, _ = select.select(list(pending), [], [], end - time.monotonic())
            for s in r:
                name, c = pending.pop(s)
                m = c.recv_json()
                order.append((name, m["t"]))
        self.assertEqual(order, [("right", "hello"), ("other", "auth"), ("slow", "auth")])

    def test_untrusted_peers_forwarded_for_is_ignored(self):
        # A second server that trusts no proxy: the header is the caller's own
        # word, so every wrong token here counts against the one peer.
        web = W.Web(self.scratch.path, self.scratch.run)
        self.addCleanup(web.close)
        for xff in ("203.0.113.1", "203.0.113.2"):
            c = W.WsClient(web.port, headers=["X-Forwarded-For: " + xff])
            self.clients.append(c)
            c.send("0" * 64)
            c.recv_json()
        start = time.monotonic()
        c = W.WsClient(web.port, headers=["X-Forwarded-For: 203.0.113.3"])
        self.clients.append(c)
        c.send("0" * 64)
        c.recv_json()
        self.assertGreaterEqual(time.monotonic() - start, 1.0)
        self.assertNotIn(web.token, web.output.text())


class ProxyCase(WebCase):
    """tolvane-web behind a TLS proxy on https_port, as the recipes set it up."""

    def setUp(self):
        self.https_port = W.free_port()
        self.web_args = ("--origin", "https://127.0.0.1:%d" % self.https_port, "--trusted-proxy", "127.0.0.1")
        super().setUp()

    def stop(self, proc):
        proc.terminate()
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()

    def answer_through_the_proxy(self):
        """A page answered on a phone through the proxy; the driver, for more checks."""
        self.assertTrue(self.web.url.startswith("https://127.0.0.1:%d/#token=" % self.https_port), self.web.url)
        door, d = self.ringing_page("over tls", browser=dict(ignore_cert=True))
        self.type(d, "a")
        door.caller.wait_for("Hello John, what can I do for you?")
        door.caller.send("over the proxy")
        W.wait_screen(d, "over the proxy")
        self.key(d, "Esc")
        door.caller.wait_for("Goodbye John!")
        W.wait_page(d, lambda d: "the door has ended" in d.find_element("id", "bye").text, "the end")
        return d


class Caddy(ProxyCase):
    """The Caddy recipe of examples/web/Caddyfile, with Caddy's internal CA."""

    def setUp(self):
        super().setUp()
        data = os.path.join(self.scratch.path, "caddy")
        os.mkdir(data)
        # The recipe as it is, on this machine: Caddy's own CA instead of a
        # public one, its data here, the system's trust store never touched.
        with open(os.path.join(W.SOURCE, "examples/web/Caddyfile")) as f:
            recipe = f.read()
        self.assertIn("bbs.example.org {", recipe)
        recipe = recipe.replace("bbs.example.org {", "https://127.0.0.1:%d {\n\tbind 127.0.0.1\n\ttls internal"
                                % self.https_port)
        recipe = recipe.replace("127.0.0.1:8087", "127.0.0.1:%d" % self.web.port)
        caddyfile = os.path.join(data, "Caddyfile")
        with open(caddyfile, "w") as f:
            f.write("{\n\tadmin off\n\tskip_install_trust\n\tauto_https disable_redirects\n"
                    "\tstorage file_system %s\n}\n" % data + recipe)
        env = dict(os.environ, HOME=data, XDG_DATA_HOME=data, XDG_CONFIG_HOME=data)
        self.caddy = subprocess.Popen(["caddy", "run", "--config", caddyfile, "--adapter", "caddyfile"], env=env,
                                      stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                      start_new_session=True)
        self.caddy_out = W.Output(self.caddy.stdout)
        self.addCleanup(self.stop, self.caddy)
        self.caddy_out.wait_for("serving initial configuration")

    def test_a_page_answered_through_caddy(self):
        self.answer_through_the_proxy()
        self.assertNotIn(self.web.token, self.caddy_out.text())


class Nginx(ProxyCase):
    """The nginx recipe of examples/web/nginx.conf, with a certificate of the test's own."""

    def setUp(self):
        super().setUp()
        d = os.path.join(self.scratch.path, "nginx")
        os.mkdir(d)
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj",
                        "/CN=127.0.0.1", "-keyout", d + "/key.pem", "-out", d + "/cert.pem"], check=True,
                       capture_output=True, timeout=60)
        with open(os.path.join(W.SOURCE, "examples/web/nginx.conf")) as f:
            recipe = f.read()
        for old, new in (("listen 443 ssl;", "listen 127.0.0.1:%d ssl;" % self.https_port),
                         ("    listen [::]:443 ssl;\n", ""),
                         ("/etc/letsencrypt/live/bbs.example.org/fullchain.pem", d + "/cert.pem"),
                         ("/etc/letsencrypt/live/bbs.example.org/privkey.pem", d + "/key.pem"),
                         ("127.0.0.1:8087", "127.0.0.1:%d" % self.web.port)):
            self.assertIn(old, recipe)
            recipe = recipe.replace(old, new)
        temp = " ".join("%s_temp_path %s/%s;" % (k, d, k) for k in ("client_body", "proxy", "fastcgi", "uwsgi", "scgi"))
        with open(d + "/nginx.conf", "w") as f:
            f.write("pid %s/nginx.pid;\nerror_log %s/error.log;\nevents {}\nhttp {\naccess_log %s/access.log;\n%s\n%s}\n"
                    % (d, d, d, temp, recipe))
        # As a daemon, nginx returns once it listens: no wait for it to be ready.
        subprocess.run(["nginx", "-p", d, "-c", d + "/nginx.conf", "-g", "daemon on;"], check=True,
                       stdin=subprocess.DEVNULL, capture_output=True, timeout=30)
        with open(d + "/nginx.pid") as f:
            pid = int(f.read())
        self.addCleanup(self.stop_daemon, pid)
        self.log = d + "/access.log"

    @staticmethod
    def stop_daemon(pid):
        import select
        fd = os.pidfd_open(pid)
        os.kill(pid, 15)
        select.select([fd], [], [], 10)
        os.close(fd)

    def test_a_page_answered_through_nginx(self):
        self.answer_through_the_proxy()
        with open(self.log) as f:
            self.assertIn("GET /app.js HTTP/1.1\" 200", f.read())


def main():
    missing = [p for p in ("/usr/bin/chromium", "/usr/bin/chromedriver") if not os.path.exists(p)]
    import importlib.util
    if importlib.util.find_spec("selenium") is None:
        missing.append("python3-selenium")
    if missing:
        print("SKIPPED: the browser tests need Debian's chromium, chromium-driver and python3-selenium "
              "(tools/deps.sh installs them as root); missing: " + ", ".join(missing))
        sys.exit(77)
    W.private_run()
    unittest.main(module=__name__)


if __name__ == "__main__":
    main()
