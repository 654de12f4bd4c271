#include "load/fileset_filters.h"

#include <algorithm>
#include <set>
#include <vector>

#include "load/chromosome_codes.h"
#include "load/genotype_qc.h"
#include "load/id_lists.h"

namespace pairscan {

namespace {

// What a run's filters work on: the fileset and which individuals are
// still in (per .fam line), beside fileset.analysed for the SNPs.
struct filtering {
  const std::string& bed_path;
  plink_fileset& fileset;
  std::vector<uint8_t> individuals_in;
};

uint64_t count_set(const std::vector<uint8_t>& flags) {
  return static_cast<uint64_t>(std::count(flags.begin(), flags.end(), uint8_t{1}));
}

std::string plural(uint64_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// "--extract snps.txt: 3 SNPs removed, 27 remaining"
void log_snps(filtering& run, const std::string& filter, uint64_t before) {
  const uint64_t after = count_set(run.fileset.analysed);
  run.fileset.filter_lines.push_back(filter + ": " + plural(before - after, "SNP", "SNPs") +
                                     " removed, " + std::to_string(after) + " remaining");
}

void log_individuals(filtering& run, const std::string& filter, uint64_t before) {
  const uint64_t after = count_set(run.individuals_in);
  run.fileset.filter_lines.push_back(filter + ": " +
                                     plural(before - after, "individual", "individuals") +
                                     " removed, " + std::to_string(after) + " remaining");
}

bool filter_chromosomes(const std::string& list, filtering& run, std::string& message) {
  chromosome_set wanted;
  if (!parse_chromosome_list(list, wanted, message)) return false;
  const uint64_t before = count_set(run.fileset.analysed);
  for (size_t snp = 0; snp < run.fileset.file_snps.size(); ++snp) {
    int number = 0;
    const bool known = chromosome_number(run.fileset.file_snps[snp].chromosome, number);
    if (!known || !wanted[number]) run.fileset.analysed[snp] = 0;
  }
  log_snps(run, "--chr " + list, before);
  return true;
}

bool filter_snp_list(const std::string& path, bool keep_listed, filtering& run,
                     std::string& message) {
  const char* option = keep_listed ? "--extract" : "--exclude";
  std::set<std::string> ids;
  if (!read_snp_ids(path, option, ids, message)) return false;
  const uint64_t before = count_set(run.fileset.analysed);
  for (size_t snp = 0; snp < run.fileset.file_snps.size(); ++snp) {
    const bool listed = ids.count(run.fileset.file_snps[snp].id) > 0;
    if (listed != keep_listed) run.fileset.analysed[snp] = 0;
  }
  log_snps(run, std::string(option) + " " + path, before);
  return true;
}

bool filter_sample_list(const std::string& path, bool keep_listed, filtering& run,
                        std::string& message) {
  const char* option = keep_listed ? "--keep" : "--remove";
  std::set<sample_id> ids;
  if (!read_sample_ids(path, option, ids, message)) return false;
  const fam_phenotypes& fam = run.fileset.fam;
  const uint64_t before = count_set(run.individuals_in);
  for (uint64_t i = 0; i < fam.individuals; ++i) {
    const bool listed = ids.count({fam.family_ids[i], fam.individual_ids[i]}) > 0;
    if (listed != keep_listed) run.individuals_in[i] = 0;
  }
  log_individuals(run, std::string(option) + " " + path, before);
  return true;
}

// Above `fraction` of `total`, with room for the rounding of a fraction
// typed in decimal (0.1 of 40 calls is 4, which stays in).
bool above_fraction(uint64_t count, uint64_t total, double fraction) {
  return static_cast<double>(count) > fraction * static_cast<double>(total) * (1.0 + 1e-9);
}

bool filter_missing_individuals(const filter_threshold& mind, filtering& run,
                                std::string& message) {
  std::vector<uint64_t> missing;
  if (!count_missing_calls(run.bed_path, run.fileset.fam.individuals, run.fileset.analysed, missing,
                           message)) {
    return false;
  }
  const uint64_t snps = count_set(run.fileset.analysed);
  const uint64_t before = count_set(run.individuals_in);
  for (uint64_t i = 0; i < missing.size(); ++i) {
    if (above_fraction(missing[i], snps, mind.value)) run.individuals_in[i] = 0;
  }
  log_individuals(run, "--mind " + mind.text, before);
  return true;
}

// The groups whose tallies steps 4 to 6 need.
enum snp_filter_group { everyone_in, founders_in, founder_controls_in, snp_filter_groups };

std::vector<std::vector<uint8_t>> snp_filter_groups_of(const filtering& run) {
  const fam_phenotypes& fam = run.fileset.fam;
  std::vector<std::vector<uint8_t>> groups(snp_filter_groups, run.individuals_in);
  for (uint64_t i = 0; i < fam.individuals; ++i) {
    groups[founders_in][i] = run.individuals_in[i] && fam.founder[i];
    // A quantitative trait has no controls: PLINK 1.9 tests every founder.
    groups[founder_controls_in][i] =
        groups[founders_in][i] && (fam.quantitative || fam.group[i] == 1);
  }
  return groups;
}

bool filter_snps_by_genotypes(const fileset_request& request, filtering& run,
                              std::string& message) {
  const std::vector<std::vector<uint8_t>> groups = snp_filter_groups_of(run);
  std::vector<std::vector<genotype_tally>> tallies;
  if (!tally_genotypes(run.bed_path, run.fileset.fam.individuals, run.fileset.analysed, groups,
                       tallies, message)) {
    return false;
  }
  std::vector<uint8_t>& analysed = run.fileset.analysed;
  const uint64_t individuals = count_set(run.individuals_in);
  const auto apply = [&](const filter_threshold& threshold, const std::string& filter, auto fails) {
    if (!threshold.given()) return;
    const uint64_t before = count_set(analysed);
    for (size_t snp = 0; snp < analysed.size(); ++snp) {
      if (analysed[snp] && fails(snp)) analysed[snp] = 0;
    }
    log_snps(run, filter, before);
  };
  apply(request.geno, "--geno " + request.geno.text, [&](size_t snp) {
    return above_fraction(tallies[everyone_in][snp].missing, individuals, request.geno.value);
  });
  apply(request.hwe,
        "--hwe " + request.hwe.text +
            (run.fileset.fam.quantitative ? " (exact test in the founders)"
                                          : " (exact test in the founders' controls)"),
        [&](size_t snp) {
          const genotype_tally& t = tallies[founder_controls_in][snp];
          return hardy_weinberg_exact_p(t.het, t.hom_a1, t.hom_a2) < request.hwe.value;
        });
  apply(request.maf, "--maf " + request.maf.text + " (allele frequencies of the founders)",
        [&](size_t snp) {
          // No founder's call: PLINK 1.9's frequency is NA, and the SNP stays.
          const genotype_tally& t = tallies[founders_in][snp];
          return t.called() > 0 && minor_allele_frequency(t) < request.maf.value;
        });
  return true;
}

// The individuals filtered out take no part: no group, out of the counts.
void leave_out_individuals(filtering& run) {
  fam_phenotypes& fam = run.fileset.fam;
  fam.cases = fam.controls = 0;
  for (uint64_t i = 0; i < fam.individuals; ++i) {
    if (!run.individuals_in[i]) {
      fam.group[i] = -1;
      ++run.fileset.removed_individuals;
    }
    fam.cases += fam.group[i] == 0;
    fam.controls += fam.group[i] == 1;
  }
}

}  // namespace

bool apply_fileset_filters(const std::string& bed_path, const fileset_request& request,
                           plink_fileset& fileset, std::string& message) {
  filtering run{bed_path, fileset, std::vector<uint8_t>(fileset.fam.individuals, 1)};
  if (!request.chromosomes.empty() && !filter_chromosomes(request.chromosomes, run, message)) {
    return false;
  }
  if (!request.extract_path.empty() && !filter_snp_list(request.extract_path, true, run, message)) {
    return false;
  }
  if (!request.exclude_path.empty() &&
      !filter_snp_list(request.exclude_path, false, run, message)) {
    return false;
  }
  if (!request.keep_path.empty() && !filter_sample_list(request.keep_path, true, run, message)) {
    return false;
  }
  if (!request.remove_path.empty() &&
      !filter_sample_list(request.remove_path, false, run, message)) {
    return false;
  }
  if (request.mind.given() && !filter_missing_individuals(request.mind, run, message)) {
    return false;
  }
  if ((request.geno.given() || request.hwe.given() || request.maf.given()) &&
      !filter_snps_by_genotypes(request, run, message)) {
    return false;
  }
  leave_out_individuals(run);
  if (count_set(fileset.analysed) == 0) {
    message = "no SNP of '" + fileset.prefix + ".bim' is left after the filters (" +
              fileset.filter_lines.back() + ")";
    return false;
  }
  return true;
}

}  // namespace pairscan
