#!/usr/bin/env bash
# The aarch64 build: cross-compiled with Debian's g++-aarch64-linux-gnu, the
# unit tests and the golden example run under qemu-user. Only the portable
# kernels and decoders exist there, and they must give the same reports.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(g++-aarch64-linux-gnu qemu-user libgtest-dev:arm64)
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
    missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ] || ! dpkg --print-foreign-architectures | grep -qx arm64; then
  sudo_=()
  [ "$(id -u)" -eq 0 ] || sudo_=(sudo)
  dpkg --print-foreign-architectures | grep -qx arm64 || "${sudo_[@]}" dpkg --add-architecture arm64
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_[@]}" apt-get update -qq
  "${sudo_[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The arm64 GSL development package cannot be installed beside the amd64 one
# (they share files), so its static libraries are unpacked beside the build;
# the headers are the same for both.
gsl=build-aarch64-gsl/usr/lib/aarch64-linux-gnu
if [ ! -f "$gsl/libgsl.a" ]; then
  download=$(mktemp -d)
  (cd "$download" && apt-get download libgsl-dev:arm64 >/dev/null)
  dpkg -x "$download"/libgsl-dev_*_arm64.deb build-aarch64-gsl
  rm -rf "$download"
fi

cmake -S . -B build-aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake \
  -DCMAKE_BUILD_TYPE=Release -DPAIRSCAN_CUDA=OFF -DPAIRSCAN_BENCHMARKS=OFF \
  -DGSL_INCLUDE_DIR=/usr/include -DGSL_LIBRARY="$PWD/$gsl/libgsl.a" \
  -DGSL_CBLAS_LIBRARY="$PWD/$gsl/libgslcblas.a" \
  -DOpenMP_gomp_LIBRARY="$(aarch64-linux-gnu-gcc -print-file-name=libgomp.a)" >/dev/null
cmake --build build-aarch64 -j"$(nproc)" --target pairscan pairscan-reference pairscan-literal-report pairscan_tests
file build-aarch64/src/pairscan | grep -q 'ARM aarch64' ||
  { echo "ci-aarch64: build-aarch64/src/pairscan is not an aarch64 program" >&2; exit 1; }
# The tests that run programs under the emulator; the fuzzing-sized and
# annotator tests stay with the native build, and so do those of the GPU
# engine's host side (its launch plan and the stand-in device, a
# quantitative trait's too), which has no code of its own for a processor
# and which the native builds run twice.
(cd build-aarch64 && ctest --output-on-failure -j"$(nproc)" \
  -E '^(annotate_example|simulated_fileset|Cuda(Plan|ThreadBody|TiledKernel|EngineHost)Test\..*|DeviceQuant(Cells|Scan)Test\..*)$')
