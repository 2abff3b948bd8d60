"""Where the window's memory goes at start-up: the program when its start-up check is done (its
"result=" line) and wish with the same window once it is mapped, each read from
/proc/<pid>/smaps_rollup and, mapping by mapping, /proc/<pid>/smaps, grouped by what is mapped (a
library, the program, the heap, anonymous memory, the stack). Peak (VmHWM) and resident (Rss)
KiB, medians of a few fresh processes; run on an X display (bench/run gives it a virtual one).

    python3 bench/startup_memory.py PROGRAM WISH_SCRIPT [repetitions] [environment for PROGRAM: NAME=VALUE...]
"""
import collections
import os
import statistics
import subprocess
import sys
import time

PROGRAM, SCRIPT = sys.argv[1], sys.argv[2]
REPS = int(sys.argv[3]) if len(sys.argv) > 3 else 5
TITLE = "Upgrade FW Info Tools"


def read_memory(pid):
    """VmHWM, the rollup's Rss and Pss, and Rss and private KiB by what is mapped."""
    with open(f"/proc/{pid}/status") as f:
        hwm = next(int(line.split()[1]) for line in f if line.startswith("VmHWM:"))
    rollup = {}
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            parts = line.split()
            if len(parts) == 3 and parts[2] == "kB":
                rollup[parts[0].rstrip(":")] = int(parts[1])
    by = collections.defaultdict(lambda: [0, 0])
    name = None
    with open(f"/proc/{pid}/smaps") as f:
        for line in f:
            parts = line.split()
            if not parts[0].endswith(":"):
                path = parts[5] if len(parts) > 5 else "[anonymous]"
                name = os.path.basename(path) if path.startswith("/") else path
            elif parts[0] == "Rss:":
                by[name][0] += int(parts[1])
            elif parts[0] in ("Private_Clean:", "Private_Dirty:"):
                by[name][1] += int(parts[1])
    return hwm, rollup, by


def wait_for_window(timeout=30):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{TITLE}$"],
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0:
            return
        time.sleep(0.01)
    sys.exit("no window")


def measure_program(env):
    p = subprocess.Popen([PROGRAM], stdout=subprocess.PIPE, env=env)
    for line in p.stdout:
        if line.startswith(b"result=") or b"note=the firmware package was refused" in line:
            break
    wait_for_window()
    memory = read_memory(p.pid)
    p.kill()
    p.wait()
    return memory


def measure_wish():
    p = subprocess.Popen(["/usr/bin/wish", SCRIPT], stdout=subprocess.DEVNULL)
    wait_for_window()
    time.sleep(0.05)
    memory = read_memory(p.pid)
    p.kill()
    p.wait()
    return memory


def summary(samples):
    hwm = statistics.median(s[0] for s in samples)
    rss = statistics.median(s[1].get("Rss", 0) for s in samples)
    pss = statistics.median(s[1].get("Pss", 0) for s in samples)
    names = set().union(*(s[2].keys() for s in samples))
    by = {n: (statistics.median(s[2].get(n, [0, 0])[0] for s in samples),
              statistics.median(s[2].get(n, [0, 0])[1] for s in samples)) for n in names}
    return hwm, rss, pss, by


def main():
    env = dict(os.environ)
    for item in sys.argv[4:]:
        key, _, value = item.partition("=")
        env[key] = value
    ours, wish = [], []
    for _ in range(REPS):
        ours.append(measure_program(env))
        wish.append(measure_wish())
    a, b = summary(ours), summary(wish)
    print(f"peak (VmHWM) KiB: program {a[0]:.0f}, wish {b[0]:.0f}, ratio {a[0] / b[0]:.2f}")
    print(f"resident (Rss) KiB: program {a[1]:.0f}, wish {b[1]:.0f}; Pss program {a[2]:.0f}, wish {b[2]:.0f}")
    print(f"{'mapping':40} {'program Rss':>12} {'private':>8} {'wish Rss':>9} {'private':>8} {'Rss diff':>9}")
    names = sorted(set(a[3]) | set(b[3]), key=lambda n: -abs(a[3].get(n, (0, 0))[0] - b[3].get(n, (0, 0))[0]))
    for n in names:
        x, y = a[3].get(n, (0, 0)), b[3].get(n, (0, 0))
        if max(x[0], y[0]) < 16:
            continue
        print(f"{n[:40]:40} {x[0]:12.0f} {x[1]:8.0f} {y[0]:9.0f} {y[1]:8.0f} {x[0] - y[0]:+9.0f}")


if __name__ == "__main__":
    main()
