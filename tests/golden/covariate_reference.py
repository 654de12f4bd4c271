# The reference of covariate_interaction_set.sh: statsmodels' genotypic
# interaction F test with covariates (OLS of y ~ PC1 + AGE + BATCH + C(cell)
# against y ~ PC1 + AGE + BATCH + C(A) + C(B), compare_f_test) of every pair
# more than 100 SNPs apart of sim.txt, sim.fam and cov.txt in the current
# directory; an individual takes part with the trait, every covariate (-9
# and NA missing) and both genotypes. Prints "IDX1 IDX2 P" of each pair
# whose p-value is below argv[1]. Run at development time (pip install
# statsmodels), never by the tests.
import sys
import numpy as np
import pandas as pd
import statsmodels.formula.api as smf
G = np.array([[int(v) for v in line.split()] for line in open('sim.txt') if line.strip()])
fam = [line.split() for line in open('sim.fam') if line.strip()]
def val(t):
    try: v = float(t)
    except ValueError: return None
    return None if v == -9 else v
y = np.array([np.nan if val(f[5]) is None else val(f[5]) for f in fam])
lines = [line.split() for line in open('cov.txt') if line.strip()]
names = lines[0][2:]
covs = {(l[0], l[1]): [val(t) for t in l[2:]] for l in lines[1:]}
Z = np.full((len(fam), len(names)), np.nan)
for i, f in enumerate(fam):
    row = covs.get((f[0], f[1]))
    if row is not None and all(v is not None for v in row): Z[i] = row
ok = (~np.isnan(y)) & (~np.isnan(Z).any(axis=1))
terms = ' + '.join(names)
snps = G.shape[1]
for a in range(snps - 101):
    for b in range(a + 101, snps):
        keep = ok & (G[:, a] <= 2) & (G[:, b] <= 2)
        d = pd.DataFrame({'y': y[keep], 'A': G[keep, a], 'B': G[keep, b]})
        for j, name in enumerate(names): d[name] = Z[keep, j]
        if d.A.nunique() < 2 or d.B.nunique() < 2: continue
        d['cell'] = d.A.astype(str) + '_' + d.B.astype(str)
        full = smf.ols('y ~ ' + terms + ' + C(cell)', d).fit()
        add = smf.ols('y ~ ' + terms + ' + C(A) + C(B)', d).fit()
        f, p, df = full.compare_f_test(add)
        if df > 0 and p < float(sys.argv[1]):
            print(a, b, '%.6e' % p)
