# The set-up the benchmark scripts share; sourced, not run. It sets ROOT
# (the repository) and BUILD (BUILD_DIR, default build-bench) and gives:
#
#   bench_user_count DEFAULT [USERS]   sets USERS (exits 2 unless a number)
#   bench_need_time                    exits unless /usr/bin/time is there
#   bench_build TARGET GENERATOR       a Release build of TARGET and the
#                                      fixture library, then
#                                      bench/GENERATOR.cc linked against the
#                                      libraries as $GENERATOR
#   bench_work NAME                    sets WORK: a new directory under
#                                      WORK_DIR (default $TMPDIR or /tmp),
#                                      removed when the script ends
#   bench_seconds_since START [DIGITS] wall seconds since START (from
#                                      `date +%s.%N`), DIGITS (3) decimals
#   bench_peak_kib TIME_FILE           peak resident KiB from `time -v`
#   bench_rounds                       sets ROUNDS from $ROUNDS (default 5)
#   bench_spread FILE COLUMN           "min M  median D  max X" of COLUMN
#                                      (from 1) of FILE's lines
#   bench_ratio FILE A B TARGET        the same of column A / column B, then
#                                      "(target <= TARGET)" and " MISSED"
#                                      when the median is above it; the
#                                      exit status is 1 then (TARGET "-":
#                                      none)

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${BUILD_DIR:-$ROOT/build-bench}

bench_user_count() {
  USERS=${2:-$1}
  case $USERS in
    '' | *[!0-9]*) echo "usage: $0 [USERS]" >&2; exit 2 ;;
  esac
}

bench_need_time() {
  [ -x /usr/bin/time ] || { echo "/usr/bin/time is needed (apt-get install time)" >&2; exit 1; }
}

bench_build() {
  local target=$1 generator=$2 libs
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTALLYKEEPER_TESTS=OFF >/dev/null
  cmake --build "$BUILD" --target "$target" tk_fixture >/dev/null
  GENERATOR=$BUILD/$generator
  libs=$(find "$BUILD/src" -name 'libtk_*.a' | sort)
  # shellcheck disable=SC2086
  g++ -std=c++20 -O2 -I"$ROOT/src" "$ROOT/bench/$generator.cc" \
    -Wl,--start-group $libs -Wl,--end-group -o "$GENERATOR"
}

bench_work() {
  WORK=$(mktemp -d "${WORK_DIR:-${TMPDIR:-/tmp}}/$1.XXXXXX")
  trap 'rm -rf "$WORK"' EXIT
}

bench_seconds_since() {
  awk -v a="$1" -v b="$(date +%s.%N)" -v d="${2:-3}" 'BEGIN { printf "%.*f", d, b - a }'
}

bench_peak_kib() { awk -F': ' '/Maximum resident set size/ { print $2 }' "$1"; }

bench_rounds() {
  ROUNDS=${ROUNDS:-5}
  case $ROUNDS in
    '' | *[!0-9]* | 0) echo "ROUNDS must be a number above 0" >&2; exit 2 ;;
  esac
}

# Sorted values of one column, then their minimum, median and maximum.
bench_spread() {
  awk -v c="$2" '{ print $c }' "$1" | sort -g | awk '
    { v[++n] = $1 }
    END {
      m = n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
      printf "min %.3f  median %.3f  max %.3f", v[1], m, v[n]
    }'
}

bench_ratio() {
  local file=$1 a=$2 b=$3 target=$4 ratios
  ratios=$(mktemp)
  awk -v a="$a" -v b="$b" '{ print ($b > 0 ? $a / $b : 0) }' "$file" >"$ratios"
  local spread median
  spread=$(bench_spread "$ratios" 1)
  median=$(echo "$spread" | awk '{ print $4 }')
  rm -f "$ratios"
  if [ "$target" = - ]; then
    echo "$spread"
  elif awk -v m="$median" -v t="$target" 'BEGIN { exit !(m <= t) }'; then
    echo "$spread  (target <= $target)"
  else
    echo "$spread  (target <= $target)  MISSED"
    return 1
  fi
}
