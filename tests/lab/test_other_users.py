"""What a local user without privileges can do to a running vigild: nothing that shows."""

import datetime
import json
import os
import signal
import time
from pathlib import Path

import pytest

from labkit import Vigild, program, wait_for

from test_host import Pair, V4

NOBODY = ("setpriv", "--reuid=65534", "--regid=65534", "--clear-groups")

# Binds the USERSOCK ports from the next process id on, and holds them until it is ended.
SQUATTER = """
import resource, socket, sys, time
resource.setrlimit(resource.RLIMIT_NOFILE, (4096, resource.getrlimit(resource.RLIMIT_NOFILE)[1]))
first = int(open("/proc/sys/kernel/ns_last_pid").read()) + 1
held = []
for port in range(first, first + int(sys.argv[1])):
    s = socket.socket(socket.AF_NETLINK, socket.SOCK_RAW, 2)
    try:
        s.bind((port, 0))
        held.append(s)
    except OSError:
        s.close()
print("holding", len(held), flush=True)
time.sleep(300)
"""


# Sends a datagram to each USERSOCK port of its namespace, and prints each port that took one.
PROBE = """
import socket
s = socket.socket(socket.AF_NETLINK, socket.SOCK_RAW, 2)
s.bind((0, 0))
for row in open("/proc/net/netlink").read().splitlines()[1:]:
    protocol, port = map(int, row.split()[1:3])
    if protocol == 2 and port != s.getsockname()[0]:
        try:
            s.sendto(bytes(16), socket.MSG_DONTWAIT, (port, 0))
            print(port, flush=True)
        except OSError:
            pass
print("done", flush=True)
"""


def nobody():
    """How a command runs as uid 65534 with no groups, where there is such a user."""
    if Path("/proc/self/uid_map").read_text().split()[2:] == ["1"]:
        pytest.skip("this user namespace has no other user")
    return NOBODY


def as_nobody(switch, *command):
    return switch.spawn(*nobody(), *map(str, command))


@pytest.fixture
def pair(lab):
    return Pair(lab)


def test_ports_taken_beforehand_keep_no_engine_from_starting(pair):
    pair.bring_up([V4])
    near = pair.near
    squatter = as_nobody(near.switch, "/usr/bin/python3", "-c", SQUATTER, 3000)
    wait_for(lambda: "holding" in squatter.log(), "the ports to be taken")

    killed = near.switch.engine_pid()
    os.kill(killed, signal.SIGKILL)
    near.wait_for_log("%VIGILD_STARTED", 2)
    assert near.process.poll() is None
    assert near.switch.engine_pid() != killed
    pair.wait_until_up(1)


def test_another_user_can_open_nothing_of_the_state(pair):
    # Where the way to it is open to all, as /run is.
    state = Path("/run/vigil")
    pair.near = pair.both[0] = Vigild(pair.near.switch, state_dir=state)
    pair.bring_up([V4])
    probe = as_nobody(
        pair.near.switch,
        "/usr/bin/python3",
        "-c",
        "import os, sys\n"
        "for path in sys.argv[1:]:\n"
        "    try:\n"
        "        os.close(os.open(path, os.O_RDONLY))\n"
        "        print('opened', path)\n"
        "    except OSError as error:\n"
        "        print('refused', path, error.errno)\n",
        state,
        *(state / name for name in ("lock", "state.db", "state.db-shm", "state.db-wal", "tickdu.log")),
    )
    probe.wait(30)
    assert "opened" not in probe.log()

    status = pair.near.switch.run(*nobody(), program("vigild"), "status", "--state-dir", state, check=False)
    (line,) = status.stderr.splitlines()
    assert status.returncode != 0 and str(state) in line and "root" in line


def queued(switch, pid):
    """The bytes that wait in each USERSOCK socket of that process, by its port."""
    inodes = {os.readlink(f"/proc/{pid}/fd/{fd}") for fd in os.listdir(f"/proc/{pid}/fd")}
    rows = [line.split() for line in switch.run("cat", "/proc/net/netlink").stdout.splitlines()[1:]]
    return {int(r[2]): int(r[4]) for r in rows if r[1] == "2" and f"socket:[{r[9]}]" in inodes}


def test_no_other_user_can_put_a_datagram_into_any_socket_of_the_engine_link(pair):
    pair.bring_up([V4])
    switch = pair.near.switch
    link = queued(switch, pair.near.process.pid).keys() | queued(switch, switch.engine_pid()).keys()
    probe = as_nobody(switch, "/usr/bin/python3", "-c", PROBE)
    probe.wait(30)
    taken = probe.log().split()
    assert taken[-1] == "done" and len(link) >= 3
    assert not link & set(map(int, taken[:-1])), (link, taken)


def test_floods_of_every_engine_port_neither_fill_a_queue_of_vigild_nor_delay_a_report(pair):
    pair.bring_up([V4])
    flood = program("netlink_flood"), 60
    floods = [as_nobody(pair.near.switch, *flood) for _ in range(12)]
    for flood in floods:
        wait_for(lambda flood=flood: "flooding" in flood.log(), "a flood")

    detection = pair.near.session()["detect_time_ms"] / 1000
    delays = []
    for _ in range(3):
        cut = time.time()
        pair.wire.cut()
        (session,) = pair.near.wait_for(state="down")
        down = datetime.datetime.fromisoformat(session["last_down"].replace("Z", "+00:00"))
        delays.append(round(down.timestamp() - cut, 3))
        pair.wire.mend()
        pair.wait_until_up(1)
    assert max(delays) < detection + 0.3, (detection, delays)
    # The host's socket and the agent's: junk would fill the first, which is read only for answers.
    waiting = queued(pair.near.switch, pair.near.process.pid)
    assert len(waiting) == 2 and max(waiting.values()) < 16384, waiting
    for flood in floods:
        flood.stop(signal.SIGKILL)


def test_the_group_that_the_state_directory_is_given_may_read_the_status(pair):
    state = Path("/run/vigil")
    reader = nobody()
    pair.near.switch.run("install", "-d", "-m", "2750", "-g", "65534", state)
    pair.near = pair.both[0] = Vigild(pair.near.switch, state_dir=state)
    pair.bring_up([V4])
    status = pair.near.switch.run(*reader, program("vigild"), "status", "--state-dir", state, "--json")
    assert json.loads(status.stdout)["sessions"][0]["state"] == "up"
