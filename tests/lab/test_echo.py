"""The echo function, with the far end's kernel sending the echoes back."""

import statistics

import pytest

from labkit import Vigild, config, holds_for, request, wait_for
from labkit.frames import CONTROL_PORT, DOWN, ECHO_PORT, UDP, checksums_valid

FAST = {"min_tx_ms": 100, "min_rx_ms": 100, "multiplier": 8}
SLOW_TIMER_MS = 1200
ECHO_FAILED = 2


def to_port(capture, port, outgoing, **fields):
    return [frame for frame in capture.bfd(outgoing, **fields) if frame.packet[UDP].dport == port]


@pytest.mark.parametrize(
    "ours, theirs, prefix", [("10.0.0.1", "10.0.0.2", 24), ("2001:db8::1", "2001:db8::2", 64)]
)
def test_echo_takes_over_detection_and_its_loss_is_one_failure(lab, ours, theirs, prefix):
    a, b = lab.switch("near"), lab.switch("far")
    lab.wire((a, "eth1", f"{ours}/{prefix}"), (b, "eth1", f"{theirs}/{prefix}"))
    b.forward_echoes("eth1")
    settings = config(
        request(theirs), **FAST, slow_timer_ms=SLOW_TIMER_MS, interface={"eth1": {"echo": True}}
    )
    near = Vigild(a, settings).start()
    far = Vigild(b, config(request(ours), **FAST)).start()
    near.wait_for(state="up", echo_active=True)
    far.wait_for(state="up", tx_interval_ms=SLOW_TIMER_MS)
    assert a.sysctl("ipv4/conf/eth1/accept_local") == "1"

    capture = a.capture("eth1")

    def steady_control_packets():
        frames = to_port(capture, CONTROL_PORT, outgoing=False, flags=0)
        return frames if len(frames) >= 4 else None

    times = [frame.time for frame in wait_for(steady_control_packets, "control packets")]
    assert statistics.median(b - a for a, b in zip(times, times[1:])) > 0.7 * SLOW_TIMER_MS / 1000
    for outgoing in (True, False):
        echoes = to_port(capture, ECHO_PORT, outgoing)
        assert len(echoes) > 2 * len(times)
        assert {(e.packet.payload.src, e.packet.payload.dst) for e in echoes} == {(ours, ours)}
        assert checksums_valid(echoes[0])

    b.sysctl({"ipv4/ip_forward": 0, "ipv6/conf/all/forwarding": 0})
    capture.wait_for_bfd(outgoing=True, sta=DOWN, diag=ECHO_FAILED)
    near.wait_for_log("from Up to Down diag EchoFailed")
    near.wait_for(state="up", echo_active=False, rx_interval_ms=100)
    holds_for(lambda: len(near.logged("from Up to Down")) == 1, "one failure only", 2)
    assert near.sessions(state="up", echo_active=False)

    near.stop()
    assert a.sysctl("ipv4/conf/eth1/accept_local") == "0"
