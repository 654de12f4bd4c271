// PLINK's phenotype files (--pheno FILE): a line per individual, family ID
// and individual ID, then one or more phenotype columns; a first line that
// begins "FID IID" names the columns. The column is chosen by
// --pheno-name NAME (which needs that line) or --mpheno N (the Nth after
// the IDs, 1 by default), and read as the .fam's sixth column is (PLINK's
// missing codes -9, 0 unless --1, and any text that is not a number).
// Individuals of the .fam that the file does not list have no phenotype;
// lines of individuals the .fam does not hold are skipped.
#pragma once

#include <string>

#include "load/fileset_request.h"
#include "load/plink_bed.h"

namespace pairscan {

// Sets fam.group, cases, controls and zero_codes (and for a quantitative
// column, fam.values) from the file of `request`. False with a message
// naming the file and line (a short line, a quantitative value that is not
// finite), or the column that is not there.
bool read_pheno_file(const fileset_request& request, fam_phenotypes& fam, std::string& message);

}  // namespace pairscan
