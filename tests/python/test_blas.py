"""The package beside every BLAS a user may have as libblas.so.3 (OpenBLAS threaded, OpenMP and
serial, the reference BLAS), imported before or after numpy in a fresh interpreter: it loads, numpy
runs on that BLAS, and a solve whose factorization runs on dense products is right."""
import inspect
import os
import subprocess

import pytest

import gpdual

LIB = "/usr/lib/x86_64-linux-gnu"
# The folders whose libblas.so.3 and liblapack.so.3 the loader takes first on LD_LIBRARY_PATH.
VARIANTS = {
    "openblas-pthread": [LIB + "/openblas-pthread"],
    "openblas-openmp": [LIB + "/openblas-openmp"],
    "openblas-serial": [LIB + "/openblas-serial"],
    "reference": [LIB + "/blas", LIB + "/lapack"],
}


def random_pairs(np, v, pairs, seed):
    """F of the GP: minimize the sum of m_j + 1/m_j over `pairs` monomials of three random
    variables and of t_i + 1/t_i over the v variables (g = 0). Each pair is at least 2, so the
    optimum is 2 (pairs + v) at t = 1; the random coupling fills the factor into dense blocks."""
    rng = np.random.default_rng(seed)
    rows = []
    for _ in range(pairs):
        row = np.zeros(v)
        row[rng.choice(v, 3, replace=False)] = 1.0
        rows += [row, -row]
    for i in range(v):
        row = np.zeros(v)
        row[i] = 1.0
        rows += [row, -row]
    return np.array(rows)


# The GP of random_pairs (optimum 2000), solved in a fresh interpreter; numpy's matrix product runs
# on the process's BLAS.
SCRIPT = """
import os, sys
first = sys.argv[1]
if first == "gpdual":
    import gpdual
    import numpy as np
else:
    import numpy as np
    import gpdual
assert os.path.dirname(os.path.dirname(os.path.abspath(gpdual.__file__))) == sys.argv[2]
F = random_pairs(np, 400, 600, 7)
r = gpdual.gp([len(F)], F, np.zeros(len(F)))
assert r["status"] == "optimal", r["status"]
assert abs(np.exp(r["primal objective"]) / 2000 - 1) <= 1e-6, r["primal objective"]
a = np.arange(90000.0).reshape(300, 300) / 90000
assert abs((a @ a.T)[7, 11] - float(np.dot(a[7], a[11]))) <= 1e-9
print([line.split()[-1] for line in open("/proc/self/maps") if "libblas.so.3" in line][0])
""".replace("F = random_pairs", inspect.getsource(random_pairs) + "F = random_pairs", 1)


@pytest.mark.parametrize("first", ["gpdual", "numpy"])
@pytest.mark.parametrize("variant", sorted(VARIANTS))
def test_imports_and_solves_beside_each_blas(variant, first):
    folders = VARIANTS[variant]
    if not os.path.exists(os.path.join(folders[0], "libblas.so.3")):
        pytest.skip(variant + " is not installed")
    package = os.path.dirname(os.path.dirname(os.path.abspath(gpdual.__file__)))
    env = {k: v for k, v in os.environ.items() if k != "OPENBLAS_NUM_THREADS"}  # each BLAS as it comes
    env.update(LD_LIBRARY_PATH=":".join(folders), PYTHONPATH=package)
    out = subprocess.run(["/usr/bin/python3", "-c", SCRIPT, first, package], env=env,
                         capture_output=True, text=True, timeout=300)
    assert out.returncode == 0, out.stderr
    assert os.path.dirname(out.stdout.strip()) == folders[0], out.stdout  # numpy's BLAS is that one


def test_threads_give_the_same_result():
    import numpy as np
    F = random_pairs(np, 300, 450, 3)
    n = len(F)
    one, four = (gpdual.gp([n], F, np.zeros(n), threads=t) for t in (1, 4))
    assert one["status"] == four["status"] == "optimal"
    assert one["iterations"] == four["iterations"]
    assert np.allclose(one["x"], four["x"], rtol=0, atol=1e-12)
    with pytest.raises(gpdual.ModelError, match="threads"):
        gpdual.gp([n], F, np.zeros(n), threads=-1)
