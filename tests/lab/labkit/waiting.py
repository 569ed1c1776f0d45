"""Tests wait for conditions, not for fixed times."""

import time

_PAUSE = 0.01


def wait_for(condition, what, timeout=15.0):
    """Returns the first true value of `condition()`."""
    deadline = time.monotonic() + timeout
    while True:
        overdue = time.monotonic() > deadline
        if value := condition():
            return value
        if overdue:
            raise AssertionError(f"waited {timeout} s in vain for {what}")
        time.sleep(_PAUSE)


def holds_for(condition, what, seconds):
    """For a claim that something does not happen."""
    deadline = time.monotonic() + seconds
    while True:
        over = time.monotonic() > deadline
        assert condition(), f"no longer true: {what}"
        if over:
            return
        time.sleep(_PAUSE)
