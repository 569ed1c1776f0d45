"""A switch with one or two supervisors, and a neighbour that judges it, joined by every kind of session."""

from .vigild import Vigild, config, request
from .waiting import holds_for, wait_for

NEAR, FAR = 0, 1
MEMBERS = ("eth3", "eth4")

# How many sessions each kind is.
KINDS = {"plain": 2, "vrf": 1, "members": 3, "per-link": 2, "echo": 1, "tunnel": 1}


class Chassis:
    """The supervisors have the same addresses, and every wire reaches all of them."""

    def __init__(self, lab, supervisors=1, kinds=tuple(KINDS), **intervals):
        self.kinds = kinds
        self.intervals = intervals
        self.count = sum(KINDS[kind] for kind in kinds)
        ours = [lab.switch(f"supervisor{i + 1}") for i in range(supervisors)]
        switches = [*ours, lab.switch("neighbour")]
        red = [switch.add_vrf("red") for switch in switches]
        self.wires = {
            device: lab.wire(*((switch, device) for switch in switches))
            for device in ("eth1", "eth2", *MEMBERS, "eth5")
        }
        lab.wire(*((namespace, "eth1") for namespace in red))
        for switch, namespace in zip(switches, red):
            switch.add_aggregate("po1", MEMBERS)
            switch.add_aggregate("br2", ["eth5"])
            switch.ip("link add link br2 name po2 netns red type macvlan")
            host = 1 if switch in ours else 2
            _address(switch, "eth1", host, f"10.0.1.{host}/24", f"2001:db8::{host}/64")
            _address(switch, "eth2", host, f"10.0.2.{host}/24")
            _address(switch, "po1", host, f"10.0.3.{host}/24")
            _address(namespace, "eth1", host, f"10.0.1.{host}/24")
            _address(namespace, "po2", host, f"2001:db8:5::{host}/64")
            namespace.ip("link set po2 up")
        switches[-1].forward_echoes("eth2")
        self.supervisors = [Vigild(switch, self.settings(NEAR)) for switch in ours]
        self.neighbour = Vigild(switches[-1], self.settings(FAR))
        self._witnessed = None

    def settings(self, side, **keys):
        own, peer = side + 1, 2 - side
        requests = {
            "plain": [request(f"10.0.1.{peer}"), request(f"2001:db8::{peer}")],
            "echo": [request(f"10.0.2.{peer}", "eth2")],
            "members": [request(f"10.0.3.{peer}", "po1")],
            "per-link": [request(f"2001:db8:5::{peer}", "po2")],
            "vrf": [request(f"10.0.1.{peer}", "red1")],
        }
        tunnel = {
            "local": f"192.168.0.{own}",
            "peer": f"192.168.0.{peer}",
            "outer_source": f"10.0.1.{own}",
            "outer_destination": f"10.0.1.{peer}",
            "vni": 7,
        }
        return config(
            *(each for kind in self.kinds for each in requests.get(kind, [])),
            tunnel=[tunnel] if "tunnel" in self.kinds else [],
            vrf={"red": {}},
            interface={
                "eth2": {"echo": side == NEAR},
                "po1": {"per_link": "rfc7130"},
                "po2": {"per_link": "per-link", "vrf": "red", "aggregate": "br2"},
                "red1": {"vrf": "red", "device": "eth1"},
            },
            **self.intervals,
            **keys,
        )

    def bring_up(self):
        active = self.supervisors[0].start()
        self.neighbour.start()
        self.wait_until_up(active)
        self._witnessed = self._testimony()
        return active

    def wait_until_up(self, active):
        """And until the Poll sequences have ended, which is when the slow start's pace is gone."""
        pace = self.intervals.get("min_tx_ms", 300)

        def settled(session, vigild):
            if (session["state"], session["peer_state"]) != ("up", "up"):
                return False
            if session["interface"] == "eth2":
                return session["echo_active"] or vigild is self.neighbour
            return session["interface"] in ("po1", "po2") or session["tx_interval_ms"] == pace

        for vigild in (active, self.neighbour):
            wait_for(
                lambda: sum(settled(session, vigild) for session in vigild.sessions()) == self.count,
                f"the sessions of {vigild.switch.name} to settle",
                timeout=30,
            )

    def assert_unnoticed(self, seconds):
        holds_for(lambda: self.neighbour.history() == [], "no failure at the neighbour", seconds)
        assert self._testimony() == self._witnessed

    def _testimony(self):
        keys = ("peer", "interface", "state", "local_discriminator", "remote_discriminator")
        sessions = [[session[key] for key in keys] for session in self.neighbour.sessions()]
        return sessions, self.neighbour.logged("BFD_STATE_CHANGE")


def _address(namespace, device, host, *addresses):
    mac = f"02:00:00:00:{ord(device[0]) + int(device[-1]):02x}:{host:02x}"
    namespace.ip(f"link set {device} address {mac}", *(f"addr add {a} dev {device}" for a in addresses))
