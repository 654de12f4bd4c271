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

  // The analysed matrix: the individuals with a case/control phenotype,
  // cases first, and the analysed SNPs.
  matrix_shape shape() const;
  // The analysed SNPs' labels, by analysed index.
  std::vector<snp_label> labels() const;
  // Whether some SNPs are left out (analysed indices are not the .bim's).
  bool leaves_snps_out() const { return shape().snps != file_snps.size(); }
  // What the user should know of its SNPs on X, Y, XY and MT (left out, or
  // analysed as autosomes), and of its individuals without a phenotype.
  void snp_notes(std::vector<std::string>& notes) const;
  void individual_notes(std::vector<std::string>& notes) const;
};

// PREFIX of a .bed path ("x.bed" -> "x"; a path without the extension is
// its own prefix).
std::string fileset_prefix(const std::string& bed_path);

// Reads and checks the .fam and .bim of the fileset of `bed_path`; with
// `autosomes_only` (--autosome) the SNPs on X, Y, XY and MT are not
// analysed. False with a message naming the file and the line.
bool read_plink_fileset(const std::string& bed_path, bool autosomes_only, plink_fileset& fileset,
                        std::string& message);

// The SNPs of a .bim file; false with a message naming the file and line.
bool read_bim_file(const std::string& path, std::vector<snp_label>& snps, std::string& message);

// Whether a .bim chromosome code is X, Y, XY (the pseudo-autosomal region)
// or MT, by PLINK's numbers (23 to 26) or names, with or without "chr".
bool is_sex_or_mt_chromosome(const std::string& chromosome);

}  // namespace pairscan
