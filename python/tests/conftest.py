"""Where the tests find the command line and the source tree; CTest sets
both, and a run by hand from a source tree built in build/ finds them too."""
import os
import pathlib
import sys

import pytest

SOURCE_DIR = pathlib.Path(os.environ.get("ENTROSPLIT_SOURCE_DIR", pathlib.Path(__file__).parents[2])).resolve()
sys.path.insert(0, str(pathlib.Path(__file__).parent))


@pytest.fixture(scope="session")
def source_dir():
    return SOURCE_DIR


@pytest.fixture(scope="session")
def binary():
    return pathlib.Path(os.environ.get("ENTROSPLIT_BINARY", SOURCE_DIR / "build" / "entrosplit")).resolve()
