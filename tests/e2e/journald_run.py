"""Runs a command with a real systemd-journald of the test's own, and reads back what it kept: in a
mount namespace of its own (started by `unshare -m --propagation private`), a tmpfs over /run (the
journal's sockets and its volatile files), over /var/log/journal, over the catalog's sources and
its database; the journal's message catalog is built from the given file alone. Nothing outside
the namespace sees any of it.

    unshare -m --propagation private python3 journald_run.py CATALOG OUT_DIR -- COMMAND ...

OUT_DIR receives entries.json (the product's entries as `journalctl -o json` gives them, fields and
all, _COMM included) and explained.txt (`journalctl -x`: each entry with its catalog text). The
command's exit code is written to OUT_DIR/exit-code."""
import json
import os
import shutil
import subprocess
import sys
import time

JOURNALD = "/lib/systemd/systemd-journald"


def tmpfs(place):
    subprocess.run(["mount", "-t", "tmpfs", "tmpfs", place], check=True)


def main():
    catalog, out, command = sys.argv[1], sys.argv[2], sys.argv[sys.argv.index("--") + 1:]
    tmpfs("/run")
    os.makedirs("/run/systemd/journal")
    os.makedirs("/run/log")
    if os.path.isdir("/var/log/journal"):
        tmpfs("/var/log/journal")
    tmpfs("/usr/lib/systemd/catalog")
    tmpfs("/var/lib/systemd/catalog")
    shutil.copy(catalog, "/usr/lib/systemd/catalog/")
    subprocess.run(["journalctl", "--update-catalog"], check=True)
    journald = subprocess.Popen([JOURNALD], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        for _ in range(200):
            if os.path.exists("/run/systemd/journal/socket"):
                break
            if journald.poll() is not None:
                break
            time.sleep(0.05)
        else:
            sys.exit("systemd-journald did not open its socket")
        if journald.poll() is not None:
            sys.exit(f"systemd-journald ended at its start ({journald.returncode})")
        code = subprocess.run(command).returncode
        with open(os.path.join(out, "exit-code"), "w") as f:
            f.write(str(code))
        # What the journal has taken in is on its files once it has synced (SIGUSR1 flushes to
        # /var; SIGRTMIN+1 syncs): journalctl --sync asks for that and waits.
        subprocess.run(["journalctl", "--sync"], check=False, timeout=30)
        query = ["journalctl", "--no-pager", "--identifier=upgrade-fw-info-tools"]
        lines = subprocess.run(query + ["-o", "json"], capture_output=True, text=True, check=True).stdout
        with open(os.path.join(out, "entries.json"), "w") as f:
            json.dump([json.loads(line) for line in lines.splitlines() if line.strip()], f)
        explained = subprocess.run(query + ["-x"], capture_output=True, text=True, check=True).stdout
        with open(os.path.join(out, "explained.txt"), "w") as f:
            f.write(explained)
    finally:
        journald.terminate()
        journald.wait(timeout=30)


if __name__ == "__main__":
    main()
