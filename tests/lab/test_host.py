"""Two real vigild on a wire: sessions, reloads, stopping, and what is said when it cannot run."""

import contextlib
import ctypes
import os
import signal
import socket
import statistics
import time
from pathlib import Path

import pytest

from labkit import Vigild, config, holds_for, program, request, wait_for
from labkit.frames import (
    ADMIN_DOWN, CONTROL_PORT, DOWN, IP, UDP, UP, VXLAN, Ether, checksums_valid, control,
)

V4 = ("10.0.0.1", "10.0.0.2")
V6 = ("2001:db8::1", "2001:db8::2")
LINK_LOCAL = ("fe80::1", "fe80::2")
ALL = (V4, V6, LINK_LOCAL)
FAR = [addresses[1] for addresses in ALL]

# The multiplier leaves room for a busy test machine.
FAST = {"min_tx_ms": 100, "min_rx_ms": 100, "multiplier": 8}
DETECTION_EXPIRED, NEIGHBOR_SIGNALED_DOWN, ADMINISTRATIVELY_DOWN = 1, 3, 7


def end(namespace, side, device="eth1"):
    return namespace, device, f"{V4[side]}/24", f"{V6[side]}/64", f"{LINK_LOCAL[side]}/64"


def requests(side, pairs=ALL, **keys):
    return [request(pair[1 - side], **keys) for pair in pairs]


class Pair:
    def __init__(self, lab):
        self.switches = lab.switch("near"), lab.switch("far")
        for switch in self.switches:  # no link-local address but the one that the test gives
            switch.sysctl({"ipv6/conf/default/addr_gen_mode": 1})
        self.wire = lab.wire(end(self.switches[0], 0), end(self.switches[1], 1))
        self.near, self.far = self.both = [Vigild(switch) for switch in self.switches]

    def bring_up(self, pairs=ALL):
        for side, vigild in enumerate(self.both):
            vigild.write(config(*requests(side, pairs), **FAST))
            vigild.start()
        self.wait_until_up(len(pairs))

    def wait_until_up(self, count, **fields):
        for vigild in self.both:
            vigild.wait_for(count, state="up", peer_state="up", tx_interval_ms=100, **fields)

    def capture(self):
        """Its incoming frames are the near side's."""
        return self.far.switch.capture("eth1")

    def assert_never_fell(self, **fields):
        for vigild in self.both:
            assert vigild.history(**fields) == []


@pytest.fixture
def pair(lab):
    return Pair(lab)


def inner_ip(frame):
    return frame.bfd.underlayer.underlayer


def frames_from(capture, source, count, **fields):
    def enough():
        frames = [frame for frame in capture.bfd(**fields) if inner_ip(frame).src == source]
        return frames if len(frames) >= count else None

    return wait_for(enough, f"{count} frames from {source} with {fields}")


def pace(frames):
    return statistics.median(b.time - a.time for a, b in zip(frames, frames[1:]))


def assert_proper_wire(capture, sources, start_far_side):
    """RFC 5881 sections 4 and 5, and the pace of RFC 5880 6.8.3 and 6.8.7."""
    for source in sources:
        assert 0.74 < pace(frames_from(capture, source, 5, sta=DOWN)[1:]) < 1.02
    start_far_side()
    for source in sources:
        assert 0.074 < pace(frames_from(capture, source, 20, sta=UP, flags=0)[-15:]) < 0.102
    for frame in capture.bfd():
        ip = inner_ip(frame)
        assert (ip.ttl, ip.tos) == (255, 0xC0) if isinstance(ip, IP) else (ip.hlim, ip.tc) == (255, 0xC0)
        assert ip[UDP].dport == CONTROL_PORT and ip[UDP].sport >= 49152
        assert checksums_valid(frame)


def test_sessions_of_each_family_come_up_and_keep_the_rules_of_the_wire(pair):
    capture = pair.capture()
    for side, vigild in enumerate(pair.both):
        vigild.write(config(*requests(side), **FAST))
    pair.near.start()

    assert_proper_wire(capture, [addresses[0] for addresses in ALL], pair.far.start)

    pair.wait_until_up(3, detect_time_ms=800, diagnostic=0, type="normal", apps=["bgp"])
    for near_address, far_address in ALL:
        near, far = pair.near.session(peer=far_address), pair.far.session(peer=near_address)
        assert near["remote_discriminator"] == far["local_discriminator"]
    row = pair.near.run_status().stdout.splitlines()[1].split()
    assert row[:5] == [V4[1], "default", "eth1", "normal", "up"]


def tunnel(side, inner, outer, **keys):
    ends = {"local": inner[side], "peer": inner[1 - side]}
    return {**ends, "outer_source": outer[side], "outer_destination": outer[1 - side], "vni": 7, **keys}


def test_tunnel_sessions_come_up_follow_an_edit_and_say_goodbye(pair):
    kinds = [
        (("192.168.4.1", "192.168.4.2"), V4),
        (("fd00:6::1", "fd00:6::2"), V6),
        (("192.168.6.1", "192.168.6.2"), V6),
        (("fd00:4::1", "fd00:4::2"), V4),
    ]

    def tunnels(side, **keys):
        return config(tunnel=[tunnel(side, *kind, **keys) for kind in kinds], **FAST)

    capture = pair.capture()
    for side, vigild in enumerate(pair.both):
        vigild.write(tunnels(side))
    pair.near.start()
    assert_proper_wire(capture, [inner[0] for inner, _ in kinds], pair.far.start)
    assert {(f.packet[UDP].dport, f.packet[VXLAN].vni) for f in capture.bfd()} == {(4789, 7)}
    pair.wait_until_up(4, apps=["vxlan"])

    assert pair.near.reload(tunnels(0, min_rx_ms=200))
    pair.far.wait_for(4, state="up", tx_interval_ms=200)
    pair.assert_never_fell()

    assert pair.near.reload(tunnels(0, vni=8))
    pair.wait_until_up(4)
    capture.clear()
    assert {frame.packet[VXLAN].vni for frame in capture.wait_for_bfd(20)} == {8}

    assert pair.near.reload(config())
    pair.far.wait_for(4, state="down", peer_state="adminDown", diagnostic=NEIGHBOR_SIGNALED_DOWN)


def test_a_vrf_comes_and_goes_by_reload_and_the_default_one_never_notices(lab, pair):
    pair.bring_up()
    # The same device name and the same addresses as in the default VRF.
    red = [switch.add_vrf("red") for switch in pair.switches]
    for namespace in red:
        namespace.sysctl({"ipv6/conf/default/addr_gen_mode": 1})
    wire = lab.wire(end(red[0], 0), end(red[1], 1))

    def with_red(side):
        return config(
            *requests(side), *requests(side, interface="red1"), **FAST,
            vrf={"red": {"namespace": "red"}}, interface={"red1": {"vrf": "red", "device": "eth1"}},
        )

    for side, vigild in enumerate(pair.both):
        assert vigild.reload(with_red(side))
    pair.wait_until_up(3, vrf="red", interface="red1")

    wire.cut()
    pair.near.wait_for(3, vrf="red", state="down", diagnostic=DETECTION_EXPIRED)
    wire.mend()
    pair.wait_until_up(6)

    assert pair.near.reload(config(*requests(0), **FAST))
    pair.far.wait_for(3, vrf="red", peer_state="adminDown", diagnostic=NEIGHBOR_SIGNALED_DOWN)
    capture = red[1].capture("eth1")
    # The kernel has the port back, and quotes the far side's packets in its ICMP errors.
    holds_for(lambda: all(inner_ip(f).src in FAR for f in capture.bfd()), "silence in red", 1.2)

    assert pair.near.reload(with_red(0))
    pair.wait_until_up(6)
    pair.assert_never_fell(vrf="default")


def test_a_silent_cut_is_reported_everywhere_and_mending_brings_the_session_back(pair):
    pair.bring_up([V4])
    pair.wire.cut()
    for vigild in pair.both:
        vigild.wait_for(state="down", diagnostic=DETECTION_EXPIRED)
        (failure,) = wait_for(lambda: [h for h in vigild.history() if h["rx_count"]], "the counters")
        assert (failure["event"], failure["diagnostic"]) == ("down", DETECTION_EXPIRED)
        assert vigild.logged("%BFD_STATE_CHANGE")[-1].endswith("from Up to Down diag CtrlTimeout")

    pair.wire.mend()
    pair.wait_until_up(1)


def test_a_multiplier_of_1_leaves_at_most_90_percent_between_packets_and_never_falls(pair):
    """RFC 5880 6.8.7: a neighbour that times us out after one interval must hear from us sooner."""
    for side, vigild in enumerate(pair.both):
        vigild.write(config(*requests(side, [V4]), min_tx_ms=100, min_rx_ms=100, multiplier=1))
        vigild.start()
    pair.wait_until_up(1)
    capture = pair.capture()
    capture.clear()
    holds_for(lambda: pair.near.history() == [] and pair.far.history() == [], "no fall", 30)
    # Every interval is drawn from 75 to 90 % of 100 ms, but an engine that runs without real-time
    # priority on a busy machine can wake up a little late, which the neighbour's last 10 % absorbs.
    # A few gaps may pass 92 ms (2 ms for the capture's own delays) for that; a draw from 75 to
    # 100 % would put a third of them there.
    for outgoing in (False, True):
        times = [frame.time for frame in capture.bfd(outgoing, sta=UP)]
        gaps = [b - a for a, b in zip(times, times[1:])]
        late = [gap for gap in gaps if gap >= 0.092]
        assert len(gaps) > 300 and len(late) <= len(gaps) // 100 and max(gaps) < 0.1, (
            len(gaps), late)
    pair.wait_until_up(1)


def test_a_neighbour_that_falls_silent_in_mid_handshake_takes_init_down(pair):
    """The far side is played by hand: one Down at the pace of a session that is not Up, then silence."""
    pair.near.write(config(request(V4[1]), **FAST))
    pair.near.start()
    far = pair.far.switch
    hello = control(*reversed(V4), 7, 0, sta=DOWN, min_tx_interval=1_000_000,
                    min_rx_interval=100_000, echo_rx_interval=0)
    far.sender("eth1")(Ether(src=far.mac("eth1"), dst=pair.near.switch.mac("eth1")) / hello)
    sent = time.monotonic()
    pair.near.wait_for(state="init", remote_discriminator=7)

    detection, interval = 3 * 1.0, 1.0
    pair.near.wait_for(state="down", diagnostic=DETECTION_EXPIRED, timeout=detection + interval)
    assert time.monotonic() - sent > detection - 0.05
    assert pair.near.session()["remote_discriminator"] == 0
    (failure,) = pair.near.history()
    assert (failure["event"], failure["diagnostic"]) == ("down", DETECTION_EXPIRED)
    assert pair.near.logged("%BFD_STATE_CHANGE")[-1].endswith("from Init to Down diag CtrlTimeout")


def test_a_firewall_disturbs_no_session_until_a_rule_drops_its_packets(pair):
    def nft(command):
        pair.near.switch.run("nft", command)

    def drop(family, hook):
        nft(f"table {family} cut {{ chain c {{ type filter hook {hook} priority 0; "
            f"udp dport {CONTROL_PORT} drop; }}; }}")  # fmt: skip

    pair.bring_up()
    for command in "add table inet idle", "delete table inet idle":
        nft(command)
        holds_for(lambda: not pair.near.history() and not pair.far.history(), "no failure", 1.2)

    nft("add table inet idle")  # so that the handshakes, too, pass through the firewall
    for family, hook, deaf in (
        ("inet", "input", pair.near),
        ("netdev", "ingress device eth1", pair.near),
        ("inet", "output", pair.far),
    ):
        drop(family, hook)
        deaf.wait_for(len(ALL), state="down", diagnostic=DETECTION_EXPIRED)
        nft(f"delete table {family} cut")
        pair.wait_until_up(len(ALL))


def test_sessions_follow_links_and_addresses_that_come_and_go(lab, pair):
    near, far = pair.switches
    for side, vigild in enumerate(pair.both):
        vigild.write(config(*requests(side, interface="eth2"), **FAST))
        vigild.start()
    assert pair.near.sessions() == []

    for _ in range(2):
        lab.veth(end(near, 0, "eth2"), end(far, 1, "eth2"))
        pair.wait_until_up(3)
        near.ip("link del eth2")
        for vigild in pair.both:
            vigild.wait_for(0)

    # The session's address is first a secondary, in another subnet, and then the only one.
    lab.veth((near, "eth2", "10.9.9.1/24", f"{V4[0]}/24"), (far, "eth2", f"{V4[1]}/24"))
    pair.wait_until_up(1)
    falls = len(pair.far.history())
    near.ip("addr del 10.9.9.1/24 dev eth2")
    holds_for(lambda: len(pair.far.history()) == falls, "the session stays Up", 1.2)
    near.ip(f"addr del {V4[0]}/24 dev eth2")
    pair.far.wait_for(0, state="up")
    near.ip(f"addr add {V4[0]}/24 dev eth2")
    pair.wait_until_up(1)


def test_what_changed_while_notifications_were_lost_is_found_by_a_new_dump(lab, pair):
    near, far = pair.switches
    pair.bring_up()
    with pair.near.process.stalled():
        near.ip(*(f"addr {verb} 10.7.0.1/32 dev lo" for _ in range(10000) for verb in ("add", "del")))
        near.ip(f"addr del {V6[0]}/64 dev eth1")
    pair.near.wait_for_log("%VIGILD_KERNEL_OVERFLOW")
    pair.near.wait_for(peer=V6[1], state="down")
    pair.assert_never_fell(peer=V4[0])
    pair.assert_never_fell(peer=V4[1])


def test_applications_share_a_session_until_the_last_withdraws(pair):
    pair.bring_up([V4])
    disc = pair.near.session()["local_discriminator"]
    for apps in (["bgp", "ospf"], ["ospf"], ["isis"]):
        assert pair.near.reload(config(*(request(V4[1], app=app) for app in apps), **FAST))
        pair.near.wait_for(apps=apps, state="up", local_discriminator=disc)
    pair.assert_never_fell()

    capture = pair.capture()
    assert pair.near.reload(config(**FAST))
    capture.wait_for_bfd(sta=ADMIN_DOWN, diag=ADMINISTRATIVELY_DOWN)
    pair.far.wait_for(state="down", peer_state="adminDown", diagnostic=NEIGHBOR_SIGNALED_DOWN)
    assert pair.near.sessions() == []


@pytest.mark.parametrize("stop_signal", [signal.SIGTERM, signal.SIGINT])
def test_a_stop_tells_every_neighbour_leaves_silence_and_a_start_comes_up_again(pair, stop_signal):
    pair.bring_up()
    pair.near.stop(stop_signal)
    capture = pair.capture()
    pair.far.wait_for(3, state="down", peer_state="adminDown", diagnostic=NEIGHBOR_SIGNALED_DOWN)
    holds_for(lambda: not capture.bfd(), "nothing is left transmitting", 1.2)
    status = pair.near.run_status(check=False)
    assert status.returncode != 0 and "no agent is running" in status.stderr and not status.stdout

    pair.near.start()
    pair.wait_until_up(3)


def test_admin_down_holds_every_session_until_it_is_lifted(pair):
    pair.bring_up()
    assert pair.near.reload(config(*requests(0), **FAST, admin_down=True))
    pair.near.wait_for(3, state="adminDown", diagnostic=ADMINISTRATIVELY_DOWN)
    pair.far.wait_for(3, state="down", peer_state="adminDown", diagnostic=NEIGHBOR_SIGNALED_DOWN)

    assert pair.near.reload(config(*requests(0), **FAST))
    pair.wait_until_up(3)


def test_new_intervals_are_negotiated_without_a_flap(pair):
    pair.bring_up([V4])
    capture = pair.capture()
    slower = {"eth1": {"min_tx_ms": 1000, "min_rx_ms": 250}}
    for interface, tx_ms, rx_ms in (slower, 1000, 250), ({}, 100, 100):
        capture.clear()
        assert pair.near.reload(config(*requests(0, [V4]), **FAST, interface=interface))
        poll = capture.wait_for_bfd(flags="P", min_tx_interval=tx_ms * 1000)[0]
        assert capture.wait_for_bfd(outgoing=True, flags="F")[-1].time > poll.time
        pair.near.wait_for(tx_interval_ms=tx_ms, rx_interval_ms=rx_ms)
        pair.far.wait_for(tx_interval_ms=rx_ms, detect_time_ms=8 * tx_ms)
        capture.wait_for_bfd(2, flags=0, min_tx_interval=tx_ms * 1000)
    pair.assert_never_fell()


def test_a_file_that_is_refused_or_unchanged_changes_nothing(pair):
    pair.bring_up([V4])
    good = pair.near.settings
    capture = pair.capture()
    steady = bytes(capture.wait_for_bfd(sta=UP, flags=0)[-1].bfd)
    capture.clear()

    pair.near.switch.add_vrf("blue")
    path = pair.near.config_path
    request = "[[request]]\napp = 'bgp'\npeer = '10.0.0.2'\ninterface = 'eth1'\nvrf = 'blue'"
    tunnel = "[[tunnel]]\npeer = '10.9.0.2'\nlocal = '10.9.0.2'\nvni = 1\n"
    tunnel += "outer_source = '10.0.0.1'\nouter_destination = '10.0.0.2'"
    for text, reason in (
        ("[global]\nadmin_down = true\nmultiplier = 0", f"{path}:3: multiplier"),
        ("[vrf.red]", f'{path}:1: network namespace "red": No such file'),
        (f"[vrf.blue]\n{request}", f'{path}:6: interface "eth1" is in VRF "default"'),
        ("[interface.eth1]\nneighbor_v4 = '10.0.0.2'", f"{path}:2: neighbor_v4 takes effect only"),
        ("[vrf.blue]\n[interface.e]\nvrf = 'blue'\naggregate = 'br0'", f"{path}:4: aggregate takes"),
        (tunnel, f"{path}:3: a tunnel's local address cannot be its peer"),
        ("[redundancy]\nrole = 'standby'\nactive_state_dir = '/run/other'", "only by a restart"),
    ):
        assert not pair.near.reload(text)
        assert reason in pair.near.logged("%VIGILD_RELOAD_REFUSED")[-1]
        if path.name in reason:
            checked = pair.near.switch.run(program("vigild"), "check", "--config", path, check=False)
            assert (checked.returncode, reason in checked.stderr) == (2, True), checked.stderr
    assert pair.near.reload(good)

    count = len(capture.bfd())
    assert {bytes(frame.bfd) for frame in capture.wait_for_bfd(count + 5)} == {steady}
    pair.assert_never_fell()


def test_a_service_acl_takes_down_the_sessions_that_it_denies(pair):
    pair.bring_up()

    def guarded(*rules):
        acl = {"bfd": {"rule": list(rules)}}
        return config(*requests(0), **FAST, acl=acl, vrf={"default": {"acl_v6": "bfd"}})

    assert pair.near.reload(guarded({"action": "permit", "source": "fe80::/10", "ttl": 255}))
    pair.near.wait_for(peer=V6[1], state="down", diagnostic=DETECTION_EXPIRED)
    holds_for(lambda: len(pair.near.sessions(state="up")) == 2, "only one is denied", 1.2)

    assert pair.near.reload(guarded({"action": "permit"}))
    pair.wait_until_up(3)


def test_a_killed_engine_is_replaced_in_every_vrf_and_detects_again(lab, pair):
    red = [switch.add_vrf("red") for switch in pair.switches]
    wire = lab.wire(end(red[0], 0, "eth2"), end(red[1], 1, "eth2"))
    for side, vigild in enumerate(pair.both):
        both = *requests(side, [V4]), *requests(side, [V4], interface="eth2")
        vigild.write(config(*both, **FAST, vrf={"red": {}}, interface={"eth2": {"vrf": "red"}}))
        vigild.start()
    pair.wait_until_up(2)

    for kills in (1, 2):
        wire.cut()
        os.kill(pair.near.switch.engine_pid(), signal.SIGKILL)
        pair.near.wait_for_log("%VIGILD_ENGINE_DIED", kills)
        pair.near.wait_for_log("%VIGILD_STARTED", kills + 1)
        pair.near.wait_for(vrf="red", state="down")
        wire.mend()
        pair.wait_until_up(2)

    # One trail holds what led up to each replacement.
    trail = pair.near.switch.run(program("vigild"), "trail", pair.near.state_dir / "Bfd.ft").stdout
    assert trail.count("Final num of cpu cores") == 3


def fill_queues(switch, pid):
    """Leaves no room in the engine's sockets that the process speaks to. Only the process's own
    sockets can send to them, so the datagrams go out from those, taken with pidfd_getfd."""
    rows = [row.split() for row in switch.run("cat", "/proc/net/netlink").stdout.splitlines()[1:]]
    inodes = {row[9] for row in rows if row[1] == "2"}
    process = os.pidfd_open(pid)
    for fd in os.listdir(f"/proc/{pid}/fd"):
        if os.readlink(f"/proc/{pid}/fd/{fd}").removeprefix("socket:[").rstrip("]") in inodes:
            taken = ctypes.CDLL(None, use_errno=True).syscall(438, process, int(fd), 0)
            with socket.socket(fileno=taken) as ours, contextlib.suppress(OSError):
                while True:
                    ours.send(bytes(16), socket.MSG_DONTWAIT)
    os.close(process)


def test_an_engine_that_stops_reading_is_replaced_and_vigild_stays_stoppable(pair):
    pair.bring_up([V4])
    near = pair.near
    slower = config(*requests(0, [V4]), **{**FAST, "min_tx_ms": 200})

    stalled = near.switch.engine_pid()
    os.kill(stalled, signal.SIGSTOP)
    fill_queues(near.switch, near.process.pid)
    assert near.reload(slower)
    near.wait_for_log("%BFD_ENGINE_UNRESPONSIVE")
    near.wait_for_log("%VIGILD_STARTED", 2)
    assert near.switch.engine_pid() != stalled
    near.wait_for(state="up", tx_interval_ms=200)

    stalled = near.switch.engine_pid()
    os.kill(stalled, signal.SIGSTOP)
    fill_queues(near.switch, near.process.pid)
    near.write(config(*requests(0, [V4]), **FAST))
    near.process.send_signal(signal.SIGHUP)
    time.sleep(0.5)
    asked = time.monotonic()
    near.stop()
    assert time.monotonic() - asked < 8


def ended(pid):
    with contextlib.suppress(FileNotFoundError):
        return open(f"/proc/{pid}/stat").read().split(") ")[1].startswith("Z")
    return True


def test_a_stop_ends_an_engine_that_answers_nothing(pair):
    pair.bring_up([V4])
    stalled = pair.near.switch.engine_pid()
    os.kill(stalled, signal.SIGSTOP)
    asked = time.monotonic()
    pair.near.stop()
    assert time.monotonic() - asked < 8
    assert pair.near.logged("%VIGILD_ENGINE_UNRESPONSIVE")
    wait_for(lambda: ended(stalled), "the stopped engine to be ended")


# Answers every request of the host as an engine would, with success.
IMPOSTOR = """
import socket, struct
s = socket.socket(socket.AF_NETLINK, socket.SOCK_RAW, 2)
s.bind((0, 0))
print("ready", flush=True)
while True:
    request, (port, _) = s.recvfrom(4096)
    sequence = struct.unpack_from("=I", request, 8)[0]
    try:
        s.sendto(struct.pack("=IHHIIi", 36, 2, 0, sequence, 0, 0) + request[:16], (port, 0))
    except OSError:
        pass
"""


def test_a_process_of_another_user_that_the_pid_file_names_is_no_engine(lab):
    """As when a stale pid file names an id that another user's process has taken since."""
    if Path("/proc/self/uid_map").read_text().split()[2:] == ["1"]:
        pytest.skip("this user namespace has no other user")
    switch = lab.switch("near")
    switch.run("sh", "-c", "mkdir /run/other && ln -s /usr/bin/python3 /run/other/tickdu")
    user = ("setpriv", "--reuid=65534", "--regid=65534", "--clear-groups")
    impostor = switch.spawn(*user, "/run/other/tickdu", "-c", IMPOSTOR)
    wait_for(lambda: "ready" in impostor.log(), "the impostor")
    switch.path("/run/tickdu.pid").write_text(f"{impostor.pid}\n")

    Vigild(switch).start()
    assert switch.engine_pid() not in (None, impostor.pid)
    assert os.stat(f"/proc/{switch.engine_pid()}").st_uid == 0


def test_each_obstacle_to_starting_gets_one_clear_line(lab):
    switch = lab.switch("near")
    vigild = Vigild(switch)
    switch.run("sh", "-c", "mkdir /run/frozen && mount -t tmpfs -o ro,mode=755 tmpfs /run/frozen")
    run = vigild.run_command()
    check = program("vigild"), "check", "--config", vigild.config_path

    def assert_refused(command, status, reason):
        result = switch.run(*command, check=False)
        (line,) = result.stderr.splitlines()
        assert result.returncode == status and reason in line

    assert_refused(("setpriv", "--bounding-set=-net_raw", "--inh-caps=-all", *run), 1, "privileges")
    assert_refused((*run[:-1], "/run/frozen"), 1, "state directory /run/frozen: cannot be written")
    # One namespace under two names, and a name that is no namespace.
    switch.add_vrf("blue")
    switch.run("touch", "/run/netns/plain", "/run/netns/navy")
    switch.run("mount", "--bind", "/run/netns/blue", "/run/netns/navy")
    for text, line, reason in (
        ("\n[global]\nmin_tx = 50", 3, 'unknown key "min_tx"'),
        ("[vrf.red]", 1, 'network namespace "red": No such file'),
        ("[vrf.plain]", 1, 'network namespace "plain": not a network namespace'),
        ("[vrf.blue]\n[vrf.navy]", 2, 'namespace "navy" is the one of VRF "blue"'),
    ):
        vigild.write(text)
        for command in run, check:
            assert_refused(command, 2, f"{vigild.config_path}:{line}: {reason}")
    switch.run("mkfifo", "/run/fifo")
    for endless in "/dev/zero", "/run/fifo":
        assert_refused(check[:-1] + (endless,), 2, f"{endless}: not a regular file")
    assert switch.engine_pid() is None

    vigild.write("")
    vigild.start()
    assert_refused(run, 1, "another vigild is running")
    assert_refused(("unshare", "--net", *run[:-1], "/run/second"), 1, "another network namespace")
    assert "status" in switch.run(program("vigild"), "--help").stdout
    assert "doMountsComplete" in switch.run(program("vigild"), "trail", vigild.state_dir / "Bfd.ft").stdout
