"""What the flash keeper costs from `BrenlowCli upgrade` to the tool's start.

The flash runs in a keeper process that the companion starts; what that adds to the way from the
command to the tool is the companion's own start and the keeper's start. The same work done in one
process (the keeper started directly: lock, check under the lock, power, inhibitor, record, tool) is
what an in-process flash did. Both are timed as whole processes, interleaved, from just before the
process is started to the moment the tool starts (the tool writes the clock first thing).

    python3 bench/keeper_bench.py build/bin/BrenlowCli [runs]
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

TOOL = """#!/bin/sh
case "$1" in
  -info) printf 'Model : X\\nFirmware Revision : 56230a17\\n' ;;
  -upgrade) date +%s%N > "$(dirname "$0")/started"; echo 'Upgrade completed' ;;
esac
"""


def main():
    cli = os.path.abspath(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 31
    root = tempfile.mkdtemp(prefix="keeper-bench-")
    try:
        app = os.path.join(root, "app")
        os.makedirs(os.path.join(app, "Orvald"))
        shutil.copy(cli, os.path.join(app, "BrenlowCli"))
        tool = os.path.join(app, "Orvald", "Quillmont.exe")
        with open(tool, "w") as f:
            f.write(TOOL)
        os.chmod(tool, 0o755)
        locks = os.path.join(root, "locks")
        os.makedirs(locks)
        power = os.path.join(root, "power", "AC")
        os.makedirs(power)
        for name, value in (("type", "Mains"), ("online", "1")):
            with open(os.path.join(power, name), "w") as f:
                f.write(value + "\n")
        env = dict(os.environ, BRENLOW_LOCK_DIR=locks, BRENLOW_POWER_SUPPLY_DIR=os.path.dirname(power),
                   XDG_STATE_HOME=os.path.join(root, "state"), BRENLOW_RESTART_LOG=os.path.join(root, "restart.log"),
                   DBUS_SYSTEM_BUS_ADDRESS="unix:path=/nonexistent")
        ways = {
            "BrenlowCli upgrade (through the keeper)": [os.path.join(app, "BrenlowCli"), "upgrade"],
            "the keeper alone (the in-process flash)": [os.path.join(app, "BrenlowCli"), "--flash-keeper", app],
        }
        times = {name: [] for name in ways}
        for _ in range(runs):
            for name, argv in ways.items():
                record = os.path.join(locks, "last-flash.json")
                if os.path.exists(record):
                    os.remove(record)  # every run on a machine that awaits no restart
                started = time.time_ns()
                subprocess.run(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
                with open(os.path.join(app, "Orvald", "started")) as f:
                    times[name].append((int(f.read()) - started) / 1e6)
        print(f"From the command to the tool's start, medians of {runs} interleaved runs:")
        medians = {name: statistics.median(values) for name, values in times.items()}
        for name, median in medians.items():
            print(f"  {name:42s} {median:7.2f} ms")
        through, alone = medians.values()
        print(f"  the keeper costs {through - alone:+.2f} ms ({through / alone:.2f}x); the goal: at most 20 ms more")
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
