#include "load/genotype_qc.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "load/plink_bed.h"

namespace pairscan {

namespace {

constexpr uint8_t code_missing = 1;

// Calls visit(snp, record) for each .bim SNP whose flag is set, in order,
// after checking the .bed's header and size.
template <class Visit>
bool for_each_record(const std::string& path, uint64_t fam_individuals,
                     const std::vector<uint8_t>& snps, std::string& message, Visit visit) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    message = "cannot open '" + path + "': " + std::strerror(errno);
    return false;
  }
  const uint64_t snp_bytes = (fam_individuals + 3) / 4;
  uint8_t header[bed_header_bytes] = {};
  const size_t got = std::fread(header, 1, sizeof header, file);
  struct stat info;
  bool ok = check_bed_header(header, got, path, message) && fstat(fileno(file), &info) == 0 &&
            check_bed_size(static_cast<uint64_t>(info.st_size), snps.size(), fam_individuals, path,
                           message);
  std::vector<uint8_t> record(snp_bytes);
  for (uint64_t snp = 0; ok && snp < snps.size(); ++snp) {
    if (!snps[snp]) continue;
    const long offset = static_cast<long>(bed_header_bytes + snp * snp_bytes);
    if (std::fseek(file, offset, SEEK_SET) != 0 ||
        std::fread(record.data(), 1, snp_bytes, file) != snp_bytes) {
      message = "cannot read '" + path + "' at SNP " + std::to_string(snp) + ": " +
                (std::ferror(file) ? std::strerror(errno) : "the file ended early");
      ok = false;
      break;
    }
    visit(snp, record.data());
  }
  std::fclose(file);
  return ok;
}

uint8_t code_of(const uint8_t* record, uint64_t individual) {
  return (record[individual / 4] >> (2 * (individual % 4))) & 3;
}

}  // namespace

bool count_missing_calls(const std::string& bed_path, uint64_t fam_individuals,
                         const std::vector<uint8_t>& snps, std::vector<uint64_t>& missing,
                         std::string& message) {
  missing.assign(fam_individuals, 0);
  return for_each_record(bed_path, fam_individuals, snps, message,
                         [&](uint64_t, const uint8_t* record) {
                           for (uint64_t i = 0; i < fam_individuals; ++i) {
                             missing[i] += code_of(record, i) == code_missing;
                           }
                         });
}

bool tally_genotypes(const std::string& bed_path, uint64_t fam_individuals,
                     const std::vector<uint8_t>& snps,
                     const std::vector<std::vector<uint8_t>>& groups,
                     std::vector<std::vector<genotype_tally>>& tallies, std::string& message) {
  tallies.assign(groups.size(), std::vector<genotype_tally>(snps.size()));
  return for_each_record(bed_path, fam_individuals, snps, message,
                         [&](uint64_t snp, const uint8_t* record) {
                           for (size_t group = 0; group < groups.size(); ++group) {
                             genotype_tally& tally = tallies[group][snp];
                             for (uint64_t i = 0; i < fam_individuals; ++i) {
                               if (!groups[group][i]) continue;
                               switch (code_of(record, i)) {
                                 case 0:
                                   ++tally.hom_a1;
                                   break;
                                 case 1:
                                   ++tally.missing;
                                   break;
                                 case 2:
                                   ++tally.het;
                                   break;
                                 default:
                                   ++tally.hom_a2;
                                   break;
                               }
                             }
                           }
                         });
}

double hardy_weinberg_exact_p(uint64_t het, uint64_t hom_a1, uint64_t hom_a2) {
  const uint64_t genotypes = het + hom_a1 + hom_a2;
  if (genotypes == 0) return 1.0;
  const uint64_t rare_homs = std::min(hom_a1, hom_a2);
  const uint64_t rare = 2 * rare_homs + het;  // copies of the rarer allele
  // Heterozygote counts have the parity of `rare`; start at the most
  // likely one and walk both ways by the recurrence of the paper.
  std::vector<double> probability(rare + 1, 0.0);
  uint64_t mid = rare * (2 * genotypes - rare) / (2 * genotypes);
  if ((rare & 1) != (mid & 1)) ++mid;
  probability[mid] = 1.0;
  double sum = 1.0;
  double homs_rare = static_cast<double>((rare - mid) / 2);
  double homs_common = static_cast<double>(genotypes - mid - (rare - mid) / 2);
  for (uint64_t hets = mid; hets > 1; hets -= 2) {
    const double h = static_cast<double>(hets);
    probability[hets - 2] =
        probability[hets] * h * (h - 1.0) / (4.0 * (homs_rare + 1.0) * (homs_common + 1.0));
    sum += probability[hets - 2];
    homs_rare += 1.0;
    homs_common += 1.0;
  }
  homs_rare = static_cast<double>((rare - mid) / 2);
  homs_common = static_cast<double>(genotypes - mid - (rare - mid) / 2);
  for (uint64_t hets = mid; hets + 2 <= rare; hets += 2) {
    const double h = static_cast<double>(hets);
    probability[hets + 2] =
        probability[hets] * 4.0 * homs_rare * homs_common / ((h + 2.0) * (h + 1.0));
    sum += probability[hets + 2];
    homs_rare -= 1.0;
    homs_common -= 1.0;
  }
  const double observed = probability[het] * (1.0 + 1e-8);
  double tail = 0.0;
  for (const double p : probability) {
    if (p <= observed) tail += p;
  }
  return std::min(1.0, tail / sum);
}

double minor_allele_frequency(const genotype_tally& tally) {
  const uint64_t alleles = 2 * tally.called();
  if (alleles == 0) return 0.0;
  const double a1 =
      static_cast<double>(2 * tally.hom_a1 + tally.het) / static_cast<double>(alleles);
  return std::min(a1, 1.0 - a1);
}

}  // namespace pairscan
