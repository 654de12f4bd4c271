# The reference of logistic_interaction_set.sh: statsmodels' logistic
# regression (GLM Binomial, IRLS to a deviance change below 1e-12) of every
# pair more than 100 SNPs apart of sim.txt, sim.fam and cov.txt in the
# current directory, with the covariates of cov.txt; an individual takes
# part with a case/control phenotype (2 case, 1 control), every covariate
# (-9 and NA missing) and both genotypes. The likelihood-ratio tests are
# twice the differences of the models' llf, on the differences of their
# ranks (df_model):
#   joint        y ~ C + C(cell) against y ~ C
#   interaction  y ~ C + C(cell) against y ~ C + C(A) + C(B)
# Prints "IDX1 IDX2 P" of each pair whose p-value of argv[1] (joint or
# interaction) is below argv[2]. Run at development time (pip install
# statsmodels), never by the tests.
import sys
import warnings
import numpy as np
import pandas as pd
import statsmodels.api as sm
import statsmodels.formula.api as smf
from scipy.stats import chi2

warnings.simplefilter('ignore')
test, cutoff = sys.argv[1], float(sys.argv[2])
G = np.array([[int(v) for v in line.split()] for line in open('sim.txt') if line.strip()])
fam = [line.split() for line in open('sim.fam') if line.strip()]
y = np.array([1.0 if f[5] == '2' else 0.0 if f[5] == '1' else np.nan for f in fam])


def val(t):
    try:
        v = float(t)
    except ValueError:
        return None
    return None if v == -9 else v


lines = [line.split() for line in open('cov.txt') if line.strip()]
names = lines[0][2:]
covs = {(l[0], l[1]): [val(t) for t in l[2:]] for l in lines[1:]}
Z = np.full((len(fam), len(names)), np.nan)
for i, f in enumerate(fam):
    row = covs.get((f[0], f[1]))
    if row is not None and all(v is not None for v in row):
        Z[i] = row
ok = (~np.isnan(y)) & (~np.isnan(Z).any(axis=1))
terms = ' + '.join(names)


def fit(formula, d):
    return smf.glm(formula, d, family=sm.families.Binomial()).fit(tol=1e-12, maxiter=300)


snps = G.shape[1]
for a in range(snps - 101):
    for b in range(a + 101, snps):
        keep = ok & (G[:, a] <= 2) & (G[:, b] <= 2)
        d = pd.DataFrame({'y': y[keep], 'A': G[keep, a], 'B': G[keep, b]})
        for j, name in enumerate(names):
            d[name] = Z[keep, j]
        d['cell'] = d.A.astype(str) + '_' + d.B.astype(str)
        full = fit('y ~ ' + terms + ' + C(cell)', d)
        reduced = fit('y ~ ' + terms + (' + C(A) + C(B)' if test == 'interaction' else ''), d)
        df = round(full.df_model - reduced.df_model)
        if df <= 0:
            continue
        p = chi2.sf(max(0.0, 2 * (full.llf - reduced.llf)), df)
        if p < cutoff:
            print(a, b, '%.6e' % p)
