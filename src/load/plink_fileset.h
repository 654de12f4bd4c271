// A PLINK fileset's companions, read and checked once: the .fam (each
// individual's phenotype group, or none) and the .bim (each SNP's CHR, ID,
// BP and alleles), with the SNPs the run analyses. The loader, the results
// tables and the MPI ranks all take this one object.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "genotype/genotype_codes.h"
#include "genotype/snp_label.h"
#include "load/fileset_request.h"
#include "load/plink_bed.h"

namespace pairscan {

struct plink_fileset {
  // PREFIX of PREFIX.bed, PREFIX.bim and PREFIX.fam.
  std::string prefix;
  fam_phenotypes fam;
  // Every SNP of the .bim, in file order.
  std::vector<snp_label> file_snps;
  // Per SNP of the .bim, whether the run analyses it: all but those on X,
  // Y, XY and MT with --autosome.
  std::vector<uint8_t> analysed;
  // SNPs of the .bim on X, Y, XY or MT.
  uint64_t sex_and_mt_snps = 0;
  bool autosomes_only = false;
  // Where the phenotypes come from: --pheno's file, or empty for the .fam;
  // and whether they are coded 0/1 (--1).
  std::string phenotype_source;
  bool zero_one = false;
  // Individuals of the .fam that the filters removed (fam.group is -1 for
  // them).
  uint64_t removed_individuals = 0;
  // Each filter in the order applied, and what it removed, for the log.
  std::vector<std::string> filter_lines;
  // --covar: its file, the chosen columns' names and per covariate the
  // values of the .fam's individuals (NaN missing); the individuals with a
  // value of the trait left out for a missing covariate, and for not being
  // in the file.
  std::string covariate_source;
  std::vector<std::string> covariate_names;
  std::vector<std::vector<double>> covariate_values;
  uint64_t covariate_missing = 0;
  uint64_t covariate_unlisted = 0;

  // The analysed matrix: the individuals with a case/control phenotype,
  // cases first, and the analysed SNPs.
  matrix_shape shape() const;
  // A quantitative trait's values in analysis order (the individuals of
  // group 1 in .fam order); empty for a case/control phenotype.
  std::vector<double> trait_values() const;
  bool quantitative() const { return fam.quantitative; }
  // Each covariate's values in analysis order; empty without --covar.
  std::vector<std::vector<double>> covariate_columns() const;
  // The analysed SNPs' labels, by analysed index.
  std::vector<snp_label> labels() const;
  // Whether some SNPs are left out (analysed indices are not the .bim's).
  bool leaves_snps_out() const { return shape().snps != file_snps.size(); }
  // What the user should know of its SNPs on X, Y, XY and MT (left out, or
  // analysed as autosomes), and of its individuals without a phenotype.
  void snp_notes(std::vector<std::string>& notes) const;
  void individual_notes(std::vector<std::string>& notes) const;
  // Each filter of the run and what it removed.
  void filter_notes(std::vector<std::string>& notes) const;
};

// PREFIX of a .bed path ("x.bed" -> "x"; a path without the extension is
// its own prefix).
std::string fileset_prefix(const std::string& bed_path);

// Reads and checks the .fam and .bim of the fileset of `bed_path`, takes
// the phenotypes that `request` names and applies its filters, in PLINK
// 1.9's order (fileset_filters.h). False with a message naming the file and
// the line, and false when fewer than two cases or two controls are left.
bool read_plink_fileset(const std::string& bed_path, const fileset_request& request,
                        plink_fileset& fileset, std::string& message);

// Which individuals and SNPs a run analyses, and each one's group: what an
// MPI job's ranks are sent, so that each reads what rank 0 chose.
struct fileset_selection {
  std::vector<int8_t> groups;     // per .fam line: 0 case, 1 control, -1 none
  std::vector<uint8_t> analysed;  // per .bim line
};
fileset_selection selection_of(const plink_fileset& fileset);

// Reads the .fam's IDs and the .bim of `bed_path` and takes `selection`
// for the groups and SNPs; false with a message if they do not match.
bool read_selected_fileset(const std::string& bed_path, const fileset_selection& selection,
                           plink_fileset& fileset, std::string& message);

// Refuses a quantitative trait of fewer than 10 individuals with a value
// (or more than quantitative_individuals_limit).
bool check_quantitative_count(const plink_fileset& fileset, const fileset_request& request,
                              std::string& message);

// Refuses a case/control analysis with fewer than two cases or two
// controls, naming the counts (and --1, for a column of 0s and 1s read in
// the 1/2 coding).
bool check_case_control_counts(const plink_fileset& fileset, const fileset_request& request,
                               std::string& message);

// The SNPs of a .bim file; false with a message naming the file and line.
bool read_bim_file(const std::string& path, std::vector<snp_label>& snps, std::string& message);

// Whether a .bim chromosome code is X, Y, XY (the pseudo-autosomal region)
// or MT, by PLINK's numbers (23 to 26) or names, with or without "chr".
bool is_sex_or_mt_chromosome(const std::string& chromosome);

}  // namespace pairscan
