"""Builds the Python package with the project's CMake: the compiled module, the extension module
and the host library are placed inside the package, where the package finds them at run time."""

import os
import pathlib
import re
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

SOURCE_DIR = pathlib.Path(__file__).resolve().parent


def project_version():
    """The version of the CMake project, the one place where it is stated."""
    text = (SOURCE_DIR / "CMakeLists.txt").read_text()
    found = re.search(r"project\(\s*pelmora\s+VERSION\s+([0-9.]+)", text)
    if found is None:
        raise RuntimeError("CMakeLists.txt states no project version")
    return found.group(1)


class CMakeBuild(build_ext):
    """Configures and builds the package's targets only, then installs them into the package."""

    def build_extension(self, ext):
        build_dir = pathlib.Path(self.build_temp).resolve() / "cmake"
        package_root = pathlib.Path(self.build_lib).resolve()
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(os.cpu_count() or 1)
        configure = [
            "cmake", "-S", str(SOURCE_DIR), "-B", str(build_dir),
            "-DCMAKE_BUILD_TYPE=Release",
            "-DPELMORA_PYTHON=ON",
            "-DPELMORA_BUILD_TESTS=OFF",
            "-DPELMORA_BUILD_CLI=OFF",
            "-DPELMORA_BUILD_BENCH=OFF",
            f"-DPython_EXECUTABLE={sys.executable}",
            "-DPELMORA_PYTHON_INSTALL_DIR=.",
        ]
        subprocess.run(configure, check=True)
        subprocess.run(["cmake", "--build", str(build_dir), "--target", "pelmora_python",
                        "--parallel", jobs], check=True)
        subprocess.run(["cmake", "--install", str(build_dir), "--component", "python",
                        "--prefix", str(package_root)], check=True)

    def _beside_the_module(self):
        """(built, in the sources) for the libraries the install placed beside the compiled
        module, which an editable install needs in the sources as well."""
        built = pathlib.Path(self.build_lib) / "pelmora"
        for path in sorted(built.glob("*")):
            if path.suffix not in (".py", ".pyi", ".typed") and path.name != "__pycache__":
                yield str(path), str(SOURCE_DIR / "python" / "pelmora" / path.name)

    def copy_extensions_to_source(self):
        super().copy_extensions_to_source()
        for built, source in self._beside_the_module():
            self.copy_file(built, source, level=self.verbose)

    def _get_output_mapping(self):
        yield from super()._get_output_mapping()
        if self.inplace:
            yield from self._beside_the_module()


setup(
    version=project_version(),
    packages=["pelmora"],
    package_dir={"": "python"},
    package_data={"pelmora": ["py.typed", "*.pyi"]},
    ext_modules=[Extension("pelmora._core", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    # Apart from the CMake build folders (build/, build-sanitize/, ...).
    options={"build": {"build_base": "build-python"}},
    zip_safe=False,
)
