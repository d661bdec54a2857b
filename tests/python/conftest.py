"""The reference solves (CVXOPT, numpy) run on one BLAS thread.

The tests run beside others (ctest -j), and a threaded OpenBLAS that spins on every core in each of
them turns a 30 s reference solve into a quarter of an hour. The variable must be set before numpy
or CVXOPT loads the BLAS; gpdual's own kernels ignore it (their copy starts on one thread and uses the
solve's threads). test_blas.py clears it for its fresh interpreters, which check each BLAS as it comes.
"""
import os

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")
