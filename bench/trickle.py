#!/usr/bin/env python3
"""Holds COUNT connections open that trickle: half send request headers one byte a second,
half send complete headers and then a body of 10 bytes a second. A connection the server
ends is opened again, so the pressure stays for the whole time. Prints how many connections
were opened in all and how many the server ended.

usage: trickle.py HOST PORT COUNT SECONDS
"""
import asyncio
import sys


async def one(host, port, index, end, stats):
    loop = asyncio.get_running_loop()
    while loop.time() < end:
        try:
            reader, writer = await asyncio.open_connection(host, port)
        except OSError:
            await asyncio.sleep(0.5)
            continue
        stats["opened"] += 1
        try:
            if index % 2:
                writer.write(b"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 1000000\r\n\r\n")
                piece = b"b" * 10
            else:
                writer.write(b"GET / HTTP/1.1\r\nHost: x\r\nX-Slow: ")
                piece = b"x"
            while loop.time() < end:
                await writer.drain()
                try:
                    data = await asyncio.wait_for(reader.read(4096), timeout=1.0)
                    if not data:
                        break  # ended by the server
                    continue
                except asyncio.TimeoutError:
                    pass
                writer.write(piece)
            else:
                writer.close()
                return
        except OSError:
            pass
        stats["ended"] += 1
        writer.close()


async def main():
    host, port, count, seconds = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4])
    loop = asyncio.get_running_loop()
    end = loop.time() + seconds
    stats = {"opened": 0, "ended": 0}
    tasks = []
    for i in range(count):
        tasks.append(asyncio.create_task(one(host, port, i, end, stats)))
        if i % 100 == 99:
            await asyncio.sleep(0.05)  # a ramp, not one burst against the backlog
    await asyncio.gather(*tasks)
    print(f"opened={stats['opened']} ended_by_server={stats['ended']}")


asyncio.run(main())
