"""Measures the whole system: two real vigild and their engines, over veth.

scripts/bench builds and runs it, and docs/performance.md explains the figures.
"""

import argparse
import contextlib
import math
import os
import signal
import statistics
import sys
import tempfile
import time
from dataclasses import dataclass
from pathlib import Path

from common import bare_loop_cost
from labkit import Lab, frames, program, wait_for
from labkit.process import cpu_seconds
from pair import SESSIONS_PER_LINK, Pair, address, device, mac


@dataclass
class Figure:
    work: str
    what: str
    value: float
    unit: str = ""
    most: float = math.inf
    least: float = -math.inf

    def holds(self):
        return self.least <= self.value <= self.most

    def target(self):
        if (self.least, self.most) == (-math.inf, math.inf):
            return "-"
        if self.most == 0:
            return "0"
        bound = f"at most {self.most:,}" if self.most < math.inf else f"at least {self.least:,}"
        return f"{bound} {self.unit}".strip()

    def measured(self):
        number = f"{self.value:,}" if isinstance(self.value, int) else f"{self.value:.3g}"
        return f"{number} {self.unit}".strip()


class Run:
    """Makes the pairs and collects the figures. A small run takes every step, briefly."""

    def __init__(self, small):
        self.small = small
        self.figures = []
        self._started = time.monotonic()
        self._work = ""

    def say(self, text):
        minutes, seconds = divmod(int(time.monotonic() - self._started), 60)
        print(f"{minutes:2}:{seconds:02}  {text}", flush=True)

    def record(self, *figure, work=None, **bounds):
        self.figures.append(Figure(work or self._work, *figure, **bounds))
        self.say(f"  {self.figures[-1].what}: {self.figures[-1].measured()}")

    def seconds(self, full):
        return 0.3 if self.small else full

    @contextlib.contextmanager
    def lab(self):
        with tempfile.TemporaryDirectory() as directory:
            with Lab(directory) as lab:
                yield lab
            for log in Path(directory).glob("*.log"):
                text = log.read_text(errors="replace")
                assert "Sanitizer" not in text and "runtime error:" not in text, text[-20000:]

    @contextlib.contextmanager
    def pair(self, count, interval_ms, **options):
        if self.small:
            count, interval_ms = math.ceil(count / 150), max(interval_ms, 100)
        self._work = f"{count:,} at {interval_ms} ms"
        self.say(self._work)
        with self.lab() as lab:
            pair = Pair(lab, count, interval_ms, **options)
            yield pair
            pair.stop()


def metered(pair, seconds, pids, used):
    """The packets of both links, the CPU of those processes, and the rate each way."""
    packets, cpu, start = pair.packets(), sum(map(cpu_seconds, pids)), time.monotonic()
    time.sleep(seconds)
    used.update(packets=pair.packets() - packets, cpu=sum(map(cpu_seconds, pids)) - cpu)
    used.update(rate=used["packets"] / 4 / (time.monotonic() - start))


def cost(run):
    """CPU per packet, against a bare packet-socket loop"""
    seconds = run.seconds(20)
    used = {}
    with run.pair(1000, 10) as pair:
        pair.start()
        pids = [pid for vigild in pair.both for pid in pair.pids(vigild)]
        flaps = pair.flaps_during(lambda: metered(pair, seconds, pids, used))
        run.record(f"false Downs in {seconds} s", flaps, most=0)
    with run.lab() as lab:
        ours, bare = used["cpu"] / used["packets"], bare_loop_cost(lab, used["rate"], seconds / 2)
    run.say(f"  {used['rate']:,.0f} packets/s each way: {ours * 1e6:.2f} us against {bare * 1e6:.2f}")
    run.record("CPU per packet, against a bare loop", ours / bare, "x", most=4)


def scale(run):
    """many fast sessions come Up, and stay Up"""
    seconds = run.seconds(60)
    for count, interval_ms in ((2000, 10), (10000, 50)):
        with run.pair(count, interval_ms) as pair:
            run.record("all Up after", pair.start(), "s", most=10)
            early = sum(s["last_down"] is not None for v in pair.both for s in v.sessions())
            run.record("false Downs while coming Up", early, most=0)
            flaps = pair.flaps_during(lambda: time.sleep(seconds))
            run.record(f"false Downs in {seconds} s", flaps, most=0)


def overload_said(pair):
    logs = (vigild.state_dir / "tickdu.log" for vigild in pair.both)
    texts = (log.read_text(errors="replace") for log in logs if log.exists())
    return sum(text.count("%BFD_ENGINE_OVERLOADED") for text in texts)


def capacity(run):
    """what one engine core carries, and what the engine says beyond that"""
    seconds = run.seconds(10)
    used = {}
    with run.pair(1000, 10) as pair:
        pair.start()
        metered(pair, seconds, [vigild.switch.engine_pid() for vigild in pair.both], used)
        run.record("overload said", overload_said(pair))
    with run.lab() as lab:
        bare = bare_loop_cost(lab, used["rate"], seconds / 2)
    engine = used["cpu"] / used["packets"]  # for each packet sent or received
    each_way = 1 / engine / 2
    run.say(f"  {used['rate']:,.0f} packets/s each way: {engine * 1e6:.2f} us against {bare * 1e6:.2f}")
    run.record("one engine core: packets/s each way", int(round(each_way, -3)), "/s")
    run.record("one engine core: CPU per packet, against a bare loop", engine / bare, "x")

    # Half as much again as a core carries: the engine must say so, and vigild must still answer.
    if not run.small:
        per_session = 1000 / 50  # packets/s each way, without jitter
        count = math.ceil(1.5 * each_way / per_session / SESSIONS_PER_LINK) * SESSIONS_PER_LINK
        overload(run, count)


def overload(run, count):
    run._work = f"{count:,} at 50 ms"
    run.say(run._work)
    with run.lab() as lab:
        pair = Pair(lab, count, 50)
        started = time.monotonic()
        for vigild in pair.both:
            vigild.start(wait=False)
        wait_for(lambda: overload_said(pair), "the engine to say that it is overloaded", 120)
        run.record("overloaded: said after the start", time.monotonic() - started, "s", most=30)
        asked = time.monotonic()
        pair.near.run_status()
        run.record("overloaded: vigild status answered after", time.monotonic() - asked, "s", most=2)
        # A stop would first work off a backlog of thousands of failures, which is not measured here.
        for vigild in pair.both:
            engine = vigild.switch.engine_pid()
            vigild.kill()
            os.kill(engine, signal.SIGKILL)


def steady(run):
    """what 10,000 sessions cost while nothing happens"""
    seconds = run.seconds(15)
    with run.pair(10000, 300) as pair:
        pair.start()
        before = [cpu_seconds(vigild.process.pid) for vigild in pair.both]
        writes = {pair.last_write()}
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            time.sleep(0.01)
            writes.add(pair.last_write())
        cpu = max(cpu_seconds(v.process.pid) - then for v, then in zip(pair.both, before))
        run.record("vigild's CPU, steady", 100 * cpu / seconds, "% of a core", most=1)
        run.record(f"writes to the store in {seconds} s", len(writes) - 1, most=0)
        run.record("memory of both processes (PSS)", pair.memory_mib(), "MiB", most=80)


def growth(run):
    """vigild's CPU per session, at 10,000 against 1,000"""
    few, many = (cpu_per_session(run, count) for count in (1000, 10000))
    for event in few:
        ratio = many[event] / few[event]
        run.record(f"CPU per session, {event}", ratio, "x", most=2, work="10,000 against 1,000")


def cpu_per_session(run, count):
    costs = {}

    @contextlib.contextmanager
    def metered(event):
        process = pair.near.process
        before = cpu_seconds(process.pid) if process else 0
        yield
        before = before if pair.near.process is process else 0
        costs[event] = (cpu_seconds(pair.near.process.pid) - before) / pair.count
        run.say(f"  {event}: {costs[event] * 1e6:.0f} us a session")

    with run.pair(count, 300, cuttable=True) as pair:
        with metered("bring-up"):
            pair.start()
        with metered("mass failure"):
            pair.cut()
            pair.wait_until(pair.count, state="down")
        pair.mend()
        pair.wait_until_up()
        with metered("restart"):
            restart(pair)
            pair.wait_until_up()
        with metered("removal"):
            assert pair.near.reload(pair.settings(0, sessions=[]))
            pair.settle()
            pair.near.wait_for(0)
    return costs


def restart(pair):
    pair.near.kill()
    pair.near.start()
    time.sleep(pair.detection_time)


def detection(run):
    """how exactly a silence is answered on the wire"""
    with run.pair(1, 10) as pair:
        pair.start()
        capture = pair.near.switch.capture(device(0))
        delays = [lateness_of_down(pair, capture) * 1000 for _ in range(2 if run.small else 25)]
        run.record("Down after the detection time, earliest", min(delays), "ms", least=0)
        run.record("Down after the detection time, median", statistics.median(delays), "ms", most=0.25)


def lateness_of_down(pair, capture):
    """From the neighbour's last packet to our first Down, by the kernel's time stamps."""
    pair.wait_until_up()
    capture.clear()
    capture.wait_for_bfd(sta=frames.UP)
    engine = pair.far.switch.engine_pid()
    os.kill(engine, signal.SIGSTOP)
    down = capture.wait_for_bfd(outgoing=True, sta=frames.DOWN)[0]
    heard = max(frame.time for frame in capture.bfd() if frame.time < down.time)
    pair.near.wait_for(state="down")
    os.kill(engine, signal.SIGCONT)
    return down.time - heard - pair.detection_time


def operations(run):
    """restart, reload, status in a loop, and a cut of every link"""

    def reload():
        settings = pair.settings(0)
        settings["request"] += [{**request, "app": "ospf"} for request in settings["request"]]
        assert pair.near.reload(settings) and pair.near.reload(pair.settings(0))

    def status_in_a_loop():
        deadline = time.monotonic() + run.seconds(10)
        while time.monotonic() < deadline:
            pair.near.run_status()

    with run.pair(10000, 300, cuttable=True) as pair:
        pair.start()
        run.record("flaps from kill -9 and a restart", pair.flaps_during(lambda: restart(pair)), most=0)
        run.record("flaps from reloads", pair.flaps_during(reload), most=0)
        run.record("flaps from status in a loop", pair.flaps_during(status_in_a_loop), most=0)

        detected = time.time() + pair.detection_time
        pair.cut()
        pair.wait_until(pair.count, state="down")
        run.record("cut: published, after the detection time", pair.last_write() - detected, "s", most=2)
        mended = time.time()
        pair.mend()
        with contextlib.suppress(AssertionError):
            run.say(f"  all Up again after {pair.wait_until_up() - mended:.1f} s")
        up = sum(len(vigild.sessions(state="up")) for vigild in pair.both)
        run.record("cut: sessions that do not recover", 2 * pair.count - up, most=0)


def stress(run):
    """busy cores, a stopped vigild, and junk"""
    seconds = run.seconds(30)

    def busy_cores():
        loops = [pair.near.switch.spawn("sh", "-c", "while :; do :; done") for _ in range(2 * cores())]
        time.sleep(seconds)
        for loop in loops:
            loop.stop()

    def stopped():
        with pair.near.process.stalled():
            time.sleep(seconds)

    def junk():
        kinds = junk_frames()
        rate = (1000 if run.small else 100_000) // len(kinds)
        command = program("bare_loop"), device(0), rate, seconds
        sources = [pair.far.switch.spawn(*command, bytes(frame).hex()) for frame in kinds]
        for source in sources:
            assert source.wait() == 0, source.log()
        sent = sum(int(source.log().split()[0]) for source in sources)
        assert sent >= 0.99 * rate * len(kinds) * seconds, f"only {sent} junk packets were sent"

    with run.pair(1000, 50) as pair:
        pair.start()
        for what, action in (
            ("every core busy", busy_cores),
            ("vigild stopped", stopped),
            ("100,000 junk packets/s", junk),
        ):
            run.record(f"false Downs in {seconds} s, {what}", pair.flaps_during(action), most=0)


def junk_frames():
    """Well-formed, so that they get as far as junk can. A neighbour's own Down would be no junk."""
    ours, neighbour, stranger = address(0, 0), address(0, 1), "192.0.2.1"
    packets = (
        frames.control(neighbour, ours, 1, 0xDEAD_BEEF),
        frames.control(stranger, ours, 1, 0, sta=frames.DOWN),
        frames.control(stranger, ours, 1, 0, port=frames.MICRO_PORT, sta=frames.DOWN),
        frames.control(ours, ours, 1, 0xDEAD_BEEF, port=frames.ECHO_PORT, ttl=254),
    )
    return [frames.Ether(src=mac(0, 1), dst=mac(0, 0)) / packet for packet in packets]


def cores():
    return len(os.sched_getaffinity(0))


ROWS = {
    row.__name__: row
    for row in (cost, capacity, scale, steady, growth, detection, operations, stress)
}


def print_table(figures, judged):
    """In Markdown, for docs/performance.md."""
    lines = [("sessions", "figure", "target", "measured", "verdict")]
    for f in figures:
        verdict = "-" if not judged else "ok" if f.holds() else "MISSED"
        lines.append((f.work, f.what, f.target(), f.measured(), verdict))
    widths = [max(map(len, column)) for column in zip(*lines)]
    lines.insert(1, ["-" * width for width in widths])
    print()
    for line in lines:
        print("|", " | ".join(map(str.ljust, line, widths)), "|")


def parse_arguments():
    parser = argparse.ArgumentParser(
        prog="scripts/bench",
        description=__doc__.splitlines()[0],
        epilog="rows:\n" + "\n".join(f"  {name:12}{row.__doc__}" for name, row in ROWS.items()),
        formatter_class=argparse.RawDescriptionHelpFormatter,
    )
    parser.add_argument("rows", nargs="*", metavar="ROW", help="all of them, if none is named")
    parser.add_argument("--small", action="store_true", help="a few sessions, and no verdicts")
    options = parser.parse_args()
    if unknown := [name for name in options.rows if name not in ROWS]:
        parser.error(f"no row is called {unknown[0]}; there are {', '.join(ROWS)}")
    return options


def main():
    options = parse_arguments()
    run = Run(options.small)
    unfinished = []
    for name in options.rows or ROWS:
        run.say(f"{name}: {ROWS[name].__doc__}")
        try:
            ROWS[name](run)
        except AssertionError as error:
            run.say(f"  given up: {error}")
            unfinished.append(name)
    print_table(run.figures, judged=not options.small)
    if unfinished:
        print(f"\nNot finished: {', '.join(unfinished)}")
    missed = not options.small and not all(figure.holds() for figure in run.figures)
    return 1 if unfinished or missed else 0


if __name__ == "__main__":
    sys.exit(main())
