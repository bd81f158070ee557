"""Builds the extension entrosplit._engine with the engine's own sources
(../threshold, without its FreeImage entry points in ../threshold/freeimage)
compiled in; the version is the one the CMake build gives
(../cmake/version.cmake), or, where that cannot run, the release that
CMakeLists.txt names."""
import pathlib
import re
import shutil
import subprocess

from pybind11.setup_helpers import Pybind11Extension, build_ext
from setuptools import setup

HERE = pathlib.Path(__file__).resolve().parent
VERSION = re.search(r"project\(entrosplit VERSION ([0-9.]+)", (HERE.parent / "CMakeLists.txt").read_text())[1]
if shutil.which("cmake") and (HERE.parent / "cmake" / "version.cmake").exists():
    VERSION = subprocess.run(
        ["cmake", "-P", HERE.parent / "cmake" / "version.cmake"], capture_output=True, text=True, check=True
    ).stdout.strip()
# setuptools takes only paths relative to this folder.
ENGINE = pathlib.Path("..", "threshold")

engine = Pybind11Extension(
    "entrosplit._engine",
    ["src/engine_module.cpp"] + [(ENGINE / source.name).as_posix() for source in sorted((HERE / ENGINE).glob("*.cpp"))],
    include_dirs=[str(ENGINE), str(ENGINE / "include")],
    cxx_std=20,
    # Bit for bit the command line's results: no fused multiply-adds.
    extra_compile_args=["-O3", "-ffp-contract=off"],
    define_macros=[("ENTROSPLIT_VERSION", f'"{VERSION}"')],
)

setup(
    version=VERSION,
    packages=["entrosplit"],
    # The stub and the marker tell editors and type checkers the signatures.
    package_data={"entrosplit": ["__init__.pyi", "py.typed"]},
    ext_modules=[engine],
    cmdclass={"build_ext": build_ext},
)
