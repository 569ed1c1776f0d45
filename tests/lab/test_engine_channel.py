"""How the agent's channel finds the packet engine, or launches it."""

import os
import signal

import pytest

from labkit import program


def probe(switch, installed=None, **environment):
    """Opens a channel on the switch, whose /usr/bin then holds at most `installed`, as tickdu."""
    folder = switch.lab.directory / "bin"
    folder.mkdir()
    if installed:
        (folder / "tickdu").symlink_to(installed)
    script = 'mount --bind "$0" /usr/bin && exec "$1"'
    process = switch.spawn(
        "sh", "-c", script, folder, program("channel_probe"), env=os.environ | environment
    )
    process.wait(60)
    return process


def test_a_running_engine_is_found(lab):
    switch = lab.switch("a")
    engine = switch.start_engine()
    assert probe(switch).log().endswith(f" as process {engine.pid}\n")


def test_an_engine_is_launched_in_place_of_one_that_died_unreaped(lab):
    switch = lab.switch("a")
    dead = switch.start_engine()
    dead.send_signal(signal.SIGKILL)
    os.waitid(os.P_PID, dead.pid, os.WEXITED | os.WNOWAIT)

    log = probe(switch, installed=program("tickdu")).log()

    assert switch.engine_pid() != dead.pid
    assert log.endswith(f" as process {switch.engine_pid()}\n")


@pytest.mark.parametrize(
    "pid_file, environment, complaint",
    [
        (None, {}, "Failed to exec tickdu"),
        ("rubbish", {}, "Failed to exec tickdu"),
        ("1", {}, "Failed to exec tickdu"),
        (None, {"NETLINKPID": "0"}, "NETLINKPID must be a non-zero number"),
        (None, {"NETLINKPID": "12x"}, "NETLINKPID must be a non-zero number"),
    ],
)
def test_an_engine_that_cannot_be_had_is_reported(lab, pid_file, environment, complaint):
    switch = lab.switch("a")
    if pid_file:
        switch.path("/run/tickdu.pid").write_text(pid_file)
    process = probe(switch, **environment)
    assert process.returncode != 0
    assert complaint in process.log()
