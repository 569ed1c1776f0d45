"""What scripts/demo shows: two switches, a silent cut, and a crash that the neighbour never sees."""

import sys
import tempfile
import textwrap
import time

from labkit import Lab, Vigild, config, holds_for, request, wait_for

INTERVAL_MS = 50
DETECTION_MS = 3 * INTERVAL_MS
DOWN = 1


def say(text):
    print(f"\n== {text}", flush=True)


def show(text):
    print(textwrap.indent(text.rstrip(), "   "), flush=True)


def show_status(vigild, *options):
    show(f"{vigild.switch.name}# vigild status {' '.join(options)}")
    show(vigild.run_status(*options).stdout)


def control_state(frame):
    """The state in an IPv4 control packet, or None for any other frame."""
    is_control = frame.data[12:14] == b"\x08\x00" and frame.data[36:38] == (3784).to_bytes(2, "big")
    return frame.data[43] >> 6 if is_control else None


def start(switch, *peers):
    settings = config(*map(request, peers), min_tx_ms=INTERVAL_MS, min_rx_ms=INTERVAL_MS)
    return Vigild(switch, settings).start()


def wait_until_up(*agents):
    for vigild in agents:
        vigild.wait_for(count=2, state="up", peer_state="up", detect_time_ms=DETECTION_MS)


def cut_the_wire(wire, vigild):
    say("Cutting the wire silently: both ends keep their carrier")
    capture = vigild.switch.capture("eth1")

    def heard():
        return capture.frames(lambda frame: not frame.outgoing and control_state(frame))

    def said_down():
        return capture.frames(lambda frame: frame.outgoing and control_state(frame) == DOWN)

    wait_for(heard, "a packet from the neighbour")
    wire.cut()
    silence = wait_for(said_down, "Down on the wire")[0].time - heard()[-1].time
    vigild.wait_for(count=2, state="down", diagnostic=1)
    show_status(vigild, "--history")
    show("\n" + "\n".join(vigild.logged("from Up to Down")))
    show(f"\nDown left {silence * 1000:.2f} ms after the neighbour's last packet; "
         f"the detection time is {DETECTION_MS} ms.")


def crash_the_agent(vigild, neighbour):
    say(f"Killing {vigild.switch.name}'s vigild with SIGKILL, and starting it 2 s later")
    before, changes = neighbour.sessions(), neighbour.logged("BFD_STATE_CHANGE")

    def unnoticed():
        return neighbour.sessions() == before and neighbour.logged("BFD_STATE_CHANGE") == changes

    vigild.kill()
    holds_for(unnoticed, "the neighbour notices nothing", 2)
    wait_until_up(vigild.start())
    holds_for(unnoticed, "the neighbour notices nothing", 1)
    show_status(neighbour)
    show("\nThe neighbour saw no change of state, and the discriminators are the same.")


def demonstrate(lab):
    say(f"Starting two switches, with an IPv4 and an IPv6 session at {INTERVAL_MS} ms x 3")
    began = time.monotonic()
    left, right = lab.switch("left"), lab.switch("right")
    wire = lab.wire(
        (left, "eth1", "10.0.0.1/24", "fd00::1/64"), (right, "eth1", "10.0.0.2/24", "fd00::2/64")
    )
    agents = start(left, "10.0.0.2", "fd00::2"), start(right, "10.0.0.1", "fd00::1")
    wait_until_up(*agents)
    show_status(agents[0])

    cut_the_wire(wire, agents[0])

    say("Mending the wire")
    wire.mend()
    wait_until_up(*agents)
    show_status(agents[0])

    crash_the_agent(*agents)

    for vigild in agents:
        vigild.stop()
    say(f"Done in {time.monotonic() - began:.0f} s; the switches are gone")


if __name__ == "__main__":
    try:
        with tempfile.TemporaryDirectory(prefix="vigil-demo-") as directory, Lab(directory) as lab:
            demonstrate(lab)
    except AssertionError as failure:
        sys.exit(f"The demonstration failed: {failure}")
