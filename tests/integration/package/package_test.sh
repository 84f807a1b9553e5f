#!/usr/bin/env bash
# Installs the build with `cmake --install`, builds the .deb with CPack, checks that the binary
# links directly only the C and C++ runtimes, libcurl and libcrypto, that the package depends on
# nothing but the Debian packages of those, recommends ca-certificates and carries a copyright
# file, a changelog, a manual page and an extended description, that lintian finds no error or
# warning in it, unpacks it into a scratch root with `dpkg -x`, renders the manual page there with
# `man -l` and runs the README's line that shows `plrai --help` outside a pipeline.
#
#   package_test.sh <build directory> <project root>
set -euo pipefail

build=$(cd "$1" && pwd)
root=$(cd "$2" && pwd)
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
if [ ${#debs[@]} != 1 ] || [ ! -f "${debs[0]}" ]; then fail "cpack made no single plrai_*.deb"; fi
deb=${debs[0]}
[ "$(dpkg-deb -f "$deb" Package)" = plrai ] || fail "the package is not named plrai"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"

# 3. The binary links directly only these libraries; fmt, pugixml, utf8proc and RE2 are inside
# it.
# Their packages are named alike on every current Debian and Ubuntu release (the renamed
# libcurl4t64 and libssl3t64 of newer releases provide the old names on 64-bit architectures).
binary=$build/plrai
expected_needed="libc.so.6 libcrypto.so.3 libcurl.so.4 libgcc_s.so.1 libm.so.6 libstdc++.so.6"
needed=$(readelf -d "$binary" | sed -nE 's/.*\(NEEDED\).*\[(.*)\]/\1/p' | sort | tr '\n' ' ')
[ "${needed% }" = "$expected_needed" ] ||
  fail "the binary links directly [${needed% }], expected [$expected_needed]"

# 4. The package depends on the packages of those libraries and nothing else, each owning the
# library the binary needs.
package_names=$(tr ',' '\n' <<<"$depends" | sed -E 's/^ *([^ (]+).*/\1/' | sort)
expected_depends="libc6 libcurl4 libgcc-s1 libssl3 libstdc++6"
[ "$(tr '\n' ' ' <<<"$package_names" | sed 's/ $//')" = "$expected_depends" ] ||
  fail "Depends is [$depends], expected the packages [$expected_depends]"
ldd_out=$(ldd "$binary")
for soname in $needed; do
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

# 5. The rest of the control file and the files: certificates recommended (libcurl cannot verify
# TLS without them), a summary and an extended description, the binary and the copyright file
# with the notices of the libraries linked in.
recommends=$(dpkg-deb -f "$deb" Recommends)
[ "$recommends" = ca-certificates ] || fail "Recommends is [$recommends], expected ca-certificates"
description=$(dpkg-deb -f "$deb" Description)
[ "$(wc -l <<<"$description")" -ge 3 ] || fail "the description has no extended part: $description"
section=$(dpkg-deb -f "$deb" Section)
[ "$section" = admin ] || fail "Section is [$section], expected admin"
maintainer=$(dpkg-deb -f "$deb" Maintainer)
[[ "$maintainer" =~ ^[^\<\>]+\ \<[^@\ ]+@[^@\ ]+\>$ ]] ||
  fail "Maintainer is [$maintainer], expected a name and an address"
files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $NF }' | sort | tr '\n' ' ')
expected_files="./usr/bin/plrai ./usr/share/doc/plrai/changelog.Debian.gz"
expected_files+=" ./usr/share/doc/plrai/copyright ./usr/share/lintian/overrides/plrai"
expected_files+=" ./usr/share/man/man1/plrai.1.gz "
[ "$files" = "$expected_files" ] || fail "the package holds [$files], expected [$expected_files]"

# 6. lintian, Debian's own checks of a package: no error and no warning; a tag that does not
# apply to a package outside Debian is overridden in packaging/lintian-overrides, with its reason.
command -v lintian >/dev/null || fail "lintian is not installed (scripts/deps installs it)"
status=0
lintian --fail-on error,warning --tag-display-limit 0 "$deb" >"$scratch/lintian.out" 2>&1 ||
  status=$?
cat "$scratch/lintian.out"
[ "$status" = 0 ] ||
  fail "lintian found errors or warnings in $(basename "$deb") (the E: and W: lines above)"

# 7. Unpacked into a scratch root, the README's line for trying the help runs as it stands.
dpkg -x "$deb" "$scratch/root"
plrai=$scratch/root/usr/bin/plrai
[ -x "$plrai" ] || fail "the package has no usr/bin/plrai"
copyright=$scratch/root/usr/share/doc/plrai/copyright
for library in fmt pugixml utf8proc RE2; do
  grep -q "Upstream-Name: $library" "$copyright" || fail "the copyright file lacks $library"
done
# Only the licences of what the binary carries: the libraries' packaging is under the GPL, none
# of their files in the binary is.
for licence in "Expat with embedded exception" Expat Unicode BSD-3-google Lucent; do
  grep -qx "License: $licence" "$copyright" || fail "the copyright file lacks the $licence licence"
done
if grep -n "GPL" "$copyright"; then fail "the copyright file names a GPL licence (above)"; fi
zcat "$scratch/root/usr/share/doc/plrai/changelog.Debian.gz" | head -1 |
  grep -q "^plrai ($(dpkg-deb -f "$deb" Version)) " ||
  fail "changelog.Debian.gz does not start with the package's version"

# 8. The manual page renders without a warning from man or groff, and lists every command the
# help lists, by its name and its alias.
command -v man >/dev/null || fail "man is not installed (scripts/deps installs man-db)"
man_page=$scratch/root/usr/share/man/man1/plrai.1.gz
LC_ALL=C.UTF-8 MANWIDTH=100 man --warnings -l "$man_page" >"$scratch/man.out" 2>"$scratch/man.err" ||
  { cat "$scratch/man.err" >&2; fail "man -l could not render plrai.1.gz"; }
[ ! -s "$scratch/man.err" ] || { cat "$scratch/man.err" >&2; fail "man -l warned (above)"; }
for section in NAME SYNOPSIS COMMANDS ENVIRONMENT "EXIT STATUS" FILES "SEE ALSO"; do
  grep -qx "$section" "$scratch/man.out" || fail "the manual page has no section $section"
done
base_env=(REGION_NAME=eu-west-1 MODEL_NAME=churn SAGEMAKER_EXECUTION_ROLE_ARN=arn:aws:iam::1:role/r
  PELORIN_OIDC_TOKEN=unused PELORIN_PIPELINE_ID=try)
commands=$(env -i "${base_env[@]}" "$plrai" s --help |
  awk '/^COMMANDS:/ { on = 1; next } /^[A-Z]+:/ { on = 0 } on && $1 ~ /,$/ && $1 != "help," {
    sub(/,$/, "", $1); print $1 " (s " $2 ")" }')
[ -n "$commands" ] || fail "plrai s --help lists no command"
while IFS= read -r command; do
  grep -qF -- "$command" "$scratch/man.out" || fail "the manual page does not list $command"
done <<<"$commands"

try_line=$(grep -E '^REGION_NAME=.* plrai --help$' "$root/README.md" || true)
[ "$(wc -l <<<"$try_line")" = 1 ] || try_line=''
[ -n "$try_line" ] ||
  fail "README.md has no single line 'REGION_NAME=... plrai --help' to try the tool with"
status=0
env -i PATH="$scratch/root/usr/bin:/usr/bin:/bin" HOME="$scratch" \
  bash -c "$try_line" >"$scratch/help.out" 2>"$scratch/help.err" || status=$?
cat "$scratch/help.out"
[ "$status" = 0 ] || { cat "$scratch/help.err" >&2; fail "plrai --help ended with status $status"; }
grep -q "A CLI used to facilitate sagemaker deployments" "$scratch/help.out" ||
  fail "plrai --help did not print the help"
grep -q "sagemaker, s" "$scratch/help.out" || fail "the help does not list the sagemaker command"
echo "package test: $(basename "$deb") installs and runs"
