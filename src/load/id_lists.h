// The ID files of PLINK's filters: --keep and --remove (family and
// individual ID, the first two fields of each line), --extract and
// --exclude (SNP IDs, every whitespace-separated word, as PLINK 1.9 reads
// them).
#pragma once

#include <set>
#include <string>
#include <utility>

namespace pairscan {

using sample_id = std::pair<std::string, std::string>;  // FID, IID

// False with a message naming `option`, the file and the line (a line of
// one field), or the file that cannot be read.
bool read_sample_ids(const std::string& path, const char* option, std::set<sample_id>& ids,
                     std::string& message);
bool read_snp_ids(const std::string& path, const char* option, std::set<std::string>& ids,
                  std::string& message);

}  // namespace pairscan
