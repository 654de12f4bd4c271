#include "mpi/mpi_job.h"

#include <time.h>

#include <climits>
#include <cstdio>

#include "mpi/rank_device.h"

namespace pairscan {

namespace {

// The most bytes of one MPI message: an int counts them.
constexpr uint64_t part_bytes = uint64_t{1} << 30;

}  // namespace

void patient_wait::nap() {
  const timespec pause{0, static_cast<long>(nap_us_) * 1000};
  nanosleep(&pause, nullptr);
  if (nap_us_ < 1000) nap_us_ *= 2;
}

// The first part opens with the whole message's size; the parts follow one
// another on the same tag, which MPI keeps in order.
void send_bytes(const std::vector<uint8_t>& bytes, int to, int tag) {
  const std::vector<uint64_t> parts = message_part_sizes(bytes.size(), part_bytes);
  std::vector<uint8_t> first(sizeof(uint64_t) + parts[0]);
  const uint64_t total = bytes.size();
  std::memcpy(first.data(), &total, sizeof total);
  if (parts[0] > 0) std::memcpy(first.data() + sizeof total, bytes.data(), parts[0]);
  MPI_Send(first.data(), static_cast<int>(first.size()), MPI_BYTE, to, tag, MPI_COMM_WORLD);
  uint64_t at = parts[0];
  for (size_t part = 1; part < parts.size(); ++part) {
    MPI_Send(bytes.data() + at, static_cast<int>(parts[part]), MPI_BYTE, to, tag, MPI_COMM_WORLD);
    at += parts[part];
  }
}

bool receive_if_any(int from, int& source, int& tag, std::vector<uint8_t>& bytes) {
  int waiting = 0;
  MPI_Status status;
  MPI_Iprobe(from, MPI_ANY_TAG, MPI_COMM_WORLD, &waiting, &status);
  if (!waiting) return false;
  int count = 0;
  MPI_Get_count(&status, MPI_BYTE, &count);
  source = status.MPI_SOURCE;
  tag = status.MPI_TAG;
  std::vector<uint8_t> first(static_cast<size_t>(count));
  MPI_Recv(first.data(), count, MPI_BYTE, source, tag, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
  uint64_t total = 0;
  if (first.size() >= sizeof total) std::memcpy(&total, first.data(), sizeof total);
  bytes.assign(first.begin() + std::min(first.size(), sizeof total), first.end());
  while (bytes.size() < total) {
    MPI_Probe(source, tag, MPI_COMM_WORLD, &status);
    MPI_Get_count(&status, MPI_BYTE, &count);
    const size_t at = bytes.size();
    bytes.resize(at + static_cast<size_t>(count));
    MPI_Recv(bytes.data() + at, count, MPI_BYTE, source, tag, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
  }
  return true;
}

void receive_next(int from, int& source, int& tag, std::vector<uint8_t>& bytes) {
  patient_wait wait;
  while (!receive_if_any(from, source, tag, bytes)) wait.nap();
}

void reduce_to_rank_zero(uint64_t* values, uint64_t count, MPI_Op op, bool root) {
  constexpr uint64_t piece = uint64_t{1} << 24;
  for (uint64_t at = 0; at < count; at += piece) {
    const int n = static_cast<int>(count - at < piece ? count - at : piece);
    if (root) {
      MPI_Reduce(MPI_IN_PLACE, values + at, n, MPI_UINT64_T, op, 0, MPI_COMM_WORLD);
    } else {
      MPI_Reduce(values + at, nullptr, n, MPI_UINT64_T, op, 0, MPI_COMM_WORLD);
    }
  }
}

void stop_every_rank(const mpi_world& world) {
  const std::vector<uint8_t> stop = encode_command(command_stop);
  for (int rank = 1; rank < world.size; ++rank) send_bytes(stop, rank, tag_command);
  // Whatever the ranks still send (candidates of a scan that failed
  // elsewhere, a load's report) is of no use now, but must be taken for
  // their sends to end.
  std::vector<uint8_t> bytes;
  for (int left = world.size - 1; left > 0;) {
    int source = 0, tag = 0;
    receive_next(MPI_ANY_SOURCE, source, tag, bytes);
    if (tag == tag_bye) --left;
  }
}

namespace {

// Rank 0's program: the one-process program with an engine that shares the
// scan out, on the device of rank 0's place on its node.
program_info rank_zero_program(const mpi_program& program, const mpi_world& world) {
  program_info rank_zero = program.program;
  const program_info& local = program.program;
  // A program whose ranks scan a quantitative trait: rank 0 shares the scan
  // out, its own piece's cells taken as the program takes them (on its
  // device, for the GPU ranks); one that cannot refuses the trait.
  const int devices = program.device_count != nullptr ? program.device_count() : 0;
  if (local.make_quant_engine) {
    rank_zero.make_quant_engine = [local, world, devices](const input_description& input) {
      input_description mine = input;
      mine.device_sharers = ranks_sharing_device(world.local_rank, world.local_ranks, devices);
      std::unique_ptr<quant_engine> shared = make_shared_quant_engine(world, input);
      shared->take_cells_as(*local.make_quant_engine(mine));
      return shared;
    };
  }
  rank_zero.make_engine = [local, world, devices](const input_description& input) {
    input_description mine = input;
    mine.device_sharers = ranks_sharing_device(world.local_rank, world.local_ranks, devices);
    return make_shared_scan_engine(world, input, local.make_engine(mine));
  };
  rank_zero.select_device = [local, world, devices](int32_t ordinal, std::string& reason) {
    const int32_t device = devices > 0 ? rank_device(ordinal, world.local_rank, devices) : ordinal;
    return local.select_device(device, reason);
  };
  rank_zero.describe_engine = [local, world] {
    const std::string engine = local.describe_engine ? local.describe_engine() + ", " : "";
    return engine + std::to_string(world.size) + " MPI rank" + (world.size == 1 ? "" : "s");
  };
  // What a scan shared among processes cannot do: what needs the whole scan
  // in one place.
  rank_zero.refuse = [](const run_options& options) -> std::string {
    if (options.top > 0) return "--top needs the whole scan in one process: run pairscan for it";
    if (options.parts > 1) {
      return "--parallel makes the parts of a job array: run pairscan for each part, or "
             "pairscan-mpi without it";
    }
    return "";
  };
  return rank_zero;
}

}  // namespace

int run_mpi_program(int argc, char** argv, const mpi_program& program) {
  int provided = 0;
  MPI_Init_thread(&argc, &argv, MPI_THREAD_FUNNELED, &provided);
  mpi_world world;
  MPI_Comm_rank(MPI_COMM_WORLD, &world.rank);
  MPI_Comm_size(MPI_COMM_WORLD, &world.size);
  MPI_Comm node;
  MPI_Comm_split_type(MPI_COMM_WORLD, MPI_COMM_TYPE_SHARED, world.rank, MPI_INFO_NULL, &node);
  MPI_Comm_rank(node, &world.local_rank);
  MPI_Comm_size(node, &world.local_ranks);
  MPI_Comm_free(&node);
  if (provided < MPI_THREAD_FUNNELED) {
    if (world.rank == 0) {
      std::fprintf(stderr, "%s: this MPI library does not let threads run beside MPI calls "
                   "(MPI_THREAD_FUNNELED)\n", program.program.name);
    }
    MPI_Finalize();
    return exit_failure;
  }
  int status = exit_success;
  if (world.rank == 0) {
    status = run_pairscan(argc, argv, rank_zero_program(program, world), stdout, stderr);
    std::fflush(stdout);
    stop_every_rank(world);
  } else {
    status = serve_rank_zero(world, program);
  }
  MPI_Finalize();
  return status;
}

}  // namespace pairscan
