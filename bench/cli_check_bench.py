"""`BrenlowCli check` as a fleet runs it, with the package's copies kept from an earlier run (a
first run, not timed, made them), against the same run of a build without the package's check
(configured with -DBRENLOW_BENCH_UNCHECKED_PACKAGE=ON, for this benchmark only). Whole processes,
run in turn (interleaved), medians of the wall-clock times.

    python3 bench/cli_check_bench.py BRENLOWCLI UNCHECKED_BRENLOWCLI ORVALD_FOLDER [repetitions]
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

CHECKED, UNCHECKED, ORVALD = sys.argv[1:4]
REPS = int(sys.argv[4]) if len(sys.argv) > 4 else 41


def program(root, name, cli):
    """A program folder of its own with the package, and places of its own."""
    folder = os.path.join(root, name)
    os.makedirs(os.path.join(folder, "Orvald"))
    shutil.copy(cli, os.path.join(folder, "BrenlowCli"))
    for file in ("Quillmont.exe", "Pellwick.fluf", "package.manifest", "package.manifest.minisig"):
        shutil.copy(os.path.join(ORVALD, file), os.path.join(folder, "Orvald", file))
    state = os.path.join(folder, "state")
    os.makedirs(state, mode=0o755)
    env = dict(os.environ, BRENLOW_STATE_DIR=state, BRENLOW_LOCK_DIR=state,
               XDG_STATE_HOME=os.path.join(folder, "log"), FWSIM_STATE=os.path.join(root, "disk.state"))
    return [os.path.join(folder, "BrenlowCli"), "check"], env


def timed(command):
    args, env = command
    start = time.perf_counter()
    run = subprocess.run(args, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    elapsed = time.perf_counter() - start
    if run.returncode not in (0, 10):
        sys.exit(f"{args[0]} check ended with {run.returncode}")
    return elapsed


def main():
    root = tempfile.mkdtemp(prefix="cli-check-bench-")
    try:
        os.chmod(root, 0o755)
        with open(os.path.join(root, "disk.state"), "w") as f:
            f.write("56240b31\n")
        checked, unchecked = program(root, "checked", CHECKED), program(root, "unchecked", UNCHECKED)
        # The first run makes the kept copies (and warms the page cache for both).
        timed(checked)
        timed(unchecked)
        ours, theirs = [], []
        for _ in range(REPS):
            ours.append(timed(checked))
            theirs.append(timed(unchecked))
        a, b = statistics.median(ours), statistics.median(theirs)
        print(f"BrenlowCli check with kept copies: {a * 1000:.1f} ms; without the package check: {b * 1000:.1f} ms; "
              f"ratio {a / b:.2f} (goal at most 1.10)")
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
