"""A standby supervisor, with an engine of its own, takes over from one that has died whole."""

import os
import signal
import time

from labkit import holds_for
from labkit.chassis import MEMBERS, NEAR, Chassis
from labkit.engine import Controller
from labkit.frames import DOWN

DETECTION_TIME = 0.9  # 300 ms x 3, the default
# The capture and the engine's ring stamp an arriving frame at different points, some tens of
# microseconds apart, and the engine times a silence from its own stamp.
STAMPS_APART = 0.001


def start_standby(chassis, standby, active, cell):
    role = {"role": "standby", "cell": cell, "active_state_dir": str(active.state_dir)}
    standby.write(chassis.settings(NEAR, redundancy=role))
    standby.start().wait_for(chassis.count, state="up")


def assert_silent(standby):
    captures = [standby.switch.capture(device) for device in ("eth1", *MEMBERS, "eth5")]
    holds_for(lambda: not any(c.bfd(outgoing=True) for c in captures), "the standby's silence", 1.5)
    assert all(capture.bfd() for capture in captures)


def test_the_neighbour_never_sees_a_switchover(lab):
    chassis = Chassis(lab, supervisors=2, kinds=("plain", "vrf", "members", "per-link"))
    first, second = chassis.supervisors
    chassis.bring_up()
    start_standby(chassis, second, first, cell=2)
    assert_silent(second)

    second.write(chassis.settings(NEAR, redundancy={"role": "active", "cell": 2}))
    engine = first.switch.engine_pid()
    first.process.send_signal(signal.SIGKILL)
    os.kill(engine, signal.SIGKILL)
    assert second.reload()
    chassis.assert_unnoticed(3 * DETECTION_TIME)
    assert second.history() == []

    second.kill()
    second.start()
    chassis.assert_unnoticed(2 * DETECTION_TIME)

    captures = {device: second.switch.capture(device) for device in ("eth1", "eth3")}
    for device, capture in captures.items():
        session = second.sessions(interface=device)[0]
        mine = session["local_discriminator"]
        capture.wait_for_bfd(your_discriminator=mine)
        chassis.wires[device].cut()
        down = capture.wait_for_bfd(outgoing=True, my_discriminator=mine, sta=DOWN, diag=1)[0]
        silence = down.time - capture.bfd(your_discriminator=mine)[-1].time
        assert DETECTION_TIME - STAMPS_APART <= silence < DETECTION_TIME + 0.3  # a period more: 1.2 s


def test_a_standby_that_is_slow_to_become_active_loses_no_session_of_any_kind(lab):
    """Once its engine's transmit path is open, nothing waits for its agent."""
    chassis = Chassis(lab, supervisors=2)
    first, second = chassis.supervisors
    chassis.bring_up()
    start_standby(chassis, second, first, cell=2)

    engine = first.switch.engine_pid()
    first.process.send_signal(signal.SIGKILL)
    os.kill(engine, signal.SIGKILL)
    time.sleep(0.2)
    Controller(second.switch).open_tx_path()  # the first thing that its agent does
    chassis.assert_unnoticed(3 * DETECTION_TIME)

    assert second.reload(chassis.settings(NEAR, redundancy={"role": "active", "cell": 2}))
    chassis.assert_unnoticed(2 * DETECTION_TIME)
    assert second.history() == []


def test_a_supervisor_that_was_active_comes_back_as_a_silent_standby(lab):
    chassis = Chassis(lab, supervisors=2, kinds=("plain", "members", "per-link"), multiplier=8)
    first, second = chassis.supervisors
    chassis.bring_up()
    start_standby(chassis, second, first, cell=2)

    first.kill()  # its engine goes on transmitting
    assert second.reload(chassis.settings(NEAR, redundancy={"role": "active", "cell": 2}))
    start_standby(chassis, first, second, cell=1)
    assert_silent(first)
    chassis.assert_unnoticed(1.5)
