// PLINK 1 binary filesets: a SNP-major .bed with its .bim (one line per SNP)
// and .fam (one line per individual; the sixth column, 2 = case and
// 1 = control, is the phenotype, individuals with a missing one take no
// part, and a quantitative column is refused). The analysis takes the cases
// first, then the controls, each in .fam order.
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
};

// Parses .fam text; false, with a message naming `path` and the line, when a
// line has fewer than six fields or a phenotype that makes the column a
// quantitative trait (a number other than 2, 1, 0 or -9, as PLINK reads
// it), and false when no individual has a case/control phenotype. Blank
// lines are skipped.
bool parse_fam(const std::string& text, const std::string& path, fam_phenotypes& fam,
               std::string& message);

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
