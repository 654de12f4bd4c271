# The reference table of tests/unit/covariate_test.cpp: statsmodels OLS on
# simulated pairs with covariates. Run with a Python that has statsmodels;
# it prints the table's rows (the data and the expected values).
import numpy as np, pandas as pd, statsmodels, statsmodels.formula.api as smf
rng = np.random.default_rng(2121)

def simulate(n, drop_cell=None):
    rows = []
    while len(rows) < n:
        pc = np.round(rng.normal(), 3)
        # genotype frequencies shift with the PC: confounding
        pa = 0.3 + 0.15 * np.tanh(pc)
        a = int(rng.binomial(2, pa)); b = int(rng.binomial(2, 0.4))
        if drop_cell is not None and (a, b) == drop_cell: continue
        age = float(rng.integers(20, 70))
        y = 0.8 * pc + 0.03 * age + (1.2 if (a >= 1 and b >= 1) else 0.0) + rng.normal()
        rows.append((a, b, np.round(y, 3), pc, age))
    return rows

def refs(name, rows):
    k = len(rows[0]) - 3
    cols = ['a', 'b', 'y'] + ['z%d' % j for j in range(k)]
    df = pd.DataFrame(rows, columns=cols)
    df['cell'] = df.a * 3 + df.b
    covs = ' + '.join('z%d' % j for j in range(k))
    null = smf.ols('y ~ ' + covs, df).fit()
    full = smf.ols('y ~ ' + covs + ' + C(cell)', df).fit()
    add = smf.ols('y ~ ' + covs + ' + C(a) + C(b)', df).fit()
    jf, jp, jd = full.compare_f_test(null)
    if_, ip, idf = full.compare_f_test(add)
    prod = smf.ols('y ~ ' + covs + ' + a + b + a:b', df).fit()
    snp = smf.ols('y ~ ' + covs + ' + C(a)', df).fit()
    sf, sp, sd = snp.compare_f_test(null)
    beta, se, bp = prod.params['a:b'], prod.bse['a:b'], prod.pvalues['a:b']
    print('    {"%s",' % name)
    print('     {' + ', '.join('{%d, %d, %s, {%s}}' % (r[0], r[1], repr(float(r[2])), ', '.join(repr(float(x)) for x in r[3:])) for r in rows) + '},')
    print('     %.12g, %d, %.12g, %.12g, %d, %.12g, %d, %.12g, %.12g, %.12g, %.12g, %d, %.12g},' % (
        jf, round(jd), jp, if_, round(idf), ip, round(full.df_resid), beta, se, bp, sf, round(sd), sp))

print('// statsmodels', statsmodels.__version__)
base = simulate(60)
refs('planted', base)
refs('empty_cell', simulate(50, drop_cell=(2, 2)))
refs('constant_covariate', [r[:3] + (r[3], 5.0) for r in base[:40]])
refs('collinear', [r[:3] + (r[3], r[4], r[3] + 2.0 * r[4]) for r in base[:45]])
refs('no_covariate_spread', [r[:3] + (1.5,) for r in base[:30]])
