#!/usr/bin/env bash
# pairscan-cuda against pairscan on simulated data, for whoever has a GPU:
# checks that the reports are identical byte for byte and prints the wall
# times side by side, of a case/control scan and of a quantitative trait's
# (without covariates, and with 10); then the GPU engine's time per launch
# and the device memory it holds, by size. Needs the Release build with CUDA and the
# benchmarks in build/.
#
#   bench/run_gpu_bench.sh [DEVICE]
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(pwd)/build
device=${1:-0}
for program in src/pairscan src/pairscan-cuda src/pairscan-cuda-literal tools/pairscan-simulate \
               bench/pairscan-gpu-launch-bench; do
  [ -x "$build/$program" ] || { echo "run_gpu_bench: $build/$program is missing (is nvcc installed?)" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

run() {  # label program args...
  local label=$1
  shift
  local start end
  start=$(date +%s.%N)
  "$@" >"$work/$label.out" 2>"$work/$label.err" ||
    { echo "run_gpu_bench: $label failed:" >&2; cat "$work/$label.out" "$work/$label.err" >&2; exit 1; }
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.2f", b - a }'
}

echo "| data | pairscan (CPU, all cores) s | pairscan-cuda s | pairscan-cuda-literal s | reports |"
echo "|---|---|---|---|---|"
for size in "2000 3000" "2000 20000" "5000 50000"; do
  read -r individuals snps <<<"$size"
  "$build/tools/pairscan-simulate" --individuals "$individuals" --snps "$snps" --cases $((individuals / 2)) \
    --plant 10:$((snps / 2)) --effect 0.4 --missing-rate 0.01 --seed 1 --out "$work/d" 2>/dev/null
  args=("$work/d.txt" "$individuals" "$snps" $((individuals / 2)) $((individuals / 2)) 0.05)
  cpu=$(run cpu "$build/src/pairscan" "${args[@]}" 0)
  gpu=$(run gpu "$build/src/pairscan-cuda" "${args[@]}" "$device")
  literal="-"
  verdict="identical"
  # The banner names the device; the reports are compared from the next line.
  same() { cmp -s <(tail -n +2 "$work/cpu.out") <(tail -n +2 "$work/$1.out"); }
  same gpu || verdict="DIFFERENT (fast)"
  if [ "$snps" -le 3000 ]; then
    literal=$(run literal "$build/src/pairscan-cuda-literal" "${args[@]}" "$device")
    same literal || verdict="$verdict, DIFFERENT (literal)"
  fi
  echo "| $individuals × $snps | $cpu | $gpu | $literal | $verdict |"
done

echo
echo "| trait data | covariates | pairscan (CPU, all cores) s | pairscan-cuda s | reports |"
echo "|---|---|---|---|---|"
for size in "2000 4000 0" "2000 1200 10" "5000 20000 0"; do
  read -r individuals snps covariates <<<"$size"
  "$build/tools/pairscan-simulate" --individuals "$individuals" --snps "$snps" \
    --cases $((individuals / 2)) --missing-rate 0.01 --seed 5 --out "$work/q" --bed >/dev/null 2>&1
  awk '{ $6 = (NR % 20 == 0) ? -9 : sprintf("%.6f", 10 + sin(NR * 1.7) + 0.001 * (NR % 997)); print }' \
    "$work/q.fam" >"$work/x" && mv "$work/x" "$work/q.fam"
  args=(--bfile "$work/q" --report-p 1e-6)
  if [ "$covariates" -gt 0 ]; then
    awk -v k="$covariates" 'NR == 1 { printf "FID IID"; for (j = 1; j <= k; j++) printf " PC%d", j; print "" }
      { printf "%s %s", $1, $2; for (j = 1; j <= k; j++) printf " %.5f", sin(NR * j * 0.37); print "" }' \
      "$work/q.fam" >"$work/q.cov"
    args+=(--covar "$work/q.cov")
  fi
  cpu=$(run cpu "$build/src/pairscan" "${args[@]}")
  gpu=$(run gpu "$build/src/pairscan-cuda" "${args[@]}" --device "$device")
  verdict="identical"
  cmp -s <(tail -n +2 "$work/cpu.out") <(tail -n +2 "$work/gpu.out") || verdict="DIFFERENT"
  echo "| $individuals × $snps | $covariates | $cpu | $gpu | $verdict |"
done

echo
echo "| individuals × SNPs | launches | ms per launch (mean) | longest ms | device memory held MiB | budget MiB |"
echo "|---|---|---|---|---|---|"
for size in "2000 20000" "20000 20000" "100000 5000"; do
  read -r individuals snps <<<"$size"
  "$build/bench/pairscan-gpu-launch-bench" "$individuals" "$snps" "$device" |
    awk -F'\t' '{ printf "| %s × %s | %s | %s | %s | %s | %s |\n", $1, $2, $3, $4, $5, $6, $7 }'
done
