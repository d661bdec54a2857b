#!/usr/bin/python3
"""pip install . of the clone, offline and without build isolation, into a throw-away folder; then
gpdual imported from there first, before numpy, in another working directory, solves the box model.
Then the README's other install, into a virtual environment, and the README's sweep command run by
an installed gpdual-model (a copy outside the build tree) with that environment's python3 first on
PATH: it must take the environment's package (ctest python.pip_install). The CMake build folder is
kept in WORK, so a second run rebuilds little.

  pip_install_check.py SOURCE WORK TOOL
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


# The sweep's first rows, as the README shows them: the volume 2 Afloor sqrt(Awall/4 - Afloor)
# where walls, floor and high bind, 66.33 = 20 sqrt(11) at Awall = 84.
SWEEP_HEAD = ("Awall,code,outcome,objective,", "84.0,0,0,66.332495")


def venv_sweep(source, work, env, tool):
    venv = os.path.join(work, "venv")
    shutil.rmtree(venv, ignore_errors=True)
    subprocess.run(["/usr/bin/python3", "-m", "venv", "--system-site-packages", venv], check=True)
    subprocess.run([os.path.join(venv, "bin", "pip"), "install", "--no-index", "--no-build-isolation",
                    "--no-deps", "--no-cache-dir", "--quiet", source], env=env, check=True)
    bin_dir = os.path.join(work, "bin")
    os.makedirs(bin_dir, exist_ok=True)
    installed = os.path.join(bin_dir, "gpdual-model")
    shutil.copy(tool, installed)
    run_env = dict(env, PATH=os.path.join(venv, "bin") + os.pathsep + env.get("PATH", "/usr/bin"))
    run_env.pop("GPDUAL_PYTHON", None)
    out = subprocess.run([installed, "sweep", os.path.join(source, "examples", "box.gp"),
                          "--set", "Awall=84:116:9", "--plot", os.path.join(work, "sweep-box.png"),
                          "--vars", "h,w,d"], cwd=work, env=run_env, check=True, capture_output=True,
                         text=True)
    lines = out.stdout.splitlines()
    assert lines[0].startswith(SWEEP_HEAD[0]) and lines[1].startswith(SWEEP_HEAD[1]), out.stdout
    assert len(lines) == 10, out.stdout
    assert os.path.getsize(os.path.join(work, "sweep-box.png")) > 0
    print("venv gpdual-model sweep: %d rows" % (len(lines) - 1))


def main(source, work, tool):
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
    venv_sweep(source, work, env, tool)


if __name__ == "__main__":
    main(os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2]), os.path.abspath(sys.argv[3]))
