#!/usr/bin/env bash
# Sets up the machine, builds Velvanet and runs the whole test suite in a plain
# build, under ASan+UBSan and under TSan (the three at once), then each
# fuzzer for VV_FUZZ_SECONDS (30) from its corpus. VV_QUICK=1 runs the plain
# build only; VV_TEST_JOBS sets ctest's parallelism (default: every core).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"

bash scripts/setup.sh
JOBS="$(nproc)"
# Rebuilds in another checkout of the same tree hit the compiler cache.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$ROOT}"

build() { # dir, cmake options...
  local dir="$1"; shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$JOBS"
  bash scripts/make_db.sh "$dir"
}

# Every core: the tests that run publishers and readers in real time take a
# slot of their own budget (tests/CMakeLists.txt), the rest run beside them.
suite() { # dir
  (cd "$1" && ctest --output-on-failure -j "${VV_TEST_JOBS:-$JOBS}" --timeout 900)
}

build build
if [ "${VV_QUICK:-0}" = "1" ]; then
  suite build
else
  build build-asan -DVV_ASAN=ON -DVV_BENCH=OFF
  build build-tsan -DVV_TSAN=ON -DVV_BENCH=OFF
  # The three suites run at once, each into a log of its own that is shown
  # whole when it ends; the suite is made to hold on a machine loaded twice
  # over, which this is.
  pids=()
  suite build >build/suite.log 2>&1 & pids+=($!)
  ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS="suppressions=$ROOT/tests/lsan.supp" suite build-asan \
    >build-asan/suite.log 2>&1 & pids+=($!)
  TSAN_OPTIONS=halt_on_error=1 suite build-tsan >build-tsan/suite.log 2>&1 & pids+=($!)
  dir=(build build-asan build-tsan)
  failed=0
  for i in 0 1 2; do
    if wait "${pids[$i]}"; then rc=0; else rc=$?; failed=1; fi
    echo "==== ${dir[$i]}: the suite ended with $rc"
    cat "${dir[$i]}/suite.log"
  done
  [ "$failed" = 0 ] || exit 1
fi

VV_FUZZ_SECONDS="${VV_FUZZ_SECONDS:-30}"
if [ "${VV_QUICK:-0}" != "1" ] && [ "$VV_FUZZ_SECONDS" != "0" ]; then
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DVV_FUZZ=ON -DVV_TESTS=OFF -DVV_BENCH=OFF -DVV_CONSOLE=OFF >/dev/null
  cmake --build build-fuzz -j "$JOBS"
  # The fuzzers run side by side, each from its corpus in the tree (which
  # every test build replays); what one finds new goes to a scratch folder, a
  # failing input to build-fuzz/ (copy it into the corpus to keep it a test).
  scratch="$(mktemp -d /tmp/vv-fuzz-XXXXXX)"
  names=() pids=()
  for f in build-fuzz/tests/fuzz/fuzz_*; do
    [ -x "$f" ] && [ -f "$f" ] || continue
    name="$(basename "$f")"
    mkdir "$scratch/$name"
    echo "fuzz: $name for ${VV_FUZZ_SECONDS}s from tests/fuzz/corpus/$name"
    "$f" -max_total_time="$VV_FUZZ_SECONDS" -rss_limit_mb=2048 -artifact_prefix="build-fuzz/$name-" \
      "$scratch/$name" "tests/fuzz/corpus/$name" >/dev/null 2>"$f.log" &
    names+=("$name") pids+=($!)
  done
  failed=0
  for i in "${!pids[@]}"; do
    if ! wait "${pids[$i]}"; then
      tail -50 "build-fuzz/tests/fuzz/${names[$i]}.log"
      echo "fuzz: ${names[$i]} failed; its input is build-fuzz/${names[$i]}-*: add it to tests/fuzz/corpus/${names[$i]}/"
      failed=1
    fi
  done
  rm -rf "$scratch"
  [ "$failed" = 0 ] || exit 1
fi
