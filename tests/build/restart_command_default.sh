#!/usr/bin/env bash
# A build configured by hand, with nothing said about the restart, gets the recorder; the machine's
# own restart only when asked for by name. Configures only (no compiling) in a scratch directory.
set -euo pipefail
source_dir=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
generated() { cat "$scratch/$1/generated/restart_command_program.cpp"; }

cmake -S "$source_dir" -B "$scratch/default" -DBRENLOW_BUILD_TESTS=OFF -DBRENLOW_BUILD_BENCH=OFF >/dev/null
generated default | grep -q 'restart-recorder", "-r", "-t", "0"' || { echo "default build: not the recorder"; generated default; exit 1; }

cmake -S "$source_dir" -B "$scratch/system" -DBRENLOW_BUILD_TESTS=OFF -DBRENLOW_BUILD_BENCH=OFF \
  -DBRENLOW_RESTART_COMMAND=system >/dev/null
generated system | grep -q 'return {};' || { echo "system build: not the machine's restart"; generated system; exit 1; }
echo "default: recorder; system: the machine's own"
