// The GPU engines of pairscan-cuda. Both give the CPU program's report byte
// for byte: the statistic is the same shared definition, compiled with IEEE
// division and without fused multiply-adds.
#pragma once

#include <memory>

#include "engine/cuda/panel_engine.h"
#include "engine/engine.h"

namespace pairscan {

// Bit-packed genotypes, panels of them on the device, launches of pair
// rectangles, and only the candidate pairs that can reach the report copied
// back (see panel_engine.h).
std::unique_ptr<pair_engine> make_cuda_engine();
// The same with other launch sizes and candidate buffers (for the tests).
std::unique_ptr<pair_engine> make_cuda_engine(const panel_engine_options& options);

// The literal form: the byte matrix on the device, one launch per anchor,
// both whole result arrays copied back, the literal selection on the host.
std::unique_ptr<pair_engine> make_cuda_literal_engine();

}  // namespace pairscan
