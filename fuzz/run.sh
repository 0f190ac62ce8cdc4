#!/usr/bin/env bash
# Builds every fuzz target listed in fuzz/CMakeLists.txt with clang (ASan, UBSan,
# libFuzzer) and runs them one after another, sharing SECONDS between them.
# Seeds of target NAME_fuzz: fuzz/corpus/NAME in the tree and, when the
# target's build writes some, fuzz/NAME_corpus in the build tree.
#   usage: fuzz/run.sh [SECONDS]   (default 60)
set -euo pipefail

seconds="${1:-60}"
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/fuzz-b"

# std::expected needs a clang that implements conditionally trivial special
# members (clang 16 and later); pick the newest one installed.
cxx=""
for c in clang++-20 clang++-19 clang++-18 clang++-17 clang++-16 clang++; do
  if command -v "$c" >/dev/null; then
    major="$("$c" -dumpversion | cut -d. -f1)"
    if [ "$major" -ge 16 ]; then cxx="$c"; break; fi
  fi
done
if [ -z "$cxx" ]; then
  echo "fuzz/run.sh: needs clang++ 16 or later (std::expected); none found" >&2
  exit 2
fi
cc="${cxx/clang++/clang}"

flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
# libstdc++ only exposes std::expected when the compiler announces C++20
# concepts in full; clang before 19 announces 201907 although it compiles it.
if [ "$(echo | "$cxx" -std=c++2b -dM -E -x c++ - | awk '/__cpp_concepts/ {print $3}')" != "202002L" ]; then
  flags="$flags -D__cpp_concepts=202002L -Wno-macro-redefined"
fi

# Asio 1.22 looks for clang's pre-standard coroutine macro, which clang 16
# and later no longer define; the standard coroutines it then uses are there.
flags="$flags -DASIO_HAS_CO_AWAIT=1"

# -O1 with line tables: what the sanitizers advise for readable reports, and
# a fifth quicker to compile than -O2 with full debug information.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only -DNDEBUG" \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="$flags" \
  -DSOLVANE_BUILD_FUZZ=ON -DSOLVANE_BUILD_TESTS=OFF >/dev/null
targets="$(sed -n 's/^add_fuzz_target(\([A-Za-z0-9_]*_fuzz\).*/\1/p' "$root"/fuzz/CMakeLists.txt)"
count="$(echo "$targets" | wc -w)"
# shellcheck disable=SC2086
cmake --build "$build" -j "${JOBS:-$(nproc)}" --target $targets
share=$(( seconds / count ))
[ "$share" -ge 1 ] || share=1

export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
for target in $targets; do
  name="${target%_fuzz}"
  # New inputs go to a scratch corpus; the seeds in the tree stay as committed.
  work="$build/corpus/$name"
  mkdir -p "$work"
  seeds=()
  for dir in "$root/fuzz/corpus/$name" "$build/fuzz/${name}_corpus"; do
    [ -d "$dir" ] && seeds+=("$dir")
  done
  echo "== $target: ${share}s"
  # The fuzzer's progress lines go to a log; a failure shows its end.
  log="$build/$target.log"
  if ! "$build/fuzz/$target" -max_total_time="$share" -timeout=5 -rss_limit_mb=2048 \
    -max_len=8192 -artifact_prefix="$build/$target-" -print_final_stats=1 \
    "$work" "${seeds[@]}" >"$log" 2>&1; then
    tail -n 80 "$log"
    echo "fuzz/run.sh: $target failed; full log in $log" >&2
    exit 1
  fi
  grep -E '^(Done|stat::number_of_executed_units|stat::new_units_added)' "$log" || true
done
