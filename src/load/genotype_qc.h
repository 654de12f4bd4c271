// What PLINK 1.9's genotype filters count, read from a .bed: each
// individual's missing calls over the SNPs still in (--mind), each SNP's
// genotypes among chosen individuals (--geno, --maf, --hwe), and the
// Hardy-Weinberg exact test. Every SNP is counted as a diploid autosome.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pairscan {

// A SNP's calls among some individuals, by their .bed codes.
struct genotype_tally {
  uint64_t hom_a1 = 0;  // 00
  uint64_t het = 0;     // 10
  uint64_t hom_a2 = 0;  // 11
  uint64_t missing = 0; // 01
  uint64_t called() const { return hom_a1 + het + hom_a2; }
};

// Per .fam individual, its missing calls over the SNPs of the .bed whose
// flag in `snps` (one per .bim SNP) is set. False with a message naming
// the file (unreadable, not a SNP-major .bed, or of the wrong size).
bool count_missing_calls(const std::string& bed_path, uint64_t fam_individuals,
                         const std::vector<uint8_t>& snps, std::vector<uint64_t>& missing,
                         std::string& message);

// Per group of individuals (flags per .fam individual) and per .bim SNP
// whose flag in `snps` is set, the tally of its calls: tallies[group][snp].
bool tally_genotypes(const std::string& bed_path, uint64_t fam_individuals,
                     const std::vector<uint8_t>& snps,
                     const std::vector<std::vector<uint8_t>>& groups,
                     std::vector<std::vector<genotype_tally>>& tallies, std::string& message);

// The exact test of Hardy-Weinberg equilibrium (Wigginton, Cutler and
// Abecasis 2005, Am J Hum Genet 76:887): the probability, given the allele
// counts, of a heterozygote count as likely as the observed one or less,
// in double precision; 1 for no calls. Probabilities within a relative
// 1e-8 of the observed one count as ties (they differ only by rounding).
double hardy_weinberg_exact_p(uint64_t het, uint64_t hom_a1, uint64_t hom_a2);

// PLINK's minor allele frequency of a tally; 0 for no calls.
double minor_allele_frequency(const genotype_tally& tally);

}  // namespace pairscan
