"""Verifying and copying a new 64 MiB firmware image as the programs do (bench/package_check: the
signature, then each file whose digest is new copied into the kept copies while it is hashed, and
named in a run's private folder), against `sha256sum` of the same image. Whole processes, run in
turn (interleaved), medians of the wall-clock times; the kept copies are removed before each check
(outside its time), so that each finds the image new.

    python3 bench/package_bench.py build/bin/package_check [repetitions]
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

CHECK = sys.argv[1]
REPS = int(sys.argv[2]) if len(sys.argv) > 2 else 21
HERE = os.path.dirname(os.path.abspath(__file__))


def timed(args):
    start = time.perf_counter()
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - start


def main():
    root = tempfile.mkdtemp(prefix="package-bench-")
    try:
        orvald = os.path.join(root, "Orvald")
        copies = os.path.join(root, "copies")
        os.makedirs(orvald)
        os.makedirs(copies, mode=0o700)
        with open(os.path.join(orvald, "Quillmont.exe"), "wb") as f:
            f.write(b"#!/bin/sh\n")
        image = os.path.join(orvald, "Pellwick.fluf")
        with open(image, "wb") as f:
            f.write(os.urandom(64 << 20))
        subprocess.run([os.path.join(HERE, "..", "scripts", "sign-package"), orvald], check=True)
        # Warm the page cache for both.
        kept = os.path.join(copies, "kept-copies")
        timed(["sha256sum", image])
        timed([CHECK, orvald, copies])
        ours, theirs = [], []
        for _ in range(REPS):
            theirs.append(timed(["sha256sum", image]))
            shutil.rmtree(kept, ignore_errors=True)
            ours.append(timed([CHECK, orvald, copies]))
        a, b = statistics.median(ours), statistics.median(theirs)
        print(f"package check of a 64 MiB image: {a * 1000:.1f} ms; sha256sum: {b * 1000:.1f} ms; "
              f"ratio {a / b:.2f} (goal at most 1.30)")
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
