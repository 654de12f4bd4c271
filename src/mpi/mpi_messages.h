// Every message of an MPI job, each one struct with its encoding and
// decoding side by side, so that what rank 0 writes is what a rank reads and
// the other way round. Plain C++: no MPI here, only bytes.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "genotype/genotype_codes.h"
#include "load/plink_fileset.h"
#include "scan/selection.h"
#include "stats/interaction.h"
#include "stats/scan_test.h"

namespace pairscan {

// Message tags.
enum mpi_tag : int {
  tag_command = 1,  // rank 0 -> rank: a command_code and its data
  tag_rows = 2,     // rank 0 -> rank: individuals' genotypes of its SNPs (text input)
  tag_loaded = 3,   // rank -> 0: its share is loaded, or why not
  tag_tiles = 4,    // rank -> 0: candidates of its tiles
  tag_failed = 5,   // rank -> 0: its scan failed, and why
  tag_bye = 6,      // rank -> 0: it has stopped and will send nothing more
};

enum command_code : uint8_t {
  command_load = 1,
  command_scan = 2,
  command_stop = 3,
  command_reduce = 4,  // merge each SNP's best pair and the histogram into rank 0's
};

// At most about this much in one message of rows or candidates: large
// enough to cost few messages, small enough to need little memory on
// either side.
constexpr uint64_t message_bytes = uint64_t{4} << 20;

// Appends plain values and strings to a byte buffer.
class byte_writer {
 public:
  template <class T>
  void put(const T& value) {
    const size_t at = bytes.size();
    bytes.resize(at + sizeof(T));
    std::memcpy(bytes.data() + at, &value, sizeof(T));
  }
  void put_string(const std::string& text) {
    put<uint64_t>(text.size());
    bytes.insert(bytes.end(), text.begin(), text.end());
  }
  void put_bytes(const void* data, uint64_t count) {
    const auto* begin = static_cast<const uint8_t*>(data);
    bytes.insert(bytes.end(), begin, begin + count);
  }
  std::vector<uint8_t> bytes;
};

// Reads them back; once a read goes past the end, good() is false and
// every value read is 0.
class byte_reader {
 public:
  explicit byte_reader(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}
  template <class T>
  T get() {
    T value{};
    if (!good_ || at_ + sizeof(T) > bytes_.size()) {
      good_ = false;
      return value;
    }
    std::memcpy(&value, bytes_.data() + at_, sizeof(T));
    at_ += sizeof(T);
    return value;
  }
  std::string get_string() {
    const uint64_t size = get<uint64_t>();
    if (!good_ || size > left()) {
      good_ = false;
      return std::string();
    }
    std::string text(reinterpret_cast<const char*>(bytes_.data() + at_), size);
    at_ += size;
    return text;
  }
  // `count` bytes into `out`; false (and good() false) if there are fewer.
  bool get_bytes(void* out, uint64_t count) {
    if (!good_ || count > left()) {
      good_ = false;
      return false;
    }
    if (count > 0) std::memcpy(out, bytes_.data() + at_, count);
    at_ += count;
    return true;
  }
  uint64_t left() const { return bytes_.size() - at_; }
  bool good() const { return good_; }

 private:
  const std::vector<uint8_t>& bytes_;
  size_t at_ = 0;
  bool good_ = true;
};

// The command code that opens every tag_command message.
inline command_code command_of(const std::vector<uint8_t>& bytes) {
  return bytes.empty() ? command_stop : static_cast<command_code>(bytes[0]);
}

// A vector of plain values, its length first.
template <class T>
void put_vector(byte_writer& out, const std::vector<T>& values) {
  static_assert(std::is_trivially_copyable<T>::value, "plain values only");
  out.put<uint64_t>(values.size());
  out.put_bytes(values.data(), values.size() * sizeof(T));
}
template <class T>
bool get_vector(byte_reader& in, std::vector<T>& values) {
  static_assert(std::is_trivially_copyable<T>::value, "plain values only");
  const uint64_t size = in.get<uint64_t>();
  if (!in.good() || size > in.left() / sizeof(T)) return false;
  values.resize(size);
  return in.get_bytes(values.data(), size * sizeof(T));
}

// Rank 0 -> every rank: load your share of the matrix of this shape.
struct load_command {
  matrix_shape shape;
  bool fileset = false;  // each rank reads its SNPs' records of the .bed
  // Which of the fileset's individuals and SNPs are analysed, as rank 0
  // chose them (phenotypes, filters).
  fileset_selection selection;
  int32_t device = 0;     // CUDA_DEVICE
  scan_test test = scan_test::joint;  // --test, for what the scan will need
  // The scan's pairs: the file-order rule, or (cis) the first partner of
  // each anchor (partner_table).
  bool cis = false;
  std::vector<uint64_t> first_partners;
  std::string path;
  // A quantitative trait's scan: every analysed individual's value of the
  // trait, each covariate's column one after another (covariate_count
  // columns of shape.individuals values), and the p-value below which a
  // pair is a candidate. Only with a fileset, whose individuals are all of
  // the second group.
  bool quantitative = false;
  std::vector<double> trait;
  uint64_t covariate_count = 0;
  std::vector<double> covariates;
  double pair_cutoff = 0.0;

  std::vector<uint8_t> encode() const {
    byte_writer out;
    out.put<uint8_t>(command_load);
    out.put<uint64_t>(shape.cases);
    out.put<uint64_t>(shape.controls);
    out.put<uint64_t>(shape.snps);
    out.put<uint8_t>(fileset);
    put_vector(out, selection.groups);
    put_vector(out, selection.analysed);
    out.put<int32_t>(device);
    out.put<uint8_t>(static_cast<uint8_t>(test));
    out.put<uint8_t>(cis);
    put_vector(out, first_partners);
    out.put_string(path);
    out.put<uint8_t>(quantitative);
    put_vector(out, trait);
    out.put<uint64_t>(covariate_count);
    put_vector(out, covariates);
    out.put<double>(pair_cutoff);
    return out.bytes;
  }
  bool decode(const std::vector<uint8_t>& bytes) {
    byte_reader in(bytes);
    if (in.get<uint8_t>() != command_load) return false;
    shape.cases = in.get<uint64_t>();
    shape.controls = in.get<uint64_t>();
    shape.snps = in.get<uint64_t>();
    shape.individuals = shape.cases + shape.controls;
    fileset = in.get<uint8_t>() != 0;
    if (!get_vector(in, selection.groups) || !get_vector(in, selection.analysed)) return false;
    device = in.get<int32_t>();
    const uint8_t test_code = in.get<uint8_t>();
    test = test_code == static_cast<uint8_t>(scan_test::interaction) ? scan_test::interaction
                                                                     : scan_test::joint;
    cis = in.get<uint8_t>() != 0;
    if (!get_vector(in, first_partners)) return false;
    path = in.get_string();
    quantitative = in.get<uint8_t>() != 0;
    if (!get_vector(in, trait)) return false;
    covariate_count = in.get<uint64_t>();
    if (!get_vector(in, covariates)) return false;
    pair_cutoff = in.get<double>();
    if (test_code > static_cast<uint8_t>(scan_test::interaction)) return false;
    // (Individuals fewer than cases: the count wrapped.)
    return in.good() && in.left() == 0 && shape.individuals >= shape.cases &&
           partners_fit() && trait_fits();
  }

  // Each anchor's first partner is above it, never falls, and is at most
  // the SNP count (none).
  bool partners_fit() const {
    if (!cis) return first_partners.empty();
    if (first_partners.size() > shape.snps) return false;
    for (uint64_t anchor = 0; anchor < first_partners.size(); ++anchor) {
      const uint64_t first = first_partners[anchor];
      if (first <= anchor || first > shape.snps) return false;
      if (anchor > 0 && first < first_partners[anchor - 1]) return false;
    }
    return true;
  }
  // A trait's values and covariates, finite, one per individual of the
  // second group, and a cutoff; nothing without a trait.
  bool trait_fits() const {
    if (!quantitative) return trait.empty() && covariate_count == 0 && covariates.empty();
    if (!fileset || shape.cases != 0 || trait.size() != shape.individuals) return false;
    if (covariate_count > 0 && covariates.size() / covariate_count != shape.individuals) {
      return false;
    }
    if (covariates.size() != covariate_count * shape.individuals) return false;
    if (std::isnan(pair_cutoff)) return false;
    for (const double value : trait) {
      if (!std::isfinite(value)) return false;
    }
    for (const double value : covariates) {
      if (!std::isfinite(value)) return false;
    }
    return true;
  }
};

// Rank 0 -> every rank: scan your piece of the tiles.
struct scan_command {
  float threshold = 0.0f;
  int32_t threads = 1;
  bool track_bests = false;
  scan_test test = scan_test::joint;
  // Each candidate's table goes with it (rank 0 holds not every SNP): for
  // the interaction test's fits and for the tables of --out.
  bool with_tables = false;

  std::vector<uint8_t> encode() const {
    byte_writer out;
    out.put<uint8_t>(command_scan);
    out.put<float>(threshold);
    out.put<int32_t>(threads);
    out.put<uint8_t>(track_bests);
    out.put<uint8_t>(static_cast<uint8_t>(test));
    out.put<uint8_t>(with_tables);
    return out.bytes;
  }
  bool decode(const std::vector<uint8_t>& bytes) {
    byte_reader in(bytes);
    if (in.get<uint8_t>() != command_scan) return false;
    threshold = in.get<float>();
    threads = in.get<int32_t>();
    track_bests = in.get<uint8_t>() != 0;
    const uint8_t test_code = in.get<uint8_t>();
    test = test_code == static_cast<uint8_t>(scan_test::interaction) ? scan_test::interaction
                                                                     : scan_test::joint;
    with_tables = in.get<uint8_t>() != 0;
    return in.good() && test_code <= static_cast<uint8_t>(scan_test::interaction);
  }
};

// A command with no data: stop, or reduce.
inline std::vector<uint8_t> encode_command(command_code code) {
  return std::vector<uint8_t>(1, code);
}

// Rank 0 -> a rank (text input): the codes of its SNPs for `count`
// individuals from `first` on, individual after individual, the held SNPs
// of each in order. A batch of no individuals ends them.
struct rows_batch {
  uint64_t first = 0;
  uint64_t count = 0;
  std::vector<uint8_t> codes;

  std::vector<uint8_t> encode() const {
    byte_writer out;
    out.put<uint64_t>(first);
    out.put<uint64_t>(count);
    out.put_bytes(codes.data(), codes.size());
    return out.bytes;
  }
  bool decode(const std::vector<uint8_t>& bytes) {
    byte_reader in(bytes);
    first = in.get<uint64_t>();
    count = in.get<uint64_t>();
    codes.resize(in.good() ? in.left() : 0);
    return in.get_bytes(codes.data(), codes.size());
  }
};

// A rank -> rank 0: whether its share is loaded, and if not, why. Also a
// failed scan's report (tag_failed), with `ok` false.
struct rank_report {
  bool ok = true;
  std::string message;

  std::vector<uint8_t> encode() const {
    byte_writer out;
    out.put<uint8_t>(ok);
    out.put_string(message);
    return out.bytes;
  }
  bool decode(const std::vector<uint8_t>& bytes) {
    byte_reader in(bytes);
    ok = in.get<uint8_t>() != 0;
    message = in.get_string();
    return in.good();
  }
};

// A rank -> rank 0: candidates of its tiles. Each record is some of one
// tile's candidates, with each one's 2 x 3 x 3 table when the scan tracks
// the bests (rank 0 holds not every SNP for the interaction test of the
// hits), and whether the tile is done.
struct tile_record {
  uint64_t tile = 0;
  bool done = false;
  std::vector<candidate> candidates;
  std::vector<interaction_table> tables;  // empty, or one per candidate
};

// Candidates of a record of at most message_bytes, with their tables.
inline uint64_t candidates_per_record(bool with_tables) {
  return message_bytes / (sizeof(candidate) + (with_tables ? sizeof(interaction_table) : 0));
}

struct tiles_batch {
  std::vector<tile_record> records;

  // Appends `record` to `out`.
  static void encode_record(const tile_record& record, byte_writer& out) {
    out.put<uint64_t>(record.tile);
    out.put<uint8_t>(record.done);
    out.put<uint8_t>(!record.tables.empty());
    out.put<uint64_t>(record.candidates.size());
    out.put_bytes(record.candidates.data(), record.candidates.size() * sizeof(candidate));
    out.put_bytes(record.tables.data(), record.tables.size() * sizeof(interaction_table));
  }
  bool decode(const std::vector<uint8_t>& bytes) {
    records.clear();
    byte_reader in(bytes);
    while (in.good() && in.left() > 0) {
      tile_record record;
      record.tile = in.get<uint64_t>();
      record.done = in.get<uint8_t>() != 0;
      const bool with_tables = in.get<uint8_t>() != 0;
      const uint64_t count = in.get<uint64_t>();
      const uint64_t each = sizeof(candidate) + (with_tables ? sizeof(interaction_table) : 0);
      if (!in.good() || count > in.left() / each) return false;
      record.candidates.resize(count);
      in.get_bytes(record.candidates.data(), count * sizeof(candidate));
      if (with_tables) {
        record.tables.resize(count);
        in.get_bytes(record.tables.data(), count * sizeof(interaction_table));
      }
      records.push_back(std::move(record));
    }
    return in.good();
  }
};

// How a message of `bytes` bytes goes out in MPI messages whose counts an
// int holds: parts of at most `part_bytes`, the last one shorter; one empty
// part for an empty message.
inline std::vector<uint64_t> message_part_sizes(uint64_t bytes, uint64_t part_bytes) {
  std::vector<uint64_t> parts;
  do {
    const uint64_t part = bytes < part_bytes ? bytes : part_bytes;
    parts.push_back(part);
    bytes -= part;
  } while (bytes > 0);
  return parts;
}

}  // namespace pairscan
