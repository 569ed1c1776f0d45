"""The lab runs the built programs, from $VIGIL_BIN_DIR, on throw-away switches.

    VIGIL_BIN_DIR=build/sanitize/bin /usr/bin/python3 -m pytest tests/lab

It needs root, which `unshare -Urnm` in front of the command also gives.
"""

import os

import pytest

from labkit import Lab


def pytest_sessionstart():
    if os.geteuid() != 0:
        raise pytest.UsageError("the lab needs root: run it under `unshare -Urnm`")
    if "VIGIL_BIN_DIR" not in os.environ:
        raise pytest.UsageError("set VIGIL_BIN_DIR to the folder of the built programs")


@pytest.fixture
def lab(tmp_path, request):
    """An empty lab. What its programs wrote is shown if the test fails; a sanitizer's report fails it."""
    with Lab(tmp_path) as lab:
        yield lab
    logs = {log.name: log.read_text(errors="replace") for log in sorted(tmp_path.glob("*.log"))}
    for name, text in logs.items():
        if text and getattr(request.node, "has_failed", False):
            print(f"--- {name}\n{text[-20000:]}")
    for name, text in logs.items():
        if "Sanitizer" in text or "runtime error:" in text:
            pytest.fail(f"{name}:\n{text[-20000:]}", pytrace=False)


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item):
    if (yield).get_result().failed:
        item.has_failed = True
