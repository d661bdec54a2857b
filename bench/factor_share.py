#!/usr/bin/python3
"""Time of the numeric factorization and the two solves per iteration of one solve, from perf.

  factor_share.py BUILD_DIR FAMILY SIZE [ORDER ...]      ORDER: natural, camd, amd (default all)

Writes the model of gpgen.py (seed 1), runs `gpdual-model solve --order ORDER` on it under
`perf record` (user-mode cycles) and prints, per order: the iterations, the report's solving time,
the share of the samples in pull (the numeric factorization) and in sns (the solves; two per
iteration), and their time per iteration: that share of the process's processor time (from
bench/runstat) over the iterations. Needs perf (Debian's linux-perf).
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import gpgen  # noqa: E402
from run_bench import parse_report, parse_solving  # noqa: E402


def shares(report):
    """Self shares (per cent) of the symbols whose names end in pull and sns."""
    pull = sns = 0.0
    for line in report.splitlines():
        match = re.match(r"\s*([\d.]+)%\s+\S+\s+\S+\s+\[\.\]\s+(.*)$", line)
        if not match:
            continue
        name = match.group(2).strip()
        base = re.sub(r"\(.*$", "", name).split("::")[-1]
        if base == "pull":
            pull += float(match.group(1))
        elif base == "sns":
            sns += float(match.group(1))
    return pull, sns


def main(argv):
    if len(argv) < 4:
        print(__doc__)
        return 2
    build, family, size = os.path.abspath(argv[1]), argv[2], int(argv[3])
    orders = argv[4:] or ["natural", "camd", "amd"]
    tool = os.path.join(build, "tools", "gpdual-model")
    runstat = os.path.join(build, "bench", "runstat")
    work = tempfile.mkdtemp(prefix="gpshare-")
    try:
        folder = os.path.join(work, "model")
        gpgen.build(family, size, 1).write(folder)
        text = os.path.join(work, "model.gp")
        with open(text, "w") as handle:
            handle.write(subprocess.run([tool, "read", folder], check=True, capture_output=True,
                                        text=True).stdout)
        print("%-13s %6s %-7s %4s %2s %9s %9s %6s %6s %12s" % ("family", "size", "order", "iter",
              "tc", "solving", "cpu s", "pull%", "sns%", "pull+2sns/it"))
        for order in orders:
            data = os.path.join(work, "perf.data")
            stat = os.path.join(work, "stat")
            out = subprocess.run(["perf", "record", "-q", "-e", "cycles:u", "-o", data, runstat,
                                  stat, tool, "solve", text, "--order", order],
                                 capture_output=True, text=True).stdout
            with open(stat) as handle:
                cpu = float(handle.read().split()[0])
            code, steps, _ = parse_report(out)
            rep = subprocess.run(["perf", "report", "-i", data, "--stdio", "--sort",
                                  "comm,dso,sym"], capture_output=True, text=True).stdout
            pull, sns = shares(rep)
            per = (pull + sns) / 100.0 * cpu / steps if steps else float("nan")
            print("%-13s %6d %-7s %4d %2s %9.2f %9.3g %6.1f %6.1f %12.3g" % (
                family, size, order, steps, code, parse_solving(out), cpu, pull, sns, per))
            sys.stdout.flush()
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
