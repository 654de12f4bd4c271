#!/usr/bin/env bash
# A quantitative trait's product term against PLINK 1.9's --epistasis,
# which fits y ~ x1 + x2 + x1 x2 by least squares for every pair: BETA_INT
# equal to PLINK's (to its six printed digits) and (BETA_INT / SE_INT)^2
# equal to its STAT. --keep-allele-order, since PLINK otherwise counts the
# minor allele where the .bim's A1 is the major one (which flips the
# product term's sign when one SNP of a pair is flipped). The trait: the
# .fam's sixth column replaced by a deterministic function of each
# individual's line number, some values -9. Then --hwe on the trait, which
# PLINK 1.9 tests in every founder (a trait has no controls), phenotype or
# not: the SNPs it keeps are plink1.9 --hwe --make-bed's. Skipped (status
# 77) without plink1.9.
# usage: epistasis.sh PAIRSCAN SIMULATE WORK_DIR
set -euo pipefail
pairscan=$1 simulate=$2
command -v plink1.9 >/dev/null || { echo "plink1.9 not found: skipped"; exit 77; }
work=$(mktemp -d "$3/plink_epistasis.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
"$simulate" --individuals 250 --snps 230 --cases 125 --out sim --seed 4 --missing-rate 0.03 \
  --bed >/dev/null 2>&1
awk '{ $6 = (NR % 13 == 0) ? -9 : sprintf("%.4f", 10 + sin(NR * 1.7) + 0.01 * (NR % 29)); print }' \
  sim.fam >x && mv x sim.fam
"$pairscan" --bfile sim --report-p 1 --out ours >/dev/null 2>&1
plink1.9 --bfile sim --epistasis --epi1 1 --allow-no-sex --keep-allele-order --out plink \
  >/dev/null 2>&1
status=0
plink1.9 --bfile sim --hwe 0.2 --allow-no-sex --keep-allele-order --make-bed --out hwe \
  >/dev/null 2>&1
kept=$("$pairscan" --bfile sim --hwe 0.2 --report-p 1e-3 2>&1 >/dev/null |
       sed -n 's/.*--hwe 0.2 (exact test in the founders): .* SNPs removed, \([0-9]*\) remaining.*/\1/p')
if [ "$kept" != "$(wc -l <hwe.bim)" ]; then
  echo "FAIL: --hwe 0.2 on the trait keeps '$kept' SNPs, plink1.9 $(wc -l <hwe.bim)"
  status=1
fi
awk 'FNR == 1 { next }
     NR == FNR { beta[$2 " " $4] = $5; stat[$2 " " $4] = $6; next }
     $23 == "NA" { next }
     {
       key = $3 " " $8; if (!(key in beta)) { missing++; next }
       b = beta[key]; s = stat[key]; mine = $23 / $24
       if ((b - $23) ^ 2 > (1e-5 * (b < 0 ? -b : b) + 1e-6) ^ 2) { bad++; if (bad < 5) print "BETA " key ": " $23 " vs " b }
       if ((mine * mine - s) ^ 2 > (2e-5 * s + 1e-5) ^ 2) { bad++; if (bad < 5) print "STAT " key ": " mine * mine " vs " s }
       checked++
     }
     END {
       print checked " pairs checked, " missing + 0 " not in PLINK, " bad + 0 " differ"
       exit (checked > 8000 && bad == 0 && missing == 0) ? 0 : 1
     }' FS=' +|\t' <(sed 's/^ *//' plink.epi.qt) FS='\t' ours.pairs.tsv || status=1
exit $status
