// The messages of an MPI job and the ranks' view of it. Rank 0 runs the
// program as one process does, with an engine that shares the scan out;
// every other rank serves it: loads its share of the genotypes, scans its
// tiles and sends their candidates. Only each process's main thread calls
// MPI.
#pragma once

#include <mpi.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cli/driver.h"
#include "engine/engine.h"

namespace pairscan {

// Message tags.
enum mpi_tag : int {
  tag_command = 1,  // rank 0 -> rank: a command_code and its data
  tag_rows = 2,     // rank 0 -> rank: individuals' genotypes of its SNPs (text input)
  tag_loaded = 3,   // rank -> 0: its share is loaded, or why not
  tag_tiles = 4,    // rank -> 0: candidates of finished tiles
  tag_failed = 5,   // rank -> 0: its scan failed, and why
  tag_bye = 6,      // rank -> 0: it has stopped and will send nothing more
};

enum command_code : uint8_t {
  command_load = 1,
  command_scan = 2,
  command_stop = 3,
  command_reduce = 4,  // merge each SNP's best pair and the histogram into rank 0's
};

// At most this much in one message: large enough to cost few messages, small
// enough to need little memory on either side.
constexpr uint64_t message_bytes = uint64_t{4} << 20;

// Appends and reads plain values and strings in a byte buffer.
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
  std::vector<uint8_t> bytes;
};

class byte_reader {
 public:
  explicit byte_reader(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}
  // False once a read went past the end; the values read then are 0.
  template <class T>
  T get() {
    T value{};
    if (at_ + sizeof(T) > bytes_.size()) {
      good_ = false;
      return value;
    }
    std::memcpy(&value, bytes_.data() + at_, sizeof(T));
    at_ += sizeof(T);
    return value;
  }
  std::string get_string() {
    const uint64_t size = get<uint64_t>();
    if (!good_ || size > bytes_.size() - at_) {
      good_ = false;
      return std::string();
    }
    std::string text(reinterpret_cast<const char*>(bytes_.data() + at_), size);
    at_ += size;
    return text;
  }
  const uint8_t* here() const { return bytes_.data() + at_; }
  uint64_t left() const { return bytes_.size() - at_; }
  void skip(uint64_t count) { at_ += count < left() ? count : left(); }
  bool good() const { return good_; }

 private:
  const std::vector<uint8_t>& bytes_;
  size_t at_ = 0;
  bool good_ = true;
};

// Waits for work without spinning a core: naps that double from 10 us to
// 1 ms while nothing comes, back to the shortest after something did.
class patient_wait {
 public:
  void nap();
  void reset() { nap_us_ = 10; }

 private:
  unsigned nap_us_ = 10;
};

struct mpi_world {
  int rank = 0;
  int size = 1;
  int local_rank = 0;  // among the ranks of this node
};

void send_bytes(const std::vector<uint8_t>& bytes, int to, int tag);
// A message waiting from `from` (or MPI_ANY_SOURCE) with any tag: false if
// none; else its source, tag and bytes, received.
bool receive_if_any(int from, int& source, int& tag, std::vector<uint8_t>& bytes);

// Merges `count` values of every rank into rank 0's, by `op`, in pieces an
// int can count.
void reduce_to_rank_zero(uint64_t* values, uint64_t count, MPI_Op op, bool root);

// Waits, patiently, for the next message from `from` (or MPI_ANY_SOURCE)
// and receives it.
void receive_next(int from, int& source, int& tag, std::vector<uint8_t>& bytes);

// What an MPI program is assembled from: the one-process program's parts,
// and how many devices a node has (for the GPU ranks; null: one, the host).
struct mpi_program {
  program_info program;
  int (*device_count)() = nullptr;
};

// The main() of pairscan-mpi and pairscan-cuda-mpi.
int run_mpi_program(int argc, char** argv, const mpi_program& program);

// Rank 0's engine: `local` scans rank 0's own share.
std::unique_ptr<pair_engine> make_shared_scan_engine(const mpi_world& world,
                                                     std::unique_ptr<pair_engine> local);

// What every other rank does until rank 0 says stop; its exit status.
int serve_rank_zero(const mpi_world& world, const mpi_program& program);

// Rank 0's end of the job: tells every rank to stop and takes what they
// still send until each has said goodbye.
void stop_every_rank(const mpi_world& world);

}  // namespace pairscan
