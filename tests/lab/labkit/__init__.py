"""Switches, wires and captures for the lab tests and the benchmarks."""

from .capture import Capture
from .network import Lab, Namespace, Switch, Wire
from .process import Process, program
from .vigild import Vigild, config, request
from .waiting import holds_for, wait_for

__all__ = [
    "Capture", "Lab", "Namespace", "Process", "Switch", "Vigild", "Wire", "config", "holds_for",
    "program", "request", "wait_for",
]
