// The NEON kernel (aarch64): a row of eight words in four 128-bit registers,
// popcounts per byte (vcntq_u8), summed in bytes over up to 31 words and then
// per 64-bit lane by pairwise widening adds.
#include <arm_neon.h>

#include "engine/fast/kernel_body.h"
#include "engine/fast/kernels.h"

namespace pairscan {
namespace fast {
namespace {

struct neon_isa {
  typedef plain_operands<neon_isa, 2> operands;
  struct row {
    uint64x2_t part[4];
  };
  struct counter {
    uint8x16_t part[4];
  };
  static constexpr uint64_t counter_words = 31;
  static row zero() {
    const uint64x2_t z = vdupq_n_u64(0);
    return {{z, z, z, z}};
  }
  static row load(const uint64_t* p) {
    return {{vld1q_u64(p), vld1q_u64(p + 2), vld1q_u64(p + 4), vld1q_u64(p + 6)}};
  }
  static row broadcast(uint64_t word) {
    const uint64x2_t w = vdupq_n_u64(word);
    return {{w, w, w, w}};
  }
  static row bit_and(const row& a, const row& b) {
    row r;
    for (int i = 0; i < 4; ++i) r.part[i] = vandq_u64(a.part[i], b.part[i]);
    return r;
  }
  static counter empty() {
    const uint8x16_t z = vdupq_n_u8(0);
    return {{z, z, z, z}};
  }
  static counter add_popcount(const counter& c, const row& x) {
    counter r;
    for (int i = 0; i < 4; ++i) {
      r.part[i] = vaddq_u8(c.part[i], vcntq_u8(vreinterpretq_u8_u64(x.part[i])));
    }
    return r;
  }
  static row add_counter(const row& acc, const counter& c) {
    row r;
    for (int i = 0; i < 4; ++i) {
      r.part[i] = vaddq_u64(acc.part[i], vpaddlq_u32(vpaddlq_u16(vpaddlq_u8(c.part[i]))));
    }
    return r;
  }
  static row add_bit(const row& acc, const row& x, unsigned bit) {
    const int64x2_t shift = vdupq_n_s64(-static_cast<int64_t>(bit));
    const uint64x2_t one = vdupq_n_u64(1);
    row r;
    for (int i = 0; i < 4; ++i) {
      r.part[i] = vaddq_u64(acc.part[i], vandq_u64(vshlq_u64(x.part[i], shift), one));
    }
    return r;
  }
  static double_lanes reciprocal(double_lanes x) { return 1.0 / x; }
  static int_lanes lanes(const row& acc) {
    int_lanes v;
    for (int i = 0; i < 4; ++i) {
      v[2 * i] = static_cast<int32_t>(vgetq_lane_u64(acc.part[i], 0));
      v[2 * i + 1] = static_cast<int32_t>(vgetq_lane_u64(acc.part[i], 1));
    }
    return v;
  }
};

}  // namespace
}  // namespace fast

uint64_t counting_sweep_neon(const uint64_t* anchor_plane, const uint64_t* partner_words,
                             uint64_t words, uint64_t repeats) {
  return fast::sweep_counting<fast::neon_isa>(anchor_plane, partner_words, words, repeats);
}

void pair_kernel_neon(const planes_view& planes, const uint64_t* anchors, uint64_t count,
                      uint64_t block_begin, uint64_t block_end, const kernel_test& test,
                      float* statistics) {
  fast::scan_blocks<fast::neon_isa>(planes, anchors, count, block_begin, block_end, test,
                                    statistics);
}

}  // namespace pairscan
