"""kill -9, judged from the neighbour's side; and a store that is damaged or cannot be written."""

import os
import random
import signal
import socket
import time

import pytest

from labkit import Vigild, config, holds_for, request, wait_for
from labkit.chassis import NEAR, Chassis
from labkit.frames import CONTROL_PORT, DOWN, INIT

FAST = {"min_tx_ms": 100, "min_rx_ms": 100, "multiplier": 8}
DETECTION_TIME = 0.8
ETH_P_ALL = 3


def test_a_pause_of_several_detection_times_goes_unnoticed(lab):
    chassis = Chassis(lab, **FAST)
    vigild = chassis.bring_up()
    vigild.kill()
    chassis.assert_unnoticed(4 * DETECTION_TIME)
    vigild.start()
    chassis.assert_unnoticed(3 * DETECTION_TIME)
    chassis.wait_until_up(vigild)
    assert vigild.history() == []


def test_kills_at_random_moments_of_start_up_and_reload_go_unnoticed(lab):
    seed = random.randrange(1 << 32)
    print("seed", seed)
    dice = random.Random(seed)
    chassis = Chassis(lab, **FAST)
    vigild = chassis.bring_up()
    vigild.kill()
    began = time.monotonic()
    vigild.start()
    start_up_time = time.monotonic() - began

    for _ in range(8):
        settings = chassis.settings(NEAR)
        settings["global"].update(min_tx_ms=dice.choice([100, 150]), min_rx_ms=dice.choice([100, 200]))
        vigild.write(settings)
        vigild.process.send_signal(signal.SIGHUP)
        time.sleep(dice.uniform(0, 0.1))
        vigild.kill()
        vigild.start(wait=False)
        time.sleep(dice.uniform(0.3, 1.2) * start_up_time)
        vigild.kill()
        vigild.start()
    chassis.assert_unnoticed(3 * DETECTION_TIME)
    assert len(vigild.sessions(state="up")) == chassis.count


def test_what_happened_during_the_pause_is_caught_up_with(lab):
    chassis = Chassis(lab, kinds=("plain", "members"), **FAST)
    vigild = chassis.bring_up()
    withdrawn = vigild.session(peer="2001:db8::2")["local_discriminator"]
    member, plain = (vigild.switch.capture(device) for device in ("eth3", "eth1"))
    vigild.kill()

    chassis.wires["eth3"].cut()
    member.wait_for_bfd(outgoing=True, sta=DOWN, diag=1)
    vigild.settings["request"].remove(request("2001:db8::2"))
    vigild.write(vigild.settings)
    vigild.start()

    vigild.wait_for(interface="eth3", state="down", diagnostic=1)
    chassis.neighbour.wait_for(peer="2001:db8::1", state="down")
    assert vigild.sessions(peer="2001:db8::2") == []

    def gone_from_the_wire():  # for longer than the 1 s pace of a session that is not Up
        plain.clear()
        frames = plain.wait_for_bfd(20, outgoing=True)
        return all(frame.bfd.my_discriminator != withdrawn for frame in frames)

    wait_for(gone_from_the_wire, "the withdrawn session's silence")
    assert chassis.neighbour.history(peer="10.0.1.1") == []


def two_switches(lab, state_dir=None):
    a, b = lab.switch("near"), lab.switch("far")
    wire = lab.wire((a, "eth1", "10.0.0.1/24"), (b, "eth1", "10.0.0.2/24"))
    near = Vigild(a, config(request("10.0.0.2"), **FAST), state_dir)
    return wire, near, Vigild(b, config(request("10.0.0.1"), **FAST)).start()


def kill_on_answering(vigild):
    """Starts it, and kills it as it says Init or Up. Scapy would not beat the store's delay."""
    tap = vigild.switch.socket(socket.AF_PACKET, socket.SOCK_RAW)
    tap.bind(("eth1", ETH_P_ALL))
    tap.settimeout(30)
    vigild.start(wait=False)
    while True:
        frame, (_, _, direction, *_) = tap.recvfrom(2048)
        port, state = int.from_bytes(frame[36:38], "big"), int.from_bytes(frame[43:44], "big") >> 6
        if (direction, port) == (socket.PACKET_OUTGOING, CONTROL_PORT) and state >= INIT:
            vigild.kill()
            return


def test_a_kill_just_as_a_session_comes_up_goes_unnoticed(lab):
    _, near, far = two_switches(lab)
    kill_on_answering(near)
    (seen,) = far.wait_for(state="up")
    near.start().wait_for(state="up", local_discriminator=seen["remote_discriminator"])
    holds_for(lambda: not far.logged("from Up to"), "no failure at the neighbour", 2 * DETECTION_TIME)


@pytest.mark.parametrize(
    "damage",
    [lambda file: os.truncate(file, 1000), lambda file: file.write_bytes(os.urandom(8192))],
    ids=["truncated", "garbage"],
)
def test_a_damaged_store_gives_a_log_line_and_a_cold_start(lab, damage):
    _, near, far = two_switches(lab)
    (before,) = near.start().wait_for(state="up")
    near.kill()
    damage(near.state_dir / "state.db")
    near.start().wait_for_log("VIGILD_STORE_DAMAGED")
    (after,) = near.wait_for(state="up")
    assert after["local_discriminator"] != before["local_discriminator"]
    far.wait_for(state="up", remote_discriminator=after["local_discriminator"])


def test_a_full_disk_stops_no_session(lab):
    wire, near, far = two_switches(lab, lab.directory / "small")
    near.state_dir.mkdir()
    near.switch.run("mount", "-t", "tmpfs", "-o", "size=8m,mode=755", "tmpfs", near.state_dir)
    near.start().wait_for(state="up")
    near.switch.run("dd", "if=/dev/zero", f"of={near.state_dir}/filler", "bs=4096", check=False)

    wire.cut()
    near.wait_for_log("from Up to Down diag CtrlTimeout")
    near.wait_for_log("VIGILD_STORE_FAILED")
    wire.mend()
    near.wait_for_log("to Up diag", 2)
    far.wait_for(state="up", tx_interval_ms=100)
    holds_for(lambda: len(far.history()) == 1, "no further failure", 2 * DETECTION_TIME)

    near.switch.run("rm", near.state_dir / "filler")
    near.wait_for_log("VIGILD_STORE_RECOVERED")
    assert near.sessions(state="up") and near.history(diagnostic=1)

    near.switch.run("dd", "if=/dev/zero", f"of={near.state_dir}/filler", "bs=4096", check=False)
    near.kill()
    near.start()
    holds_for(lambda: len(far.history()) == 1, "a restart to go unnoticed", 2 * DETECTION_TIME)
