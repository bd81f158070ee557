"""The Dask recipe of python/README.md, as written there, on a folder of a
few pages with one broken file: on a cluster of its own and on one given by address."""
import csv
import re
import subprocess
import sys

import numpy
import pytest
from distributed import LocalCluster
from PIL import Image

import entrosplit
import pages


@pytest.fixture(scope="module")
def recipe(source_dir, tmp_path_factory):
    """The lines of python/README.md's code block after its "# recipe:" line."""
    readme = (source_dir / "python" / "README.md").read_text()
    found = re.search(r"^# recipe: dask-folder\n(.*?)^```", readme, re.M | re.S)
    assert found, "no dask-folder recipe in python/README.md"
    script = tmp_path_factory.mktemp("recipe") / "binarize_folder.py"
    script.write_text(found[1])
    return script


@pytest.fixture()
def scans(tmp_path):
    folder = tmp_path / "scans"
    folder.mkdir()
    for k in range(4):
        page = pages.degraded_page(lines=pages.TEXT[k:] + pages.TEXT[:k], dpi=100 + 50 * k, seed=k)
        page.convert("RGB" if k == 3 else "L").save(folder / f"page{k}.png", dpi=page.info["dpi"])
    (folder / "broken.png").write_bytes(b"\x89PNG\r\n\x1a\n not a picture")
    return folder


def check_results(run, work):
    assert run.returncode == 1, run.stderr
    assert "failed: broken.png: UnidentifiedImageError" in run.stderr
    assert "4 of 5 files binarised" in run.stdout
    with open(work / "out" / "thresholds.csv", newline="") as table:
        rows = list(csv.reader(table))
    assert rows[0] == ["file", "gray_threshold", "mean_threshold"]
    assert [row[0] for row in rows[1:]] == [f"page{k}.png" for k in range(4)]
    for name, gray_threshold, mean_threshold in rows[1:]:
        with Image.open(work / "scans" / name) as scan:
            gray = numpy.asarray(scan.convert("L"))
            dpi = scan.info["dpi"]
        assert (int(gray_threshold), int(mean_threshold)) == entrosplit.thresholds(gray, 15)
        with Image.open(work / "out" / name.replace(".png", ".tif")) as written:
            assert written.mode == "1" and written.info["compression"] == "group4"
            # Whole dots per inch, as the command line writes them.
            assert written.info["dpi"] == tuple(float(round(d)) for d in dpi)
            numpy.testing.assert_array_equal(numpy.asarray(written), entrosplit.binarize(gray, 15) > 0)
    assert not (work / "out" / "broken.tif").exists()


def test_recipe_on_a_local_cluster(recipe, scans):
    run = subprocess.run([sys.executable, recipe], cwd=scans.parent, capture_output=True, text=True, timeout=300)
    check_results(run, scans.parent)


def test_recipe_on_a_scheduler_address(recipe, scans):
    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None) as cluster:
        run = subprocess.run(
            [sys.executable, recipe, cluster.scheduler_address],
            cwd=scans.parent,
            capture_output=True,
            text=True,
            timeout=300,
        )
    check_results(run, scans.parent)
