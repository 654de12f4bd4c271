#!/usr/bin/env bash
# Installs the Debian/Ubuntu packages that building and testing pairscan need,
# when they are missing. Needs root or sudo for apt-get.
set -euo pipefail

required=(build-essential cmake pkg-config libgsl-dev libgtest-dev googletest
          libbenchmark-dev libcli11-dev openmpi-bin libopenmpi-dev python3-matplotlib)
# Fuzzing (clang with libFuzzer and OpenMP) and the PLINK comparisons; used
# when the distribution has them.
optional=(clang libomp-dev libclang-rt-dev plink1.9 hyperfine)

missing=()
for package in "${required[@]}" "${optional[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
    missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  apt_get=(apt-get)
elif command -v sudo >/dev/null 2>&1; then
  apt_get=(sudo apt-get)
else
  echo "install-deps: these packages are missing and neither root nor sudo is available: ${missing[*]}" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
"${apt_get[@]}" update -qq
installable=()
for package in "${missing[@]}"; do
  if apt-cache show "$package" >/dev/null 2>&1; then
    installable+=("$package")
  else
    for needed in "${required[@]}"; do
      if [ "$needed" = "$package" ]; then
        echo "install-deps: required package $package is not available" >&2
        exit 1
      fi
    done
    echo "install-deps: optional package $package is not available; skipping it" >&2
  fi
done
[ ${#installable[@]} -eq 0 ] || "${apt_get[@]}" install -y -qq --no-install-recommends "${installable[@]}"
