#!/usr/bin/env bash
# A case/control pair's product term against PLINK 1.9's --epistasis, which
# fits y ~ x1 + x2 + x1 x2 by logistic regression for every pair (and takes
# no covariates): with a covariate file of one constant column, which every
# pair's fits drop, the refit of every pair (--screen-p 2) is that model.
# exp(BETA_INT) equal to PLINK's OR_INT (to its six printed digits),
# (BETA_INT / SE_INT)^2 equal to its STAT (to 1e-4, PLINK's convergence),
# and BETA_INT NA where PLINK's STAT is nan (a product model that loses the
# term) and where PLINK's fit ran off (a separated product model: |ln OR_INT|
# above 5 with a STAT below 0.01, the standard error in the millions; what
# statsmodels gives too). --keep-allele-order, so that x counts the
# .bim's A1 in both. Skipped (status 77) without plink1.9.
# usage: logistic_epistasis.sh PAIRSCAN SIMULATE WORK_DIR
set -euo pipefail
pairscan=$1 simulate=$2
command -v plink1.9 >/dev/null || { echo "plink1.9 not found: skipped"; exit 77; }
work=$(mktemp -d "$3/plink_logistic.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
"$simulate" --individuals 300 --snps 230 --cases 150 --out sim --seed 6 --missing-rate 0.03 \
  --plant 20:200 --effect 0.8 --bed >/dev/null 2>&1
awk '{ print $1, $2, 1 }' sim.fam | sed '1i FID IID ONE' >one.txt
"$pairscan" --bfile sim --report-p 1 --screen-p 2 --covar one.txt --out ours >/dev/null 2>&1
plink1.9 --bfile sim --epistasis --epi1 1 --allow-no-sex --keep-allele-order --out plink \
  >/dev/null 2>&1
awk 'FNR == 1 { next }
     NR == FNR { odds[$2 " " $4] = $5; stat[$2 " " $4] = $6; next }
     {
       key = $3 " " $8; if (!(key in stat)) { missing++; next }
       checked++
       o = odds[key]; s = stat[key]; ln = log(o) < 0 ? -log(o) : log(o)
       if ($25 == "NA" && s != "nan" && ln > 5 && s < 0.01) { na++; ran_off++; next }
       if ((stat[key] == "nan") != ($25 == "NA")) {
         bad++; if (bad < 5) print "NA " key ": " $25 " vs " stat[key]; next
       }
       if ($25 == "NA") { na++; next }
       z = $25 / $26; e = exp($25)
       if ((o - e) ^ 2 > (1e-5 * o + 1e-6) ^ 2) { bad++; if (bad < 5) print "OR " key ": " e " vs " o }
       if ((z * z - s) ^ 2 > (1e-4 * s + 1e-4) ^ 2) { bad++; if (bad < 5) print "STAT " key ": " z * z " vs " s }
     }
     END {
       print checked " pairs checked (" na + 0 " NA, " ran_off + 0 " where PLINK ran off), " missing + 0 " not in PLINK, " bad + 0 " differ"
       exit (checked == 8385 && na > 0 && bad == 0 && missing == 0) ? 0 : 1
     }' FS=' +|\t' <(sed 's/^ *//' plink.epi.cc) FS='\t' ours.pairs.tsv
