#!/usr/bin/env python3
"""A TCP proxy that behaves like a distant link, for the benchmarks (this kernel has no traffic
shaper): it sits in front of a local server and gives every connection through it

  - a fixed one-way delay in each direction, half the round trip: data read at time t leaves the
    proxy at t + delay (plus the time the line takes to carry it), in order per connection, and
    a connection's later data is read on meanwhile, not held behind the earlier data's wait;
  - a line of a fixed rate per direction shared by every connection (one virtual line, taken in
    chunks, so that parallel connections share it as they would a real one);
  - one round trip for the connection's set-up, as SYN and SYN-ACK would cost: nothing that
    comes through the connection leaves before then.

    link_proxy.py --listen PORT --upstream HOST:PORT (--profile NAME | --rtt-ms MS --rate-mbit R)

Profiles: broadband (40 ms, 100 Mbit/s), far (150 ms, 20 Mbit/s), loopback (0 ms, no cap to
speak of: the proxy's and the machine's own part). --listen 0 takes a free port.
Prints "ready PORT" on stdout once it listens; on SIGTERM or SIGINT it prints its CPU seconds
and the bytes carried each way to stderr and exits.
"""
import argparse
import asyncio
import collections
import resource
import signal
import sys

# loopback: no delay and no rate to speak of, what the proxy and the machine add on their own.
PROFILES = {"broadband": (40.0, 100.0), "far": (150.0, 20.0), "loopback": (0.0, 100000.0)}
CHUNK = 32 * 1024
LOOKAHEAD_S = 0.02
HELD_LIMIT = 4 * 1024 * 1024


class Line:
    """One direction of the shared line: each chunk takes size / rate of the line's time, chunks
    queue behind each other in the order they were handed in."""

    def __init__(self, rate_bytes_per_s):
        self.rate = rate_bytes_per_s
        self.free_at = 0.0
        self.carried = 0

    def reserve(self, now, size):
        """Returns when the chunk, handed in at now, has gone down the line."""
        self.free_at = max(now, self.free_at) + size / self.rate
        self.carried += size
        return self.free_at


class Link:
    def __init__(self, rtt_s, rate_bytes_per_s, upstream):
        self.delay = rtt_s / 2
        self.rtt = rtt_s
        self.line_rate = rate_bytes_per_s
        self.up = Line(rate_bytes_per_s)
        self.down = Line(rate_bytes_per_s)
        self.upstream = upstream
        self.connections = 0

    async def carry(self, reader, writer, line, not_before):
        """Reads from reader, takes the line, hands each chunk to writer delay after its end on
        the line. The reader goes on while earlier chunks wait for their time."""
        loop = asyncio.get_running_loop()
        due = collections.deque()
        ready = asyncio.Event()
        # A receiver that stops reading must not make the proxy hold all the sender sends: past
        # what the line has in flight and a few MiB, reading waits for deliveries.
        held = 0
        held_limit = self.line_rate * self.delay + HELD_LIMIT
        delivered = asyncio.Event()

        async def deliver():
            nonlocal held
            while True:
                while not due:
                    ready.clear()
                    await ready.wait()
                at, data = due[0]
                wait = at - loop.time()
                if wait > 0:
                    await asyncio.sleep(wait)
                due.popleft()
                if data is None:
                    if writer.can_write_eof():
                        writer.write_eof()
                    return
                held -= len(data)
                delivered.set()
                writer.write(data)
                await writer.drain()

        async def read_on():
            nonlocal held
            # Data sent before the set-up ended leaves as if sent at its end: read at once and
            # held back in the due queue, so that one sleep, not two, stands before its delivery.
            last = not_before
            while True:
                data = await reader.read(CHUNK)
                now = loop.time()
                if not data:
                    due.append((max(now, last) + self.delay, None))
                    ready.set()
                    return
                end = line.reserve(now, len(data))
                last = max(end, not_before)
                due.append((last + self.delay, data))
                held += len(data)
                ready.set()
                while held > held_limit:
                    delivered.clear()
                    await delivered.wait()
                # Like a socket's send buffer, a few milliseconds of data may wait for the line
                # (a late wake-up then leaves it no gap); beyond that the reading waits, so TCP
                # holds the source back.
                wait = end - LOOKAHEAD_S - loop.time()
                if wait > 0:
                    await asyncio.sleep(wait)

        tasks = [asyncio.ensure_future(read_on()), asyncio.ensure_future(deliver())]
        try:
            done, _ = await asyncio.wait(tasks, return_when=asyncio.FIRST_EXCEPTION)
            for task in done:
                if task.exception():
                    raise task.exception()
        finally:
            for task in tasks:
                task.cancel()

    async def handle(self, client_reader, client_writer):
        loop = asyncio.get_running_loop()
        set_up = loop.time() + self.rtt
        self.connections += 1
        try:
            host, port = self.upstream
            server_reader, server_writer = await asyncio.open_connection(host, port)
        except OSError:
            client_writer.close()
            return
        tasks = [asyncio.ensure_future(self.carry(client_reader, server_writer, self.up, set_up)),
                 asyncio.ensure_future(self.carry(server_reader, client_writer, self.down,
                                                  set_up))]
        try:
            done, pending = await asyncio.wait(tasks, return_when=asyncio.FIRST_EXCEPTION)
            for task in pending:
                task.cancel()
            for task in done:
                task.exception()  # a reset on one side ends the other: retrieved, not raised
        except asyncio.CancelledError:
            for task in tasks:  # the proxy is stopping
                task.cancel()
        finally:
            for w in (client_writer, server_writer):
                w.close()


def parse(argv):
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--listen", type=int, required=True)
    p.add_argument("--upstream", required=True, help="HOST:PORT")
    p.add_argument("--profile", choices=sorted(PROFILES))
    p.add_argument("--rtt-ms", type=float)
    p.add_argument("--rate-mbit", type=float)
    args = p.parse_args(argv)
    rtt, rate = PROFILES.get(args.profile, (None, None))
    rtt = args.rtt_ms if args.rtt_ms is not None else rtt
    rate = args.rate_mbit if args.rate_mbit is not None else rate
    if rtt is None or rate is None or rtt < 0 or rate <= 0:
        p.error("give --profile, or --rtt-ms and --rate-mbit (rate above 0)")
    host, _, port = args.upstream.rpartition(":")
    return args.listen, (host or "127.0.0.1", int(port)), rtt / 1000.0, rate * 1e6 / 8


async def serve(listen, upstream, rtt, rate):
    link = Link(rtt, rate, upstream)
    server = await asyncio.start_server(link.handle, "127.0.0.1", listen, backlog=256)
    print(f"ready {server.sockets[0].getsockname()[1]}", flush=True)
    stop = asyncio.Event()
    loop = asyncio.get_running_loop()
    for sig in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(sig, stop.set)
    async with server:
        await stop.wait()
    usage = resource.getrusage(resource.RUSAGE_SELF)
    print(f"link_proxy: cpu {usage.ru_utime + usage.ru_stime:.2f} s, connections "
          f"{link.connections}, bytes up {link.up.carried} down {link.down.carried}",
          file=sys.stderr)


def main(argv):
    listen, upstream, rtt, rate = parse(argv)
    asyncio.run(serve(listen, upstream, rtt, rate))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
