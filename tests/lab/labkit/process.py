"""Programs that run on a switch."""

import contextlib
import os
import signal
import subprocess
from pathlib import Path


def program(name):
    """The path of one of the built programs."""
    return Path(os.environ["VIGIL_BIN_DIR"]).resolve() / name


class Process(subprocess.Popen):
    """Both of its outputs go to a file, and so do those of whatever it starts."""

    def __init__(self, command, log_path, **options):
        self.log_path = log_path
        with open(log_path, "ab") as log:
            super().__init__(command, stdin=subprocess.DEVNULL, stdout=log, stderr=log, **options)

    def log(self):
        return self.log_path.read_text(errors="replace")

    def stop(self, signal_number=signal.SIGTERM, timeout=15):
        """Returns its exit status."""
        self.send_signal(signal_number)
        return self.wait(timeout)

    @contextlib.contextmanager
    def stalled(self):
        self.send_signal(signal.SIGSTOP)
        try:
            yield
        finally:
            self.send_signal(signal.SIGCONT)


def cpu_seconds(pid):
    """The processor time of a process's main thread, with the interrupts that it served."""
    return int(Path(f"/proc/{pid}/schedstat").read_text().split()[0]) / 1e9


def pss_mib(pid):
    for line in Path(f"/proc/{pid}/smaps_rollup").read_text().splitlines():
        if line.startswith("Pss:"):
            return int(line.split()[1]) / 1024
    raise LookupError("no Pss")
