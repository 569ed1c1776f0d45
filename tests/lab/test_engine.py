"""The real engine on real sockets. What needs no kernel is tested in tests/tickdu."""

import errno
import os
import re
import signal
import socket
import statistics
import struct
import time
from pathlib import Path

import pytest

from labkit import engine as e
from labkit import holds_for, program, wait_for
from labkit.engine import Controller
from labkit.frames import (
    DOWN, ECHO_PORT, ICMP, MICRO_MAC, MICRO_PORT, UDP, UP, Ether, ICMPv6DestUnreach,
    checksums_valid, control, tunnelled,
)

V4 = ("10.0.0.1", "10.0.0.2")
V6 = ("2001:db8::1", "2001:db8::2")
LINK_LOCAL = ("fe80::1", "fe80::2")


class Link:
    """A wire from one of the engine's namespaces to a neighbour that the test plays by hand."""

    def __init__(self, lab, near, far, device="eth1", addressed=True):
        def end(namespace, side):
            addresses = [f"{V4[side]}/24", f"{V6[side]}/64", f"{LINK_LOCAL[side]}/64"]
            return namespace, device, *(addresses if addressed else [])

        self.wire = lab.wire(end(near, 0), end(far, 1))
        self.ifindex = near.ifindex(device)
        self.near_mac, self.far_mac = near.mac(device), far.mac(device)
        self.capture = far.capture(device)
        self.send_frame = far.sender(device)

    def inbound(self, packet, to=None):
        return bytes(Ether(src=self.far_mac, dst=to or self.near_mac) / packet)

    def send(self, packet, to=None):
        self.send_frame(self.inbound(packet, to))


class Bench:
    def __init__(self, lab):
        self.lab = lab
        self.near, self.far = lab.switch("near"), lab.switch("far")
        self.link = Link(lab, self.near, self.far)
        self.engine = self.near.start_engine()
        self.host = Controller(self.near)
        self.agent = Controller(self.near)
        self.agent.open_tx_path()

    def transmit(self, disc, period_ms=20, agent=None, link=None, **options):
        ifindex = (link or self.link).ifindex
        request = e.tx_set(disc, control(*V4, disc, 99), period_ms, ifindex, **options)
        (agent or self.agent).request(*request)

    def add_vrf(self, name):
        vrf = self.near.add_vrf(name)
        assert self.host.host(e.ATTACH, name) == 0
        return vrf

    def reports_until_marker(self, agent=None, link=None, to=None):
        """All packets reported before one that is sent now, and so must come last."""
        (link or self.link).send(from_neighbour(0xABCD), to)
        reports = []
        while not reports or reports[-1].disc != 0xABCD:
            reports += [message.report for message in (agent or self.agent).wait_for(e.PACKET)]
        return reports[:-1]


def from_neighbour(yours, addresses=V4, **options):
    return control(addresses[1], addresses[0], 99, yours, **options)


def intervals_ms(frames):
    return [(later.time - earlier.time) * 1000 for earlier, later in zip(frames, frames[1:])]


def keeps_coming(capture, disc, **fields):
    capture.clear()
    return capture.wait_for_bfd(3, my_discriminator=disc, **fields)


@pytest.fixture
def bench(lab):
    bench = Bench(lab)
    yield bench
    assert bench.engine.stop() == 0
    assert bench.near.engine_pid() is None


def test_there_is_one_engine_and_the_next_starts_after_a_crash(lab):
    switch = lab.switch("near")
    first = switch.start_engine()
    assert Path(f"/proc/{first.pid}/comm").read_text() == "tickdu\n"

    second = switch.run(program("tickdu"), check=False)
    assert second.returncode == 1 and "another engine is running" in second.stderr
    assert switch.engine_pid() == first.pid

    first.stop(signal.SIGKILL)
    log = switch.start_engine().log()
    assert log == "" or (not IN_FIRST_USER_NAMESPACE and log.count("\n") == 1 and UNLOCKED in log)


# In a user namespace of its own, not even root may lift its limit of locked memory.
IN_FIRST_USER_NAMESPACE = Path("/proc/self/uid_map").read_text().split() == ["0", "0", "4294967295"]
UNLOCKED = "%BFD_ENGINE_MEMORY_UNLOCKED"


def locked_kib(pid):
    status = Path(f"/proc/{pid}/status").read_text()
    return int(re.search(r"^VmLck:\s+(\d+) kB$", status, re.MULTILINE).group(1))


@pytest.mark.skipif(not IN_FIRST_USER_NAMESPACE, reason="the limit of locked memory stays")
def test_the_engine_locks_its_memory_where_no_limit_could_then_fail_it(lab):
    switch = lab.switch("near")
    engine = switch.start_engine()
    if "libasan" in Path(f"/proc/{engine.pid}/maps").read_text():
        pytest.skip("a build with the address sanitizer locks nothing")
    assert locked_kib(engine.pid) > 0 and UNLOCKED not in engine.log()
    assert engine.stop() == 0


def test_an_engine_that_may_not_lift_its_limit_locks_nothing_and_says_so_once(lab):
    switch = lab.switch("near")
    limited = ("prlimit", "--memlock=65536", "setpriv", "--bounding-set=-sys_resource,-ipc_lock")
    engine = switch.spawn(*limited, program("tickdu"))
    wait_for(lambda: switch.engine_pid() == engine.pid or engine.poll() is not None, "the engine")
    assert engine.poll() is None, engine.log()
    assert Controller(switch).counters().requests_refused == 0  # it serves
    assert locked_kib(engine.pid) == 0
    assert engine.log().count("BFD_ENGINE_MEMORY_UNLOCKED") == 1
    assert "at most 64 KiB may be locked" in engine.log()
    assert engine.stop() == 0


def test_every_kind_of_frame_arrives_whole_and_is_latched_whole(bench):
    link = bench.link
    micro = Ether(src=link.near_mac, dst=MICRO_MAC) / control(*V4, 5, 99, MICRO_PORT)
    frames = {
        1: (control(*V4, 1, 99), link.ifindex),
        2: (control(*V4, 2, 99), 0),
        3: (control(*V6, 3, 99), link.ifindex),
        4: (control(*LINK_LOCAL, 4, 99), link.ifindex),
        5: (micro, link.ifindex),
        6: (tunnelled(*V4, control(*V6, 6, 99)), 0),
        7: (tunnelled(*V6, control(*V4, 7, 99)), 0),
    }
    for disc, (frame, ifindex) in frames.items():
        if frame.name == "IP":
            frame.chksum = 0
        bench.agent.request(*e.tx_set(disc, frame, 20, ifindex, ethernet=frame is micro))
    for disc in frames:
        link.capture.wait_for_bfd(3, my_discriminator=disc, sta=UP)
        bench.agent.request(*e.rx_set(disc, 10))
    for disc in frames:
        link.capture.wait_for_bfd(2, my_discriminator=disc, sta=DOWN, diag=1)

    for frame in link.capture.bfd():
        assert checksums_valid(frame), frame.packet
        assert frame.packet.dst == (MICRO_MAC if frame.bfd.my_discriminator == 5 else link.far_mac)
    assert bench.host.counters().send_errors == 0


def test_period_and_jitter_hold_however_often_the_packet_is_set(bench):
    bands = {e.NO_JITTER: (39, 41), e.JITTER_75: (32, 38), e.JITTER_75_90: (31, 35)}
    requests = [
        e.tx_set(1 + jitter, control(*V4, 1 + jitter, 99), 40, bench.link.ifindex, jitter=jitter)
        for jitter in bands
    ]
    for _ in range(250):
        for request in requests:
            bench.agent.send(*request)
        time.sleep(0.01)

    # Quantiles, because a busy machine delays a frame now and then.
    for jitter, (low, high) in bands.items():
        intervals = intervals_ms(bench.link.capture.bfd(my_discriminator=1 + jitter))
        first, median, third = statistics.quantiles(intervals)
        assert low <= median <= high and first >= 29.5
        assert jitter == e.NO_JITTER or third - first > 1


def test_frames_follow_the_neighbour_to_a_new_mac_address(bench):
    bench.near.sysctl({
        "ipv4/neigh/eth1/base_reachable_time_ms": 100,
        "ipv4/neigh/eth1/delay_first_probe_time": 0,
        "ipv4/neigh/eth1/retrans_time_ms": 50,
    })
    bench.transmit(1)
    keeps_coming(bench.link.capture, 1)
    bench.far.ip("link set eth1 address 02:00:00:00:00:77")
    wait_for(lambda: bench.link.capture.bfd()[-1].packet.dst == "02:00:00:00:00:77", "the new MAC")


def test_a_frame_that_cannot_leave_delays_no_other(bench):
    for disc, ifindex in [(1, 4242), (3, 0)]:
        bench.agent.send(*e.tx_set(disc, control(V4[0], "192.0.2.1", disc, 99), 10, ifindex))
    bench.agent.request(*e.tx_set(4, control(V4[0], "10.0.0.9", 4, 99), 1, bench.link.ifindex))
    bench.transmit(2, period_ms=10)
    bench.link.capture.wait_for_bfd(30, my_discriminator=2)

    errors = {}
    for disc in (1, 2, 3):
        bench.agent.request(e.GET_STATS, struct.pack("=II", disc, 0))
        errors[disc] = struct.unpack_from("=Q", bench.agent.take(e.TX_STATS)[0].body, 32)[0]
    assert errors[1] > 10 and errors[2] == 0 and errors[3] > 10


def test_a_steady_session_is_quiet_and_silence_fails_it_once_and_not_early(bench):
    bench.transmit(1)
    bench.agent.request(*e.rx_set(1, 300))
    frame = bench.link.inbound(from_neighbour(1))
    for _ in range(60):
        last_word = time.time()
        bench.link.send_frame(frame)
        time.sleep(0.02)
    assert len(bench.agent.take(e.PACKET)) == 1 and bench.agent.inbox == []

    assert [failure.disc for failure in bench.agent.wait_for(e.FAILURE)] == [1]
    latched = bench.link.capture.wait_for_bfd(10, sta=DOWN, diag=1)
    assert latched[0].time >= last_word + 0.9
    assert bench.agent.take(e.FAILURE) == []


@pytest.mark.parametrize("junk", [0, 20000], ids=["waiting", "overrun"])
def test_our_own_stall_is_not_the_neighbours_silence(bench, junk):
    bench.link.capture.close()
    frame, stray = (bench.link.inbound(from_neighbour(disc)) for disc in (1, 2))
    bench.agent.request(*e.rx_set(1, 300))
    with bench.engine.stalled():
        for _ in range(junk):
            bench.link.send_frame(stray)
        for _ in range(60):
            bench.link.send_frame(frame)
            time.sleep(0.02)
    bench.host.counters()
    counters = bench.host.counters()
    assert counters.expiries == 0 and counters.receive_overruns == (1 if junk else 0)
    bench.agent.wait_for(e.FAILURE)


def test_what_is_received_and_what_is_not(bench):
    link = bench.link
    bad_checksum = from_neighbour(21)
    bad_checksum[UDP].chksum = 1
    for packet in [
        from_neighbour(1),
        from_neighbour(2, V6),
        from_neighbour(3, LINK_LOCAL),
        from_neighbour(4) / bytes(1200),
        from_neighbour(20, ttl=254),
        bad_checksum,
        tunnelled(V4[1], "10.9.9.9", from_neighbour(22)),
    ]:
        link.send(packet)
    link.send(from_neighbour(23), to="02:00:00:00:00:99")
    # The kernel leaves this one's checksum to the hardware, and veth has none.
    sock = bench.far.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.setsockopt(socket.IPPROTO_IP, socket.IP_TTL, 255)
    bench.far.ip(f"neigh replace {V4[0]} lladdr {link.near_mac} dev eth1")
    sock.sendto(bytes(from_neighbour(5)[UDP].payload), (V4[0], 3784))

    reports = bench.reports_until_marker()
    assert [report[:3] for report in reports] == [(disc, link.ifindex, 0) for disc in range(1, 6)]


@pytest.mark.parametrize("vxlan_device", [False, True])
def test_tunnelled_packets_go_up_once_and_no_port_is_called_unreachable(bench, vxlan_device):
    if vxlan_device:
        bench.near.ip("link add vx0 up type vxlan id 7 dstport 4789")
    link = bench.link
    for addresses in (V4, V6):
        link.send(tunnelled(*reversed(addresses), from_neighbour(1)))
        link.send(tunnelled(*reversed(addresses), from_neighbour(2, V6)))
    assert [(r.disc, r.ifindex, r.frame[r.l3_offset] >> 4) for r in bench.reports_until_marker()] == [
        (1, 0, 4), (2, 0, 6), (1, 0, 4), (2, 0, 6),
    ]

    for addresses in (V4, V6):
        for port in (3784, ECHO_PORT, MICRO_PORT, 9):
            link.send(from_neighbour(3, addresses, port=port))

    def refused_ports():
        errors = link.capture.frames(lambda f: ICMP in f.packet or ICMPv6DestUnreach in f.packet)
        return [frame.packet["UDP in ICMP"].dport for frame in errors]

    wait_for(lambda: refused_ports().count(9) == 2, "the answers for a port that is not BFD's")
    assert refused_ports() == [9, 9]


@pytest.mark.parametrize("own", [V4[0], V6[0]])
def test_an_echo_keeps_its_session_alive_while_the_neighbour_forwards(bench, own):
    link = bench.link
    bench.far.forward_echoes("eth1")
    frame = Ether(src=link.near_mac, dst=link.far_mac) / control(own, own, 7, 7, ECHO_PORT)
    bench.agent.request(*e.tx_set(7, frame, 20, link.ifindex, ethernet=True))
    assert bench.agent.wait_for(e.PACKET)[0].report[:3] == (7, link.ifindex, 0)

    bench.agent.request(*e.rx_set(7, 200, echo=True))
    bench.agent.take(e.PACKET)
    holds_for(lambda: not bench.agent.take(e.PACKET) + bench.agent.inbox, "nothing goes up", 1)
    link.wire.cut()
    bench.agent.wait_for(e.FAILURE)


def test_a_members_packets_name_the_aggregate_and_the_port(bench):
    near = bench.near
    members = [Link(bench.lab, near, bench.far, name, addressed=False) for name in ("m1", "m2")]
    near.add_aggregate("lag1", ["m1", "m2"])
    lag = near.ifindex("lag1")

    def check(agent, mac, ifindex):
        for member in members:
            member.send(from_neighbour(1), to=mac)
            member.send(from_neighbour(2, port=MICRO_PORT), to=MICRO_MAC)
            member.send(from_neighbour(3), to="02:00:00:00:00:99")
            reports = bench.reports_until_marker(agent, member, MICRO_MAC)
            assert [r[:3] for r in reports] == [(disc, ifindex, member.ifindex) for disc in (1, 2)]

    check(bench.agent, near.mac("lag1"), lag)

    red = bench.add_vrf("red")
    near.ip("link add link lag1 name lag1v netns red type macvlan mode bridge")
    red.ip("link set lag1v up")
    assert bench.host.host(e.SET_AGGREGATE, "red", lag, red.ifindex("lag1v")) == 0
    red_agent = Controller(red)
    red_agent.sync(e.REPLAY)
    check(red_agent, red.mac("lag1v"), red.ifindex("lag1v"))
    near.ip("link set lag1 down")
    check(red_agent, red.mac("lag1v"), red.ifindex("lag1v"))
    assert bench.agent.take(e.PACKET) == []


def test_the_kernels_tables_are_read_again_when_its_events_were_lost(bench):
    near, link = bench.near, bench.link
    with bench.engine.stalled():
        macs = (f"02:00:00:00:00:0{count % 2}" for count in range(30000))
        near.ip(*(f"neigh replace 10.0.0.9 lladdr {mac} dev eth1" for mac in macs))
        near.add_aggregate("lag1", ["eth1"])

    def last_report():
        link.send(from_neighbour(1))
        return bench.agent.wait_for(e.PACKET)[-1].report[:3]

    wait_for(lambda: last_report() == (1, near.ifindex("lag1"), link.ifindex), "the aggregate")


def test_sessions_outlive_the_agent_and_the_next_keeps_what_it_confirms(bench):
    red = bench.add_vrf("red")
    red_link = Link(bench.lab, red, bench.lab.switch("far-red"))
    red_agent = Controller(red)
    for disc in (1, 2):
        bench.transmit(disc)
        bench.transmit(10 + disc, agent=red_agent, link=red_link)
    red_agent.request(*e.rx_set(11, 100))
    bench.agent.close()
    red_agent.close()

    keeps_coming(bench.link.capture, 1, sta=UP)
    red_link.capture.wait_for_bfd(my_discriminator=11, sta=DOWN)

    marker = Controller(bench.near)
    marker.send(e.SYNC, struct.pack("=II", 0, e.MARK))
    marker.close()
    agent, red_agent = Controller(bench.near), Controller(red)
    agent.request(e.DEBUG_LEVEL, bytes(12))
    agent.sync(e.REPLAY)
    red_agent.sync(e.REPLAY)
    assert sorted(message.disc for message in agent.take(e.TX_SET)) == [1, 2]
    assert [(m.disc, m.body[5]) for m in red_agent.take(e.RX_SET)] == [(11, 0)]
    assert sorted(message.disc for message in red_agent.take(e.TX_SET)) == [11, 12]

    # The engine comes to the sweep's channel first, and must still not overtake the other.
    bench.transmit(1, agent=agent)
    with bench.engine.stalled():
        for _ in range(200):
            red_agent.send(e.DEBUG_LEVEL, bytes(12))
        red_agent.send(*e.tx_set(12, control(*V4, 12, 99), 60000, red_link.ifindex))
        agent.send(e.SYNC, struct.pack("=II", 0, e.SWEEP))
    red_agent.request(e.GET_STATS, struct.pack("=II", 12, 0))
    assert struct.unpack_from("=Q", red_agent.take(e.TX_STATS)[0].body, 24)[0] > 1
    assert bench.host.counters()[:2] == (2, 0)
    keeps_coming(bench.link.capture, 1)
    assert bench.link.capture.bfd(my_discriminator=2) == []

    assert bench.host.host(e.CLEAR) == 0
    assert bench.host.counters()[:2] == (0, 0)


def test_namespaces_come_and_go(bench):
    host = bench.host

    def add_session(vrf, disc):
        Controller(vrf).request(*e.rx_set(disc, 60000))

    assert [host.host(e.ATTACH, name) for name in ("red", "../red", "")] == [
        errno.ENOENT, errno.EINVAL, errno.EINVAL,
    ]
    red, blue = bench.add_vrf("red"), bench.add_vrf("blue")
    add_session(red, 1)
    add_session(blue, 2)
    assert host.host(e.ATTACH, "red") == 0 and host.counters().rx_sessions == 2

    bench.near.run("ip", "netns", "delete", "red")
    red = bench.add_vrf("red")
    assert host.counters().rx_sessions == 1
    add_session(red, 3)

    next_host = Controller(bench.near)
    assert next_host.host(e.ATTACH, "red") == 0 and next_host.host(e.PRUNE) == 0
    assert host.counters().rx_sessions == 1
    with pytest.raises(ConnectionRefusedError):
        add_session(blue, 4)

    assert host.host(e.DETACH, "red") == 0 and host.counters().rx_sessions == 0


def test_ill_formed_requests_change_nothing(bench):
    bench.transmit(1)
    vandal = Controller(bench.near)
    kind, body = e.tx_set(1, control(*V4, 1, 99, sta=DOWN), 20, bench.link.ifindex)
    whole = e.message(kind, body)
    for length in range(1, len(whole)):
        vandal.socket.sendto(whole[:length], vandal.engine)
    for length in range(len(body)):
        assert vandal.outcome(kind, body[:length]) == errno.EINVAL

    keeps_coming(bench.link.capture, 1, sta=UP)
    assert bench.reports_until_marker() == []


def test_another_user_is_not_obeyed(bench):
    if Path("/proc/self/uid_map").read_text().split()[2:] == ["1"]:
        pytest.skip("this user namespace has no other user")
    bench.transmit(1)
    delete = e.message(e.TX_DELETE, struct.pack("=I", 1))
    # Each socket of the engine link that the engine holds, by its port.
    fds = f"/proc/{bench.engine.pid}/fd"
    held = {os.readlink(f"{fds}/{fd}") for fd in os.listdir(fds)}
    rows = [row.split() for row in bench.near.run("cat", "/proc/net/netlink").stdout.splitlines()[1:]]
    ports = [row[2] for row in rows if row[1] == "2" and f"socket:[{row[9]}]" in held]
    script = (
        "import socket, sys\n"
        "for port in sys.argv[1:]:\n"
        "    try:\n"
        f"        socket.socket(16, 3, 2).sendto({delete!r}, (int(port), 0))\n"
        "        print('taken by', port)\n"
        "    except ConnectionRefusedError:\n"
        "        pass\n"
    )
    sent = bench.near.run("setpriv", "--reuid=65534", "/usr/bin/python3", "-c", script, *ports)

    assert ports and sent.stdout == ""
    counters = bench.host.counters()
    assert (counters.tx_packets, counters.requests_refused) == (1, 0)


def test_a_controller_that_stops_reading_holds_up_nothing_and_misses_nothing(bench):
    bench.transmit(1)
    agent = Controller(bench.near, large_buffer=False)
    seqs = [agent.send(*e.rx_set(disc, 10)) for disc in range(2, 5002)]

    wait_for(lambda: bench.host.counters().expiries == 5000, "the expiries")
    keeps_coming(bench.link.capture, 1)

    agent.sync(e.REPLAY)
    assert [message.seq for message in agent.take(e.ERROR)] == seqs
    assert sorted(message.disc for message in agent.take(e.FAILURE)) == list(range(2, 5002))
