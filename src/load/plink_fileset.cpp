#include "load/plink_fileset.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "load/covar_file.h"
#include "load/fileset_filters.h"
#include "load/pheno_file.h"
#include "stats/quantitative_trait.h"

namespace pairscan {

namespace {

bool ends_with(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The whole of the file `path`; `companion_of`, when not empty, is the .bed
// whose companion it is, for the message.
bool read_text(const std::string& path, const std::string& companion_of, std::string& text,
               std::string& message) {
  std::FILE* file = std::fopen(path.c_str(), "r");
  if (file == nullptr) {
    message = "cannot open '" + path + "'" +
              (companion_of.empty() ? "" : ", the companion of PLINK .bed '" + companion_of + "'") +
              ": " + std::strerror(errno);
    return false;
  }
  char block[1 << 16];
  size_t got;
  text.clear();
  while ((got = std::fread(block, 1, sizeof block, file)) > 0) text.append(block, got);
  if (std::ferror(file) != 0) {
    message = "cannot read '" + path + "': " + std::strerror(errno);
    std::fclose(file);
    return false;
  }
  std::fclose(file);
  return true;
}

}  // namespace

std::string fileset_prefix(const std::string& bed_path) {
  return ends_with(bed_path, ".bed") ? bed_path.substr(0, bed_path.size() - 4) : bed_path;
}

bool is_sex_or_mt_chromosome(const std::string& chromosome) {
  std::string code = chromosome;
  for (char& c : code) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (code.rfind("CHR", 0) == 0) code = code.substr(3);
  return code == "23" || code == "24" || code == "25" || code == "26" || code == "X" ||
         code == "Y" || code == "XY" || code == "MT" || code == "M";
}

bool read_bim_file(const std::string& path, std::vector<snp_label>& snps, std::string& message) {
  std::string text;
  return read_text(path, "", text, message) && parse_bim(text, path, snps, message);
}

namespace {

// The .fam and .bim of `bed_path` into `fileset`, the .fam read as
// `reading` says.
bool read_companions(const std::string& bed_path, const fam_reading& reading,
                     plink_fileset& fileset, std::string& message) {
  fileset = plink_fileset();
  fileset.prefix = fileset_prefix(bed_path);
  std::string fam_text, bim_text;
  return read_text(fileset.prefix + ".fam", bed_path, fam_text, message) &&
         read_text(fileset.prefix + ".bim", bed_path, bim_text, message) &&
         parse_fam(fam_text, fileset.prefix + ".fam", fileset.fam, message, reading) &&
         parse_bim(bim_text, fileset.prefix + ".bim", fileset.file_snps, message);
}

void count_sex_and_mt(plink_fileset& fileset) {
  for (const snp_label& snp : fileset.file_snps) {
    fileset.sex_and_mt_snps += is_sex_or_mt_chromosome(snp.chromosome);
  }
}

std::string plural(uint64_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// --covar: the covariates of `request`, and every individual with a
// phenotype but without all of them left out (as PLINK 1.9 leaves them out
// of its analyses), after the filters, which see what they see without it.
bool apply_covariates(const fileset_request& request, plink_fileset& fileset,
                      std::string& message) {
  fam_phenotypes& fam = fileset.fam;
  covariate_table table;
  if (!read_covar_file(request, fam, table, message)) return false;
  fileset.covariate_source = request.covar_path;
  for (uint64_t i = 0; i < fam.individuals; ++i) {
    if (fam.group[i] != group_cases && fam.group[i] != group_controls) continue;
    bool missing = false;
    for (const std::vector<double>& column : table.values) missing |= std::isnan(column[i]);
    if (!table.listed[i]) {
      ++fileset.covariate_unlisted;
    } else if (missing) {
      ++fileset.covariate_missing;
    } else {
      continue;
    }
    --(fam.group[i] == group_cases ? fam.cases : fam.controls);
    fam.group[i] = -1;
  }
  fileset.covariate_names = std::move(table.names);
  fileset.covariate_values = std::move(table.values);
  return true;
}

}  // namespace

bool read_plink_fileset(const std::string& bed_path, const fileset_request& request,
                        plink_fileset& fileset, std::string& message) {
  const fam_reading reading{request.zero_one, !request.pheno_path.empty()};
  if (!read_companions(bed_path, reading, fileset, message)) return false;
  fileset.autosomes_only = request.autosomes_only;
  fileset.phenotype_source = request.pheno_path;
  fileset.zero_one = request.zero_one;
  count_sex_and_mt(fileset);
  for (const snp_label& snp : fileset.file_snps) {
    fileset.analysed.push_back(!(request.autosomes_only && is_sex_or_mt_chromosome(snp.chromosome)));
  }
  if (!request.pheno_path.empty() && !read_pheno_file(request, fileset.fam, message)) {
    return false;
  }
  if (!apply_fileset_filters(bed_path, request, fileset, message)) return false;
  if (!request.covar_path.empty() && !apply_covariates(request, fileset, message)) return false;
  return check_case_control_counts(fileset, request, message);
}

namespace {

// What left the individuals that a count is of: the filters, and --covar.
std::string left_by(const plink_fileset& fileset) {
  const bool filtered = fileset.removed_individuals > 0;
  const bool covariates = fileset.covariate_missing + fileset.covariate_unlisted > 0;
  if (filtered && covariates) return " after the filters and --covar";
  if (filtered) return " after the filters";
  if (covariates) return " after --covar (those without every covariate left out)";
  return "";
}

}  // namespace

bool check_quantitative_count(const plink_fileset& fileset, const fileset_request& request,
                              std::string& message) {
  const uint64_t individuals = fileset.fam.controls;
  // A pair's joint test needs more individuals than its nine cells.
  constexpr uint64_t least_individuals = 10;
  const std::string source =
      request.pheno_path.empty() ? fileset.prefix + ".fam" : request.pheno_path;
  if (individuals >= least_individuals && individuals <= quantitative_individuals_limit) {
    // A trait of one value has nothing to test: every F would be 0 / 0.
    const fam_phenotypes& fam = fileset.fam;
    double first = std::nan("");
    bool varies = false;
    for (uint64_t i = 0; i < fam.individuals && !varies; ++i) {
      if (fam.group[i] != group_controls) continue;
      if (std::isnan(first)) first = fam.values[i];
      varies = fam.values[i] != first;
    }
    if (varies) return true;
    char value[32];
    std::snprintf(value, sizeof value, "%.17g", first);
    message = "'" + source + "' gives a quantitative trait of the same value, " + value +
              ", for all its " + plural(individuals, "individual", "individuals") +
              left_by(fileset) + "; a quantitative scan needs a trait that varies";
    return false;
  }
  message = "'" + source + "' gives a quantitative trait of " +
            plural(individuals, "individual", "individuals") + left_by(fileset) +
            (individuals < least_individuals
                 ? "; a quantitative scan needs at least " + std::to_string(least_individuals)
                 : "; a quantitative scan takes at most " +
                       std::to_string(quantitative_individuals_limit));
  return false;
}

bool check_case_control_counts(const plink_fileset& fileset, const fileset_request& request,
                               std::string& message) {
  const fam_phenotypes& fam = fileset.fam;
  if (fam.quantitative) return check_quantitative_count(fileset, request, message);
  constexpr uint64_t least_per_group = 2;
  if (fam.cases >= least_per_group && fam.controls >= least_per_group) return true;
  const std::string source =
      request.pheno_path.empty() ? fileset.prefix + ".fam" : request.pheno_path;
  message = "'" + source + "' gives " + plural(fam.cases, "case", "cases") + " and " +
            plural(fam.controls, "control", "controls") + left_by(fileset) +
            "; a case/control scan needs at least two of each";
  if (!request.zero_one && fam.cases == 0 && fam.zero_codes > 0) {
    message += ". Its phenotypes are only 0, 1 and missing codes, which PLINK reads as missing "
               "(0) and control (1); if 0 means control and 1 case, give --1";
  }
  return false;
}

fileset_selection selection_of(const plink_fileset& fileset) {
  return {fileset.fam.group, fileset.analysed};
}

bool read_selected_fileset(const std::string& bed_path, const fileset_selection& selection,
                           plink_fileset& fileset, std::string& message) {
  if (!read_companions(bed_path, fam_reading{false, true}, fileset, message)) return false;
  if (selection.groups.size() != fileset.fam.individuals ||
      selection.analysed.size() != fileset.file_snps.size()) {
    message = "'" + fileset.prefix + "' holds " + std::to_string(fileset.fam.individuals) +
              " individuals and " + std::to_string(fileset.file_snps.size()) +
              " SNPs, not the " + std::to_string(selection.groups.size()) + " and " +
              std::to_string(selection.analysed.size()) + " that rank 0 read";
    return false;
  }
  count_sex_and_mt(fileset);
  fileset.fam.group = selection.groups;
  fileset.analysed = selection.analysed;
  for (const int8_t group : fileset.fam.group) {
    fileset.fam.cases += group == 0;
    fileset.fam.controls += group == 1;
  }
  return true;
}

matrix_shape plink_fileset::shape() const {
  matrix_shape shape;
  shape.cases = fam.cases;
  shape.controls = fam.controls;
  shape.individuals = fam.cases + fam.controls;
  shape.snps = static_cast<uint64_t>(std::count(analysed.begin(), analysed.end(), uint8_t{1}));
  return shape;
}

std::vector<double> plink_fileset::trait_values() const {
  std::vector<double> values;
  if (!fam.quantitative) return values;
  for (uint64_t i = 0; i < fam.individuals; ++i) {
    if (fam.group[i] == group_controls) values.push_back(fam.values[i]);
  }
  return values;
}

std::vector<std::vector<double>> plink_fileset::covariate_columns() const {
  std::vector<std::vector<double>> columns(covariate_values.size());
  for (size_t j = 0; j < covariate_values.size(); ++j) {
    for (const int group : {group_cases, group_controls}) {
      for (uint64_t i = 0; i < fam.individuals; ++i) {
        if (fam.group[i] == group) columns[j].push_back(covariate_values[j][i]);
      }
    }
  }
  return columns;
}

std::vector<snp_label> plink_fileset::labels() const {
  std::vector<snp_label> kept;
  for (size_t snp = 0; snp < file_snps.size(); ++snp) {
    if (analysed[snp]) kept.push_back(file_snps[snp]);
  }
  return kept;
}

void plink_fileset::snp_notes(std::vector<std::string>& notes) const {
  const uint64_t snps = file_snps.size();
  if (sex_and_mt_snps > 0 && autosomes_only) {
    notes.push_back("--autosome: the " + std::to_string(sex_and_mt_snps) + " SNPs in '" + prefix +
                    ".bim' on X, Y, XY or MT are left out before indexing; SNP indices count "
                    "the " + std::to_string(snps - sex_and_mt_snps) + " others");
  } else if (sex_and_mt_snps > 0) {
    notes.push_back("warning: " + std::to_string(sex_and_mt_snps) + " of the " +
                    std::to_string(snps) + " SNPs in '" + prefix +
                    ".bim' are on X, Y, XY or MT; they are analysed as diploid autosomal "
                    "genotypes, as every other SNP is (--autosome leaves them out)");
  }
}

void plink_fileset::filter_notes(std::vector<std::string>& notes) const {
  notes.insert(notes.end(), filter_lines.begin(), filter_lines.end());
}

void plink_fileset::individual_notes(std::vector<std::string>& notes) const {
  const uint64_t left_out = fam.individuals - removed_individuals - fam.cases - fam.controls -
                            covariate_missing - covariate_unlisted;
  if (left_out > 0) {
    notes.push_back(std::to_string(left_out) + " of the " + std::to_string(fam.individuals) +
                    " individuals in '" + prefix +
                    ".fam' have no " + (fam.quantitative ? "value of the quantitative trait" : "case/control phenotype") + " (" +
                    (!phenotype_source.empty() ? "in '" + phenotype_source + "'"
                     : fam.quantitative        ? std::string("-9 or a non-number in the sixth column")
                     : zero_one                ? std::string("1 or 0 in the sixth column, --1")
                                               : std::string("2 or 1 in the sixth column")) +
                    ") and are left out");
  }
  if (covariate_source.empty()) return;
  notes.push_back(
      "--covar: " + std::to_string(covariate_names.size()) + " covariates from '" +
      covariate_source + "'; " + plural(covariate_missing, "individual", "individuals") +
      std::string(fam.quantitative ? " with the trait" : " with a phenotype") +
      " but a missing covariate (-9 or NA) and " +
      plural(covariate_unlisted, "individual", "individuals") + " not in the file are left out");
  const std::vector<std::vector<double>> columns = covariate_columns();
  for (size_t j = 0; j < columns.size(); ++j) {
    const std::vector<double>& column = columns[j];
    if (column.empty() ||
        std::any_of(column.begin(), column.end(), [&](double v) { return v != column[0]; })) {
      continue;
    }
    char value[32];
    std::snprintf(value, sizeof value, "%.17g", column[0]);
    notes.push_back("warning: --covar: '" + covariate_names[j] + "' is " + value +
                    " for every one of the " + std::to_string(column.size()) +
                    " individuals analysed; a constant covariate adds nothing to the fits");
  }
}

}  // namespace pairscan
