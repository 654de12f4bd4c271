#include "stats/chisq_tail.h"

#include <gsl/gsl_cdf.h>
#include <cmath>
#include <gsl/gsl_errno.h>

namespace pairscan {

namespace {
// GSL's default handler calls abort() when, for instance, the incomplete gamma
// function underflows for a very large statistic. A p-value of 0 is the right
// answer there, so the handler goes once, before the first call.
const bool gsl_handler_off = [] {
  gsl_set_error_handler_off();
  return true;
}();
}  // namespace

double chisq_upper_tail(double statistic, double degrees_of_freedom) {
  (void)gsl_handler_off;
  return gsl_cdf_chisq_Q(statistic, degrees_of_freedom);
}

double chisq_upper_quantile(double pvalue, double degrees_of_freedom) {
  (void)gsl_handler_off;
  if (!(pvalue < 1.0)) return 0.0;
  if (!(pvalue > 0.0)) return HUGE_VAL;
  return gsl_cdf_chisq_Qinv(pvalue, degrees_of_freedom);
}

}  // namespace pairscan
