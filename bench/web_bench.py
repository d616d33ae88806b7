"""tolvane-web's figures, as make bench prints them: a key sent by a WebSocket
client to the caller's byte through tolvane-web and the door (median and 90th
percentile of 200 keys on loopback; goal under 5 ms), then tolvane-web idle with
one attached page for 10 s: its CPU as a share of one core (goal under 0.1%)
and its resident memory (goal under 10 MiB).
    python3 bench/web_bench.py BUILD_DIR [IDLE_SECONDS]
"""
import os
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "web"))
import webfix as W  # noqa: E402


def cpu_seconds(pid):
    """Time on a CPU of every thread, from schedstat (ns, finer than the ticks of stat)."""
    total = 0
    for task in os.listdir("/proc/%d/task" % pid):
        with open("/proc/%d/task/%s/schedstat" % (pid, task)) as f:
            total += int(f.read().split()[0])
    return total / 1e9


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def main():
    W.BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
    idle_s = float(sys.argv[2]) if len(sys.argv) > 2 else 10.0
    scratch = W.Scratch()
    door = web = client = None
    try:
        door = W.Door(scratch.path, scratch.run, env={"TOLVANE_CLOCK_RATE": "1"})
        web = W.Web(scratch.path, scratch.run)
        door.page("bench")
        client = W.WsClient(web.port)
        client.send(web.token)
        client.recv_json("hello")
        node = client.recv_json("nodes")["nodes"][0]["id"]
        client.send("attach " + node)
        client.recv_json("attached")
        client.send(b"a")
        door.caller.wait_for("Hello John")
        waits = []
        for i in range(200):
            with door.caller.cond:
                have = len(door.caller.raw)
            start = time.perf_counter()
            client.send(b"abcdefghijklmnopqrstuvwxyz"[i % 26:i % 26 + 1])
            with door.caller.cond:
                while len(door.caller.raw) == have:
                    if not door.caller.cond.wait(5):
                        raise SystemExit("web bench: no echo from the door")
            waits.append((time.perf_counter() - start) * 1000)
            if i % 60 == 59:
                client.send(b"\r")
                with door.caller.cond:
                    door.caller.cond.wait(1)
            # What the page would be sent meanwhile is read, as a browser does.
            while True:
                try:
                    client.recv(timeout=0.001)
                except TimeoutError:
                    break
        waits.sort()
        print("web key to caller: median %.2f ms, 90th percentile %.2f ms over %d keys through tolvane-web "
              "(goal: median under 5 ms)" % (statistics.median(waits), waits[int(len(waits) * 0.9)], len(waits)))
        pid = web.proc.pid
        before, start = cpu_seconds(pid), time.monotonic()
        end = start + idle_s
        while time.monotonic() < end:
            try:
                client.recv(timeout=end - time.monotonic())
            except TimeoutError:
                break
        share = (cpu_seconds(pid) - before) / (time.monotonic() - start) * 100
        print("web idle: tolvane-web with one attached page %.3f%% of a core over %.0f s, %.1f MiB resident "
              "(goals: under 0.1%%, under 10 MiB)" % (share, idle_s, rss_kib(pid) / 1024))
    finally:
        for x in (client, web, door):
            if x:
                x.close()
        scratch.close()


if __name__ == "__main__":
    main()
