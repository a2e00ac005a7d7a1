"""The package as users install it: the version stated once, a wheel built from a source
distribution, and that wheel installed into a virtual environment reading a file."""

import os
import pathlib
import re
import shutil
import subprocess
import sys
import zipfile

import pytest

import pelmora

SOURCE_DIR = pathlib.Path(os.environ.get("PELMORA_SOURCE_DIR",
                                         pathlib.Path(__file__).resolve().parents[2]))
# What a clone holds that the package build reads (the rest: tests, benchmarks, fuzz targets).
PACKAGE_SOURCES = ["CMakeLists.txt", "pyproject.toml", "setup.py", "MANIFEST.in", "README.md",
                   "cmake", "host", "pelmora", "cli", "python"]


def test_the_version_is_the_cmake_projects():
    stated = re.search(r"project\(pelmora VERSION ([0-9.]+)",
                       (SOURCE_DIR / "CMakeLists.txt").read_text()).group(1)
    assert pelmora.__version__ == stated


def environment_without_the_build_tree():
    hidden = ("PYTHONPATH", "PELMORA_MODULE", "LD_PRELOAD")
    environment = {k: v for k, v in os.environ.items() if k not in hidden}
    environment["CMAKE_BUILD_PARALLEL_LEVEL"] = os.environ.get("PELMORA_JOBS", "4")
    return environment


@pytest.fixture(scope="module")
def clone(tmp_path_factory):
    """A copy of what a clone holds for the package build."""
    source = tmp_path_factory.mktemp("package") / "source"
    source.mkdir()
    ignored = shutil.ignore_patterns("build*", "__pycache__", "*.egg-info", "*.so", "*.qelx64")
    for name in PACKAGE_SOURCES:
        if (SOURCE_DIR / name).is_dir():
            shutil.copytree(SOURCE_DIR / name, source / name, ignore=ignored)
        else:
            shutil.copy(SOURCE_DIR / name, source / name)
    return source


@pytest.fixture(scope="module")
def wheel(clone):
    """A wheel built offline from a source distribution of the clone."""
    dist = clone.parent / "dist"
    subprocess.run([sys.executable, "-m", "build", "--no-isolation", "--outdir", str(dist),
                    str(clone)], env=environment_without_the_build_tree(), check=True,
                   capture_output=True)
    wheels = list(dist.glob("pelmora-*.whl"))
    assert len(wheels) == 1
    return wheels[0]


def virtual_environment(where, *install):
    """The Python of a new virtual environment (with the system's packages) after a pip install
    of install."""
    subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", str(where)],
                   check=True, capture_output=True)
    python = str(where / "bin" / "python")
    subprocess.run([python, "-m", "pip", "install", "--no-index", "--no-deps", *install],
                   env=environment_without_the_build_tree(), check=True, capture_output=True)
    return python


def test_the_wheel_holds_the_module_the_extension_and_the_host_library(wheel):
    names = set(zipfile.ZipFile(wheel).namelist())
    version = pelmora.__version__
    assert {"pelmora/__init__.py", "pelmora/pelmora.qelx64", "pelmora/libveskar_host.so",
            f"pelmora-{version}.dist-info/METADATA"} <= names
    assert [n for n in names if n.startswith("pelmora/_core.")] != []


def test_the_wheel_installed_in_a_virtual_environment_reads_a_file(wheel, tmp_path):
    python = virtual_environment(tmp_path / "venv", str(wheel))
    data = tmp_path / "data.csv"
    data.write_text("x,y\n1,2.5\n3,4.5\n")
    script = ("import importlib.metadata, sys, pelmora\n"
              "print(pelmora.__version__, importlib.metadata.version('pelmora'))\n"
              "print(pelmora.module_path)\n"
              "print(pelmora.read(sys.argv[1], '%d%f', delimiter=',', headerlines=1))\n")
    shown = subprocess.run([python, "-c", script, str(data)], env=environment_without_the_build_tree(),
                           cwd=tmp_path, check=True, capture_output=True, text=True).stdout
    site = next((tmp_path / "venv").glob("lib/python3*/site-packages"))
    assert shown == (f"{pelmora.__version__} {pelmora.__version__}\n"
                     f"{site}/pelmora/pelmora.qelx64\n"
                     "(array([1., 3.]), array([2.5, 4.5]))\n")


def test_an_editable_install_runs_from_the_sources(clone, tmp_path):
    python = virtual_environment(tmp_path / "venv", "--no-build-isolation", "-e", str(clone))
    script = "import pelmora; print(pelmora.module_path); print(pelmora.reads('7', '%d'))"
    shown = subprocess.run([python, "-c", script], env=environment_without_the_build_tree(),
                           cwd=tmp_path, check=True, capture_output=True, text=True).stdout
    assert shown == f"{clone}/python/pelmora/pelmora.qelx64\n[7.]\n"


USER_CODE = '''
import io
import pathlib

import numpy as np
import numpy.typing as npt
import pelmora

names: list[str]
names, values = pelmora.read("data.csv", "%s%f", delimiter=",", headerlines=1)
matrix: npt.NDArray[np.float64] = pelmora.read(pathlib.Path("matrix.txt"))
from_text = pelmora.reads(b"1 2", "%d%d", int_dtype=True, strict=True)
from_object = pelmora.read(io.StringIO("1 2"), "%d%d", encoding=None)
table = pelmora.read_table(open("data.csv", "rb"), "%s%f", delimiter=",", as_frame=True)
version: str = pelmora.__version__
try:
    pelmora.read("missing.txt")
except pelmora.Error as error:
    text: str = error.identifier + error.message
    hint: str | None = error.hint
'''

MISUSE = '''
import pelmora
pelmora.read("data.csv", "%d", 2, delimiter=5)
'''


def test_the_type_hints_pass_mypy_and_catch_a_misuse(tmp_path):
    package = pathlib.Path(pelmora.__file__).parent
    assert (package / "py.typed").is_file()
    (tmp_path / "user.py").write_text(USER_CODE)
    (tmp_path / "misuse.py").write_text(MISUSE)

    def mypy(*arguments):
        return subprocess.run(
            [sys.executable, "-m", "mypy", "--strict", "--no-error-summary",
             "--cache-dir", str(tmp_path / "cache"), *arguments],
            env=dict(os.environ, MYPYPATH=str(package.parent)), cwd=tmp_path,
            capture_output=True, text=True)

    for checked in (mypy("-p", "pelmora"), mypy("user.py")):
        assert (checked.returncode, checked.stdout) == (0, "")
    refused = mypy("misuse.py")
    assert refused.returncode == 1
    assert 'Argument "delimiter" to "read" has incompatible type "int"' in refused.stdout
