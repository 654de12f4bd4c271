// The GPU engine's logic, plain C++ over a pair_device: the bit planes stay
// on the host (one copy), and the device holds only the panels of anchors
// and partners that the current launches read, packed into its layout just
// before their upload. The device memory of a scan is allocated whole by
// check_scan, smaller where the device refuses it. Launches are sized by
// pairs times individuals, run on two streams so that one computes while
// the host takes the other's candidates, and write their candidates into
// buffers of the plan's size (a launch with more candidates than that is
// halved).
#pragma once

#include <cstdint>
#include <memory>

#include "engine/cuda/pair_device.h"
#include "engine/engine.h"

namespace pairscan {

// Which pair kernel the launches run (pair_device.h).
enum class gpu_kernel_choice { automatic, cuda_cores, tensor_cores };

struct panel_engine_options {
  // automatic: the tensor-core kernel where the device has it, else the
  // CUDA-core kernel; or the one named (for the tests: the tensor-core
  // kernel on a device without it fails the scan's check).
  gpu_kernel_choice kernel = gpu_kernel_choice::automatic;
  // Work per launch, in pairs times individuals: some 10 ms on a large GPU
  // (an H100 counts about 1.5 x 10^13 pair-individuals a second on CUDA
  // cores, some 10^14 on its tensor cores, by the kernels' machine code:
  // bench/GPU_SASS.md), a few hundred on a small one, far from the seconds
  // after which a GPU that drives a display stops a kernel, and fine enough
  // for the progress display.
  uint64_t pair_individuals_per_launch = uint64_t{1} << 37;
  // At most this many pairs per launch, however few the individuals.
  uint64_t most_pairs_per_launch = uint64_t{1} << 26;
  // Room for candidates a launch is first given in its buffer (24 bytes
  // each), at most the buffer's; a launch that finds more raises it and
  // runs again. The whole buffer, but for the tests of that path.
  uint64_t initial_candidates = ~uint64_t{0};
  // Each of the two buffers holds an eighth of the budget, within these
  // bounds.
  uint64_t least_candidates = 1024;
  uint64_t most_candidates = uint64_t{1} << 24;
  // Processes that use the device (the MPI ranks of a node on one GPU):
  // each takes this share of its memory budget.
  int device_sharers = 1;
  // Host bytes of a panel packed at a time for its upload.
  uint64_t staging_bytes = uint64_t{16} << 20;
};

std::unique_ptr<pair_engine> make_panel_engine(std::unique_ptr<pair_device> device,
                                               const panel_engine_options& options);

}  // namespace pairscan
