#!/usr/bin/python3
"""pip install . of the clone, offline and without build isolation, into a throw-away folder; then
gpdual imported from there, in another working directory, solves the box model (ctest
python.pip_install). The CMake build folder is kept in WORK, so a second run rebuilds little.

  pip_install_check.py SOURCE WORK
"""
import os
import shutil
import subprocess
import sys

# maximize h w d s.t. 2(h w + h d) <= 100, w d <= 10, 0.5 <= h/w <= 2, 0.5 <= d/w <= 2: the walls
# and the floor bind at h = 2 w, d = 2 w / 3 (w = sqrt(15)/2), a volume of sqrt(6000).
BOX = """
import math, os, sys
import gpdual                      # first, before numpy and its BLAS
import numpy as np
from gpdual import Model, Variable
assert os.path.dirname(os.path.dirname(gpdual.__file__)) == sys.argv[1], gpdual.__file__
h, w, d = Variable("h"), Variable("w"), Variable("d")
s = Model(h * w * d, [2 * (h * w + h * d) <= 100, w * d <= 10, h / w >= 0.5, h / w <= 2,
                      d / w >= 0.5, d / w <= 2], minimize=False).solve()
assert s.status == "optimal" and abs(s.objective / math.sqrt(6000) - 1) <= 1e-6, s.objective
F = np.array([[-1, -1, -1],                # 1 / (h w d), the objective
              [1, 1, 0], [1, 0, 1],         # the walls, (2 / 100)(h w + h d)
              [0, 1, 1],                    # the floor, w d / 10
              [1, -1, 0], [-1, 1, 0],       # 0.5 h / w and 0.5 w / h
              [0, -1, 1], [0, 1, -1]])      # 0.5 d / w and 0.5 w / d
g = np.log([1, 0.02, 0.02, 0.1, 0.5, 0.5, 0.5, 0.5])
r = gpdual.gp([1, 2, 1, 1, 1, 1, 1], F, g)
assert r["status"] == "optimal" and abs(math.exp(-r["primal objective"]) / math.sqrt(6000) - 1) <= 1e-6
print("installed gpdual: box volume %.6f" % s.objective)
"""


def main(source, work):
    target = os.path.join(work, "target")
    shutil.rmtree(target, ignore_errors=True)
    env = dict(os.environ, GPDUAL_BUILD_DIR=os.path.join(work, "build"), CMAKE_BUILD_PARALLEL_LEVEL="2",
               PYTHONDONTWRITEBYTECODE="1")
    env.pop("PYTHONPATH", None)
    subprocess.run(["/usr/bin/python3", "-m", "pip", "install", "--no-index", "--no-build-isolation",
                    "--no-deps", "--no-cache-dir", "--quiet", "--target", target, source],
                   env=env, check=True)
    subprocess.run(["/usr/bin/python3", "-c", BOX, target], cwd=work, check=True,
                   env=dict(env, PYTHONPATH=target))


if __name__ == "__main__":
    main(os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2]))
