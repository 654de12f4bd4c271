#include "load/genotype_loader.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "load/plink_bed.h"
#include "load/text_loader.h"

namespace pairscan {

namespace {

class text_source final : public genotype_source {
 public:
  text_source(std::FILE* file, const std::string& path, const matrix_shape& shape,
              std::string already_read, std::FILE* notes)
      : file_(file),
        path_(path),
        shape_(shape),
        already_read_(std::move(already_read)),
        notes_(notes) {}
  bool load(genotype_sink& sink, std::string& message) override {
    return load_genotype_text(file_, path_, shape_, sink, message, already_read_, notes_);
  }

 private:
  std::FILE* file_;
  std::string path_;
  matrix_shape shape_;
  std::string already_read_;
  std::FILE* notes_;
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

 private:
  std::FILE* file_;
  std::string path_;
  uint64_t snps_;
  bed_groups groups_;
};

std::string decimal(unsigned __int128 value) {
  std::string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(value % 10)));
    value /= 10;
  } while (value != 0);
  return digits;
}

// A regular text file too small for the declared matrix is refused before
// anything is allocated for it: a 12-byte file declared with 10^8 SNPs would
// otherwise cost gigabytes and seconds before it is found to end early.
// Streams (pipes, devices) have no size to check.
bool check_text_size(std::FILE* file, const std::string& path, const matrix_shape& shape,
                     std::string& message) {
  const uint64_t values = shape.individuals * shape.snps;
  struct stat info;
  if (values == 0 || fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode)) return true;
  // A digit each and a separator between each two. In 128 bits, as twice the
  // largest product of two 32-bit counts does not fit in 64.
  const unsigned __int128 least_bytes = 2 * static_cast<unsigned __int128>(values) - 1;
  const uint64_t bytes = static_cast<uint64_t>(info.st_size);
  if (bytes >= least_bytes) return true;
  message = "genotype file '" + path + "' holds " + std::to_string(bytes) +
            " bytes, too few for INDIVIDUALS x SNPS = " + std::to_string(shape.individuals) +
            " x " + std::to_string(shape.snps) + " = " + std::to_string(values) +
            " values, which take at least " + decimal(least_bytes) +
            " bytes (a digit each and a separator between each two); are INDIVIDUALS and SNPS "
            "right?";
  return false;
}

const char* file_kind(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO (named pipe)";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISDIR(mode)) return "a directory";
  return "not a plain file";
}

bool ends_with(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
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
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) {
    message = "cannot read '" + path + "': " + std::strerror(errno);
    return false;
  }
  return true;
}

std::unique_ptr<genotype_source> open_bed(std::FILE* file, const std::string& path,
                                          const uint8_t* header, uint64_t header_size,
                                          const matrix_shape& shape, std::FILE* notes,
                                          source_status& status, std::string& message) {
  status = source_status::bad_input;
  // A .bed is read at the offsets of its SNPs, after a check of its size:
  // neither works on a pipe or a device.
  struct stat info;
  if (fstat(fileno(file), &info) != 0) {
    message = "cannot read '" + path + "': " + std::strerror(errno);
    return nullptr;
  }
  if (!S_ISREG(info.st_mode)) {
    message = "'" + path + "' is " + file_kind(info.st_mode) +
              ", not a regular file; a PLINK .bed must be a regular file, as it is read at the "
              "offsets of its SNPs (copy it into one)";
    return nullptr;
  }
  if (!check_bed_header(header, header_size, path, message)) return nullptr;
  const std::string prefix = ends_with(path, ".bed") ? path.substr(0, path.size() - 4) : path;
  std::string fam_text, bim_text;
  if (!read_companion(prefix + ".fam", path, fam_text, message) ||
      !read_companion(prefix + ".bim", path, bim_text, message)) {
    return nullptr;
  }
  fam_phenotypes fam;
  if (!parse_fam(fam_text, prefix + ".fam", fam, message)) return nullptr;
  const uint64_t snps = count_bim_snps(bim_text);
  if (!check_bed_size(static_cast<uint64_t>(info.st_size), snps, fam.individuals, path,
                      message)) {
    return nullptr;
  }
  const uint64_t left_out = fam.individuals - fam.cases - fam.controls;
  if (left_out > 0) {
    std::fprintf(notes,
                 "pairscan: %llu of the %llu individuals in '%s' have no case/control phenotype "
                 "(2 or 1 in the sixth column) and are left out\n",
                 static_cast<unsigned long long>(left_out),
                 static_cast<unsigned long long>(fam.individuals), (prefix + ".fam").c_str());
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

std::unique_ptr<genotype_source> open_genotype_source(std::FILE* file, const std::string& path,
                                                      const matrix_shape& shape,
                                                      std::FILE* notes, source_status& status,
                                                      std::string& message) {
  uint8_t header[bed_header_bytes];
  const size_t got = std::fread(header, 1, sizeof header, file);
  if (std::ferror(file)) {
    status = source_status::bad_input;
    message = "cannot read genotype file '" + path + "': " + std::strerror(errno);
    return nullptr;
  }
  const bool bed_magic_found = got >= 2 && header[0] == bed_magic[0] && header[1] == bed_magic[1];
  if (bed_magic_found || ends_with(path, ".bed")) {
    return open_bed(file, path, header, got, shape, notes, status, message);
  }
  status = source_status::bad_input;
  if (!check_text_size(file, path, shape, message)) return nullptr;
  status = source_status::ok;
  return std::make_unique<text_source>(
      file, path, shape, std::string(reinterpret_cast<const char*>(header), got), notes);
}

}  // namespace pairscan
