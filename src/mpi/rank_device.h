// Which GPU each rank of an MPI job uses: rank r of a node takes device
// (CUDA_DEVICE + local rank) modulo the node's device count, so the ranks
// of a node spread over its GPUs from the one named on the command line.
#pragma once

#include <cstdint>

namespace pairscan {

inline int32_t rank_device(int32_t cuda_device, int local_rank, int device_count) {
  if (device_count <= 0) return cuda_device;
  const int64_t device = (static_cast<int64_t>(cuda_device) + local_rank) % device_count;
  return static_cast<int32_t>(device < 0 ? device + device_count : device);
}

// How many of a node's `local_ranks` ranks use the device of `local_rank`
// (itself included), each of which takes that share of its memory: one
// where the node has no device count.
inline int ranks_sharing_device(int local_rank, int local_ranks, int device_count) {
  if (device_count <= 0 || local_ranks <= 0) return 1;
  return (local_ranks - local_rank % device_count + device_count - 1) / device_count;
}

}  // namespace pairscan
