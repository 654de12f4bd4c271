// Chromosome codes as PLINK 1.9 reads them for a human genome: 1 to 22, X
// (23), Y (24), XY (25, the pseudo-autosomal region) and MT (26, also M),
// and 0 for unplaced; names in any case, with or without "chr". And the
// chromosome lists of --chr (1-4,22,X).
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace pairscan {

constexpr int largest_chromosome = 26;

// The number of `code` (0 ... 26); false for a code PLINK does not read.
bool chromosome_number(const std::string& code, int& number);

// Which chromosomes a list names, by number.
using chromosome_set = std::array<bool, largest_chromosome + 1>;

// Parses a --chr list: codes and ranges (a-b, a below b) separated by
// commas (an empty item is skipped). False with a message naming the code
// that is wrong, or for a list that names nothing.
bool parse_chromosome_list(const std::string& list, chromosome_set& chromosomes,
                           std::string& message);

}  // namespace pairscan
