#include "load/genotype_loader.h"

#include <sys/stat.h>

#include <cerrno>
#include <algorithm>
#include <cctype>
#include <cstring>

#include "load/plink_bed.h"
#include "load/text_loader.h"

namespace pairscan {

namespace {

class text_source final : public genotype_source {
 public:
  text_source(std::FILE* file, const std::string& path, const matrix_shape& shape,
              std::string already_read)
      : file_(file), path_(path), shape_(shape), already_read_(std::move(already_read)) {}
  bool load(genotype_sink& sink, std::string& message) override {
    return load_genotype_text(file_, path_, shape_, sink, message, already_read_);
  }
  bool is_fileset() const override { return false; }

 private:
  std::FILE* file_;
  std::string path_;
  matrix_shape shape_;
  std::string already_read_;
};

class bed_source final : public genotype_source {
 public:
  bed_source(std::FILE* file, const std::string& path, uint64_t snps, bed_groups groups)
      : file_(file), path_(path), snps_(snps), groups_(std::move(groups)) {
    groups_.point_layout();
  }
  bool load(genotype_sink& sink, std::string& message) override {
    return load_bed_snps(file_, path_, snps_, groups_, sink, message);
  }
  bool is_fileset() const override { return true; }

 private:
  std::FILE* file_;
  std::string path_;
  uint64_t snps_;
  bed_groups groups_;
};

bool ends_with(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::string fileset_prefix(const std::string& bed_path) {
  return ends_with(bed_path, ".bed") ? bed_path.substr(0, bed_path.size() - 4) : bed_path;
}

bool read_companion(const std::string& path, const std::string& bed_path, std::string& text,
                    std::string& message) {
  std::FILE* file = std::fopen(path.c_str(), "r");
  if (file == nullptr) {
    message = "cannot open '" + path + "', the companion of PLINK .bed '" + bed_path +
              "': " + std::strerror(errno);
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

// Whether a .bim chromosome code is X, Y, XY (the pseudo-autosomal region)
// or MT, by PLINK's numbers (23 to 26) or names, with or without "chr".
bool is_sex_or_mt(std::string code) {
  for (char& c : code) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (code.rfind("CHR", 0) == 0) code = code.substr(3);
  return code == "23" || code == "24" || code == "25" || code == "26" || code == "X" ||
         code == "Y" || code == "XY" || code == "MT" || code == "M";
}

// SNPs of .bim text on X, Y, XY or MT: the first field of each line.
uint64_t count_sex_and_mt_snps(const std::string& bim_text) {
  uint64_t count = 0;
  size_t begin = 0;
  while (begin < bim_text.size()) {
    size_t end = bim_text.find('\n', begin);
    if (end == std::string::npos) end = bim_text.size();
    const size_t start = bim_text.find_first_not_of(" \t\r", begin);
    if (start < end) {
      const size_t stop = bim_text.find_first_of(" \t\r", start);
      if (is_sex_or_mt(bim_text.substr(start, std::min(stop, end) - start))) ++count;
    }
    begin = end + 1;
  }
  return count;
}

// The .fam's phenotypes and the .bim's SNP count of the fileset of
// `bed_path`, and how many of its SNPs are on X, Y, XY or MT.
bool read_companions(const std::string& bed_path, fam_phenotypes& fam, uint64_t& snps,
                     std::string& message, uint64_t* sex_and_mt_snps = nullptr) {
  const std::string prefix = fileset_prefix(bed_path);
  std::string fam_text, bim_text;
  if (!read_companion(prefix + ".fam", bed_path, fam_text, message) ||
      !read_companion(prefix + ".bim", bed_path, bim_text, message) ||
      !parse_fam(fam_text, prefix + ".fam", fam, message)) {
    return false;
  }
  snps = count_bim_snps(bim_text);
  if (sex_and_mt_snps != nullptr) *sex_and_mt_snps = count_sex_and_mt_snps(bim_text);
  return true;
}

std::unique_ptr<genotype_source> open_bed(std::FILE* file, const std::string& path,
                                          const uint8_t* header, uint64_t header_size,
                                          const matrix_shape& shape, source_status& status,
                                          std::string& message,
                                          std::vector<std::string>& notes) {
  status = source_status::bad_input;
  if (!check_bed_header(header, header_size, path, message)) return nullptr;
  const std::string prefix = fileset_prefix(path);
  fam_phenotypes fam;
  uint64_t snps = 0;
  uint64_t sex_and_mt = 0;
  if (!read_companions(path, fam, snps, message, &sex_and_mt)) return nullptr;
  if (sex_and_mt > 0) {
    notes.push_back("warning: " + std::to_string(sex_and_mt) + " of the " +
                    std::to_string(snps) + " SNPs in '" + prefix +
                    ".bim' are on X, Y, XY or MT; they are analysed as diploid autosomal "
                    "genotypes, as every other SNP is");
  }
  struct stat info;
  if (fstat(fileno(file), &info) != 0) {
    message = "cannot read '" + path + "': " + std::strerror(errno);
    return nullptr;
  }
  if (!check_bed_size(static_cast<uint64_t>(info.st_size), snps, fam.individuals, path,
                      message)) {
    return nullptr;
  }
  const uint64_t left_out = fam.individuals - fam.cases - fam.controls;
  if (left_out > 0) {
    notes.push_back(std::to_string(left_out) + " of the " + std::to_string(fam.individuals) +
                    " individuals in '" + prefix +
                    ".fam' have no case/control phenotype (2 or 1 in the sixth column) and are "
                    "left out");
  }
  if (shape.individuals != fam.cases + fam.controls || shape.snps != snps ||
      shape.cases != fam.cases || shape.controls != fam.controls) {
    status = source_status::wrong_counts;
    const std::string held = std::to_string(fam.cases + fam.controls) + " " +
                             std::to_string(snps) + " " + std::to_string(fam.cases) + " " +
                             std::to_string(fam.controls);
    message = "the PLINK fileset '" + prefix + "' holds " +
              std::to_string(fam.cases + fam.controls) + " individuals with a phenotype (" +
              std::to_string(fam.cases) + " cases, " + std::to_string(fam.controls) +
              " controls) and " + std::to_string(snps) +
              " SNPs; give INDIVIDUALS SNPS CASES CONTROLS as " + held;
    return nullptr;
  }
  status = source_status::ok;
  return std::make_unique<bed_source>(file, path, snps, make_bed_groups(fam));
}


}  // namespace

bool read_fileset_shape(const std::string& bed_path, matrix_shape& shape, std::string& message) {
  fam_phenotypes fam;
  uint64_t snps = 0;
  if (!read_companions(bed_path, fam, snps, message)) return false;
  shape.cases = fam.cases;
  shape.controls = fam.controls;
  shape.individuals = fam.cases + fam.controls;
  shape.snps = snps;
  return true;
}

std::unique_ptr<genotype_source> open_genotype_source(std::FILE* file, const std::string& path,
                                                      const matrix_shape& shape,
                                                      source_status& status, std::string& message,
                                                      std::vector<std::string>& notes) {
  uint8_t header[bed_header_bytes];
  const size_t got = std::fread(header, 1, sizeof header, file);
  if (std::ferror(file)) {
    status = source_status::bad_input;
    message = "cannot read genotype file '" + path + "': " + std::strerror(errno);
    return nullptr;
  }
  const bool bed_magic_found = got >= 2 && header[0] == bed_magic[0] && header[1] == bed_magic[1];
  if (bed_magic_found || ends_with(path, ".bed")) {
    return open_bed(file, path, header, got, shape, status, message, notes);
  }
  status = source_status::ok;
  return std::make_unique<text_source>(
      file, path, shape, std::string(reinterpret_cast<const char*>(header), got));
}

}  // namespace pairscan
