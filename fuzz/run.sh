#!/usr/bin/env bash
# Builds the decoder fuzz target with clang (ASan, UBSan, libFuzzer) and runs
# it for a bounded time over the seed corpus.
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

flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer -g"
# libstdc++ only exposes std::expected when the compiler announces C++20
# concepts in full; clang before 19 announces 201907 although it compiles it.
if [ "$(echo | "$cxx" -std=c++2b -dM -E -x c++ - | awk '/__cpp_concepts/ {print $3}')" != "202002L" ]; then
  flags="$flags -D__cpp_concepts=202002L -Wno-macro-redefined"
fi

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="$flags" \
  -DSOLVANE_BUILD_FUZZ=ON -DSOLVANE_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target decode_fuzz

# New inputs go to a scratch corpus; the seeds in the tree stay as committed.
work="$build/corpus"
mkdir -p "$work"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
"$build/fuzz/decode_fuzz" -max_total_time="$seconds" -timeout=5 -rss_limit_mb=2048 \
  -max_len=8192 -artifact_prefix="$build/" -print_final_stats=1 \
  "$work" "$root/fuzz/corpus/decoders"
