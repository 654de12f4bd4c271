// The fast CPU engine: bit-packed genotypes, AND + popcount kernels for the
// instruction set at hand, a scan blocked for the caches and spread over all
// cores, and an exact selection of the candidates that can reach the report.
// Its report is the reference engine's, byte for byte.
#pragma once

#include <memory>

#include "engine/engine.h"
#include "engine/fast/kernels.h"

namespace pairscan {

// With the best kernel of this processor, on all cores.
std::unique_ptr<pair_engine> make_fast_engine();

// With a given kernel and thread count (0: OpenMP's default, all cores).
std::unique_ptr<pair_engine> make_fast_engine(pair_kernel kernel, int threads);

}  // namespace pairscan
