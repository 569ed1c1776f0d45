"""Throw-away switches and the wires between them.

Each switch has a network namespace, a mount namespace and a /run of its own, so labs that run side
by side share no name. All of it hangs on one keeper process per switch, which ends whatever runs
there once its pipe closes: nothing outlives the lab, even if the test run is killed.
"""

import contextlib
import ctypes
import json
import os
import socket
import subprocess
from pathlib import Path

from .capture import Capture
from .process import Process, program
from .waiting import wait_for

_CLONE_NEWNET = 0x40000000
_libc = ctypes.CDLL(None, use_errno=True)

_KEEPER = """
mount -t tmpfs -o mode=755 tmpfs /run && mkdir /run/netns && echo ready || exit
read _
while :; do
  found=
  for process in /proc/[0-9]*; do
    if [ $process != /proc/$$ ] && [ $process/ns/mnt -ef /proc/$$/ns/mnt ]; then
      kill -KILL ${process#/proc/} 2>/dev/null && found=yes
    fi
  done
  [ "$found" ] || exit 0
done
"""


def _setns(file):
    if _libc.setns(file.fileno(), _CLONE_NEWNET) != 0:
        raise OSError(ctypes.get_errno(), "setns")


class Namespace:
    """One network namespace of a switch: its default one, or a VRF's."""

    def __init__(self, switch, name, path):
        self.switch = switch
        self.name = name
        self.netns_path = path
        self.ip("link set lo up")
        # Addresses are usable at once, and two supervisors may share them.
        self.sysctl({"ipv6/conf/all/accept_dad": 0, "ipv6/conf/default/accept_dad": 0})

    def command(self, *argv):
        """The command line that runs `argv` here, under the same pid."""
        enter = ["nsenter", f"--target={self.switch.keeper_pid}", "--mount"]
        return [*enter, f"--net={self.netns_path}", "--", *map(str, argv)]

    def run(self, *argv, check=True, timeout=60, **options):
        result = subprocess.run(
            self.command(*argv), capture_output=True, text=True, timeout=timeout, **options
        )
        assert not check or result.returncode == 0, f"{argv} on {self.name}: {result.stderr}"
        return result

    def spawn(self, *argv, **options):
        lab = self.switch.lab
        name = f"{self.name}-{Path(argv[0]).name}-{len(lab.processes)}.log"
        lab.processes.append(Process(self.command(*argv), lab.directory / name, **options))
        return lab.processes[-1]

    def ip(self, *commands):
        """Each command is a line for `ip`, as in "addr add 10.0.0.1/24 dev eth1"."""
        return self.run("ip", "-batch", "-", input="\n".join(commands) + "\n").stdout

    def ip_json(self, command):
        return json.loads(self.run("ip", "-json", *command.split()).stdout)

    def link(self, device):
        return self.ip_json(f"link show dev {device}")[0]

    def ifindex(self, device):
        with self.entered():
            return socket.if_nametoindex(device)

    def mac(self, device):
        return self.link(device)["address"]

    def wait_until_up(self, device):
        wait_for(lambda: self.link(device)["operstate"] in ("UP", "UNKNOWN"), f"{device} to be up")

    def sysctl(self, settings):
        """Sets {"ipv4/ip_forward": 1}, or reads "ipv4/ip_forward"; both below /proc/sys/net."""
        with self.entered():
            if isinstance(settings, str):
                return Path("/proc/sys/net", settings).read_text().strip()
            for name, value in settings.items():
                Path("/proc/sys/net", name).write_text(str(value))
            return None

    def forward_echoes(self, *devices):
        """Makes this a neighbour that sends echo packets back."""
        self.sysctl({"ipv4/ip_forward": 1, "ipv6/conf/all/forwarding": 1})
        for device in ("all", *devices):
            self.sysctl({f"ipv4/conf/{device}/{key}": 0 for key in ("rp_filter", "send_redirects")})

    def socket(self, family, kind, protocol=0):
        """A socket of this namespace, closed with the lab."""
        with self.entered():
            return self.switch.lab.cleanup.enter_context(socket.socket(family, kind, protocol))

    def capture(self, device):
        capture = Capture(self, device)
        self.switch.lab.cleanup.callback(capture.close)
        return capture

    def sender(self, device):
        """A function that puts a whole Ethernet frame, bytes or scapy's, on the device."""
        sock = self.socket(socket.AF_PACKET, socket.SOCK_RAW)
        sock.bind((device, 0))
        return lambda frame: sock.send(bytes(frame))

    @contextlib.contextmanager
    def entered(self):
        """Holds the calling thread in the namespace."""
        with open("/proc/thread-self/ns/net") as home, open(self.netns_path) as here:
            _setns(here)
            try:
                yield
            finally:
                _setns(home)


class Switch(Namespace):
    def __init__(self, lab, name):
        self.lab = lab
        self._keeper = subprocess.Popen(
            ["unshare", "--net", "--mount", "--propagation=private", "sh", "-c", _KEEPER],
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            start_new_session=True,
        )
        lab.keepers.append(self._keeper)
        assert self._keeper.stdout.readline() == b"ready\n", "cannot make namespaces"
        self.keeper_pid = self._keeper.pid
        super().__init__(self, name, f"/proc/{self.keeper_pid}/ns/net")

    def path(self, inside):
        """Where the test finds a file that the switch calls "/run/..."."""
        return Path(f"/proc/{self.keeper_pid}/root{inside}")

    def add_vrf(self, name):
        """A further namespace, known to `ip netns` on this switch alone."""
        self.run("ip", "netns", "add", name)
        return Namespace(self, f"{self.name}-{name}", self.path(f"/run/netns/{name}"))

    def add_aggregate(self, name, members):
        """A bridge with isolated ports, which is what serves as a link aggregate here."""
        self.ip(
            f"link add {name} type bridge",
            *(f"link set {member} master {name}" for member in members),
            *(f"link set {member} type bridge_slave isolated on" for member in members),
            f"link set {name} up",
        )
        self.wait_until_up(name)

    def engine_pid(self):
        """What the pid file says, or None."""
        with contextlib.suppress(FileNotFoundError):
            return int(self.path("/run/tickdu.pid").read_text().split("\n")[0])
        return None

    def start_engine(self):
        engine = self.spawn(program("tickdu"))
        wait_for(lambda: self.engine_pid() == engine.pid or engine.poll() is not None, "the engine")
        assert engine.poll() is None, engine.log()
        return engine


class Wire:
    """A hub between two or more devices, so that a cut is silent: no end sees an error."""

    def __init__(self, patch_panel, name, ends):
        self._panel = patch_panel
        self._ports = [(namespace, f"{name}p{i}") for i, (namespace, _) in enumerate(ends)]
        commands = [f"link add {name} up type bridge mcast_snooping 0"]
        for (namespace, device), (_, port) in zip(ends, self._ports):
            commands += [
                f"link add {port} type veth peer name {device} netns {namespace.netns_path}",
                f"link set {port} master {name}",
                f"link set {port} type bridge_slave learning off",
                f"link set {port} up",
            ]
        patch_panel.ip(*commands)
        for (namespace, device), (_, port) in zip(ends, self._ports):
            namespace.ip(f"link set {device} up")
            namespace.wait_until_up(device)
            patch_panel.wait_until_up(port)

    def cut(self, towards=None):
        """Nothing reaches any end, or the end in the namespace `towards`. Carrier stays up."""
        self._set("type bridge_slave flood off mcast_flood off bcast_flood off", towards)

    def mend(self):
        self._set("type bridge_slave flood on mcast_flood on bcast_flood on")

    def unplug(self):
        """Every end loses carrier."""
        self._set("down")

    def plug(self):
        self._set("up")

    def _set(self, what, only=None):
        ports = [port for namespace, port in self._ports if only in (None, namespace)]
        self._panel.ip(*(f"link set {port} {what}" for port in ports))


class Lab:
    """A context manager that owns every switch, process and socket. Logs go to `directory`."""

    def __init__(self, directory):
        self.directory = Path(directory)
        self.cleanup = contextlib.ExitStack()
        self.keepers = []
        self.processes = []
        self._patch_panel = None
        self._wires = 0

    def __enter__(self):
        return self

    def __exit__(self, *_):
        for keeper in self.keepers:
            keeper.stdin.close()
        for process in self.processes:
            process.kill()
        for process in self.processes + self.keepers:
            process.wait()
        for keeper in self.keepers:
            keeper.stdout.close()
        self.cleanup.close()

    def switch(self, name):
        return Switch(self, name)

    def wire(self, *ends):
        """Makes a device, up, for each end: `(namespace, "eth1")`, or with addresses behind."""
        self._wires += 1
        wire = Wire(self._panel(), f"wire{self._wires}", [end[:2] for end in ends])
        _add_addresses(ends)
        return wire

    def veth(self, near, far):
        """As `wire`, but a bare veth pair: it cannot be cut, and costs no time."""
        near[0].ip(f"link add {near[1]} up type veth peer name {far[1]} netns {far[0].netns_path}")
        far[0].ip(f"link set {far[1]} up")
        for namespace, device, *_ in (near, far):
            namespace.wait_until_up(device)
        _add_addresses((near, far))

    def _panel(self):
        if not self._patch_panel:
            self._patch_panel = self.switch("wires")
            self._patch_panel.sysctl({"ipv6/conf/default/disable_ipv6": 1})
            with contextlib.suppress(FileNotFoundError):  # the hub would weed out bad IP headers
                self._patch_panel.sysctl({f"bridge/bridge-nf-call-{v}tables": 0 for v in ("ip", "ip6")})
        return self._patch_panel


def _add_addresses(ends):
    for namespace, device, *addresses in ends:
        if addresses:
            namespace.ip(*(f"addr add {address} dev {device}" for address in addresses))
