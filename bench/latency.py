#!/usr/bin/env python3
"""One client calling one URL in a loop, one request per connection, for a given time, from a
given local address; prints the number of calls, the rate, the median and 99th percentile
latency in milliseconds and the statuses seen, as one line of key=value pairs.

usage: latency.py HOST PORT PATH SECONDS SOURCE_ADDRESS [HEADER...]
"""
import socket
import sys
import time


def call(host, port, request, source):
    with socket.create_connection((host, port), timeout=30, source_address=(source, 0)) as s:
        s.sendall(request)
        reply = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            reply += chunk
    return int(reply.split(b" ", 2)[1]) if reply.startswith(b"HTTP/") else 0


def main():
    host, port, path, seconds, source = sys.argv[1], int(sys.argv[2]), sys.argv[3], float(sys.argv[4]), sys.argv[5]
    headers = "".join(h + "\r\n" for h in sys.argv[6:])
    request = f"GET {path} HTTP/1.1\r\nHost: {host}:{port}\r\nConnection: close\r\n{headers}\r\n".encode()
    times, statuses = [], {}
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        start = time.monotonic()
        try:
            status = call(host, port, request, source)
        except OSError:
            status = 0
        times.append((time.monotonic() - start) * 1000)
        statuses[status] = statuses.get(status, 0) + 1
    times.sort()
    good = statuses.get(200, 0)
    print(f"calls={len(times)} good_per_s={good / seconds:.1f} p50_ms={times[len(times) // 2]:.2f} "
          f"p99_ms={times[min(len(times) - 1, int(len(times) * 0.99))]:.2f} "
          f"statuses={','.join(f'{k}:{v}' for k, v in sorted(statuses.items()))}")


main()
