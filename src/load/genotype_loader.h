// The genotype file named on the command line, whatever its format: the
// text matrix, or a PLINK .bed (recognised by its first bytes, 0x6c 0x1b,
// or by its name) with the .bim and .fam of the same prefix.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "genotype/genotype_sink.h"
#include "genotype/snp_subset.h"

namespace pairscan {

enum class source_status {
  ok,
  bad_input,     // the file or its companions are unreadable or malformed
  wrong_counts,  // the command line's counts are not what the fileset holds
};

class genotype_source {
 public:
  virtual ~genotype_source() = default;
  // Reads every genotype into `sink`; false with a message naming the file
  // and the place. Notes for the user are appended to `notes`.
  virtual bool load(genotype_sink& sink, std::string& message,
                    std::vector<std::string>& notes) = 0;
  // Reads the genotypes of the SNPs of `held` into `sink` (which takes the
  // whole matrix's indices and may receive others too): a fileset reads
  // their records alone, a text matrix the whole file.
  virtual bool load_held(genotype_sink& sink, const snp_subset& held, std::string& message,
                         std::vector<std::string>& notes) {
    (void)held;
    return load(sink, message, notes);
  }
  // A PLINK fileset, whose .bim names the SNPs.
  virtual bool is_fileset() const = 0;
};

// Recognises the format of the open `file` and checks what can be checked
// before the load, before anything is allocated for the matrix (for a
// fileset: that the .bed is a regular file, its companions, its size and
// that it holds `shape`; for a regular text file: that it is large enough
// for `shape`). Notes for the user (individuals left out, a text layout at
// odds with the SNP count) are appended to `notes`, for the program to print
// under its own name. With `autosomes_only` (--autosome) a fileset's SNPs on
// X, Y, XY and MT are left out before indexing, and `shape` counts the
// others.
std::unique_ptr<genotype_source> open_genotype_source(std::FILE* file, const std::string& path,
                                                      const matrix_shape& shape,
                                                      bool autosomes_only, source_status& status,
                                                      std::string& message,
                                                      std::vector<std::string>& notes);

// The shape a PLINK fileset holds (the .fam's individuals with a case/control
// phenotype, the .bim's SNPs), for a run whose command line names only the
// fileset; false with a message naming the file and the place.
bool read_fileset_shape(const std::string& bed_path, bool autosomes_only, matrix_shape& shape,
                        std::string& message);

// Whether a .bim chromosome code is X, Y, XY (the pseudo-autosomal region)
// or MT, by PLINK's numbers (23 to 26) or names, with or without "chr".
bool is_sex_or_mt_chromosome(const std::string& chromosome);

}  // namespace pairscan
