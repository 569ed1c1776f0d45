"""Two switches, each running vigild, with many sessions between them."""

import shutil
import time
from datetime import datetime

import common  # noqa: F401 (it finds labkit)
from labkit import Vigild, config, request, wait_for
from labkit.process import cpu_seconds, pss_mib

SESSIONS_PER_LINK = 50
MULTIPLIER = 3
PATIENCE = 90


def address(session, side):
    """Each session has a /31 of its own, since a source address is chosen by its subnet."""
    link, index = divmod(session, SESSIONS_PER_LINK)
    return f"10.{link // 256}.{link % 256}.{2 * index + side}"


def device(session):
    return f"eth{session // SESSIONS_PER_LINK}"


def mac(session, side):
    link = session // SESSIONS_PER_LINK
    return f"02:00:00:{side:02x}:{link // 256:02x}:{link % 256:02x}"


def seconds_of(utc_text):
    return datetime.fromisoformat(utc_text).timestamp()


class Pair:
    """The links are bare veth pairs, unless they are to be cut: then they cross one bridge."""

    def __init__(self, lab, count, interval_ms, cuttable=False):
        self.count, self.interval_ms = count, interval_ms
        self.detection_time = MULTIPLIER * interval_ms / 1000
        self.switches = lab.switch("near"), lab.switch("far")
        self._links = range(0, count, SESSIONS_PER_LINK)  # by the first session of each
        if cuttable:
            self._join_by_bridge(lab.switch("wires"))
        else:
            self._join_directly()
        for side in (0, 1):
            self._address(side)
        self.both = [
            Vigild(switch, self.settings(side), state_dir=switch.path("/run/vigil"))
            for side, switch in enumerate(self.switches)
        ]
        self.near, self.far = self.both

    def settings(self, side, sessions=None):
        sessions = range(self.count) if sessions is None else sessions
        return config(
            *(request(address(s, 1 - side), device(s)) for s in sessions),
            min_tx_ms=self.interval_ms,
            min_rx_ms=self.interval_ms,
            multiplier=MULTIPLIER,
        )

    def start(self):
        """Returns the seconds from the start of both until the last session came Up."""
        started = time.time()
        for vigild in self.both:
            vigild.start(wait=False)
        for vigild in self.both:
            vigild.wait_for_log("%VIGILD_STARTED")
        return self.wait_until_up() - started

    def stop(self):
        """Puts the engines' logs with the others, since a switch's /run goes with it."""
        for vigild in self.both:
            vigild.stop()
            shutil.copy(vigild.state_dir / "tickdu.log", vigild.config_path.with_suffix(".log"))

    def wait_until_up(self):
        """Returns the time at which the last session came Up, on either side."""
        sessions = self.wait_until(self.count, state="up", tx_interval_ms=self.interval_ms)
        return max(seconds_of(session["last_up"]) for session in sessions)

    def wait_until(self, count, **fields):
        """Until both sides have published that many such sessions, and nothing more. Returns them."""

        def reached():
            self.settle()
            found = [vigild.sessions(**fields) for vigild in self.both]
            return found if all(len(sessions) == count for sessions in found) else None

        near, far = wait_for(reached, f"{count} sessions with {fields}", PATIENCE)
        return near + far

    def settle(self, quiet=0.5):
        """Until neither store has been written for a while, which costs nothing to watch."""
        wait_for(lambda: time.time() - self.last_write() > quiet, "the stores to rest", PATIENCE)

    def last_write(self):
        files = (v.state_dir / name for v in self.both for name in ("state.db", "state.db-wal"))
        return max(file.stat().st_mtime for file in files if file.exists())

    def lives(self):
        """What any Down changes in a session. The log and the history could both have lost one."""
        keys = "state", "last_up", "last_down", "local_discriminator", "remote_discriminator"
        return {
            (side, session["peer"]): [session[key] for key in keys]
            for side, vigild in enumerate(self.both)
            for session in vigild.sessions()
        }

    def flaps_during(self, action):
        """How many sessions, of both sides, left Up during `action()` or in its wake."""
        self.wait_until_up()
        before = self.lives()
        action()
        time.sleep(self.detection_time)
        self.settle()
        after = self.lives()
        return sum(life[0] != "up" or after.get(key) != life for key, life in before.items())

    def pids(self, vigild):
        return vigild.process.pid, vigild.switch.engine_pid()

    def cpu_seconds(self):
        """Of all four processes."""
        return sum(cpu_seconds(pid) for vigild in self.both for pid in self.pids(vigild))

    def memory_mib(self):
        """Of vigild and its engine, on the switch where they are larger."""
        return max(sum(map(pss_mib, self.pids(vigild))) for vigild in self.both)

    def packets(self):
        """Sent and received, by both switches."""
        links = (link for switch in self.switches for link in switch.ip_json("-stats link show"))
        return sum(link["stats64"][way]["packets"] for link in links for way in ("rx", "tx"))

    def cut(self):
        """Every link falls silent at once, and keeps its carrier."""
        self._wires.ip("link set hub down")

    def mend(self):
        self._wires.ip("link set hub up")

    def _end(self, link, side):
        netns = self.switches[side].netns_path
        return f"name {device(link)} address {mac(link, side)} netns {netns}"

    def _join_directly(self):
        self.switches[0].ip(
            *(
                f"link add {device(link)} address {mac(link, 0)} type veth peer {self._end(link, 1)}"
                for link in self._links
            )
        )

    def _join_by_bridge(self, wires):
        self._wires = wires
        wires.sysctl({"ipv6/conf/default/disable_ipv6": 1})
        wires.ip("link add hub up type bridge mcast_snooping 0")
        ports = {f"{device(link)}s{side}": (link, side) for link in self._links for side in (0, 1)}
        for command in (
            "link add {port} up master hub type veth peer {end}",
            "link set {port} type bridge_slave learning off flood off mcast_flood off bcast_flood off",
        ):
            wires.ip(*(command.format(port=port, end=self._end(*end)) for port, end in ports.items()))
        entries = (f"fdb add {mac(*end)} dev {port} master static\n" for port, end in ports.items())
        wires.run("bridge", "-batch", "-", input="".join(entries))

    def _address(self, side):
        sessions = range(self.count)
        # Permanent neighbours, because the kernel's limit on the others is the whole machine's.
        self.switches[side].ip(
            *(f"link set {device(link)} up" for link in self._links),
            *(f"addr add {address(s, side)}/31 dev {device(s)}" for s in sessions),
            *(
                f"neigh add {address(s, 1 - side)} lladdr {mac(s, 1 - side)} dev {device(s)}"
                for s in sessions
            ),
        )
