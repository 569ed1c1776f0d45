#!/usr/bin/python3
"""Measures the packet engine alone: two of them over veth, driven by netlink bytes.

    cmake --preset bench && cmake --build --preset bench --target tickdu bare_loop
    VIGIL_BIN_DIR=build/bench/bin bench/engine_bench.py

It needs root, or `unshare -Urnm`, and fails if a session expires while its neighbour is sending.
"""

import argparse
import ipaddress
import statistics
import struct
import sys
import tempfile
import time

from common import bare_loop_cost
from labkit import Lab, engine as e, program
from labkit.frames import DOWN, Ether, control
from labkit.process import cpu_seconds, pss_mib


def address(session, side):
    """Each session has a /31 of its own."""
    return str(ipaddress.ip_address("10.0.0.0") + 2 * session + side)


class End:
    def __init__(self, switch, side):
        self.switch, self.side = switch, side
        self.ifindex = switch.ifindex("eth1")
        self.engine = switch.start_engine()
        self.agent = e.Controller(switch)
        self.agent.open_tx_path()

    def packet(self, session):
        mine, yours = address(session, self.side), address(session, 1 - self.side)
        return control(mine, yours, session, session)

    def address(self, sessions, neighbour_mac):
        # Permanent entries, because the kernel's limit on the others is the whole machine's.
        self.switch.ip(
            *(f"addr add {address(s, self.side)}/31 dev eth1" for s in sessions),
            *(f"neigh add {address(s, 1 - self.side)} lladdr {neighbour_mac} dev eth1" for s in sessions),
        )

    def worst_lateness_ms(self, sessions):
        """If this nears the detection time, the machine held the engine up."""
        for session in sessions:
            self.agent.request(e.GET_STATS, struct.pack("=II", session, 0))
        replies = self.agent.take(e.TX_STATS)
        return max(struct.unpack_from("=I", reply.body, 12)[0] for reply in replies) / 1000


def two_engines(lab, sessions):
    a, b = lab.switch("a"), lab.switch("b")
    lab.veth((a, "eth1"), (b, "eth1"))
    ends = End(a, 0), End(b, 1)
    ends[0].address(sessions, b.mac("eth1"))
    ends[1].address(sessions, a.mac("eth1"))
    return ends


def totals(ends):
    counters = [end.agent.counters() for end in ends]
    return (
        sum(c.sent for c in counters),
        sum(c.received for c in counters),
        sum(cpu_seconds(end.engine.pid) for end in ends),
    )


def steady_load(lab, options):
    sessions = range(1, options.sessions + 1)
    ends = two_engines(lab, sessions)
    for end in ends:
        if options.firewall:
            end.switch.run("nft", "table inet f { chain c { type filter hook input priority 0; }; }")
        for request in [e.tx_set(s, end.packet(s), options.period, end.ifindex) for s in sessions]:
            end.agent.request(*request)
    for end in ends:
        for session in sessions:
            end.agent.request(*e.rx_set(session, options.period))
    if options.junk:
        a, b = (end.switch for end in ends)
        junk = Ether(src=b.mac("eth1"), dst=a.mac("eth1")) / control(address(1, 1), address(1, 0), 1, 0)
        b.spawn(program("bare_loop"), "eth1", options.junk, options.seconds, bytes(junk).hex())

    before = totals(ends)
    time.sleep(options.seconds)
    sent, received, cpu = (now - then for now, then in zip(totals(ends), before))
    expiries = sum(end.agent.counters().expiries for end in ends)
    memory = max(pss_mib(end.engine.pid) for end in ends)
    lateness = max(end.worst_lateness_ms(sessions) for end in ends)
    for end in ends:
        end.engine.stop()

    rate = sent / 2 / options.seconds
    cost, bare = cpu / (sent + received), bare_loop_cost(lab, rate, options.seconds)
    print(f"{options.sessions} sessions at {options.period} ms x 3, {rate:,.0f} packets/s each way")
    print(f"  false expiries      {expiries}")
    print(f"  latest packet       {lateness:.1f} ms after its time")
    print(f"  CPU per packet      {cost * 1e6:.2f} us, {cost / bare:.1f} x the bare loop's {bare * 1e6:.2f}")
    print(f"  each engine         {cpu / 2 / options.seconds:.0%} of a core, {memory:.1f} MiB")
    return expiries == 0


def detection_delay(lab, trials):
    """From the neighbour's last packet to our latched one, both timed at the neighbour's device."""
    near, far = two_engines(lab, [1])
    last_word = bytes(Ether(src=far.switch.mac("eth1"), dst=near.switch.mac("eth1")) / far.packet(1))
    transmit = e.tx_set(1, near.packet(1), 10, near.ifindex)
    send, capture = far.switch.sender("eth1"), far.switch.capture("eth1")
    delays = []
    start, cpu = time.monotonic(), cpu_seconds(near.engine.pid)
    while len(delays) < trials:
        near.agent.request(*transmit)
        capture.clear()
        near.agent.request(*e.rx_set(1, 10))
        send(last_word)
        near.agent.wait_for(e.FAILURE)
        heard, latched = capture.bfd(outgoing=True)[0], capture.wait_for_bfd(sta=DOWN)[0]
        if heard.time < latched.time:  # or this script was held up, and the trial is void
            delays.append((latched.time - heard.time - 0.030) * 1000)
    load = (cpu_seconds(near.engine.pid) - cpu) / (time.monotonic() - start)
    print(f"one session at 10 ms x 3, {trials} failures")
    print(f"  latched frame late by  {statistics.median(delays):.3f} ms (median), "
          f"{min(delays):.3f} to {max(delays):.3f}")
    print(f"  the engine          {load:.1%} of a core")
    return min(delays) >= 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sessions", type=int, default=1000)
    parser.add_argument("--period", type=int, default=10, help="in milliseconds")
    parser.add_argument("--seconds", type=float, default=10)
    parser.add_argument("--firewall", action="store_true", help="with nftables in use")
    parser.add_argument("--junk", type=int, default=0, help="unmatched packets a second, one way")
    parser.add_argument("--trials", type=int, default=100, help="failures to time")
    options = parser.parse_args()
    sound = True
    for measure, argument in ((steady_load, options), (detection_delay, options.trials)):
        with tempfile.TemporaryDirectory() as directory, Lab(directory) as lab:
            sound &= measure(lab, argument)
    return 0 if sound else 1


if __name__ == "__main__":
    sys.exit(main())
