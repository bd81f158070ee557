"""pip builds and installs the package offline into a virtual environment
that sees Debian's pybind11, setuptools and numpy, with python/README.md as
its long description, and what it installs gives what the build gives;
python/README.md's OCRmyPDF commands for that environment work as
written."""
import re
import shutil
import subprocess

import numpy
from PIL import Image

import entrosplit
import pages


def test_pip_install_into_a_virtual_environment(source_dir, tmp_path):
    # A copy of what the package is built from, so the build leaves the
    # source tree alone.
    tree = tmp_path / "source"
    shutil.copytree(source_dir / "python", tree / "python", ignore=shutil.ignore_patterns("build", "*.egg-info", "tests"))
    shutil.copytree(source_dir / "threshold", tree / "threshold")
    shutil.copy(source_dir / "CMakeLists.txt", tree)
    environment = tmp_path / "venv"
    subprocess.run(["/usr/bin/python3", "-m", "venv", "--system-site-packages", environment], check=True)
    python = environment / "bin" / "python"
    subprocess.run(
        [python, "-m", "pip", "install", "--quiet", "--no-build-isolation", "--no-index", tree / "python"],
        check=True,
        cwd=tmp_path,
    )
    page = source_dir / "samples" / "page.png"
    result = tmp_path / "result.npy"
    script = (
        "import sys, numpy, PIL.Image, entrosplit, entrosplit.ocrmypdf\n"
        "assert entrosplit.__file__.startswith(sys.prefix), entrosplit.__file__\n"
        # The package's long description is python/README.md.
        "import importlib.metadata\n"
        "meta = importlib.metadata.metadata('entrosplit')\n"
        "assert (meta['Description'] or meta.get_payload()).startswith('# entrosplit for Python')\n"
        f"numpy.save({str(result)!r}, entrosplit.binarize(PIL.Image.open({str(page)!r}), 15))\n"
    )
    subprocess.run([python, "-c", script], check=True, cwd=tmp_path, env={"PATH": "/usr/bin:/bin"})
    with Image.open(page) as opened:
        numpy.testing.assert_array_equal(numpy.load(result), entrosplit.binarize(opened, 15))

    # The README's commands for the environment, ~ being where it was made.
    readme = (source_dir / "python" / "README.md").read_text()
    commands = re.search(r"^# recipe: ocrmypdf-venv\n(.*?)^```", readme, re.M | re.S)[1].split("\n")
    pages.book_page("gutter").save(tmp_path / "scan.pdf", resolution=150)
    for command in filter(None, commands):
        run = subprocess.run(
            ["bash", "-c", command], cwd=tmp_path, env={"PATH": "/usr/bin:/bin", "HOME": str(tmp_path)},
            capture_output=True, text=True,
        )
        assert run.returncode == 0, f"{command}: {run.stderr}"
    assert (tmp_path / "scan-ocr.pdf").exists() and (tmp_path / "scan-bw-ocr.pdf").exists()
