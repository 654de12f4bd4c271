// The ranks' view of an MPI job. Rank 0 runs the program as one process
// does, with an engine that shares the scan out; every other rank serves
// it: loads its share of the genotypes, scans its tiles and sends their
// candidates. Only each process's main thread calls MPI. The messages are
// in mpi_messages.h.
#pragma once

#include <mpi.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cli/driver.h"
#include "engine/engine.h"
#include "mpi/mpi_messages.h"

namespace pairscan {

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
  int local_ranks = 1;  // the ranks of this node
};

// Sends `bytes` whole, in as many MPI messages as an int's count needs.
void send_bytes(const std::vector<uint8_t>& bytes, int to, int tag);
// A message waiting from `from` (or MPI_ANY_SOURCE) with any tag: false if
// none; else its source, tag and bytes, received whole.
bool receive_if_any(int from, int& source, int& tag, std::vector<uint8_t>& bytes);
// Waits, patiently, for the next message from `from` (or MPI_ANY_SOURCE)
// and receives it.
void receive_next(int from, int& source, int& tag, std::vector<uint8_t>& bytes);

// Merges `count` values of every rank into rank 0's, by `op`, in pieces an
// int can count.
void reduce_to_rank_zero(uint64_t* values, uint64_t count, MPI_Op op, bool root);

// What an MPI program is assembled from: the one-process program's parts,
// and how many devices a node has (for the GPU ranks; null: one, the host).
struct mpi_program {
  program_info program;
  int (*device_count)() = nullptr;
};

// The main() of pairscan-mpi and pairscan-cuda-mpi.
int run_mpi_program(int argc, char** argv, const mpi_program& program);

// Rank 0's engine for the input `input`: `local` scans rank 0's own share.
std::unique_ptr<pair_engine> make_shared_scan_engine(const mpi_world& world,
                                                     const input_description& input,
                                                     std::unique_ptr<pair_engine> local);

// Rank 0's engine of a quantitative trait's scan of the input `input`
// (with its trait, covariates and cutoff).
std::unique_ptr<quant_engine> make_shared_quant_engine(const mpi_world& world,
                                                       const input_description& input);

// What every other rank does until rank 0 says stop; its exit status.
int serve_rank_zero(const mpi_world& world, const mpi_program& program);

// Rank 0's end of the job: tells every rank to stop and takes what they
// still send until each has said goodbye.
void stop_every_rank(const mpi_world& world);

}  // namespace pairscan
