"""What a tool that floods its output costs, as a user and an administrator meet it: the whole
process, its wall time and its peak memory (the kernel's maximum resident set, from wait4).

  flood_bench.py BRENLOW BRENLOWCLI [--window]

Cases:
  cli-report     BrenlowCli check: a 100 MB report (goal: under 64 MB, and the report once)
  cli-flash      BrenlowCli upgrade: a 100 MB flash output, then "Upgrade completed" (under 64 MB)
  window-flood   (--window, 60 s) the window's start-up check under a tool that writes for the whole
                 60 s: when the warning box shows (goal: within 61 s) and the peak (under 100 MB)
Run on a virtual screen (tests/xvfb-exec) for --window."""
import os
import shutil
import subprocess
import sys
import tempfile
import time

BRENLOW, BRENLOWCLI = sys.argv[1], sys.argv[2]


def program_dir(root, program, tool):
    os.makedirs(os.path.join(root, "Orvald"))
    shutil.copy(program, root)
    path = os.path.join(root, "Orvald", "Quillmont.exe")
    with open(path, "w") as f:
        f.write(tool)
    os.chmod(path, 0o755)
    open(os.path.join(root, "Orvald", "Pellwick.fluf"), "w").close()
    return os.path.join(root, os.path.basename(program))


def measure(argv, env, until=None):
    """Runs argv to its end (or until `until()` holds, then kills it); wall seconds, peak MiB,
    bytes on standard output."""
    start = time.monotonic()
    with tempfile.TemporaryFile() as out:
        process = subprocess.Popen(argv, env=env, stdout=out, stderr=subprocess.DEVNULL)
        seen = None
        while True:
            # wait4 rather than poll(): it gives the ended process's own resource use.
            pid, _, usage = os.wait4(process.pid, os.WNOHANG)
            if pid:
                break
            if until and seen is None and until():
                seen = time.monotonic() - start
                process.kill()
            time.sleep(0.02)
        process.returncode = 0
        wall = seen if until else time.monotonic() - start
        out.seek(0, os.SEEK_END)
        return wall, usage.ru_maxrss / 1024, out.tell()


def main():
    env = dict(os.environ, BRENLOW_RESTART_LOG="/dev/null")
    root = tempfile.mkdtemp(prefix="brenlow-flood-")
    env["BRENLOW_LOCK_DIR"] = root
    env["XDG_STATE_HOME"] = os.path.join(root, "state")
    report = ("#!/bin/sh\ncase \"$1\" in\n"
              "  -info) printf 'Firmware Revision : 56230a17\\n'; head -c 100000000 /dev/zero | tr '\\0' 'x' ;;\n"
              "  -upgrade) head -c 100000000 /dev/zero | tr '\\0' 'y'; echo; echo 'Upgrade completed' ;;\nesac\n")
    try:
        cli = program_dir(os.path.join(root, "cli"), BRENLOWCLI, report)
        wall, peak, written = measure([cli, "check", "--json"], env)
        print(f"cli-report   100 MB report:  {wall:6.2f} s  peak {peak:6.1f} MiB  stdout {written / 2**20:6.2f} MiB")
        wall, peak, written = measure([cli, "upgrade", "--json"], env)
        print(f"cli-flash    100 MB output:  {wall:6.2f} s  peak {peak:6.1f} MiB  stdout {written / 2**20:6.2f} MiB")
        if "--window" in sys.argv:
            flood = ("#!/bin/sh\ncase \"$1\" in\n"
                     "  -info) exec yes 'Firmware Revision : 56230a17 and much more' ;;\nesac\n")
            window = program_dir(os.path.join(root, "window"), BRENLOW, flood)

            def box_shown():
                found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^info$"],
                                       capture_output=True, text=True)
                return bool(found.stdout.strip())

            wall, peak, _ = measure([window], env, until=box_shown)
            print(f"window-flood 60 s flood:     warning box after {wall:6.2f} s  peak {peak:6.1f} MiB")
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
