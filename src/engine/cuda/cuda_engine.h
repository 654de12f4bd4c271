// The GPU engines of pairscan-cuda. Both give the CPU program's report byte
// for byte: the statistic is the same shared definition, compiled with IEEE
// division and without fused multiply-adds.
#pragma once

#include <memory>

#include "engine/engine.h"

namespace pairscan {

// Bit-packed genotypes on the device, batches of anchors per launch, and
// only the candidate pairs that can reach the report copied back.
std::unique_ptr<pair_engine> make_cuda_engine();

// The literal form: the byte matrix on the device, one launch per anchor,
// both whole result arrays copied back, the literal selection on the host.
std::unique_ptr<pair_engine> make_cuda_literal_engine();

}  // namespace pairscan
