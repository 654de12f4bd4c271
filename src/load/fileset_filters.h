// PLINK 1.9's sample and SNP filters on a fileset read from its .fam and
// .bim, applied as PLINK 1.9 applies them before --make-bed writes a
// fileset, so that a run with them equals a run on that fileset:
//   1. --chr (and --autosome), --extract, --exclude: by the .bim;
//   2. --keep, --remove: by the .fam's IDs;
//   3. --mind: individuals missing more than F of their calls over the SNPs
//      still in, counted among every individual still in;
//   4. --geno: SNPs missing more than F of their calls among the
//      individuals still in;
//   5. --hwe: SNPs whose exact test p-value is below P among the founders
//      still in who are controls (PLINK 1.9 leaves cases and individuals
//      without a phenotype out of the test of a case/control phenotype);
//   6. --maf: SNPs whose minor allele frequency among the founders still
//      in is below F (a SNP no founder has a call of stays, as in PLINK).
// Steps 4 to 6 see the same individuals, so their order only decides
// under which one a SNP that fails several is counted (PLINK's order:
// --geno, --hwe, --maf). Individuals without a phenotype take part in the
// counts of steps 3, 4 and 6, as in PLINK, and not in the analysis.
#pragma once

#include <string>

#include "load/fileset_request.h"
#include "load/plink_fileset.h"

namespace pairscan {

// Applies the filters of `request` to `fileset` (its phenotypes already
// read), recording a line per filter in fileset.filter_lines. False with a
// message naming the file and line of a list that cannot be read, a
// chromosome code that PLINK does not read, or a filter that leaves no SNP.
bool apply_fileset_filters(const std::string& bed_path, const fileset_request& request,
                           plink_fileset& fileset, std::string& message);

}  // namespace pairscan
