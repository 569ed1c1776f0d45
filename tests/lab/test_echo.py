"""The echo function, with the far end's kernel sending the echoes back."""

import statistics
import time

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


def test_a_path_that_returns_few_echoes_arms_no_echo_and_fails_no_session(lab):
    a, b = lab.switch("near"), lab.switch("far")
    ours, theirs = ("10.0.0.1", "2001:db8::1"), ("10.0.0.2", "2001:db8::2")
    lab.wire((a, "eth1", f"{ours[0]}/24", f"{ours[1]}/64"), (b, "eth1", f"{theirs[0]}/24", f"{theirs[1]}/64"))
    b.forward_echoes("eth1")
    lossy = "table inet lossy { chain forward { type filter hook forward priority 0; "
    b.run("nft", lossy + f"udp dport {ECHO_PORT} numgen random mod 20 != 0 drop; }}; }}")
    fast = {**FAST, "multiplier": 3}
    near = Vigild(a, config(*map(request, theirs), **fast, interface={"eth1": {"echo": True}})).start()
    far = Vigild(b, config(*map(request, ours), **fast)).start()
    near.wait_for(2, state="up")
    capture = a.capture("eth1")
    wait_for(lambda: len(to_port(capture, ECHO_PORT, outgoing=False)) >= 4, "a few echoes back")

    def calm():
        return len(near.sessions(state="up", echo_active=False)) == len(far.sessions(state="up")) == 2

    holds_for(calm, "no echo armed and no session down", 60)
    assert not near.logged("from Up to Down") and not far.logged("from Up to Down")

    b.run("nft", "delete table inet lossy")
    near.wait_for(2, state="up", echo_active=True)
    assert not near.logged("from Up to Down") and not far.logged("from Up to Down")


def test_echoes_leave_from_our_new_mac_at_once(lab):
    a, b = lab.switch("near"), lab.switch("far")
    lab.wire((a, "eth1", "10.0.0.1/24"), (b, "eth1", "10.0.0.2/24"))
    b.forward_echoes("eth1")
    near = Vigild(a, config(request("10.0.0.2"), **FAST, interface={"eth1": {"echo": True}})).start()
    far = Vigild(b, config(request("10.0.0.1"), **FAST)).start()
    near.wait_for(state="up", echo_active=True)
    far.wait_for(state="up")

    moved = "02:00:00:99:00:02"
    a.ip(f"link set dev eth1 address {moved}")
    b.ip(f"neigh replace 10.0.0.1 lladdr {moved} dev eth1 nud reachable")
    changed = time.time() + FAST["min_rx_ms"] / 1000
    capture = a.capture("eth1")

    def echoes_since():
        echoes = [e for e in to_port(capture, ECHO_PORT, outgoing=True) if e.time > changed]
        return echoes if len(echoes) >= 20 else None

    assert {echo.packet.src for echo in wait_for(echoes_since, "echoes")} == {moved}
    holds_for(lambda: near.sessions(state="up", echo_active=True), "echo active", 1)
    assert not near.logged("from Up to Down") and not far.logged("from Up to Down")
