// Loader of the genotype text: whitespace-separated whole numbers, one per
// individual and SNP, individual-major (all SNPs of individual 0, then of
// individual 1, ...), cases first. Line breaks carry no meaning.
//
// Each value must be a whole decimal number with an optional sign, at most 32
// characters long; 0, 1 and 2 are genotypes and every other whole number is
// a missing genotype. The file
// must hold exactly individuals x snps values. The text is scanned in large
// blocks and never kept whole in memory.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "genotype/genotype_sink.h"

namespace pairscan {

// Reads all of `file` into `sink`. Returns false, with a message naming the
// file, the value (ordinal, individual, SNP, line) or the counts, when the
// text is not exactly individuals x snps whole numbers or cannot be read.
// The sink may then hold part of the data and must not be analysed.
// `already_read` holds bytes of the file that were read before `file`'s
// position (to recognise its format); they are scanned first.
// A token longer than any value (32 characters) or holding a NUL byte is
// refused as soon as it is seen, so that a file that never ends (a device)
// cannot keep the scanner busy.
// When every line holds the same number of values, and that number is not
// `shape.snps`, the load succeeds with a note appended to `notes` (if not
// null), for the program to print under its own name: a transposed matrix
// looks like that.
bool load_genotype_text(std::FILE* file, const std::string& path,
                        const matrix_shape& shape, genotype_sink& sink,
                        std::string& message, const std::string& already_read = std::string(),
                        std::vector<std::string>* notes = nullptr);

}  // namespace pairscan
