// A rank 0 for the MPI tests that sends a rank commands it cannot read: a
// load command cut short, then a scan command cut short. The rank must
// answer each with a failure (a report of its load, a report of its scan)
// and go on serving until told to stop, never leave the job while rank 0
// waits for it. Run as rank 0 beside pairscan-mpi in one job
// (mpirun -np 1 malformed_commands : -np 1 pairscan-mpi); prints what each
// answer said and exits 0 if both were failures.
#include <mpi.h>

#include <cstdio>
#include <string>
#include <vector>

#include "mpi/mpi_job.h"

namespace {

// The next answer from rank 1 with `tag`; the others are passed over.
pairscan::rank_report answer_with(int tag) {
  std::vector<uint8_t> bytes;
  for (;;) {
    int source = 0, got = 0;
    pairscan::receive_next(1, source, got, bytes);
    if (got != tag) continue;
    pairscan::rank_report report;
    if (!report.decode(bytes)) report = {true, "a report that does not decode"};
    return report;
  }
}

}  // namespace

int main(int argc, char** argv) {
  int provided = 0;
  MPI_Init_thread(&argc, &argv, MPI_THREAD_FUNNELED, &provided);
  pairscan::mpi_world world;
  MPI_Comm_rank(MPI_COMM_WORLD, &world.rank);
  MPI_Comm_size(MPI_COMM_WORLD, &world.size);
  // The ranks of pairscan-mpi split the world by node: so must rank 0.
  MPI_Comm node;
  MPI_Comm_split_type(MPI_COMM_WORLD, MPI_COMM_TYPE_SHARED, world.rank, MPI_INFO_NULL, &node);
  MPI_Comm_free(&node);
  pairscan::load_command load;
  load.shape = {4, 100, 2, 2};
  load.path = "none.bed";
  std::vector<uint8_t> bytes = load.encode();
  bytes.resize(bytes.size() / 2);
  pairscan::send_bytes(bytes, 1, pairscan::tag_command);
  const pairscan::rank_report loaded = answer_with(pairscan::tag_loaded);
  std::printf("load: %s: %s\n", loaded.ok ? "ok" : "failed", loaded.message.c_str());
  bytes = pairscan::scan_command{1.0f, 1, false}.encode();
  bytes.pop_back();
  pairscan::send_bytes(bytes, 1, pairscan::tag_command);
  const pairscan::rank_report scanned = answer_with(pairscan::tag_failed);
  std::printf("scan: %s: %s\n", scanned.ok ? "ok" : "failed", scanned.message.c_str());
  pairscan::stop_every_rank(world);
  MPI_Finalize();
  return !loaded.ok && !scanned.ok ? 0 : 1;
}
