// PLINK 1 binary filesets: a SNP-major .bed with its .bim (one line per SNP)
// and .fam (one line per individual; the sixth column, 2 = case and
// 1 = control, is the phenotype, individuals with a missing one take no
// part; a column PLINK reads as quantitative is a quantitative trait). The
// analysis takes the cases first, then the controls, each in .fam order; a
// quantitative trait's individuals are all held as the second group.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "load/bed_decode.h"
#include "genotype/genotype_sink.h"
#include "genotype/snp_label.h"
#include "genotype/snp_subset.h"

namespace pairscan {

constexpr uint8_t bed_magic[2] = {0x6c, 0x1b};
constexpr uint8_t bed_snp_major = 0x01;
constexpr uint8_t bed_individual_major = 0x00;
constexpr uint64_t bed_header_bytes = 3;

// The phenotypes of a .fam, read from its text.
struct fam_phenotypes {
  uint64_t individuals = 0;  // lines with an individual
  uint64_t cases = 0;
  uint64_t controls = 0;
  // Per individual in .fam order: 0 case, 1 control, -1 no phenotype.
  std::vector<int8_t> group;
  // Per individual in .fam order: the family and individual IDs, and
  // whether both parent IDs are 0 (PLINK 1.9's founders).
  std::vector<std::string> family_ids;
  std::vector<std::string> individual_ids;
  std::vector<uint8_t> founder;
  // Phenotypes written 0, which PLINK reads as missing unless --1.
  uint64_t zero_codes = 0;
  // A quantitative trait (a value other than 2, 1, 0 and the missing codes,
  // as PLINK reads the column): every individual with a value is in group 1
  // (`controls` counts them, `cases` is 0) and `values` holds it, per
  // individual in .fam order (NaN for none).
  bool quantitative = false;
  std::vector<double> values;
};

// PLINK's reading of one value of a quantitative column: false for a
// missing one (-9, or text that does not begin with a number).
bool quantitative_value(const std::string& text, double& value);

// Sets the groups, counts and values of `fam` from each individual's
// phenotype text (`given` 0 for an individual without one), by PLINK's
// rule: quantitative unless --1 (`zero_one`) or every value is 2, 1, 0 or a
// missing code. False, with `bad` the individual's index, for a
// quantitative value that is not finite (nan, inf).
bool assign_phenotypes(const std::vector<std::string>& texts, const std::vector<uint8_t>& given,
                       bool zero_one, fam_phenotypes& fam, uint64_t& bad);

// How the sixth column of a .fam is read.
struct fam_reading {
  // --1: 0 = control, 1 = case, any other value missing (as PLINK 1.9
  // reads it: the number at the start of the text, so 1.0 and 1x are cases).
  bool zero_one = false;
  // --pheno: the phenotypes come from another file and the column is not
  // read; no individual has one yet.
  bool phenotype_elsewhere = false;
};

// PLINK's reading of one phenotype text as case/control: 0 case, 1
// control, -1 missing; false for a value that makes the column a
// quantitative trait (in the 1/2 coding only).
bool case_control_group(const std::string& value, bool zero_one, int8_t& group);

// Parses .fam text; false, with a message naming `path` and the line, when a
// line has fewer than six fields or a quantitative column holds a value that
// is not finite, and false when no individual has a phenotype. Blank lines
// are skipped. With `reading.zero_one` (--1) no value is quantitative; with
// `reading.phenotype_elsewhere` the column is not read and nothing is
// refused for it.
bool parse_fam(const std::string& text, const std::string& path, fam_phenotypes& fam,
               std::string& message, const fam_reading& reading = fam_reading());

// The SNPs of .bim text, in order (each line: chromosome, SNP ID, position
// in morgans, base-pair position, then the two alleles); false, with a
// message naming `path` and the line, when a line that is not blank has
// fewer than four fields. Blank lines are skipped.
bool parse_bim(const std::string& text, const std::string& path, std::vector<snp_label>& snps,
               std::string& message);

// Checks the three header bytes of a .bed; false with a message naming `path`.
bool check_bed_header(const uint8_t* header, uint64_t size, const std::string& path,
                      std::string& message);

// Checks that a .bed of `bed_bytes` bytes holds exactly `snps` SNPs of
// `fam_individuals` individuals: 3 + snps * ceil(fam_individuals / 4).
bool check_bed_size(uint64_t bed_bytes, uint64_t snps, uint64_t fam_individuals,
                    const std::string& path, std::string& message);

// The decoding layout of a .fam's phenotypes (masks owned by the object).
struct bed_groups {
  bed_layout layout;
  std::vector<uint64_t> masks[2];
  std::vector<uint8_t> mask_counts[2];
  // Points the layout at the vectors above (after a copy or move).
  void point_layout();
};
bed_groups make_bed_groups(const fam_phenotypes& fam);

// Reads the SNP records of an open .bed into `sink`, SNP after SNP. They are
// read from the stream's file descriptor at their offsets (the stream's
// position does not matter; it must have a descriptor). False, with a
// message naming the file and the SNP, if the file ends early or a read
// fails.
// With `records`, only the records of those ranges of SNPs, in order.
bool load_bed_snps(std::FILE* bed, const std::string& path, uint64_t snps,
                   const bed_groups& groups, genotype_sink& sink, std::string& message,
                   const std::vector<snp_range>* records = nullptr);

}  // namespace pairscan
