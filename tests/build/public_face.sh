#!/usr/bin/env bash
# public_face.sh SOURCE_DIR
# The programs that use the runtime as a form does reach it only through its public headers
# (include/fun/): the gallery includes nothing else of this tree, the firmware window nothing of
# the runtime's or the toolkit layer's private folders. The public headers include only each other
# and the system's.
set -uo pipefail
cd "$1"
status=0
reach() {  # reach WHAT PATTERN FILES...: every include of the files that matches the pattern
  local what=$1 pattern=$2; shift 2
  local found
  found=$(grep -nE "^[[:space:]]*#[[:space:]]*include[[:space:]]*[\"<]($pattern)" "$@")
  if [ -n "$found" ]; then
    echo "$what reaches past the runtime's public headers:"
    echo "$found"
    status=1
  fi
}
gallery=$(find examples/gallery -name '*.cpp' -o -name '*.h')
window=$(ls app/Brenlow*.cpp app/Brenlow*.h app/tool_run.cpp app/tool_run.h app/main.cpp)
[ -n "$gallery" ] && [ -n "$window" ] || { echo "public_face: the sources were not found"; exit 1; }
reach "the gallery" 'runtime/|tk/|base/|platform/|app/|tk\.h|\.\./' $gallery
reach "the firmware window" 'runtime/|tk/|base/|tk\.h' $window
reach "a public header" '(runtime|tk|base|platform|app)/|[a-z_]+\.h"' $(find include/fun -name '*.h')
[ $status -eq 0 ] && echo "the gallery and the firmware window use the runtime through include/fun only"
exit $status
