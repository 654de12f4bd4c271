#include "stats/logistic_tests.h"

#include <gsl/gsl_blas.h>
#include <gsl/gsl_cdf.h>
#include <gsl/gsl_errno.h>
#include <gsl/gsl_linalg.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "genotype/genotype_codes.h"
#include "stats/chisq_tail.h"

namespace pairscan {

namespace {

const double not_available = std::numeric_limits<double>::quiet_NaN();

// A Cholesky decomposition that fails must say so, not abort the run.
const bool gsl_handler_off = [] {
  gsl_set_error_handler_off();
  return true;
}();

struct matrix_deleter {
  void operator()(gsl_matrix* matrix) const { gsl_matrix_free(matrix); }
};
using matrix_handle = std::unique_ptr<gsl_matrix, matrix_deleter>;
struct vector_deleter {
  void operator()(gsl_vector* vector) const { gsl_vector_free(vector); }
};
using vector_handle = std::unique_ptr<gsl_vector, vector_deleter>;

// The four models of a pair, by their genotype terms.
enum class model_terms { none, additive, cells, product };

// A model's design over the pair's individuals, row-major.
struct design {
  uint64_t rows = 0;
  size_t columns = 0;
  std::vector<double> x;
  double at(uint64_t row, size_t column) const { return x[row * columns + column]; }
};

// The pair's individuals: their indices among the analysed ones and their
// genotypes.
struct pair_rows {
  std::vector<uint64_t> individual;
  std::vector<uint8_t> first;
  std::vector<uint8_t> second;
};

pair_rows rows_of(uint64_t individuals, const uint8_t* first_codes, const uint8_t* second_codes) {
  pair_rows rows;
  for (uint64_t i = 0; i < individuals; ++i) {
    if (first_codes[i] >= genotype_codes || second_codes[i] >= genotype_codes) continue;
    rows.individual.push_back(i);
    rows.first.push_back(first_codes[i]);
    rows.second.push_back(second_codes[i]);
  }
  return rows;
}

size_t term_columns(model_terms terms) {
  switch (terms) {
    case model_terms::none: return 0;
    case model_terms::additive: return 4;
    case model_terms::cells: return genotype_codes * genotype_codes - 1;
    case model_terms::product: return 3;
  }
  return 0;
}

// Intercept, covariates, then the terms: the additive model's indicators
// of genotypes 1 and 2 of each SNP, the full model's of cells 1 ... 8
// (cell 3 g1 + g2; cell 0 the reference), or x1, x2, x1 x2.
design design_of(const pair_rows& rows, const logistic_covariates& covariates,
                 model_terms terms) {
  design d;
  d.rows = rows.individual.size();
  d.columns = 1 + covariates.count + term_columns(terms);
  d.x.assign(d.rows * d.columns, 0.0);
  for (uint64_t row = 0; row < d.rows; ++row) {
    double* x = &d.x[row * d.columns];
    x[0] = 1.0;
    const double* c = &covariates.values[rows.individual[row] * covariates.count];
    for (uint64_t j = 0; j < covariates.count; ++j) x[1 + j] = c[j];
    double* t = x + 1 + covariates.count;
    const int g1 = rows.first[row], g2 = rows.second[row];
    if (terms == model_terms::additive) {
      if (g1 > 0) t[g1 - 1] = 1.0;
      if (g2 > 0) t[2 + g2 - 1] = 1.0;
    } else if (terms == model_terms::cells) {
      const int cell = genotype_codes * g1 + g2;
      if (cell > 0) t[cell - 1] = 1.0;
    } else if (terms == model_terms::product) {
      t[0] = g1;
      t[1] = g2;
      t[2] = static_cast<double>(g1 * g2);
    }
  }
  return d;
}

// The columns of `d` kept in order: each whose squared distance from the
// span of those kept before it exceeds dependent_share of its squared norm.
// From X'X (summed row by row) and its Cholesky factor, grown one kept
// column at a time with GSL's triangular solve.
std::vector<size_t> independent_columns(const design& d) {
  const size_t p = d.columns;
  std::vector<double> gram(p * p, 0.0);
  for (uint64_t row = 0; row < d.rows; ++row) {
    const double* x = &d.x[row * p];
    for (size_t a = 0; a < p; ++a) {
      for (size_t b = 0; b <= a; ++b) gram[a * p + b] += x[a] * x[b];
    }
  }
  std::vector<size_t> kept;
  matrix_handle factor(gsl_matrix_calloc(p, p));
  vector_handle part(gsl_vector_alloc(p));
  for (size_t j = 0; j < p; ++j) {
    const size_t r = kept.size();
    const double own = gram[j * p + j];
    double outside = own;
    if (r > 0) {
      gsl_vector_view v = gsl_vector_subvector(part.get(), 0, r);
      for (size_t t = 0; t < r; ++t) gsl_vector_set(&v.vector, t, gram[j * p + kept[t]]);
      gsl_matrix_const_view l = gsl_matrix_const_submatrix(factor.get(), 0, 0, r, r);
      gsl_blas_dtrsv(CblasLower, CblasNoTrans, CblasNonUnit, &l.matrix, &v.vector);
      double projected = 0.0;
      gsl_blas_ddot(&v.vector, &v.vector, &projected);
      outside = own - projected;
    }
    if (!(own > 0.0) || !(outside > dependent_share * own)) continue;
    for (size_t t = 0; t < r; ++t) gsl_matrix_set(factor.get(), r, t, gsl_vector_get(part.get(), t));
    gsl_matrix_set(factor.get(), r, r, std::sqrt(outside));
    kept.push_back(j);
  }
  return kept;
}

design kept_columns(const design& d, const std::vector<size_t>& kept) {
  design out;
  out.rows = d.rows;
  out.columns = kept.size();
  out.x.resize(out.rows * out.columns);
  for (uint64_t row = 0; row < d.rows; ++row) {
    for (size_t t = 0; t < kept.size(); ++t) out.x[row * out.columns + t] = d.at(row, kept[t]);
  }
  return out;
}

// log(1 + e^t) without overflow.
double softplus(double t) { return t > 0.0 ? t + std::log1p(std::exp(-t)) : std::log1p(std::exp(t)); }

// The deviance -2 l of the linear predictors `eta` (a binary outcome's
// saturated likelihood is 1), summed row by row.
double deviance_of(const std::vector<double>& eta, const std::vector<uint8_t>& outcome) {
  double deviance = 0.0;
  for (size_t row = 0; row < eta.size(); ++row) {
    deviance += 2.0 * softplus(outcome[row] ? -eta[row] : eta[row]);
  }
  return deviance;
}

void predictors(const design& d, const gsl_vector* beta, std::vector<double>& eta) {
  const double* b = beta->data;  // allocated whole: stride 1
  for (uint64_t row = 0; row < d.rows; ++row) {
    const double* x = &d.x[row * d.columns];
    double sum = 0.0;
    for (size_t a = 0; a < d.columns; ++a) sum += x[a] * b[a];
    eta[row] = sum;
  }
}

// X'WX (lower triangle mirrored) and the score X'(y - mu) at `eta`, row by
// row.
void information(const design& d, const std::vector<double>& eta,
                 const std::vector<uint8_t>& outcome, gsl_matrix* hessian, gsl_vector* score) {
  gsl_matrix_set_zero(hessian);
  gsl_vector_set_zero(score);
  double* h = hessian->data;
  const size_t tda = hessian->tda;
  double* s = score->data;  // allocated whole: stride 1
  for (uint64_t row = 0; row < d.rows; ++row) {
    const double case_probability = 1.0 / (1.0 + std::exp(-eta[row]));
    const double control_probability = 1.0 / (1.0 + std::exp(eta[row]));
    const double weight = case_probability * control_probability;
    const double residual = outcome[row] ? control_probability : -case_probability;
    const double* x = &d.x[row * d.columns];
    for (size_t a = 0; a < d.columns; ++a) {
      s[a] += x[a] * residual;
      const double weighted = weight * x[a];
      double* h_row = h + a * tda;
      for (size_t b = 0; b <= a; ++b) h_row[b] += weighted * x[b];
    }
  }
  for (size_t a = 0; a < d.columns; ++a) {
    for (size_t b = 0; b < a; ++b) h[b * tda + a] = h[a * tda + b];
  }
}

// The largest change of a linear predictor between `before` and `after`.
double largest_change(const std::vector<double>& before, const std::vector<double>& after) {
  double largest = 0.0;
  for (size_t row = 0; row < before.size(); ++row) {
    largest = std::max(largest, std::fabs(after[row] - before[row]));
  }
  return largest;
}

struct logistic_fit {
  bool converged = false;
  bool separated = false;
  int rank = 0;
  bool rank_lost = false;
  double deviance = not_available;
  wald_term last;  // the Wald test of the design's last column, when asked
};

// Newton-Raphson from beta = 0 on the kept columns of `full_design`.
logistic_fit fit_logistic(const design& full_design, const std::vector<uint8_t>& outcome,
                          bool wald_of_last) {
  logistic_fit fit;
  const std::vector<size_t> kept = independent_columns(full_design);
  fit.rank = static_cast<int>(kept.size());
  fit.rank_lost = kept.size() < full_design.columns;
  const design d = kept_columns(full_design, kept);
  const size_t p = d.columns;
  std::vector<double> eta(d.rows, 0.0), trial_eta(d.rows);
  double deviance = deviance_of(eta, outcome);
  if (p == 0) return fit;
  vector_handle beta(gsl_vector_calloc(p)), trial(gsl_vector_alloc(p)), step(gsl_vector_alloc(p)),
      score(gsl_vector_alloc(p));
  matrix_handle hessian(gsl_matrix_alloc(p, p));
  for (int iteration = 0; iteration < max_iterations && !fit.converged; ++iteration) {
    information(d, eta, outcome, hessian.get(), score.get());
    if (gsl_linalg_cholesky_decomp1(hessian.get()) != GSL_SUCCESS ||
        gsl_linalg_cholesky_solve(hessian.get(), score.get(), step.get()) != GSL_SUCCESS) {
      break;
    }
    // A rise below the convergence tolerance is rounding, not overshoot.
    const double allowed = deviance + deviance_tolerance * (std::fabs(deviance) + 0.1);
    double length = 1.0, trial_deviance = deviance;
    for (int halving = 0; halving <= max_step_halvings; ++halving, length *= 0.5) {
      gsl_vector_memcpy(trial.get(), beta.get());
      gsl_blas_daxpy(length, step.get(), trial.get());
      predictors(d, trial.get(), trial_eta);
      trial_deviance = deviance_of(trial_eta, outcome);
      if (trial_deviance <= allowed) break;
    }
    fit.converged = std::fabs(deviance - trial_deviance) / (std::fabs(trial_deviance) + 0.1) <
                    deviance_tolerance;
    fit.separated = fit.converged && largest_change(eta, trial_eta) > separated_step;
    gsl_vector_memcpy(beta.get(), trial.get());
    eta.swap(trial_eta);
    deviance = trial_deviance;
  }
  if (!fit.converged) return fit;
  fit.deviance = deviance;
  information(d, eta, outcome, hessian.get(), score.get());
  const bool last_kept = !kept.empty() && kept.back() == full_design.columns - 1;
  if (!wald_of_last) return fit;
  fit.last = {not_available, not_available, not_available};
  if (!last_kept || fit.separated || gsl_linalg_cholesky_decomp1(hessian.get()) != GSL_SUCCESS ||
      gsl_linalg_cholesky_invert(hessian.get()) != GSL_SUCCESS) {
    return fit;
  }
  const double variance = gsl_matrix_get(hessian.get(), p - 1, p - 1);
  if (!(variance > 0.0)) return fit;
  fit.last.beta = gsl_vector_get(beta.get(), p - 1);
  fit.last.se = std::sqrt(variance);
  fit.last.pvalue = 2.0 * gsl_cdf_ugaussian_Q(std::fabs(fit.last.beta / fit.last.se));
  return fit;
}

lr_test likelihood_ratio(const logistic_fit& full, const logistic_fit& reduced) {
  lr_test test;
  test.df = full.rank - reduced.rank;
  if (!full.converged || !reduced.converged || test.df <= 0) {
    test.statistic = not_available;
    test.pvalue = not_available;
    return test;
  }
  // The full model nests the reduced; a deviance a rounding above it is 0.
  test.statistic = std::max(0.0, reduced.deviance - full.deviance);
  test.pvalue = chisq_upper_tail(test.statistic, test.df);
  return test;
}

void note_fit(const logistic_fit& fit, logistic_fit_notes& notes) {
  notes.rank_lost |= fit.rank_lost;
  notes.separated |= fit.separated;
  notes.not_converged |= !fit.converged;
}

}  // namespace

logistic_covariates standardise_covariates(const std::vector<std::vector<double>>& columns,
                                           const matrix_shape& shape) {
  logistic_covariates covariates;
  covariates.count = columns.size();
  covariates.cases = shape.cases;
  covariates.individuals = shape.individuals;
  const uint64_t n = covariates.individuals;
  covariates.values.assign(n * covariates.count, 0.0);
  for (uint64_t j = 0; j < covariates.count; ++j) {
    double sum = 0.0;
    for (const double value : columns[j]) sum += value;
    double mean = n > 0 ? sum / static_cast<double>(n) : 0.0;
    if (!std::isfinite(mean)) {  // values whose sum overflows: divided first
      mean = 0.0;
      for (const double value : columns[j]) mean += value / static_cast<double>(n);
    }
    double squares = 0.0;
    double widest = 0.0;
    for (const double value : columns[j]) {
      squares += (value - mean) * (value - mean);
      widest = std::fmax(widest, std::fabs(value - mean));
    }
    double sd = n > 1 ? std::sqrt(squares / static_cast<double>(n - 1)) : 0.0;
    if (n > 1 && widest > 0.0 && !std::isnormal(squares)) {
      // Values so large that their squares overflow, or so small that they
      // underflow: the squares of the values over the widest.
      double scaled = 0.0;
      for (const double value : columns[j]) {
        scaled += ((value - mean) / widest) * ((value - mean) / widest);
      }
      sd = widest * std::sqrt(scaled / static_cast<double>(n - 1));
    }
    for (uint64_t i = 0; i < n; ++i) {
      covariates.values[i * covariates.count + j] = sd > 0.0 ? (columns[j][i] - mean) / sd : 0.0;
    }
  }
  return covariates;
}

logistic_pair_results logistic_pair_tests(const logistic_covariates& covariates,
                                          const uint8_t* first_codes,
                                          const uint8_t* second_codes) {
  const pair_rows rows = rows_of(covariates.individuals, first_codes, second_codes);
  std::vector<uint8_t> outcome(rows.individual.size());
  for (size_t row = 0; row < outcome.size(); ++row) {
    outcome[row] = rows.individual[row] < covariates.cases ? 1 : 0;
  }
  logistic_pair_results results;
  results.individuals = rows.individual.size();
  const logistic_fit null_fit =
      fit_logistic(design_of(rows, covariates, model_terms::none), outcome, false);
  const logistic_fit additive_fit =
      fit_logistic(design_of(rows, covariates, model_terms::additive), outcome, false);
  const logistic_fit cells_fit =
      fit_logistic(design_of(rows, covariates, model_terms::cells), outcome, false);
  const logistic_fit product_fit =
      fit_logistic(design_of(rows, covariates, model_terms::product), outcome, true);
  results.joint = likelihood_ratio(cells_fit, null_fit);
  results.interaction = likelihood_ratio(cells_fit, additive_fit);
  results.product = product_fit.last;
  if (!product_fit.converged) results.product = {not_available, not_available, not_available};
  for (const logistic_fit* fit : {&null_fit, &additive_fit, &cells_fit, &product_fit}) {
    note_fit(*fit, results.notes);
  }
  return results;
}

const lr_test& adjusted_test(scan_test test, const logistic_pair_results& results) {
  return test == scan_test::interaction ? results.interaction : results.joint;
}

}  // namespace pairscan
