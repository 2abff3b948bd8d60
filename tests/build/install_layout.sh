#!/usr/bin/env bash
# `cmake --install` of this build into a scratch root: the programs in their own folder with the
# signed package beside them, links to them in bin that work from anywhere (the program finds its
# real folder), the journal's catalog that journalctl accepts with one entry for each published
# event, and the documents. The installed programs are this build's (the restart recorder).
#   install_layout.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
source_dir=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
root=$scratch/root
fail() { echo "install layout: $*"; exit 1; }

cmake --install "$build" --prefix "$root/usr" >/dev/null
folder=$root/usr/lib/upgrade-fw-info-tools
for file in Brenlow BrenlowCli Orvald/Quillmont.exe; do [ -x "$folder/$file" ] || fail "$file is not an installed program"; done
for file in Orvald/Pellwick.fluf Orvald/package.manifest Orvald/package.manifest.minisig; do
  [ -f "$folder/$file" ] || fail "$file is missing"
done
for program in Brenlow BrenlowCli; do
  [ "$(readlink "$root/usr/bin/$program")" = "../lib/upgrade-fw-info-tools/$program" ] || fail "bin/$program is not the link"
done
for doc in README.md brenlowcli.schema.json examples/fleet/ansible/upgrade-firmware.yml; do
  [ -f "$root/usr/share/doc/upgrade-fw-info-tools/$doc" ] || fail "the document $doc is missing"
done

# The link in bin, run from elsewhere, checks the package of the real folder (the simulator starts
# on the old revision: exit 10).
mkdir "$scratch/places" "$scratch/elsewhere"
set +e
report=$(cd "$scratch/elsewhere" && env BRENLOW_LOCK_DIR="$scratch/places" FWSIM_STATE="$scratch/disk.state" \
  XDG_STATE_HOME="$scratch/state-home" "$root/usr/bin/BrenlowCli" check --json 2>/dev/null)
code=$?
set -e
[ "$code" = 10 ] || fail "bin/BrenlowCli check exited $code: $report"
grep -q "\"tool\": \"$folder/Orvald/Quillmont.exe\"" <<<"$report" || fail "not the installed package's tool: $report"

# The catalog: journalctl builds its database in the scratch root, with exactly the README's ids.
journalctl --root="$root" --update-catalog || fail "journalctl refused the catalog"
listed=$(journalctl --root="$root" --list-catalog | awk '{print $1}' | sort)
published=$(grep -oE '^\| `[a-z-]+` \| `[0-9a-f]{32}`' "$source_dir/README.md" | grep -oE '[0-9a-f]{32}' | sort)
[ -n "$published" ] && [ "$listed" = "$published" ] || fail "catalog ids: $listed; published: $published"
echo "installed: programs, package, links, catalog ($(wc -l <<<"$listed") entries), documents"
