// The genotype file named on the command line, whatever its format: the
// text matrix, or a PLINK .bed (recognised by its first bytes, 0x6c 0x1b,
// or by its name) with the .bim and .fam of the same prefix.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "load/genotype_sink.h"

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
  // and the place.
  virtual bool load(genotype_sink& sink, std::string& message) = 0;
};

// Recognises the format of the open `file` and checks what can be checked
// before the load, before anything is allocated for the matrix (for a
// fileset: that the .bed is a regular file, its companions, its size and
// that it holds `shape`; for a regular text file: that it is large enough
// for `shape`). Notes for the user (individuals left out, a text layout at
// odds with the SNP count) go to `notes`.
std::unique_ptr<genotype_source> open_genotype_source(std::FILE* file, const std::string& path,
                                                      const matrix_shape& shape,
                                                      std::FILE* notes, source_status& status,
                                                      std::string& message);

}  // namespace pairscan
