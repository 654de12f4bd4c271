# The reference table of tests/unit/logistic_test.cpp: statsmodels' logistic
# regression (GLM Binomial, IRLS to a deviance change below 1e-13) on
# simulated case/control pairs with covariates. Run with a Python that has
# statsmodels; it prints the table's rows (the data, cases first, and the
# expected values). Genotype 3 is missing: such an individual takes no part
# in the pair's fits.
import warnings
import numpy as np, pandas as pd, statsmodels, statsmodels.api as sm
import statsmodels.formula.api as smf
from scipy.stats import chi2

warnings.simplefilter('ignore')
rng = np.random.default_rng(2122)


def simulate(n, drop_cell=None, separate_cell=None, missing=0.0):
    rows = []
    while len(rows) < n:
        pc = np.round(rng.normal(), 3)
        a = int(rng.binomial(2, 0.3 + 0.15 * np.tanh(pc)))  # confounded by the PC
        b = int(rng.binomial(2, 0.4))
        if drop_cell is not None and (a, b) == drop_cell:
            continue
        age = float(rng.integers(20, 70))
        eta = -0.3 + 0.9 * pc + 0.04 * (age - 45) + 0.8 * (a - 1) * (b - 1)
        case = int(rng.random() < 1 / (1 + np.exp(-eta)))
        if separate_cell is not None and (a, b) == separate_cell:
            case = 1
        if rng.random() < missing:
            a = 3
        if rng.random() < missing:
            b = 3
        rows.append((a, b, case, pc, age))
    rows.sort(key=lambda r: -r[2])  # cases first, as the analysis order has them
    return rows


def fit(formula, d):
    return smf.glm(formula, d, family=sm.families.Binomial()).fit(tol=1e-13, maxiter=500)


def lr(full, reduced):
    df = round(full.df_model - reduced.df_model)
    stat = max(0.0, 2 * (full.llf - reduced.llf))
    return stat, df, chi2.sf(stat, df)


def refs(name, rows, wald=True):
    k = len(rows[0]) - 3
    cols = ['a', 'b', 'y'] + ['z%d' % j for j in range(k)]
    df = pd.DataFrame(rows, columns=cols)
    d = df[(df.a <= 2) & (df.b <= 2)].copy()
    d['cell'] = d.a * 3 + d.b
    covs = ' + '.join('z%d' % j for j in range(k))
    null = fit('y ~ ' + covs, d)
    full = fit('y ~ ' + covs + ' + C(cell)', d)
    add = fit('y ~ ' + covs + ' + C(a) + C(b)', d)
    prod = fit('y ~ ' + covs + ' + a + b + a:b', d)
    js, jd, jp = lr(full, null)
    is_, idf, ip = lr(full, add)
    if wald:
        beta, se, bp = prod.params['a:b'], prod.bse['a:b'], prod.pvalues['a:b']
        wald_text = '%.12g, %.12g, %.12g' % (beta, se, bp)
    else:
        wald_text = 'not_available, not_available, not_available'
    print('    {"%s",' % name)
    print('     {' + ', '.join('{%d, %d, %d, {%s}}' % (r[0], r[1], r[2], ', '.join(repr(float(x)) for x in r[3:])) for r in rows) + '},')
    print('     %d, %.12g, %d, %.12g, %.12g, %d, %.12g, %s},' % (
        len(d), js, jd, jp, is_, idf, ip, wald_text))


print('// statsmodels', statsmodels.__version__)
base = simulate(120, missing=0.04)
refs('planted_missing', base)
refs('empty_cell', simulate(90, drop_cell=(2, 2)))
refs('constant_covariate', [r[:3] + (r[3], 5.0) for r in base[:80]])
refs('collinear', [r[:3] + (r[3], r[4], r[3] + 2.0 * r[4]) for r in base[:90]])
# Every individual of cell (1, 1) a case: quasi-complete separation of the
# models of the cells, whose likelihood-ratio tests are at the likelihood's
# limit. The product model cannot pick out one cell and does not separate.
refs('separated', simulate(100, separate_cell=(1, 1)))
