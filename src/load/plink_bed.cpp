#include "load/plink_bed.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cmath>
#include <limits>

#include "load/bed_reader.h"

namespace pairscan {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// Calls visit(line_number, fields) for each line that is not blank.
template <class Visit>
bool for_each_line(const std::string& text, Visit visit) {
  uint64_t line_number = 0;
  size_t begin = 0;
  std::vector<std::string> fields;
  while (begin <= text.size()) {
    size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    ++line_number;
    fields.clear();
    size_t i = begin;
    while (i < end) {
      while (i < end && is_blank(text[i])) ++i;
      const size_t start = i;
      while (i < end && !is_blank(text[i])) ++i;
      if (i > start) fields.emplace_back(text, start, i - start);
    }
    if (!fields.empty() && !visit(line_number, fields)) return false;
    if (end == text.size()) break;
    begin = end + 1;
  }
  return true;
}

// PLINK's missing phenotype, besides 0 and text that is not a number.
constexpr double missing_phenotype_value = -9.0;

const char* const case_control_hint =
    "pairscan needs case/control phenotypes (2 = case, 1 = control): make them with "
    "plink --bfile PREFIX --make-pheno CASES.txt '*' --make-bed --out NEW (CASES.txt listing "
    "the family and individual IDs of the cases, everyone else a control), or edit the sixth "
    "column of the .fam";

enum class phenotype_kind { case_phenotype, control_phenotype, missing, quantitative };

// The sixth column as PLINK 1.9 reads it: the exact texts 2, 1 and 0 are
// case, control and missing; text that does not begin with a number (NA, x)
// is missing, and so is a number equal to -9 (-9.0, -9e0); any other number,
// 2.0 and 0.5 as much as 3, makes the whole column a quantitative trait.
phenotype_kind classify_phenotype(const std::string& value) {
  if (value == "2") return phenotype_kind::case_phenotype;
  if (value == "1") return phenotype_kind::control_phenotype;
  if (value == "0") return phenotype_kind::missing;
  const char* text = value.c_str();
  char* end = nullptr;
  const double number = std::strtod(text, &end);
  if (end == text || number == missing_phenotype_value) return phenotype_kind::missing;
  return phenotype_kind::quantitative;
}

std::string hex_byte(uint8_t byte) {
  static const char digits[] = "0123456789abcdef";
  return std::string("0x") + digits[byte >> 4] + digits[byte & 15];
}

// PLINK 1.9's founders: both parent IDs are 0. A parent ID that names no
// individual of the .fam still makes a nonfounder (checked with plink1.9
// --freq, whose log counts the founders and nonfounders).
void mark_founders(const std::vector<std::string>& fathers,
                   const std::vector<std::string>& mothers, fam_phenotypes& fam) {
  fam.founder.resize(fam.individuals);
  for (uint64_t i = 0; i < fam.individuals; ++i) {
    fam.founder[i] = fathers[i] == "0" && mothers[i] == "0";
  }
}

}  // namespace

bool case_control_group(const std::string& value, bool zero_one, int8_t& group) {
  group = -1;
  if (zero_one) {
    const char* text = value.c_str();
    char* end = nullptr;
    const double number = std::strtod(text, &end);
    if (end != text && number == 0.0) group = 1;
    if (end != text && number == 1.0) group = 0;
    return true;
  }
  switch (classify_phenotype(value)) {
    case phenotype_kind::case_phenotype:
      group = 0;
      return true;
    case phenotype_kind::control_phenotype:
      group = 1;
      return true;
    case phenotype_kind::missing:
      return true;
    case phenotype_kind::quantitative:
      return false;
  }
  return false;
}

bool quantitative_value(const std::string& text, double& value) {
  const char* start = text.c_str();
  char* end = nullptr;
  value = std::strtod(start, &end);
  return end != start && value != missing_phenotype_value;
}

bool assign_phenotypes(const std::vector<std::string>& texts, const std::vector<uint8_t>& given,
                       bool zero_one, fam_phenotypes& fam, uint64_t& bad) {
  const uint64_t individuals = texts.size();
  bool quantitative = false;
  for (uint64_t i = 0; i < individuals && !zero_one; ++i) {
    quantitative = quantitative ||
                   (given[i] && classify_phenotype(texts[i]) == phenotype_kind::quantitative);
  }
  fam.group.assign(individuals, -1);
  fam.cases = fam.controls = fam.zero_codes = 0;
  fam.quantitative = quantitative;
  fam.values.clear();
  if (quantitative) fam.values.assign(individuals, std::numeric_limits<double>::quiet_NaN());
  for (uint64_t i = 0; i < individuals; ++i) {
    if (!given[i]) continue;
    if (quantitative) {
      double value = 0.0;
      if (!quantitative_value(texts[i], value)) continue;
      if (!std::isfinite(value)) {
        bad = i;
        return false;
      }
      fam.values[i] = value;
      fam.group[i] = group_controls;
      ++fam.controls;
      continue;
    }
    int8_t group = -1;
    case_control_group(texts[i], zero_one, group);
    fam.group[i] = group;
    fam.zero_codes += texts[i] == "0";
    fam.cases += group == 0;
    fam.controls += group == 1;
  }
  return true;
}

bool parse_fam(const std::string& text, const std::string& path, fam_phenotypes& fam,
               std::string& message, const fam_reading& reading) {
  fam = fam_phenotypes();
  constexpr size_t fam_fields = 6;
  std::vector<std::string> fathers, mothers, phenotypes;
  std::vector<uint64_t> lines;
  const bool read = for_each_line(text, [&](uint64_t line, const std::vector<std::string>& fields) {
    if (fields.size() < fam_fields) {
      message = "'" + path + "', line " + std::to_string(line) + ": " +
                std::to_string(fields.size()) +
                " fields, but a .fam line has six: family ID, individual ID, father, mother, "
                "sex, phenotype";
      return false;
    }
    phenotypes.push_back(fields[5]);
    fam.group.push_back(-1);
    fam.family_ids.push_back(fields[0]);
    fam.individual_ids.push_back(fields[1]);
    lines.push_back(line);
    fathers.push_back(fields[2]);
    mothers.push_back(fields[3]);
    ++fam.individuals;
    return true;
  });
  if (!read) return false;
  mark_founders(fathers, mothers, fam);
  if (reading.phenotype_elsewhere) return true;
  uint64_t bad = 0;
  if (!assign_phenotypes(phenotypes, std::vector<uint8_t>(fam.individuals, 1), reading.zero_one,
                         fam, bad)) {
    message = "'" + path + "', line " + std::to_string(lines[bad]) + ": the phenotype '" +
              phenotypes[bad] +
              "' of a quantitative column is not a finite number; write -9 or NA for a "
              "missing value";
    return false;
  }
  if (fam.cases + fam.controls == 0) {
    message = "no individual in '" + path + "' has a case/control phenotype (" +
              (fam.individuals == 0 ? std::string("it lists none")
                                    : "each of its " + std::to_string(fam.individuals) +
                                          " has 0, -9 or a non-number in the sixth column") +
              "); " + case_control_hint;
    return false;
  }
  return true;
}

bool parse_bim(const std::string& text, const std::string& path, std::vector<snp_label>& snps,
               std::string& message) {
  snps.clear();
  constexpr size_t bim_least_fields = 4;
  return for_each_line(text, [&](uint64_t line, const std::vector<std::string>& fields) {
    if (fields.size() < bim_least_fields) {
      message = "'" + path + "', line " + std::to_string(line) +
                ": a .bim line has at least four fields: chromosome, SNP ID, position in "
                "morgans, base-pair position (then the two alleles)";
      return false;
    }
    snp_label snp{fields[0], fields[3], fields[1], "", ""};
    if (fields.size() > 4) snp.allele1 = fields[4];
    if (fields.size() > 5) snp.allele2 = fields[5];
    snps.push_back(std::move(snp));
    return true;
  });
}

bool check_bed_header(const uint8_t* header, uint64_t size, const std::string& path,
                      std::string& message) {
  if (size < bed_header_bytes || header[0] != bed_magic[0] || header[1] != bed_magic[1]) {
    std::string start;
    for (uint64_t i = 0; i < size && i < bed_header_bytes; ++i) {
      start += (i > 0 ? " " : "") + hex_byte(header[i]);
    }
    message = "'" + path + "' is not a PLINK .bed file: it starts with " +
              (size == 0 ? std::string("nothing") : "the bytes " + start) +
              ", not 0x6c 0x1b 0x01";
    return false;
  }
  if (header[2] == bed_individual_major) {
    message = "'" + path +
              "' is an individual-major .bed (third byte 0x00), which is not supported; "
              "'plink --bfile PREFIX --make-bed --out NEW' writes the SNP-major form";
    return false;
  }
  if (header[2] != bed_snp_major) {
    message = "'" + path + "' is not a PLINK .bed file: its third byte is " +
              hex_byte(header[2]) + ", not 0x01 (SNP-major)";
    return false;
  }
  return true;
}

bool check_bed_size(uint64_t bed_bytes, uint64_t snps, uint64_t fam_individuals,
                    const std::string& path, std::string& message) {
  const uint64_t snp_bytes = (fam_individuals + bed_codes_per_byte - 1) / bed_codes_per_byte;
  const uint64_t expected = bed_header_bytes + snps * snp_bytes;
  if (bed_bytes == expected) return true;
  message = "'" + path + "' holds " + std::to_string(bed_bytes) + " bytes, but its .bim's " +
            std::to_string(snps) + " SNPs of its .fam's " + std::to_string(fam_individuals) +
            " individuals take 3 + " + std::to_string(snps) + " x " + std::to_string(snp_bytes) +
            " = " + std::to_string(expected) + " bytes: " +
            (bed_bytes < expected ? "it is truncated, or the .bim or .fam has lines too many"
                                  : "it has bytes to spare, or the .bim or .fam lacks lines");
  return false;
}

void bed_groups::point_layout() {
  for (int group = 0; group < group_count; ++group) {
    layout.group_masks[group] = masks[group].data();
    layout.group_mask_counts[group] = mask_counts[group].data();
  }
}

bed_groups make_bed_groups(const fam_phenotypes& fam) {
  bed_groups groups;
  bed_layout& layout = groups.layout;
  layout.fam_individuals = fam.individuals;
  layout.snp_bytes = (fam.individuals + bed_codes_per_byte - 1) / bed_codes_per_byte;
  layout.fam_words = words_for(fam.individuals);
  for (int group = 0; group < group_count; ++group) groups.masks[group].assign(layout.fam_words, 0);
  for (uint64_t individual = 0; individual < fam.individuals; ++individual) {
    const int8_t group = fam.group[individual];
    if (group >= 0) {
      groups.masks[group][individual / bits_per_word] |= uint64_t{1} << (individual % bits_per_word);
    }
  }
  for (int group = 0; group < group_count; ++group) {
    groups.mask_counts[group].resize(layout.fam_words);
    for (uint64_t word = 0; word < layout.fam_words; ++word) {
      groups.mask_counts[group][word] =
          static_cast<uint8_t>(__builtin_popcountll(groups.masks[group][word]));
    }
  }
  groups.point_layout();
  layout.group_words[group_cases] = words_for(fam.cases);
  layout.group_words[group_controls] = words_for(fam.controls);
  return groups;
}

bool load_bed_snps(std::FILE* bed, const std::string& path, uint64_t snps,
                   const bed_groups& groups, genotype_sink& sink, std::string& message,
                   const std::vector<snp_range>* records) {
  const bed_layout& layout = groups.layout;
  const bed_decoder decode = best_bed_decoder();
  std::vector<uint64_t> plane_words[group_count][plane_count];
  uint64_t* out[group_count][plane_count];
  const uint64_t* planes[group_count][plane_count];
  uint64_t counts[group_count][plane_count];
  for (int group = 0; group < group_count; ++group) {
    for (int plane = 0; plane < plane_count; ++plane) {
      plane_words[group][plane].assign(layout.group_words[group], 0);
      out[group][plane] = plane_words[group][plane].data();
      planes[group][plane] = out[group][plane];
    }
  }
  const uint64_t snp_bytes = layout.snp_bytes;
  const std::vector<snp_range> every{{0, snps}};
  for (const snp_range& range : records != nullptr ? *records : every) {
    const uint64_t range_end = std::min(range.end, snps);
    if (range.begin >= range_end) continue;
    bed_reader reader(fileno(bed), snp_bytes, range_end, bed_read_block_bytes, range.begin);
    for (uint64_t done = range.begin; done < range_end;) {
      const uint8_t* block = nullptr;
      uint64_t first = 0, count = 0, got = 0;
      int error = 0;
      if (!reader.next(block, first, count, got, error)) {
        const uint64_t snp = first + got / snp_bytes;
        const std::string at = "SNP " + std::to_string(snp) + " (bytes " +
                               std::to_string(bed_header_bytes + snp * snp_bytes) + " to " +
                               std::to_string(bed_header_bytes + (snp + 1) * snp_bytes - 1) + ")";
        message = error != 0 ? "cannot read '" + path + "' at " + at + ": " + std::strerror(error)
                             : "'" + path + "' ended early, inside " + at + " of its " +
                                   std::to_string(snps) +
                                   " SNPs: it was changed or truncated while it was read";
        return false;
      }
      done = first + count;
      for (uint64_t i = 0; i < count; ++i) {
        const uint64_t snp = first + i;
        uint64_t* slots[group_count][plane_count];
        uint64_t stride = 0;
        if (sink.plane_slots(snp, slots, stride)) {
          decode(layout, block + i * snp_bytes, slots, stride, counts);
          sink.planes_written(snp, counts);
        } else {
          decode(layout, block + i * snp_bytes, out, 1, counts);
          sink.store_snp_planes(snp, planes, counts);
        }
      }
    }
  }
  sink.finish_load();
  return true;
}

}  // namespace pairscan
