"""Shared set-up of the call's scenario tests: the module folder on the import path and the
"slow" mark (tests of a minute or more)."""

import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).parent))


def pytest_configure(config):
    config.addinivalue_line("markers", "slow: takes a minute or more")
