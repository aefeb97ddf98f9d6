"""Shared fixtures for the Python tests.

The tests import the module built by the development build (tools/test.sh puts it on the path)
and run against the stand-in runtime found in $ORMIX_STANDIN_DIR.
"""

import os
import pathlib

import pytest


@pytest.fixture(scope="session")
def standin_dir() -> pathlib.Path:
    path = os.environ.get("ORMIX_STANDIN_DIR")
    if not path:
        pytest.fail("ORMIX_STANDIN_DIR is not set; run the tests through ./dev test")
    return pathlib.Path(path)
