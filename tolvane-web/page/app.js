// The page of tolvane-web. The token comes in the URL's fragment (never sent to
// a server), is kept in this origin's localStorage and removed from the address
// bar, and goes as the WebSocket's first message. After it: the node list, and
// for the node attached its screen (binary 0x10: cursor row, col, 2000 cells of
// character and attribute), a program's output (0x12, drawn by xterm.js), and
// texts as JSON. Every text from a door or a caller is set as text, never HTML.
'use strict';
(function () {
  const TOKEN_KEY = 'tolvane-token';
  const SCREEN = 0x10, PROGRAM = 0x12;
  const ROWS = 25, COLS = 80;
  // What a phone keyboard lacks, as a terminal sends it.
  const KEYS = [
    ['Esc', '\x1b'], ['Enter', '\r'], ['Bksp', '\x7f'], ['Ctrl-S', '\x13'], ['Ctrl-U', '\x15'], ['Alt-H', '\x1bh'],
    ['\u2190', '\x1b[D'], ['\u2191', '\x1b[A'], ['\u2193', '\x1b[B'], ['\u2192', '\x1b[C'],
    ['F1', '\x1bOP'], ['F2', '\x1bOQ'], ['F3', '\x1bOR'], ['F4', '\x1bOS'], ['F5', '\x1b[15~'],
    ['F6', '\x1b[17~'], ['F7', '\x1b[18~'], ['F8', '\x1b[19~'], ['F9', '\x1b[20~'], ['F10', '\x1b[21~'],
  ];
  const SPECIAL = {
    Enter: '\r', Backspace: '\x7f', Escape: '\x1b', Tab: '\t', ArrowUp: '\x1b[A', ArrowDown: '\x1b[B',
    ArrowRight: '\x1b[C', ArrowLeft: '\x1b[D', Home: '\x1b[H', End: '\x1b[F', PageUp: '\x1b[5~',
    PageDown: '\x1b[6~', Delete: '\x1b[3~', F1: '\x1bOP', F2: '\x1bOQ', F3: '\x1bOR', F4: '\x1bOS',
    F5: '\x1b[15~', F6: '\x1b[17~', F7: '\x1b[18~', F8: '\x1b[19~', F9: '\x1b[20~', F10: '\x1b[21~',
  };

  const $ = (id) => document.getElementById(id);
  const encoder = new TextEncoder();
  let ws = null;
  let glyphs = null;         // CP437 byte -> character, from the server
  let programsAllowed = false;
  let nodes = null;          // the last list (null before the first)
  let ringing = new Set();   // ids ringing at the last list
  let attached = null;       // id of the node attached
  let wantNode = null;       // a node number from the link
  let wantId = null;         // to attach again after a reconnect
  let attaching = null;      // asked for, not yet attached
  let mode = 0;
  let term = null;
  let audio = null;
  let tapped = false;        // browsers allow sound and vibration only after a tap
  let stopped = false;       // the server said no: no reconnecting
  let lastScreen = null;

  function setState(text) { $('state').textContent = text; }
  function notice(text) {
    const n = $('notice');
    n.textContent = text || '';
    n.hidden = !text;
  }

  function readFragment() {
    if (!location.hash) return;
    const p = new URLSearchParams(location.hash.slice(1));
    const t = p.get('token');
    if (t) localStorage.setItem(TOKEN_KEY, t);
    if (p.get('node')) wantNode = p.get('node');
    history.replaceState(null, '', location.pathname + location.search);
  }

  // Sound needs a tap first, as browsers require.
  function unlockAudio() {
    tapped = true;
    if (!audio) {
      const C = window.AudioContext || window.webkitAudioContext;
      if (C) audio = new C();
    }
    if (audio && audio.state === 'suspended') audio.resume();
    $('sound-hint').hidden = true;
  }
  function tone(freq, ms, times) {
    if (!audio || audio.state !== 'running') return;
    for (let i = 0; i < times; ++i) {
      const o = audio.createOscillator(), g = audio.createGain();
      const at = audio.currentTime + i * 2 * ms / 1000;
      o.type = 'square';
      o.frequency.value = freq;
      g.gain.value = 0.15;
      o.connect(g).connect(audio.destination);
      o.start(at);
      o.stop(at + ms / 1000);
    }
  }

  // The door's bell: a short tone, and a flash for a phone on silent.
  function bell() {
    tone(800, 150, 1);
    const w = $('screen-wrap');
    w.dataset.bells = String(Number(w.dataset.bells || 0) + 1);
    w.classList.add('bell');
    setTimeout(() => w.classList.remove('bell'), 200);
  }

  function ringAlarm(n) {
    tone(880, 220, 3);
    if (tapped && navigator.vibrate) navigator.vibrate([300, 150, 300]);
    if (window.Notification && Notification.permission === 'granted') {
      const what = [n.reason, n.summary].filter((x) => x).join(': ');
      const note = new Notification('Node ' + n.node + ' is paging', { body: n.caller + (what ? ' - ' + what : '') });
      note.onclick = () => { window.focus(); attach(n.id); };
    }
  }

  function send(obj) { if (ws && ws.readyState === WebSocket.OPEN) ws.send(obj); }
  function sendKeys(s) { if (attached) send(encoder.encode(s)); }

  function renderList() {
    $('no-nodes').hidden = nodes.length > 0;
    const ul = $('nodes');
    ul.replaceChildren();
    for (const n of nodes) {
      const li = document.createElement('li');
      if (n.ringing) li.className = 'ringing';
      const b = document.createElement('button');
      b.type = 'button';
      b.dataset.id = n.id;
      const num = document.createElement('span');
      num.className = 'node';
      num.textContent = 'Node ' + n.node;
      const caller = document.createElement('span');
      caller.className = 'caller';
      caller.textContent = n.caller;
      const state = document.createElement('span');
      state.className = 'state';
      state.textContent = n.ringing ? 'RINGING' : '';
      const reason = document.createElement('span');
      reason.className = 'reason';
      reason.textContent = [n.reason, n.summary].filter((x) => x).join(': ');
      b.append(num, caller, state, reason);
      b.addEventListener('click', () => attach(n.id));
      li.append(b);
      ul.append(li);
    }
  }

  function onNodes(list) {
    const now = new Set();
    for (const n of list) {
      if (!n.ringing) continue;
      now.add(n.id);
      if (!ringing.has(n.id)) ringAlarm(n);
    }
    ringing = now;
    // Drawn again only when it changed, so a tap never lands on a button being replaced.
    if (JSON.stringify(list) !== JSON.stringify(nodes)) {
      nodes = list;
      renderList();
    }
    // After a reconnect, the node that was attached, once the new list has it.
    if (wantId && !attached && attaching !== wantId && nodes.some((x) => x.id === wantId)) attach(wantId);
    if (wantNode !== null) {
      const n = nodes.find((x) => x.node === wantNode);
      if (n) {
        wantNode = null;
        attach(n.id);
      }
    }
  }

  function showList() {
    $('node-view').hidden = true;
    $('list-view').hidden = false;
  }

  function attach(id) {
    unlockAudio();
    wantId = id;
    attaching = id;
    send('attach ' + id);
  }

  function onAttached(m) {
    attached = m.id;
    attaching = null;
    mode = 0;
    $('bye').hidden = true;
    $('node-title').textContent = 'Node ' + m.node;
    $('list-view').hidden = true;
    $('node-view').hidden = false;
    showProgram(false);
    fit();
  }

  function onBye(why) {
    attached = null;
    attaching = null;
    wantId = null;
    const b = $('bye');
    b.textContent = 'The attach has ended: ' + (why || 'no reason given');
    b.hidden = false;
    showProgram(false);
  }

  function showProgram(on) {
    $('program').hidden = !on;
    $('screen').hidden = on;
  }

  function onMode(m) {
    mode = m;
    if (m === 1 && !programsAllowed) {
      notice('A program runs on the node; programs from the web are refused (tolvane-web --allow-programs allows them).');
      return;
    }
    notice('');
    if (m === 1) {
      if (!term && window.Terminal) {
        term = new window.Terminal({ cols: COLS, rows: ROWS, fontSize: screenFont(), scrollback: 0 });
        term.open($('program'));
        term.onData((d) => sendKeys(d));
        term.onBinary((d) => { if (attached) send(Uint8Array.from(d, (c) => c.charCodeAt(0))); });
      }
      if (term) term.reset();
      showProgram(true);
    } else {
      showProgram(false);
    }
  }

  // The screen: runs of one attribute a span each, the cursor's cell its own.
  function drawScreen(b) {
    lastScreen = b;
    const cr = b[0], cc = b[1];
    const screen = $('screen');
    const frag = document.createDocumentFragment();
    for (let r = 0; r < ROWS; ++r) {
      const row = document.createElement('div');
      row.className = 'row';
      let c = 0;
      while (c < COLS) {
        const i = 2 + 2 * (r * COLS + c);
        const attr = b[i + 1];
        const cursor = r === cr && c === cc;
        let text = '';
        let e = c;
        do {
          text += glyphs[b[2 + 2 * (r * COLS + e)]];
          ++e;
        } while (!cursor && e < COLS && b[2 + 2 * (r * COLS + e) + 1] === attr && !(r === cr && e === cc));
        const span = document.createElement('span');
        span.className = 'f' + (attr & 15) + ' b' + ((attr >> 4) & 7) + (attr & 0x80 ? ' k' : '') + (cursor ? ' cur' : '');
        span.textContent = text;
        row.append(span);
        c = e;
      }
      frag.append(row);
    }
    screen.replaceChildren(frag);
  }

  // 80 columns across the width, whatever it is.
  function screenFont() {
    const probe = document.createElement('span');
    probe.style.font = '100px ' + getComputedStyle($('screen')).fontFamily;
    probe.style.position = 'absolute';
    probe.style.visibility = 'hidden';
    probe.style.whiteSpace = 'pre';
    probe.textContent = 'M'.repeat(COLS);
    document.body.append(probe);
    const w = probe.getBoundingClientRect().width;
    probe.remove();
    const avail = $('screen-wrap').clientWidth || document.documentElement.clientWidth;
    return Math.floor((avail / w) * 100 * 100) / 100;
  }
  function fit() {
    const px = screenFont();
    $('screen').style.fontSize = px + 'px';
    if (term) term.options.fontSize = px;
  }

  function onText(m) {
    switch (m.t) {
      case 'hello':
        glyphs = m.cp437.map((cp) => String.fromCodePoint(cp || 32));
        programsAllowed = m.programs;
        setState('connected');
        notice('');
        break;
      case 'auth':
        if (!m.ok) {
          stopped = true;
          localStorage.removeItem(TOKEN_KEY);
          setState('refused');
          notice('This link\'s token is not valid (it may have been renewed): open the link that tolvane-web --url prints.');
          ws.close();
        }
        break;
      case 'full':
        setState('refused');
        notice('Four pages are open on the console already: close one and reload.');
        stopped = true;
        break;
      case 'nodes': onNodes(m.nodes); break;
      case 'attached': onAttached(m); break;
      case 'mode': onMode(m.mode); break;
      case 'bell': bell(); break;
      case 'bye': onBye(m.why); break;
    }
  }

  function onBinary(b) {
    if (b[0] === SCREEN && b.length === 1 + 2 + ROWS * COLS * 2 && glyphs) drawScreen(b.subarray(1));
    else if (b[0] === PROGRAM && term) term.write(b.subarray(1));
  }

  function connect() {
    const token = localStorage.getItem(TOKEN_KEY);
    if (!token) {
      setState('no key');
      notice('Open the link that tolvane-web --url prints: it carries this page\'s key.');
      return;
    }
    ws = new WebSocket((location.protocol === 'https:' ? 'wss://' : 'ws://') + location.host + '/ws');
    ws.binaryType = 'arraybuffer';
    ws.onopen = () => ws.send(token);
    ws.onmessage = (e) => {
      if (typeof e.data === 'string') onText(JSON.parse(e.data));
      else onBinary(new Uint8Array(e.data));
    };
    ws.onclose = () => {
      if (attached) wantId = attached;
      attached = null;
      attaching = null;
      if (stopped) return;
      setState('reconnecting');
      setTimeout(connect, 2000);
    };
  }

  function buildKeys() {
    const row = $('keys');
    for (const [label, seq] of KEYS) {
      const b = document.createElement('button');
      b.type = 'button';
      b.textContent = label;
      b.dataset.key = label;
      // The phone's keyboard stays where it is: the button takes no focus.
      b.addEventListener('mousedown', (e) => e.preventDefault());
      b.addEventListener('click', () => { unlockAudio(); sendKeys(seq); });
      row.append(b);
    }
  }

  function bindTyping() {
    const t = $('type');
    t.addEventListener('keydown', (e) => {
      if (e.isComposing || e.keyCode === 229) return;
      let s = SPECIAL[e.key];
      if (!s && e.ctrlKey && !e.altKey && e.key.length === 1) {
        const c = e.key.toUpperCase().charCodeAt(0);
        if (c >= 64 && c <= 95) s = String.fromCharCode(c - 64);
      }
      if (!s && e.altKey && !e.ctrlKey && e.key.length === 1) s = '\x1b' + e.key;
      if (s) {
        e.preventDefault();
        sendKeys(s);
      }
    });
    t.addEventListener('input', () => {
      if (t.value) sendKeys(t.value.replace(/\n/g, '\r'));
      t.value = '';
    });
  }

  document.addEventListener('DOMContentLoaded', () => {
    readFragment();
    buildKeys();
    bindTyping();
    document.addEventListener('pointerdown', unlockAudio, { passive: true });
    document.addEventListener('keydown', unlockAudio);
    $('back').addEventListener('click', () => {
      if (attached) send('detach');
      attached = null;
      wantId = null;
      showList();
    });
    if (window.Notification && Notification.permission === 'default') {
      const b = $('allow-notify');
      b.hidden = false;
      b.addEventListener('click', () => Notification.requestPermission().then(() => { b.hidden = true; }));
    }
    window.addEventListener('resize', fit);
    window.addEventListener('hashchange', () => {
      readFragment();
      if (wantNode !== null && nodes) onNodes(nodes);
    });
    connect();
  });
})();
