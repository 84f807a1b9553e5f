#!/usr/bin/env bash
# Installs the build with `cmake --install`, builds the .deb with CPack, checks that it declares
# a Debian package for every shared library the binary needs, unpacks it into a scratch root with
# `dpkg -x` and runs `plrai --help` from there with only the variables the README asks for.
#
#   package_test.sh <build directory>
set -euo pipefail

build=$(cd "$1" && pwd)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/plrai-package-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
fail() {
  echo "package test: $*" >&2
  exit 1
}

# 1. cmake --install puts the binary in bin/ under the prefix.
cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
[ -x "$scratch/prefix/bin/plrai" ] || fail "cmake --install did not put plrai in bin/"

# 2. The .deb, built in the scratch directory so that parallel test runs do not meet.
(cd "$build" && cpack -G DEB -B "$scratch/cpack" >"$scratch/cpack.log" 2>&1) ||
  { cat "$scratch/cpack.log" >&2; fail "cpack failed"; }
debs=("$scratch"/cpack/plrai_*.deb)
[ ${#debs[@]} = 1 ] && [ -f "${debs[0]}" ] || fail "cpack made no single plrai_*.deb"
deb=${debs[0]}
[ "$(dpkg-deb -f "$deb" Package)" = plrai ] || fail "the package is not named plrai"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"

# 3. Every library the binary links directly is provided by a package it depends on.
package_names=$(tr ',' '\n' <<<"$depends" | sed -E 's/^ *([^ (]+).*/\1/')
for required in libcurl4 libssl3 libutf8proc2; do
  grep -qx "$required" <<<"$package_names" || fail "Depends lacks $required: $depends"
done
binary=$build/plrai
ldd_out=$(ldd "$binary")
for soname in $(objdump -p "$binary" | awk '$1 == "NEEDED" { print $2 }'); do
  path=$(awk -v so="$soname" '$1 == so && $2 == "=>" { print $3 }' <<<"$ldd_out")
  [ -n "$path" ] || fail "ldd does not resolve $soname"
  owner=""
  # With /lib merged into /usr/lib, the loader's path and dpkg's may differ by the /usr prefix.
  for candidate in "$path" "${path#/usr}" "/usr$path" "$(readlink -f "$path")"; do
    if owner=$(dpkg -S "$candidate" 2>/dev/null | head -1 | cut -d: -f1); then
      [ -n "$owner" ] && break
    fi
  done
  [ -n "$owner" ] || fail "no Debian package owns $path ($soname)"
  grep -qx "$owner" <<<"$package_names" || fail "$soname comes from $owner, which Depends lacks"
done

# 4. Unpacked into a scratch root, the binary runs with the base variables of the README.
dpkg -x "$deb" "$scratch/root"
plrai=$scratch/root/usr/bin/plrai
[ -x "$plrai" ] || fail "the package has no usr/bin/plrai"
status=0
env -i PATH=/usr/bin:/bin HOME="$scratch" \
  REGION_NAME=eu-west-1 MODEL_NAME=churn \
  SAGEMAKER_EXECUTION_ROLE_ARN=arn:aws:iam::123456789012:role/ci \
  PELORIN_OIDC_TOKEN=oidc-token PELORIN_PIPELINE_ID=6f1a0d1e-52b5-4c0c-9a55-8bfb5d1c3c11 \
  "$plrai" --help >"$scratch/help.out" 2>"$scratch/help.err" || status=$?
cat "$scratch/help.out"
[ "$status" = 0 ] || { cat "$scratch/help.err" >&2; fail "plrai --help ended with status $status"; }
grep -q "A CLI used to facilitate sagemaker deployments" "$scratch/help.out" ||
  fail "plrai --help did not print the help"
grep -q "sagemaker, s" "$scratch/help.out" || fail "the help does not list the sagemaker command"
echo "package test: $(basename "$deb") installs and runs"
