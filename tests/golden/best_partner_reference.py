# The reference of the BEST_PARTNER columns that quantitative_interaction_set.sh
# and covariate_interaction_set.sh check: for every SNP of sim.txt / sim.fam
# in the current directory (and the covariates of cov.txt, if it is there),
# statsmodels' F tests of each of its pairs more than 100 SNPs apart (OLS:
# joint, y ~ C + C(cell) against y ~ C; interaction, y ~ C + C(cell) against
# y ~ C + C(A) + C(B); C the covariates, or nothing), and prints
# "IDX JOINT_BEST INT_BEST": the partner of the largest F of each test, at
# equal F the smaller one. An individual takes part with the trait, every
# covariate (-9 and NA missing) and both genotypes. Warns on stderr of a best
# whose runner-up is within 1e-6 of its F. Run at development time (pip
# install statsmodels), never by the tests.
import os, sys, warnings
import numpy as np
import pandas as pd
import statsmodels.formula.api as smf
# A constant covariate leaves the design rank-deficient; the fits hold.
warnings.filterwarnings('ignore', message='The design matrix is rank-deficient')
G = np.array([[int(v) for v in line.split()] for line in open('sim.txt') if line.strip()])
fam = [line.split() for line in open('sim.fam') if line.strip()]
def val(t):
    try: v = float(t)
    except ValueError: return None
    return None if v == -9 else v
y = np.array([np.nan if val(f[5]) is None else val(f[5]) for f in fam])
names = []
ok = ~np.isnan(y)
if os.path.exists('cov.txt'):
    lines = [line.split() for line in open('cov.txt') if line.strip()]
    names = lines[0][2:]
    covs = {(l[0], l[1]): [val(t) for t in l[2:]] for l in lines[1:]}
    Z = np.full((len(fam), len(names)), np.nan)
    for i, f in enumerate(fam):
        row = covs.get((f[0], f[1]))
        if row is not None and all(v is not None for v in row): Z[i] = row
    ok &= ~np.isnan(Z).any(axis=1)
terms = ''.join(' + ' + name for name in names)
snps = G.shape[1]
stats = {'joint': {}, 'interaction': {}}
for a in range(snps - 101):
    for b in range(a + 101, snps):
        keep = ok & (G[:, a] <= 2) & (G[:, b] <= 2)
        d = pd.DataFrame({'y': y[keep], 'A': G[keep, a], 'B': G[keep, b]})
        for j, name in enumerate(names): d[name] = Z[keep, j]
        d['cell'] = d.A.astype(str) + '_' + d.B.astype(str)
        full = smf.ols('y ~ 1' + terms + ' + C(cell)', d).fit()
        null = smf.ols('y ~ 1' + terms, d).fit()
        f, p, df = full.compare_f_test(null)
        if df > 0: stats['joint'][(a, b)] = f
        if d.A.nunique() >= 2 and d.B.nunique() >= 2:
            add = smf.ols('y ~ 1' + terms + ' + C(A) + C(B)', d).fit()
            f, p, df = full.compare_f_test(add)
            if df > 0: stats['interaction'][(a, b)] = f
def best(test, snp):
    pairs = [(f, other) for (a, b), f in stats[test].items() for other in [b if a == snp else a]
             if snp in (a, b)]
    if not pairs: return 'NA'
    pairs.sort(key=lambda t: (-t[0], t[1]))
    if len(pairs) > 1 and pairs[0][0] - pairs[1][0] <= 1e-6 * pairs[0][0]:
        print('near tie:', test, snp, pairs[:2], file=sys.stderr)
    return str(pairs[0][1])
for snp in range(snps):
    print(snp, best('joint', snp), best('interaction', snp))
