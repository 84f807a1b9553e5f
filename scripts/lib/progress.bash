# shellcheck shell=bash
# Progress lines for the long, quiet parts of scripts/demo and scripts/test: a build prints a line
# per file into its log, and these read the log so that the terminal gets one short line at a
# steady pace instead of hundreds, or none.

# Prints how far the build writing log $1 has come: "45%" from the last "[ 45%]" of the Makefile
# generator or "[63/140]" of Ninja, "0%" before the first.
build_percent() {
  local mark
  mark=$(grep -aoE '^\[ *[0-9]+%\]|^\[[0-9]+/[0-9]+\]' "$1" 2>/dev/null | tail -n 1) || true
  mark=${mark//[][ ]/}
  case "$mark" in
    */*) echo "$((${mark%/*} * 100 / ${mark#*/}))%" ;;
    *%) echo "$mark" ;;
    *) echo "0%" ;;
  esac
}

# Prints a duration of $1 seconds as "3m07s" or "42s".
duration() {
  if (($1 >= 60)); then printf '%dm%02ds' $(($1 / 60)) $(($1 % 60)); else printf '%ds' "$1"; fi
}

# Prints "<label>: <percent> after <time>" every $4 seconds while process $3 runs, reading the
# build log $2; it stops by itself within a second of that process ending.
report_build() {
  local label=$1 log=$2 pid=$3 every=$4 started=$SECONDS waited
  while kill -0 "$pid" 2>/dev/null; do
    waited=0
    while ((waited < every)) && kill -0 "$pid" 2>/dev/null; do
      sleep 1
      waited=$((waited + 1))
    done
    if kill -0 "$pid" 2>/dev/null; then
      echo "$label: $(build_percent "$log") after $(duration $((SECONDS - started)))"
    fi
  done
}

# Runs the command after "--" with its output in log $2, printing "<label $1>: <percent>" every
# $3 seconds meanwhile; on a failure it shows the log's last 40 lines. Returns the command's
# status.
build_with_progress() {
  local label=$1 log=$2 every=$3 pid status=0
  shift 4
  "$@" >"$log" 2>&1 &
  pid=$!
  report_build "$label" "$log" "$pid" "$every"
  wait "$pid" || status=$?
  if ((status != 0)); then
    tail -n 40 "$log" >&2
    echo "$label failed with status $status; the whole output is in $log" >&2
  fi
  return "$status"
}

# Checks PLRAI_JOBS and prints the number of parallel build jobs: PLRAI_JOBS, else every core.
build_jobs() {
  local jobs=${PLRAI_JOBS:-$(nproc 2>/dev/null || echo 2)}
  if ! [[ "$jobs" =~ ^[1-9][0-9]*$ ]]; then
    echo "PLRAI_JOBS must be a whole number of build jobs of at least 1, not '$jobs'" >&2
    return 1
  fi
  echo "$jobs"
}
