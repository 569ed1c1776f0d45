"""Sessions on the members of a link aggregate, between two real vigild."""

import contextlib
import socket
import struct
import time

import pytest

from labkit import Vigild, config, holds_for, request, wait_for
from labkit.frames import CONTROL_PORT, ECHO_PORT, MICRO_MAC, MICRO_PORT, UDP, UP, checksums_valid


def to_port(frames, port):
    return [frame for frame in frames if frame.packet[UDP].dport == port]

V4 = ("10.0.0.1", "10.0.0.2")
V6 = ("2001:db8::1", "2001:db8::2")
MEMBERS = ("eth1", "eth2")
FAST = {"min_tx_ms": 100, "min_rx_ms": 100, "multiplier": 8}


class Aggregate:
    """Two switches joined by two links, with the aggregate "po1" in the default VRF or in "red"."""

    def __init__(self, lab, vrf="default"):
        self.vrf = vrf
        self.switches = lab.switch("near"), lab.switch("far")
        self.wires = [lab.wire(*((switch, name) for switch in self.switches)) for name in MEMBERS]
        self.routed = [self._make_aggregate(switch) for switch in self.switches]
        for side, namespace in enumerate(self.routed):
            namespace.ip(f"addr add {V4[side]}/24 dev po1", f"addr add {V6[side]}/64 dev po1")
        self.near, self.far = self.both = [Vigild(switch) for switch in self.switches]

    def _make_aggregate(self, switch):
        if self.vrf == "default":
            switch.add_aggregate("po1", MEMBERS)
            return switch
        switch.add_aggregate("br0", MEMBERS)
        namespace = switch.add_vrf(self.vrf)
        switch.ip(f"link add link br0 name po1 netns {self.vrf} type macvlan")
        namespace.ip("link set po1 up")
        return namespace

    def settings(self, mode, *peers, **interface):
        vrfs = {}
        if self.vrf != "default":
            vrfs[self.vrf] = {}
            interface.update(vrf=self.vrf, aggregate="br0")
        requests = (request(peer, "po1") for peer in peers)
        return config(*requests, **FAST, vrf=vrfs, interface={"po1": {"per_link": mode, **interface}})

    def start(self, mode, families=(V4, V6)):
        for side, vigild in enumerate(self.both):
            vigild.write(self.settings(mode, *(family[1 - side] for family in families)))
            vigild.start()
        self.wait_until_up(len(families))

    def return_echoes(self, *members):
        """Has the far end send our echoes back over these members, as their UDP ports hash."""
        near, far_end = self.switches
        far_end.forward_echoes("po1", *MEMBERS)
        far_end.sysctl({"ipv4/fib_multipath_hash_policy": 1})
        far_end.ip(*(f"neigh replace {V4[0]} lladdr {near.mac('po1')} dev {m}" for m in MEMBERS))
        far_end.ip(f"route replace {V4[0]}/32 " + " ".join(f"nexthop dev {m}" for m in members))

    def wait_until_up(self, peers):
        for vigild in self.both:
            for member in MEMBERS:
                vigild.wait_for(peers, interface=member, state="up", peer_state="up", tx_interval_ms=100)
            vigild.wait_for(peers, interface="po1", state="up")


class Notices:
    """What a client hears on netlink multicast group 2: the discriminators of failed aggregates."""

    SESSION_FAILURE = 25

    def __init__(self, namespace):
        self._socket = namespace.socket(socket.AF_NETLINK, socket.SOCK_RAW, socket.NETLINK_USERSOCK)
        self._socket.bind((0, 1 << (2 - 1)))
        self._socket.setblocking(False)
        self._heard = []

    def heard(self):
        with contextlib.suppress(BlockingIOError):
            while True:
                _, kind, _, _, _, discriminator = struct.unpack_from("=IHHIII", self._socket.recv(256))
                assert kind == self.SESSION_FAILURE
                self._heard.append(discriminator)
        return sorted(self._heard)


@pytest.mark.parametrize("vrf", ["default", "red"])
@pytest.mark.parametrize("mode", ["per-link", "rfc7130"])
def test_an_aggregate_is_up_while_any_member_is(lab, mode, vrf):
    link = Aggregate(lab, vrf)
    near = link.near
    link.start(mode)
    expected = (MICRO_MAC, MICRO_PORT) if mode == "rfc7130" else (link.routed[1].mac("po1"), CONTROL_PORT)
    for member in MEMBERS:
        frames = near.switch.capture(member).wait_for_bfd(6, outgoing=True, sta=UP)
        assert {(frame.packet.dst, frame.packet[UDP].dport) for frame in frames} == {expected}
        assert all(map(checksums_valid, frames))
        own = {session["local_discriminator"] for session in near.sessions(interface=member)}
        assert {frame.bfd.my_discriminator for frame in frames} == own

    notices = Notices(link.routed[0])
    link.wires[0].cut()
    near.wait_for(2, interface="eth1", state="down", diagnostic=1)
    assert len(near.sessions(interface="po1", state="up")) == 2
    assert notices.heard() == [] and not near.logged("from Up to Down")

    link.wires[1].cut()
    failed = sorted(s["local_discriminator"] for s in near.wait_for(2, interface="po1", state="down"))
    holds_for(lambda: notices.heard() == failed, "one notice for each LAG session", 1)

    for wire in link.wires:
        wire.mend()
    link.wait_until_up(2)
    for wire in link.wires:
        wire.unplug()
    near.wait_for(0, state="up")
    holds_for(lambda: notices.heard() == failed, "no notice for a loss of carrier", 1.5)


def test_per_link_members_wait_for_the_neighbour(lab):
    link = Aggregate(lab)
    link.far.switch.sysctl({"ipv4/conf/po1/arp_ignore": 8})
    capture = link.near.switch.capture("eth1")
    link.near.write(link.settings("per-link", V4[1]))
    link.near.start().wait_for(3, state="down")
    holds_for(lambda: not capture.bfd(outgoing=True), "silence while the neighbour is unknown", 1.5)

    link.far.switch.sysctl({"ipv4/conf/po1/arp_ignore": 0})
    assert capture.wait_for_bfd(outgoing=True)[0].packet.dst == link.far.switch.mac("po1")


def test_mismatched_modes_are_logged_once(lab):
    link = Aggregate(lab)
    for side, mode in enumerate(("rfc7130", "per-link")):
        link.both[side].write(link.settings(mode, V4[1 - side]))
        link.both[side].start()
    for vigild in link.both:
        vigild.wait_for_log("BFD_INCOMPATIBLE_MODE")
    holds_for(lambda: [len(v.logged("BFD_INCOMPATIBLE_MODE")) for v in link.both] == [1, 1], "once", 2.5)
    assert not link.near.sessions(state="up")


def test_the_local_route_stays_while_any_peer_holds_it(lab):
    link = Aggregate(lab)
    near = link.near

    def routed():
        return V4[0] in [route["dst"] for route in near.switch.ip_json("route show table all dev lo")]

    near.write(link.settings("rfc7130", V4[1], "10.0.0.3"))
    near.start().wait_for(6)
    wait_for(routed, "the local route")
    assert near.reload(link.settings("rfc7130", "10.0.0.3"))
    near.wait_for(3)
    holds_for(routed, "the route of the remaining peer", 0.5)
    assert near.reload(link.settings("rfc7130"))
    wait_for(lambda: not routed(), "the route to go")


def test_each_member_hunts_for_an_echo_port_that_returns_on_its_own_link(lab):
    link = Aggregate(lab)
    near = link.near
    link.return_echoes("eth1")
    link.start("rfc7130", [V4])

    assert near.reload(link.settings("rfc7130", V4[1], echo=True))
    near.wait_for(interface="eth1", echo_active=True)
    assert near.sessions(interface="eth2", echo_active=False)
    assert not near.logged("BFD_PER_LINK_ECHO_CONVERGED")

    link.return_echoes(*MEMBERS)
    near.wait_for_log("BFD_PER_LINK_ECHO_CONVERGED")
    near.wait_for(3, echo_active=True, state="up")
    for member in MEMBERS:
        capture = near.switch.capture(member)

        def returned():
            frames = [frame for frame in capture.bfd() if frame.packet[UDP].dport == ECHO_PORT]
            return {frame.packet[UDP].sport for frame in frames} if len(frames) >= 5 else None

        assert wait_for(returned, "echoes") == {near.session(interface=member)["echo_source_port"]}

    initiated = len(near.logged("BFD_PER_LINK_ECHO_INITIATED"))
    link.return_echoes("eth1")
    near.wait_for_log("BFD_PER_LINK_ECHO_INITIATED", initiated + 1)
    assert not near.logged("from Up to Down")


def test_a_member_that_cannot_converge_keeps_its_echoes_in_their_turn(lab):
    link = Aggregate(lab)
    near = link.near
    link.return_echoes("eth1")
    link.start("per-link", [V4])
    assert near.reload(link.settings("per-link", V4[1], echo=True))
    near.wait_for(interface="eth1", echo_active=True)
    interval = FAST["min_rx_ms"] / 1000  # what both ends require

    capture = near.switch.capture("eth2")
    wait_for(lambda: len(to_port(capture.bfd(outgoing=True), ECHO_PORT)) >= 40, "echoes on eth2", 60)
    echoes = to_port(capture.bfd(outgoing=True), ECHO_PORT)
    times = [frame.time for frame in echoes]
    assert min(b - a for a, b in zip(times, times[1:])) > 0.75 * interval - 0.005
    assert len({frame.packet[UDP].sport for frame in echoes}) > 10
    wait_for(lambda: near.logged("BFD_PER_LINK_ECHO_FAILED_TO_CONVERGE"), "the warning", 330)
    assert near.sessions(interface="eth2", echo_active=False)
    assert not near.logged("from Up to Down")


def test_members_and_echoes_follow_a_new_mac_of_the_neighbour(lab):
    link = Aggregate(lab)
    near, far_end = link.near, link.far.switch
    link.return_echoes(*MEMBERS)
    link.start("per-link", [V4])
    assert near.reload(link.settings("per-link", V4[1], echo=True))
    near.wait_for(3, echo_active=True, state="up")

    moved = "02:00:00:99:00:01"
    far_end.ip(f"link set po1 address {moved}")
    near.switch.ip(f"neigh replace {V4[1]} lladdr {moved} dev po1 nud reachable")
    changed = time.time()
    captures = [near.switch.capture(member) for member in MEMBERS]
    time.sleep(1)
    interval = FAST["min_rx_ms"] / 1000
    for capture in captures:
        frames = [frame for frame in capture.bfd(outgoing=True) if frame.time > changed + interval]
        assert {frame.packet[UDP].dport for frame in frames} == {CONTROL_PORT, ECHO_PORT}
        assert {frame.packet.dst for frame in frames} == {moved}
    holds_for(lambda: len(near.sessions(echo_active=True, state="up")) == 3, "echo active", 2)
    assert not near.history() and not link.far.history()
