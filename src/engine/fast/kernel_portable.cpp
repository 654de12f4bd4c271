// The portable kernel, eight scalar lanes: the kernel of every processor
// without the x86 vector extensions (aarch64 among them), and what the
// vector kernels are tested against.
#include "engine/fast/kernel_body.h"
#include "engine/fast/kernels.h"

namespace pairscan {
namespace fast {
namespace {

struct portable_isa {
  // Carry-save adders over sixteen words (some five bit operations a word,
  // which the compiler may vectorise) in place of a popcount a word (a call
  // into the compiler's library where the target has no popcount
  // instruction, as x86-64 without -mpopcnt); fewer words are counted word
  // by word, two anchors a pass.
  typedef carry_save_operands<portable_isa, 2> operands;
  struct row {
    uint64_t lane[snp_lanes];
  };
  static row zero() { return row{}; }
  static row load(const uint64_t* p) {
    row r;
    std::memcpy(r.lane, p, sizeof r.lane);
    return r;
  }
  static row broadcast(uint64_t word) {
    row r;
    for (uint64_t& lane : r.lane) lane = word;
    return r;
  }
  static row bit_and(const row& a, const row& b) {
    row r;
    for (uint64_t i = 0; i < snp_lanes; ++i) r.lane[i] = a.lane[i] & b.lane[i];
    return r;
  }
  typedef row counter;
  static constexpr uint64_t counter_words = ~uint64_t{0};
  static counter empty() { return zero(); }
  static row add_counter(const row& acc, const counter& c) {
    row r;
    for (uint64_t i = 0; i < snp_lanes; ++i) r.lane[i] = acc.lane[i] + c.lane[i];
    return r;
  }
  static counter add_popcount(const counter& acc, const row& x) {
    row r;
    for (uint64_t i = 0; i < snp_lanes; ++i) {
      r.lane[i] = acc.lane[i] + static_cast<uint64_t>(__builtin_popcountll(x.lane[i]));
    }
    return r;
  }
  static row add_bit(const row& acc, const row& x, unsigned bit) {
    row r;
    for (uint64_t i = 0; i < snp_lanes; ++i) r.lane[i] = acc.lane[i] + ((x.lane[i] >> bit) & 1);
    return r;
  }
  // `low` is also `a` in most calls: each lane of a, b and c is read before
  // that lane of high and low is written.
  static void carry_save(row& high, row& low, const row& a, const row& b, const row& c) {
    for (uint64_t i = 0; i < snp_lanes; ++i) {
      const uint64_t either = a.lane[i] ^ b.lane[i];
      const uint64_t carry = (a.lane[i] & b.lane[i]) | (either & c.lane[i]);
      low.lane[i] = either ^ c.lane[i];
      high.lane[i] = carry;
    }
  }
  static row add_lanes(const row& a, const row& b) {
    row r;
    for (uint64_t i = 0; i < snp_lanes; ++i) r.lane[i] = a.lane[i] + b.lane[i];
    return r;
  }
  static row shift_lanes(const row& a, int bits) {
    row r;
    for (uint64_t i = 0; i < snp_lanes; ++i) r.lane[i] = a.lane[i] << bits;
    return r;
  }
  static double_lanes reciprocal(double_lanes x) { return 1.0 / x; }
  static float_lanes float_reciprocal(float_lanes x) { return 1.0f / x; }
  static int_lanes lanes(const row& acc) {
    int_lanes v;
    for (uint64_t i = 0; i < snp_lanes; ++i) v[i] = static_cast<int32_t>(acc.lane[i]);
    return v;
  }
};

}  // namespace
}  // namespace fast

uint64_t counting_sweep_portable(const uint64_t* anchor_plane, const uint64_t* partner_words,
                                 uint64_t words, uint64_t repeats) {
  return fast::sweep_counting<fast::portable_isa>(anchor_plane, partner_words, words, repeats);
}

void pair_kernel_portable(const planes_view& planes, const uint64_t* anchors, uint64_t count,
                          uint64_t block_begin, uint64_t block_end, const kernel_test& test,
                          float* statistics) {
  fast::scan_blocks<fast::portable_isa>(planes, anchors, count, block_begin, block_end, test,
                                        statistics);
}

}  // namespace pairscan
