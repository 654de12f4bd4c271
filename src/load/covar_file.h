// PLINK's covariate files (--covar FILE): a line per individual, family ID
// and individual ID, then one or more covariate columns; a first line that
// begins "FID IID" names the columns. The columns are chosen by
// --covar-name LIST (which needs that line) or --covar-number LIST (from 1
// after the IDs): comma lists with ranges (PC1-PC10, 1-10), each range in
// the file's order, the columns taken in the file's order; every column
// without either. As PLINK 1.9 reads them, -9 (as a number: -9.0 too) and
// NA are missing values, and individuals of the .fam that the file does not
// list have none. Other text is refused (PLINK 1.9 would read it as
// missing): categorical covariates are not taken yet. Lines of individuals
// the .fam does not hold are skipped.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "load/fileset_request.h"
#include "load/plink_bed.h"

namespace pairscan {

struct covariate_table {
  std::vector<std::string> names;  // the chosen columns, in file order
  // [covariate][individual of the .fam]: its value, NaN when missing.
  std::vector<std::vector<double>> values;
  // Per individual of the .fam: whether the file lists it.
  std::vector<uint8_t> listed;
};

// The covariates of `request` for the individuals of `fam`. False with a
// message naming the file, and the line and column where one is at fault.
bool read_covar_file(const fileset_request& request, const fam_phenotypes& fam,
                     covariate_table& table, std::string& message);

}  // namespace pairscan
