#!/usr/bin/env python3
"""Raw clients of the service's socket, for the end-to-end tests.

  socket_client.py exchange PATH SECONDS   sends standard input's lines, then prints every line
                                           received until the end or SECONDS; "EOF" at the end
  socket_client.py hold PATH COUNT SECONDS opens COUNT connections one after another, prints
                                           "accepted N refused M" (a refusal: one line, then the
                                           end), and holds the accepted ones for SECONDS
  socket_client.py stall PATH SECONDS      sends commands and never reads; prints "dropped after
                                           S s" once the service closes, or "not dropped"
  socket_client.py lag PATH COUNT          sends COUNT commands whose replies (3 KiB each) outgrow
                                           the kernel's buffer, reads nothing for 1 s, then reads
                                           on; prints "replies N in order, M lines, all JSON" and
                                           "open" while still connected
  socket_client.py flood PATH SECONDS      sends commands as fast as the replies come back, for
                                           SECONDS; prints the replies counted and the busy ones
  socket_client.py set PATH VALUE...       sets each threshold in turn, 2 s apart; prints the
                                           time (since the epoch) each "ok" was read
"""
import json
import select
import socket
import sys
import time


def connect(path):
    client = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    client.connect(path)
    return client


def read_until(client, seconds):
    data = b""
    deadline = time.monotonic() + seconds
    while True:
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([client], [], [], left)[0]:
            return data, False
        try:
            chunk = client.recv(65536)
        except ConnectionResetError:  # closed with what we sent unread: the end too
            chunk = b""
        if not chunk:
            return data, True
        data += chunk


def exchange(path, seconds):
    client = connect(path)
    try:
        client.sendall(sys.stdin.buffer.read())
    except BrokenPipeError:  # closed before all was sent: what it said is read below
        pass
    data, ended = read_until(client, float(seconds))
    sys.stdout.write(data.decode())
    if ended:
        print("EOF")


def hold(path, count, seconds):
    accepted, refused, held = 0, 0, []
    for _ in range(int(count)):
        client = connect(path)
        data = b""
        while b"\n" not in data:
            chunk = client.recv(65536)
            if not chunk:
                break
            data += chunk
        if b'"hello"' in data.split(b"\n")[0]:
            accepted += 1
            held.append(client)
        else:
            rest, ended = read_until(client, 2)
            refused += 1 if ended and b'"busy"' in data else 0
            client.close()
    print(f"accepted {accepted} refused {refused}", flush=True)
    time.sleep(float(seconds))


def stall(path, seconds):
    client = connect(path)
    client.setblocking(False)
    command = b'{"id":1,"command":"no-such-command"}\n'
    start = time.monotonic()
    while time.monotonic() - start < float(seconds):
        try:
            client.send(command * 64)
        except BlockingIOError:
            time.sleep(0.01)
        except (BrokenPipeError, ConnectionResetError):
            print(f"dropped after {time.monotonic() - start:.1f} s")
            return
    print("not dropped")


def lag(path, count):
    client = connect(path)
    padding = "x" * 3000
    ids = [f"{number}-{padding}" for number in range(int(count))]
    client.sendall(b"".join(b'{"id":"%s","command":"no-such-command"}\n' % i.encode() for i in ids))
    time.sleep(1)
    data, ended = read_until(client, 2)
    lines = data.split(b"\n")
    if lines[-1]:
        raise SystemExit(f"a line cut short: {lines[-1][:80]!r}")
    lines = [json.loads(line) for line in lines[:-1]]
    replies = [line["id"] for line in lines if line.get("type") == "reply"]
    order = "in order" if replies == ids else "out of order"
    print(f"replies {len(replies)} {order}, {len(lines)} lines, all JSON")
    print("closed" if ended else "open")


def flood(path, seconds):
    client = connect(path)
    command = b'{"id":1,"command":"no-such-command"}\n'
    replies = busy = 0
    data = b""
    start = time.monotonic()
    while time.monotonic() - start < float(seconds):
        client.sendall(command * 16)
        wanted = replies + 16
        while replies < wanted:
            chunk = client.recv(65536)
            if not chunk:
                raise SystemExit("the service closed the flooding client")
            data += chunk
            *lines, data = data.split(b"\n")
            for line in lines:
                if b'"reply"' in line:
                    replies += 1
                    busy += b'"busy"' in line
    print(f"replies {replies} busy {busy}")


def set_thresholds(path, *values):
    client = connect(path)
    data = b""
    for number, value in enumerate(values, 1):
        client.sendall(b'{"id":%d,"command":"threshold","value":%s}\n' % (number, value.encode()))
        while True:
            chunk = client.recv(65536)
            if not chunk:
                raise SystemExit("the service closed the connection")
            data += chunk
            *lines, data = data.split(b"\n")
            if any(b'"id":%d,' % number in line and b'"ok":true' in line for line in lines):
                break
        print(f"{time.time():.3f}", flush=True)
        time.sleep(2)


{
    "exchange": exchange,
    "hold": hold,
    "stall": stall,
    "lag": lag,
    "flood": flood,
    "set": set_thresholds,
}[
    sys.argv[1]
](*sys.argv[2:])
