"""pip's build of the Python package: CMake configures this project with the release preset (tests
off), builds the module's target _gpdual and installs the component python (the module and the
package's Python files, python/CMakeLists.txt) into the wheel. The CMake build folder is
build/pip/cmake, or $GPDUAL_BUILD_DIR/cmake; setuptools' own folders lie beside it."""
import os
import re
import subprocess

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = os.path.dirname(os.path.abspath(__file__))
BUILD = os.path.abspath(os.environ.get("GPDUAL_BUILD_DIR") or os.path.join(ROOT, "build", "pip"))


def version():
    with open(os.path.join(ROOT, "CMakeLists.txt")) as f:
        return re.search(r"project\(gpdual VERSION ([0-9.]+)", f.read()).group(1)


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        cmake = os.path.join(BUILD, "cmake")
        # The jobs of CMAKE_BUILD_PARALLEL_LEVEL when it is set, else one per core.
        jobs = [] if os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") else ["-j", str(os.cpu_count() or 2)]
        subprocess.run(["cmake", "--preset", "release", "-B", cmake, "-DGPD_BUILD_TESTS=OFF",
                        "-DGPD_PYTHON_REQUIRED=ON"], cwd=ROOT, check=True)
        subprocess.run(["cmake", "--build", cmake, "--target", "_gpdual"] + jobs, check=True)
        package = os.path.dirname(os.path.dirname(os.path.abspath(self.get_ext_fullpath(ext.name))))
        subprocess.run(["cmake", "--install", cmake, "--component", "python", "--prefix", package],
                       check=True)


setup(version=version(), ext_modules=[Extension("gpdual._gpdual", sources=[])],
      cmdclass={"build_ext": CMakeBuild}, packages=[],
      options={"build": {"build_base": BUILD}, "egg_info": {"egg_base": BUILD}})
