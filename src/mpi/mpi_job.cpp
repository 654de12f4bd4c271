#include "mpi/mpi_job.h"

#include <time.h>

#include <cstdio>

#include "cli/command_line.h"
#include "mpi/rank_device.h"

namespace pairscan {

void patient_wait::nap() {
  const timespec pause{0, static_cast<long>(nap_us_) * 1000};
  nanosleep(&pause, nullptr);
  if (nap_us_ < 1000) nap_us_ *= 2;
}

void send_bytes(const std::vector<uint8_t>& bytes, int to, int tag) {
  MPI_Send(bytes.data(), static_cast<int>(bytes.size()), MPI_BYTE, to, tag, MPI_COMM_WORLD);
}

bool receive_if_any(int from, int& source, int& tag, std::vector<uint8_t>& bytes) {
  int waiting = 0;
  MPI_Status status;
  MPI_Iprobe(from, MPI_ANY_TAG, MPI_COMM_WORLD, &waiting, &status);
  if (!waiting) return false;
  int count = 0;
  MPI_Get_count(&status, MPI_BYTE, &count);
  bytes.resize(static_cast<size_t>(count));
  source = status.MPI_SOURCE;
  tag = status.MPI_TAG;
  MPI_Recv(bytes.data(), count, MPI_BYTE, source, tag, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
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
  byte_writer stop;
  stop.put<uint8_t>(command_stop);
  for (int rank = 1; rank < world.size; ++rank) send_bytes(stop.bytes, rank, tag_command);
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

// Rank 0's program reaches these through plain function pointers.
const mpi_program* job_program = nullptr;
mpi_world job_world;

std::unique_ptr<pair_engine> make_rank_zero_engine() {
  return make_shared_scan_engine(job_world, job_program->program.make_engine());
}

bool select_rank_zero_device(int32_t ordinal, std::string& reason) {
  const int count = job_program->device_count != nullptr ? job_program->device_count() : 0;
  const int32_t device = count > 0 ? rank_device(ordinal, job_world.local_rank, count) : ordinal;
  return job_program->program.select_device(device, reason);
}

// What a scan shared among processes cannot do: the options that need the
// whole scan in one place.
bool refused(int argc, char** argv, const mpi_program& program) {
  run_parameters params;
  run_options options;
  std::string message;
  const program_build build{program.program.name, program.program.gpu, ""};
  if (parse_command_line(argc, argv, build, params, options, message) !=
      command_line_status::ok) {
    return false;  // the driver explains
  }
  const char* why = nullptr;
  if (options.top > 0) {
    why = "--top needs the whole scan in one process: run pairscan for it";
  } else if (options.parts > 1) {
    why = "--parallel makes the parts of a job array: run pairscan for each part, or "
          "pairscan-mpi without it";
  }
  if (why == nullptr) return false;
  std::fprintf(stderr, "%s: %s\n", program.program.name, why);
  return true;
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
    if (refused(argc, argv, program)) {
      status = exit_usage;
    } else {
      job_program = &program;
      job_world = world;
      program_info rank_zero = program.program;
      rank_zero.make_engine = make_rank_zero_engine;
      rank_zero.select_device = select_rank_zero_device;
      status = run_pairscan(argc, argv, rank_zero, stdout, stderr);
    }
    std::fflush(stdout);
    stop_every_rank(world);
  } else {
    status = serve_rank_zero(world, program);
  }
  MPI_Finalize();
  return status;
}

}  // namespace pairscan
