#!/usr/bin/python3
"""The library's benchmarks (make bench): throughput on threads, scale under amd, and a soak.

  run_api_bench.py BUILD [--soak N]

Throughput: 1,000 solves of the small test-set models (each pool sized once, then given) on 1, 2,
4, 8 threads and every core. Scale: generated gates and floorplan models of about 20,000, 50,000,
100,000 and 200,000 terms (bench/gpgen.py) under amd, one process each: wall seconds, code,
iterations, pool words, peak resident memory. Soak: N solves (default 100,000) in one process,
resident memory after the first thousand and at the end. Wall-clock figures on a shared machine:
compare within one run.
"""
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
TESTSETS = os.path.join(ROOT, "tests", "data", "gp-testsets")
SMALL = ["beck751", "beck752", "beck753", "bss1", "bss2", "car", "demb761", "demb762", "demb763",
         "demb781", "demb782", "fang88", "fiac81a", "fiac81b", "gptest", "jha88", "rijc781",
         "rijc782", "rijc783", "rijc784", "rijc785", "rijc786", "rijc787", "varun", "isil01",
         "gp_dave_1"]
SCALE = [("gates", [2300, 5700, 11500, 23000]), ("floorplan", [2900, 7100, 14300, 28600])]


def main(argv):
    build = argv[1]
    soak = int(argv[argv.index("--soak") + 1]) if "--soak" in argv else 100000
    bench = os.path.join(build, "bench", "api_bench")
    small = [os.path.join(TESTSETS, name) for name in SMALL]
    cores = os.cpu_count() or 1
    for threads in sorted({1, 2, 4, 8, cores}):
        subprocess.run([bench, "throughput", "1000", str(threads)] + small, check=True)
    with tempfile.TemporaryDirectory(prefix="gpdual-scale-") as work:
        for family, sizes in SCALE:
            for size in sizes:
                folder = os.path.join(work, "%s-%d" % (family, size))
                subprocess.run(["/usr/bin/python3", os.path.join(HERE, "gpgen.py"), family, str(size), "1", folder],
                               check=True)
                terms = open(os.path.join(folder, "acoef.dat")).readline().split()[1]
                out = subprocess.run([bench, "scale", "amd", folder], check=True, capture_output=True, text=True)
                print("%s %d terms %s %s" % (family, size, terms, out.stdout.strip()), flush=True)
    subprocess.run([bench, "soak", str(soak)] + small, check=True)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
