#!/usr/bin/env bash
# Builds pairscan and runs all its tests: the Release build, the same tests
# under AddressSanitizer and UndefinedBehaviorSanitizer, and a bounded run of
# each libFuzzer target (when clang's libFuzzer is installed).
set -euo pipefail
cd "$(dirname "$0")"
jobs=$(nproc)
scripts/install-deps.sh

echo "=== Release build and tests"
# CI's GPU code for three named architectures (Turing, Ampere, Hopper), so
# that the test of the kernels' code covers each; users' builds default to
# all of them.
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DCMAKE_CUDA_ARCHITECTURES="75;80;90" >/dev/null
cmake --build build -j"$jobs"
(cd build && ctest --output-on-failure -j"$jobs")

echo "=== AddressSanitizer + UndefinedBehaviorSanitizer build and tests"
cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPAIRSCAN_SANITIZE=ON \
  -DPAIRSCAN_BENCHMARKS=OFF -DPAIRSCAN_CUDA=OFF >/dev/null
cmake --build build-sanitize -j"$jobs"
# The two longest comparisons of the GPU engine's stand-in with the CPU
# engine (over two minutes each under the sanitizers) run in the Release
# stage only; the stand-in's other tests, which run the same host code on
# smaller scans, stay here.
(cd build-sanitize && ctest --output-on-failure -j"$jobs" \
  -E '^CudaEngineHostTest\.(AnchorRangesAndBestsEqualTheCpuEngine|InteractionOutEqualsTheCpuEngineWithoutEveryPair)$')

if command -v clang++ >/dev/null 2>&1 &&
   echo 'extern "C" int LLVMFuzzerTestOneInput(const char*, unsigned long) { return 0; }' |
     clang++ -x c++ -fsanitize=fuzzer - -o /dev/null 2>/dev/null; then
  echo "=== libFuzzer targets, ${PAIRSCAN_FUZZ_SECONDS:-20} s each"
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DPAIRSCAN_FUZZ=ON -DPAIRSCAN_TESTS=OFF -DPAIRSCAN_BENCHMARKS=OFF -DPAIRSCAN_CUDA=OFF >/dev/null
  cmake --build build-fuzz -j"$jobs" --target fuzz_text_loader fuzz_arguments fuzz_plink_bed
  for target in build-fuzz/fuzz/fuzz_*; do
    corpus="fuzz/corpus/$(basename "$target")"
    work=$(mktemp -d)
    "$target" -max_total_time="${PAIRSCAN_FUZZ_SECONDS:-20}" -timeout=10 -rss_limit_mb=4096 \
      -print_final_stats=0 "$work" "$corpus" 2>&1 | tail -n 3
    rm -rf "$work"
  done
else
  echo "=== libFuzzer is not installed: fuzz targets skipped"
fi
echo "=== all tests passed"
