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
#include "load/plink_fileset.h"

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
  // What is checked once the run's status lines are out, before any memory
  // is taken for the matrix: that a regular text file is large enough for
  // its counts. False with a message.
  virtual bool check_size(std::string& /*message*/) { return true; }
  // The fileset of a PLINK input, whose .bim names the SNPs; null for the
  // text matrix.
  virtual std::shared_ptr<const plink_fileset> fileset() const { return nullptr; }
};

// Recognises the format of the open `file`. For a fileset it reads the
// companions (unless `fileset` already holds them, read by the caller) and
// checks, before anything is allocated for the matrix, that the .bed is a
// regular file of the size they call for and that it holds `shape`. Notes
// for the user (individuals left out, SNPs on X, Y, XY and MT) are appended
// to `notes`, for the program to print under its own name. A fileset read
// here takes the phenotypes and filters of `request` (--autosome leaves its
// SNPs on X, Y, XY and MT out before indexing), and `shape` counts what
// they keep.
std::unique_ptr<genotype_source> open_genotype_source(std::FILE* file, const std::string& path,
                                                      const matrix_shape& shape,
                                                      const fileset_request& request,
                                                      std::shared_ptr<const plink_fileset> fileset,
                                                      source_status& status, std::string& message,
                                                      std::vector<std::string>& notes);

}  // namespace pairscan
