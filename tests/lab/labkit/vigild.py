"""One switch's vigild, driven as an operator would: by its file, signals, `status` and its log.

    vigild = Vigild(switch, config(request("10.0.0.2"), min_tx_ms=50)).start()
    vigild.wait_for(state="up")

A configuration is TOML text, or a dictionary of the same shape.
"""

import json
import signal

from .process import program
from .waiting import wait_for


def request(peer, interface="eth1", app="bgp", **keys):
    return {"app": app, "peer": peer, "interface": interface, **keys}


def config(*requests, **keys):
    """Keywords that name a section, such as `interface={"eth1": {...}}`, are that section; the
    others go into [global]."""
    sections = ("redundancy", "debug", "acl", "vrf", "interface", "tunnel")
    return {
        "global": {key: value for key, value in keys.items() if key not in sections},
        **{key: value for key, value in keys.items() if key in sections},
        "request": list(requests),
    }


def to_toml(settings):
    def pairs(table, separator):
        return separator.join(f"{json.dumps(key)} = {value(item)}" for key, item in table.items())

    def value(item):
        if isinstance(item, dict):
            return "{" + pairs(item, ", ") + "}"
        if isinstance(item, list):
            return "[" + ",\n".join(map(value, item)) + "]"
        return json.dumps(item)

    return settings if isinstance(settings, str) else pairs(settings, "\n") + "\n"


class Vigild:
    """Its state directory is outside the switch's /run, so that a standby can read it."""

    def __init__(self, switch, settings="", state_dir=None):
        self.switch = switch
        self.config_path = switch.lab.directory / f"{switch.name}.toml"
        self.state_dir = state_dir or switch.lab.directory / f"{switch.name}-state"
        self.process = None
        self.write(settings)
        # The engine's output is judged and shown with the lab's other logs.
        engine_log = switch.lab.directory / f"{switch.name}-tickdu.log"
        switch.lab.cleanup.callback(self._keep_engine_log, engine_log)

    def write(self, settings):
        """Changes the file and tells nobody. `self.settings` is what was written last."""
        self.settings = settings
        draft = self.config_path.with_suffix(".new")
        draft.write_text(to_toml(settings))
        draft.rename(self.config_path)

    def run_command(self):
        return program("vigild"), "run", "--config", self.config_path, "--state-dir", self.state_dir

    def start(self, wait=True):
        self.process = self.switch.spawn(*self.run_command())
        if wait:
            self.wait_for_log("%VIGILD_STARTED")
        return self

    def reload(self, settings=None):
        """Returns once the file is applied or refused, and says whether it was applied."""
        if settings is not None:
            self.write(settings)
        answers = len(self.logged("%VIGILD_RELOAD"))
        self.process.send_signal(signal.SIGHUP)
        return "%VIGILD_RELOADED" in self.wait_for_log("%VIGILD_RELOAD", answers + 1)[-1]

    def stop(self, signal_number=signal.SIGTERM):
        assert self.process.stop(signal_number) == 0, self.process.log()

    def kill(self):
        """As `kill -9`. The engine lives on."""
        self.process.stop(signal.SIGKILL)

    def logged(self, text):
        """The lines of the current run's log that hold `text`."""
        return [line for line in self.process.log().splitlines() if text in line]

    def wait_for_log(self, text, count=1):
        def lines():
            ended = self.process.poll() is not None
            found = self.logged(text)
            assert len(found) >= count or not ended, self.process.log()
            return found if len(found) >= count else None

        return wait_for(lines, f"{text} in the log of {self.switch.name}", timeout=30)

    def run_status(self, *options, check=True):
        command = program("vigild"), "status", "--state-dir", self.state_dir, *options
        return self.switch.run(*command, check=check)

    def sessions(self, **fields):
        """The sessions of `status --json` that have these values."""
        return _matching(json.loads(self.run_status("--json").stdout)["sessions"], fields)

    def session(self, **fields):
        (only,) = self.sessions(**fields)
        return only

    def history(self, **fields):
        return _matching(json.loads(self.run_status("--json", "--history").stdout)["history"], fields)

    def wait_for(self, count=1, timeout=15.0, **fields):
        """Waits until exactly `count` sessions have these values, and returns those."""
        seen = []

        def reached():
            seen[:] = self.sessions()
            return len(_matching(seen, fields)) == count

        try:
            wait_for(reached, f"{count} sessions with {fields} on {self.switch.name}", timeout)
        except AssertionError as error:
            raise AssertionError("\n".join(map(str, [error, *seen[:20]]))) from None
        return _matching(seen, fields)

    def _keep_engine_log(self, copy):
        if (log := self.state_dir / "tickdu.log").is_file():
            copy.write_bytes(log.read_bytes())


def _matching(records, fields):
    return [record for record in records if all(record[key] == fields[key] for key in fields)]
