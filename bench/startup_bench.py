#!/usr/bin/python3
"""A gpdual-model process on a small model, side by side with another build and with /bin/true.

  startup_bench.py TOOL [OTHER_TOOL] [--runs N] [--model FOLDER]

Runs `TOOL solve MODEL --quiet` (default MODEL: tests/data/gp-testsets/rijc787, 48 terms) and
`TOOL --help`, and the same with OTHER_TOOL (a build to compare with), and /bin/true (the cost of a
process on this machine), taking turns so that a change in the machine's load falls on all of
them. Prints the median wall time and the median processor time (user + system, from the child's
rusage) of each, in milliseconds, and the ratio of each command's processor time to the first's.
"""
import os
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


# posix_spawn (a vfork): the interpreter's own fork would cost more than the commands measured.
NULL_OUT = [(os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0),
            (os.POSIX_SPAWN_OPEN, 2, os.devnull, os.O_WRONLY, 0)]


def run_once(argv):
    t0 = time.perf_counter()
    pid = os.posix_spawn(argv[0], argv, os.environ, file_actions=NULL_OUT)
    _, status, usage = os.wait4(pid, 0)
    wall = time.perf_counter() - t0
    code = os.waitstatus_to_exitcode(status)
    if code != 0:
        raise SystemExit("%s ended with %d" % (" ".join(argv), code))
    return 1e3 * wall, 1e3 * (usage.ru_utime + usage.ru_stime)


def main():
    args = sys.argv[1:]
    runs, model = 300, os.path.join(ROOT, "tests", "data", "gp-testsets", "rijc787")
    if "--runs" in args:
        k = args.index("--runs")
        runs = int(args[k + 1])
        del args[k:k + 2]
    if "--model" in args:
        k = args.index("--model")
        model = args[k + 1]
        del args[k:k + 2]
    if not args:
        raise SystemExit(__doc__)
    commands = []
    for tool in args:
        commands.append(("%s solve" % tool, [tool, "solve", model, "--quiet"]))
        commands.append(("%s --help" % tool, [tool, "--help"]))
    commands.append(("/bin/true", ["/bin/true"]))
    times = {name: [] for name, _ in commands}
    for _ in range(runs):
        for name, argv in commands:
            times[name].append(run_once(argv))
    first = statistics.median(c for _, c in times[commands[0][0]])
    print("model %s, median of %d runs each, milliseconds" % (model, runs))
    print("%-70s %8s %8s %8s" % ("command", "wall", "cpu", "cpu/1st"))
    for name, _ in commands:
        wall = statistics.median(w for w, _ in times[name])
        cpu = statistics.median(c for _, c in times[name])
        print("%-70s %8.2f %8.2f %8.2f" % (name, wall, cpu, cpu / first))


if __name__ == "__main__":
    main()
