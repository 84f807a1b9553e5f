#!/usr/bin/env bash
# Runs scripts/deps in a scratch HOME with Debian's own python3 first on a PATH of the system
# folders only. Debian's interpreter has no moto, so scripts/deps must make the virtual
# environment (in ~/.cache/plrai/venv, or under PLRAI_TOOLS_DIR) and either install the modules
# there or, without a reachable package index, fail naming the environment and the modules with
# one line on installing from wheels. Either way nothing lands in the system's Python, and a
# second run reuses the environment. A first python3 with the modules is used only when their
# versions are compatible with scripts/requirements.txt.
#
#   deps_test.sh <project root>
set -euo pipefail

root=$(cd "$1" && pwd)
system_python=/usr/bin/python3
if [ ! -x "$system_python" ]; then
  echo "deps test: skipped, there is no $system_python" >&2
  exit 77
fi
if "$system_python" -c 'import moto' 2>/dev/null; then
  echo "deps test: skipped, $system_python has moto, so scripts/deps would not need a venv" >&2
  exit 77
fi
scratch=$(mktemp -d "${TMPDIR:-/tmp}/plrai-deps-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
fail() {
  echo "deps test: $*" >&2
  exit 1
}

# Every file of the system interpreter's site directories, with its size and time: the same
# after scripts/deps, or it installed into the system's Python.
system_files() {
  "$system_python" -c 'import site; print("\n".join(site.getsitepackages()))' |
    while IFS= read -r dir; do
      if [ -d "$dir" ]; then find "$dir" -printf '%p %s %T@\n'; fi
    done | sort
}
system_files >"$scratch/before"

# Runs scripts/deps --print-python with HOME $1 and the further variables after it; its status,
# standard output and standard error land in $scratch/{status,out,err}.
run_deps() {
  local home=$1 status=0
  shift
  mkdir -p "$home"
  # Pip's own settings and the proxy pass through, so that a machine with an index installs.
  local passed=()
  while IFS= read -r var; do passed+=("$var"); done < <(
    env | grep -E '^(PIP_[A-Z_]*|https?_proxy|HTTPS?_PROXY|no_proxy|NO_PROXY)=' || true)
  env -i HOME="$home" PATH=/usr/bin:/bin:/usr/sbin:/sbin:/usr/local/bin "${passed[@]}" "$@" \
    "$root/scripts/deps" --print-python >"$scratch/out" 2>"$scratch/err" || status=$?
  echo "$status" >"$scratch/status"
}

# Checks the outcome of a run that was to use the virtual environment $1.
check_outcome() {
  local venv=$1 status
  status=$(cat "$scratch/status")
  if [ ! -x "$venv/bin/python3" ] || [ ! -f "$venv/pyvenv.cfg" ]; then
    fail "no virtual environment in $venv; scripts/deps said: $(cat "$scratch/err")"
  fi
  if [ "$status" = 0 ]; then
    [ "$(cat "$scratch/out")" = "$venv/bin/python3" ] ||
      fail "scripts/deps printed [$(cat "$scratch/out")], expected $venv/bin/python3"
    "$venv/bin/python3" -c 'import moto, boto3, botocore, flask, werkzeug, yaml' ||
      fail "the virtual environment lacks a test module"
    echo "deps test: the modules were installed into $venv"
  else
    [ "$status" = 1 ] || fail "scripts/deps ended with status $status: $(cat "$scratch/err")"
    [ ! -s "$scratch/out" ] || fail "a failed scripts/deps printed [$(cat "$scratch/out")]"
    for part in "$venv" "moto[server]" PyYAML "package index"; do
      grep -qF -- "$part" "$scratch/err" ||
        fail "the failure does not name [$part]: $(cat "$scratch/err")"
    done
    [ "$(grep -c -- '--find-links' "$scratch/err")" = 1 ] ||
      fail "the failure does not give one --find-links line: $(cat "$scratch/err")"
    echo "deps test: no package index; scripts/deps failed as it should:"
    grep -A2 'pip could not install' "$scratch/err"
  fi
}

# The pipeline validators from npm are not this test's business: their stamp of a failed attempt
# makes scripts/deps leave them alone.
no_npm() { mkdir -p "$1" && touch "$1/.npm-unreachable"; }

# 1. The default place, twice: the second run finds the environment and keeps it.
home=$scratch/home
no_npm "$home/.cache/plrai/tools"
run_deps "$home"
check_outcome "$home/.cache/plrai/venv"
made=$(stat -c %Y "$home/.cache/plrai/venv/pyvenv.cfg")
sleep 1
run_deps "$home"
check_outcome "$home/.cache/plrai/venv"
[ "$(stat -c %Y "$home/.cache/plrai/venv/pyvenv.cfg")" = "$made" ] ||
  fail "the second run made the virtual environment again"

# 2. PLRAI_TOOLS_DIR moves it.
no_npm "$scratch/tools"
run_deps "$scratch/home2" PLRAI_TOOLS_DIR="$scratch/tools"
check_outcome "$scratch/tools/venv"
[ ! -e "$scratch/home2/.cache/plrai/venv" ] || fail "PLRAI_TOOLS_DIR did not move the venv"

# 3. The first python3 on PATH decides by the versions pinned in scripts/requirements.txt: one
# whose moto is of another minor version is not used (scripts/deps makes its environment, or
# fails naming it), and one whose modules are all compatible is used as it is. The older moto is
# metadata put first on the interpreter's path, which is all scripts/deps reads.
base=$system_python
while IFS= read -r candidate; do
  if "$candidate" -c 'import moto, boto3, botocore, flask, werkzeug, yaml' 2>/dev/null; then
    base=$candidate
    break
  fi
done < <(which -a python3)
mkdir -p "$scratch/old-moto/moto-5.0.0.dist-info" "$scratch/older" "$scratch/same"
printf 'Metadata-Version: 2.1\nName: moto\nVersion: 5.0.0\n' \
  >"$scratch/old-moto/moto-5.0.0.dist-info/METADATA"
printf '#!/bin/sh\nPYTHONPATH=%s exec %s "$@"\n' "$scratch/old-moto" "$base" >"$scratch/older/python3"
printf '#!/bin/sh\nexec %s "$@"\n' "$base" >"$scratch/same/python3"
chmod +x "$scratch/older/python3" "$scratch/same/python3"
no_npm "$scratch/home4/.cache/plrai/tools"
run_deps "$scratch/home4" PATH="$scratch/older:/usr/bin:/bin:/usr/sbin:/sbin"
[ "$(cat "$scratch/out")" != "$scratch/older/python3" ] ||
  fail "scripts/deps used a python3 whose moto is 5.0.0"
check_outcome "$scratch/home4/.cache/plrai/venv"
if [ "$base" != "$system_python" ]; then
  no_npm "$scratch/home5/.cache/plrai/tools"
  run_deps "$scratch/home5" PATH="$scratch/same:/usr/bin:/bin:/usr/sbin:/sbin"
  if [ "$(cat "$scratch/status")" != 0 ] || [ "$(cat "$scratch/out")" != "$scratch/same/python3" ]
  then
    fail "scripts/deps did not use $base, whose modules are compatible: $(cat "$scratch/err")"
  fi
  [ ! -e "$scratch/home5/.cache/plrai/venv" ] || fail "scripts/deps made a venv all the same"
  echo "deps test: a python3 with compatible modules ($base) is used as it is"
else
  echo "deps test: no python3 on PATH has the modules, so only an incompatible one was tried"
fi

# 4. Nothing went into the system's Python or a user site of it.
system_files >"$scratch/after"
diff "$scratch/before" "$scratch/after" >&2 || fail "scripts/deps changed the system's Python"
for home in "$scratch/home" "$scratch/home2"; do
  [ ! -e "$home/.local/lib" ] || fail "scripts/deps installed into the user site of $home"
done
echo "deps test: the system's Python is as it was"
