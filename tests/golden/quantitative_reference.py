# The reference of quantitative_interaction_set.sh: statsmodels' genotypic
# interaction F test (OLS of y ~ C(cell) against y ~ C(A) + C(B)) of every
# pair more than 100 SNPs apart of the fileset sim.bed/.bim/.fam and its text
# matrix sim.txt in the current directory; prints "IDX1 IDX2 P" of each pair
# whose p-value is below argv[1]. Run at development time (pip install
# statsmodels), never by the tests.
import sys, math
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
snps = G.shape[1]
out = []
for a in range(snps - 101):
    for b in range(a + 101, snps):
        keep = (~np.isnan(y)) & (G[:, a] <= 2) & (G[:, b] <= 2)
        d = pd.DataFrame({'y': y[keep], 'A': G[keep, a], 'B': G[keep, b]})
        if d.A.nunique() < 2 or d.B.nunique() < 2: continue
        d['cell'] = d.A.astype(str) + '_' + d.B.astype(str)
        full = smf.ols('y ~ C(cell)', d).fit()
        add = smf.ols('y ~ C(A) + C(B)', d).fit()
        f, p, df = full.compare_f_test(add)
        if df > 0 and p < float(sys.argv[1]):
            out.append((a, b, p))
for a, b, p in out: print(a, b, '%.6e' % p)
