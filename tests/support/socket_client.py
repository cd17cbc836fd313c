#!/usr/bin/env python3
"""Raw clients of the service's socket, for the end-to-end tests.

  socket_client.py exchange PATH SECONDS   sends standard input's lines, then prints every line
                                           received until the end or SECONDS; "EOF" at the end
  socket_client.py hold PATH COUNT SECONDS opens COUNT connections one after another, prints
                                           "accepted N refused M" (a refusal: one line, then the
                                           end), and holds the accepted ones for SECONDS
  socket_client.py stall PATH SECONDS      sends commands and never reads; prints "dropped after
                                           S s" once the service closes, or "not dropped"
"""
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
    client.sendall(sys.stdin.buffer.read())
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


{"exchange": exchange, "hold": hold, "stall": stall}[sys.argv[1]](*sys.argv[2:])
