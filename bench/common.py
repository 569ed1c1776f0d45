"""What the benchmarks on the wire share: the lab, and the yardstick for CPU per packet."""

import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "lab"))

from labkit import program


def bare_loop_cost(lab, packets_per_second, seconds):
    """CPU seconds per packet sent or received by two bare loops, each sending at that rate."""
    ends = [(lab.switch(name), "eth1") for name in ("bare-a", "bare-b")]
    lab.veth(*ends)
    command = (program("bare_loop"), "eth1", round(packets_per_second), seconds)
    loops = [switch.spawn(*command) for switch, _ in ends]
    packets = cpu = 0
    for loop in loops:
        assert loop.wait() == 0, loop.log()
        sent, received, used = map(float, loop.log().split())
        packets += sent + received
        cpu += used
    return cpu / packets
