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
  bool load(genotype_sink& sink, std::string& message,
            std::vector<std::string>& notes) override {
    return load_genotype_text(file_, path_, shape_, sink, message, already_read_, &notes);
  }
  bool check_size(std::string& message) override;

 private:
  std::FILE* file_;
  std::string path_;
  matrix_shape shape_;
  std::string already_read_;
};

// The SNPs of a fileset less those it leaves out (--autosome): the kept
// ones go on to the store under their new, consecutive indices, and the
// others are decoded into a scratch buffer and dropped.
class kept_snps_sink final : public genotype_sink {
 public:
  kept_snps_sink(genotype_sink& inner, const std::vector<uint8_t>& keep,
                 const uint64_t group_words[group_count])
      : inner_(inner), index_(keep.size()) {
    uint64_t next = 0;
    for (uint64_t snp = 0; snp < keep.size(); ++snp) {
      index_[snp] = keep[snp] ? next++ : dropped;
    }
    for (int group = 0; group < group_count; ++group) {
      for (int plane = 0; plane < plane_count; ++plane) {
        scratch_[group][plane].assign(group_words[group] > 0 ? group_words[group] : 1, 0);
      }
    }
  }
  void store_individual(uint64_t, const uint8_t*) override {
    // Fileset loaders store SNP by SNP.
  }
  void store_snp(uint64_t snp, const uint8_t* codes) override {
    if (index_[snp] != dropped) inner_.store_snp(index_[snp], codes);
  }
  void store_snp_planes(uint64_t snp, const uint64_t* const planes[group_count][plane_count],
                        const uint64_t counts[group_count][plane_count]) override {
    if (index_[snp] != dropped) inner_.store_snp_planes(index_[snp], planes, counts);
  }
  bool plane_slots(uint64_t snp, uint64_t* out[group_count][plane_count],
                   uint64_t& stride) override {
    if (index_[snp] != dropped) return inner_.plane_slots(index_[snp], out, stride);
    for (int group = 0; group < group_count; ++group) {
      for (int plane = 0; plane < plane_count; ++plane) out[group][plane] = scratch_[group][plane].data();
    }
    stride = 1;
    return true;
  }
  void planes_written(uint64_t snp, const uint64_t counts[group_count][plane_count]) override {
    if (index_[snp] != dropped) inner_.planes_written(index_[snp], counts);
  }
  void finish_load() override { inner_.finish_load(); }

 protected:
  const matrix_shape& sink_shape() const override { return shape_; }

 private:
  static constexpr uint64_t dropped = ~uint64_t{0};
  genotype_sink& inner_;
  std::vector<uint64_t> index_;
  std::vector<uint64_t> scratch_[group_count][plane_count];
  matrix_shape shape_;
};

class bed_source final : public genotype_source {
 public:
  bed_source(std::FILE* file, const std::string& path,
             std::shared_ptr<const plink_fileset> fileset)
      : file_(file),
        path_(path),
        file_snps_(fileset->file_snps.size()),
        groups_(make_bed_groups(fileset->fam)),
        fileset_(std::move(fileset)) {
    groups_.point_layout();
    if (fileset_->leaves_snps_out()) keep_ = fileset_->analysed;
  }
  bool load(genotype_sink& sink, std::string& message,
            std::vector<std::string>& /*notes*/) override {
    if (keep_.empty()) return load_bed_snps(file_, path_, file_snps_, groups_, sink, message);
    kept_snps_sink kept(sink, keep_, groups_.layout.group_words);
    return load_bed_snps(file_, path_, file_snps_, groups_, kept, message);
  }
  bool load_held(genotype_sink& sink, const snp_subset& held, std::string& message,
                 std::vector<std::string>& /*notes*/) override {
    // The held SNPs' records: with SNPs left out, the kept indices map back
    // to the file's records, and the left-out ones between are dropped.
    std::vector<snp_range> records;
    std::vector<uint64_t> file_index;
    if (!keep_.empty()) {
      for (uint64_t snp = 0; snp < keep_.size(); ++snp) {
        if (keep_[snp]) file_index.push_back(snp);
      }
    }
    for (const snp_range& range : held.ranges()) {
      if (keep_.empty()) {
        records.push_back(range);
      } else if (range.end <= file_index.size()) {
        records.push_back({file_index[range.begin], file_index[range.end - 1] + 1});
      }
    }
    if (keep_.empty()) return load_bed_snps(file_, path_, file_snps_, groups_, sink, message, &records);
    kept_snps_sink kept(sink, keep_, groups_.layout.group_words);
    return load_bed_snps(file_, path_, file_snps_, groups_, kept, message, &records);
  }
  std::shared_ptr<const plink_fileset> fileset() const override { return fileset_; }

 private:
  std::FILE* file_;
  std::string path_;
  uint64_t file_snps_;
  bed_groups groups_;
  std::shared_ptr<const plink_fileset> fileset_;
  // One flag per SNP of the file, or empty for every SNP.
  std::vector<uint8_t> keep_;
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

std::unique_ptr<genotype_source> open_bed(std::FILE* file, const std::string& path,
                                          const uint8_t* header, uint64_t header_size,
                                          const matrix_shape& shape,
                                          const fileset_request& request,
                                          std::shared_ptr<const plink_fileset> fileset,
                                          source_status& status, std::string& message,
                                          std::vector<std::string>& notes) {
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
  if (!fileset) {
    auto read = std::make_shared<plink_fileset>();
    const bool read_whole = read_plink_fileset(path, request, *read, message);
    // Whatever else is wrong with it, this form cannot take a trait.
    if (read->quantitative()) {
      message = "'" + read->prefix + (request.pheno_path.empty() ? ".fam'" : "' with --pheno") +
                " holds a quantitative trait, as PLINK reads it, and the form with INDIVIDUALS "
                "SNPS CASES CONTROLS is for case/control phenotypes; give --bfile " +
                read->prefix + " for a quantitative scan";
      return nullptr;
    }
    if (!read_whole) return nullptr;
    fileset = std::move(read);
  }
  const std::string& prefix = fileset->prefix;
  const fam_phenotypes& fam = fileset->fam;
  const uint64_t snps = fileset->shape().snps;
  fileset->snp_notes(notes);
  fileset->filter_notes(notes);
  if (!check_bed_size(static_cast<uint64_t>(info.st_size), fileset->file_snps.size(),
                      fam.individuals, path, message)) {
    return nullptr;
  }
  fileset->individual_notes(notes);
  if (shape.individuals != fam.cases + fam.controls || shape.snps != snps ||
      shape.cases != fam.cases || shape.controls != fam.controls) {
    status = source_status::wrong_counts;
    const std::string held = std::to_string(fam.cases + fam.controls) + " " +
                             std::to_string(snps) + " " + std::to_string(fam.cases) + " " +
                             std::to_string(fam.controls);
    message = "the PLINK fileset '" + prefix + "' holds " +
              std::to_string(fam.cases + fam.controls) + " individuals with a phenotype (" +
              std::to_string(fam.cases) + " cases, " + std::to_string(fam.controls) +
              " controls) and " + std::to_string(snps) + " SNPs" +
              (fileset->filter_lines.empty() ? "" : " after the filters") +
              "; give INDIVIDUALS SNPS CASES CONTROLS as " + held;
    return nullptr;
  }
  status = source_status::ok;
  return std::make_unique<bed_source>(file, path, std::move(fileset));
}

bool text_source::check_size(std::string& message) {
  return check_text_size(file_, path_, shape_, message);
}

}  // namespace

std::unique_ptr<genotype_source> open_genotype_source(std::FILE* file, const std::string& path,
                                                      const matrix_shape& shape,
                                                      const fileset_request& request,
                                                      std::shared_ptr<const plink_fileset> fileset,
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
    return open_bed(file, path, header, got, shape, request, std::move(fileset), status,
                    message, notes);
  }
  status = source_status::ok;
  return std::make_unique<text_source>(
      file, path, shape, std::string(reinterpret_cast<const char*>(header), got));
}

}  // namespace pairscan
