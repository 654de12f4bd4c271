// Loads the genotype file named on the command line, whatever its format.
#pragma once

#include <cstdio>
#include <string>

#include "load/genotype_sink.h"

namespace pairscan {

// Reads `file` (opened from `path`) into `sink`. False with a message that
// names the file and what is wrong in it.
bool load_genotypes(std::FILE* file, const std::string& path,
                    const matrix_shape& shape, genotype_sink& sink,
                    std::string& message);

}  // namespace pairscan
