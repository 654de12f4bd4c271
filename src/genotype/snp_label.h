// What a fileset's .bim says of one SNP, as the results tables show it.
#pragma once

#include <string>

namespace pairscan {

// Chromosome, base-pair position, SNP ID and the two alleles (A1 counted;
// empty where the .bim line has only its first four fields).
struct snp_label {
  std::string chromosome, position, id, allele1, allele2;
};

}  // namespace pairscan
