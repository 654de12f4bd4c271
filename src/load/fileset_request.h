// What a run asks of a PLINK fileset beyond reading it: where its
// phenotypes come from and how they are coded, and which individuals and
// SNPs take part, by PLINK 1.9's options and in PLINK 1.9's meaning.
#pragma once

#include <cstdint>
#include <string>

namespace pairscan {

// A filter's threshold: its value, and its text as typed, for the log.
struct filter_threshold {
  double value = -1.0;  // negative: not given
  std::string text;
  bool given() const { return value >= 0.0; }
};

struct fileset_request {
  // --autosome: SNPs on X, Y, XY and MT are left out.
  bool autosomes_only = false;
  // --1: phenotypes coded 0 = control, 1 = case.
  bool zero_one = false;
  // --pheno FILE, with --pheno-name NAME or --mpheno N (the Nth phenotype
  // column, from 1); empty: the .fam's sixth column.
  std::string pheno_path;
  std::string pheno_name;
  uint64_t mpheno = 0;
  // --covar FILE, with --covar-name LIST or --covar-number LIST (as typed);
  // empty when not given.
  std::string covar_path;
  std::string covar_names;
  std::string covar_numbers;
  // --keep, --remove: files of FID IID; --extract, --exclude: files of SNP
  // IDs; empty when not given.
  std::string keep_path;
  std::string remove_path;
  std::string extract_path;
  std::string exclude_path;
  // --chr, as given (1-4,X); empty when not given.
  std::string chromosomes;
  // --mind, --geno, --maf, --hwe.
  filter_threshold mind;
  filter_threshold geno;
  filter_threshold maf;
  filter_threshold hwe;

  // Whether anything beyond --autosome is asked (which a text matrix,
  // having no .fam or .bim, cannot give).
  bool asks_anything() const {
    return zero_one || !pheno_path.empty() || !covar_path.empty() || !keep_path.empty() ||
           !remove_path.empty() || !extract_path.empty() || !exclude_path.empty() ||
           !chromosomes.empty() || needs_genotypes();
  }
  // Whether a filter needs the genotypes themselves.
  bool needs_genotypes() const {
    return mind.given() || geno.given() || maf.given() || hwe.given();
  }
};

}  // namespace pairscan
