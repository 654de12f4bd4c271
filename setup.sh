#!/usr/bin/env bash
# Sets up pairscan on a Debian/Ubuntu machine: installs the packages it needs,
# builds the programs and tools (Release; ./test.sh builds the tests and
# benchmarks) and runs pairscan on the shipped example data.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(nproc)" --target programs
echo "--- ./build/src/pairscan examples/example.txt $(cat examples/example.args)" >&2
./build/src/pairscan examples/example.txt $(cat examples/example.args)
# The example's results tables and log, and their three plots.
./build/src/pairscan examples/example.txt $(cat examples/example.args) --out build/example >/dev/null 2>&1
./build/tools/pairscan-plot build/example >&2
echo "--- results: build/example.{pairs,snps,qq}.tsv, build/example.log; plots: build/example.{manhattan,pairs,qq}.png" >&2
