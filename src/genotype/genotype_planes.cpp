#include "genotype/genotype_planes.h"

#include <sys/mman.h>

#include <new>
#include <stdexcept>

#include "common/bits.h"

namespace pairscan {

namespace {

constexpr size_t simd_alignment = 64;  // the kernels load 64-byte rows

uint64_t low_bits(uint64_t count) {
  return count >= bits_per_word ? ~uint64_t{0} : (uint64_t{1} << count) - 1;
}

}  // namespace

void genotype_planes::mapping::operator()(uint64_t* p) const { munmap(p, bytes); }

genotype_planes::genotype_planes(const matrix_shape& shape) : shape_(shape) {
  view_.snps = shape.snps;
  view_.blocks = (shape.snps + snp_lanes - 1) / snp_lanes;
  view_.group_words[group_cases] = words_for(shape.cases);
  view_.group_words[group_controls] = words_for(shape.controls);
  view_.group_offset[group_cases] = 0;
  view_.group_offset[group_controls] = plane_count * view_.group_words[group_cases];
  view_.group_size[group_cases] = static_cast<int32_t>(shape.cases);
  view_.group_size[group_controls] = static_cast<int32_t>(shape.controls);
  view_.block_words =
      plane_count * (view_.group_words[group_cases] + view_.group_words[group_controls]) *
      snp_lanes;

  const uint64_t padded_snps = view_.blocks * snp_lanes;
  for (int group = 0; group < group_count; ++group) {
    for (int plane = 0; plane < plane_count; ++plane) {
      counts_[group][plane].assign(padded_snps, 0);
      view_.counts[group][plane] = counts_[group][plane].data();
    }
    block_missing_[group].assign(view_.blocks, 0);
    view_.block_missing[group] = block_missing_[group].data();
  }
  for (uint64_t j = 0; j < stage_bytes; ++j) {
    stage_low_[j].assign(shape.snps, 0);
    stage_high_[j].assign(shape.snps, 0);
  }
}

std::unique_ptr<genotype_planes> genotype_planes::try_make(const matrix_shape& shape) {
  std::unique_ptr<genotype_planes> planes;
  try {
    planes.reset(new genotype_planes(shape));
  } catch (const std::bad_alloc&) {
    return nullptr;
  } catch (const std::length_error&) {
    return nullptr;
  }
  // Fresh anonymous pages: zero already (so there is nothing to clear) and
  // page aligned; huge pages, where the system allows them, spare most of
  // the page faults of filling them.
  planes_view& view = planes->view_;
  const size_t bytes = view.blocks * view.block_words * sizeof(uint64_t);
  const size_t mapped = bytes > 0 ? bytes : simd_alignment;
  void* memory = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return nullptr;
  madvise(memory, mapped, MADV_HUGEPAGE);
  planes->words_ =
      std::unique_ptr<uint64_t[], mapping>(static_cast<uint64_t*>(memory), mapping{mapped});
  view.words = planes->words_.get();
  return planes;
}

void genotype_planes::store_individual(uint64_t individual, const uint8_t* codes) {
  const int group = individual < shape_.cases ? group_cases : group_controls;
  const uint64_t index = group == group_cases ? individual : individual - shape_.cases;
  const uint64_t bit = index % bits_per_word;
  // Local, restrict-qualified copies let the compiler vectorize the loop.
  uint8_t* __restrict low = stage_low_[bit / 8].data();
  uint8_t* __restrict high = stage_high_[bit / 8].data();
  const uint8_t* __restrict in = codes;
  const unsigned shift = bit % 8;
  const uint64_t snps = shape_.snps;
  for (uint64_t snp = 0; snp < snps; ++snp) {
    low[snp] |= static_cast<uint8_t>((in[snp] & 1) << shift);
    high[snp] |= static_cast<uint8_t>(((in[snp] >> 1) & 1) << shift);
  }
  const uint64_t group_size = group == group_cases ? shape_.cases : shape_.controls;
  if (bit == bits_per_word - 1 || index + 1 == group_size) {
    flush_stage(group, index / bits_per_word, low_bits(bit + 1));
  }
}

void genotype_planes::flush_stage(int group, uint64_t word, uint64_t valid_bits) {
  for (uint64_t snp = 0; snp < shape_.snps; ++snp) {
    uint64_t low = 0;
    uint64_t high = 0;
    for (uint64_t j = 0; j < stage_bytes; ++j) {
      low |= static_cast<uint64_t>(stage_low_[j][snp]) << (8 * j);
      high |= static_cast<uint64_t>(stage_high_[j][snp]) << (8 * j);
      stage_low_[j][snp] = 0;
      stage_high_[j][snp] = 0;
    }
    store_code_bits(snp, group, word, low, high, valid_bits);
  }
}

void genotype_planes::store_code_bits(uint64_t snp, int group, uint64_t word, uint64_t low,
                                      uint64_t high, uint64_t valid_bits) {
  // Codes: 0 = 00, 1 = 01, 2 = 10, missing = 11.
  const uint64_t genotype0 = ~low & ~high & valid_bits;
  const uint64_t genotype1 = low & ~high;
  const uint64_t missing = low & high;
  *plane_word(snp, group, plane_genotype0, word) = genotype0;
  *plane_word(snp, group, plane_genotype1, word) = genotype1;
  *plane_word(snp, group, plane_missing, word) = missing;
  counts_[group][plane_genotype0][snp] += word_popcount(genotype0);
  counts_[group][plane_genotype1][snp] += word_popcount(genotype1);
  counts_[group][plane_missing][snp] += word_popcount(missing);
}

void genotype_planes::store_snp(uint64_t snp, const uint8_t* codes) {
  for (int group = 0; group < group_count; ++group) {
    const uint64_t first = group == group_cases ? 0 : shape_.cases;
    const uint64_t size = group == group_cases ? shape_.cases : shape_.controls;
    for (uint64_t word = 0; word < view_.group_words[group]; ++word) {
      uint64_t low = 0, high = 0;
      const uint64_t begin = word * bits_per_word;
      const uint64_t end = begin + bits_per_word < size ? begin + bits_per_word : size;
      for (uint64_t index = begin; index < end; ++index) {
        const uint8_t code = codes[first + index];
        low |= static_cast<uint64_t>(code & 1) << (index - begin);
        high |= static_cast<uint64_t>(code >> 1) << (index - begin);
      }
      store_code_bits(snp, group, word, low, high, low_bits(end - begin));
    }
  }
}

bool genotype_planes::plane_slots(uint64_t snp, uint64_t* out[group_count][plane_count],
                                  uint64_t& stride) {
  for (int group = 0; group < group_count; ++group) {
    for (int plane = 0; plane < plane_count; ++plane) {
      out[group][plane] = plane_word(snp, group, plane, 0);
    }
  }
  stride = snp_lanes;
  return true;
}

void genotype_planes::planes_written(uint64_t snp,
                                     const uint64_t counts[group_count][plane_count]) {
  for (int group = 0; group < group_count; ++group) {
    for (int plane = 0; plane < plane_count; ++plane) {
      counts_[group][plane][snp] = static_cast<int32_t>(counts[group][plane]);
    }
  }
}

void genotype_planes::finish_load() {
  for (int group = 0; group < group_count; ++group) {
    for (uint64_t snp = 0; snp < shape_.snps; ++snp) {
      if (counts_[group][plane_missing][snp] > 0) block_missing_[group][snp / snp_lanes] = 1;
    }
  }
  for (uint64_t j = 0; j < stage_bytes; ++j) {
    stage_low_[j] = std::vector<uint8_t>();
    stage_high_[j] = std::vector<uint8_t>();
  }
}

snp_genotype_counts genotype_planes::snp_counts(uint64_t snp) const {
  int32_t counts[group_count][plane_count];
  for (int group = 0; group < group_count; ++group) {
    for (int plane = 0; plane < plane_count; ++plane) counts[group][plane] = counts_[group][plane][snp];
  }
  return counts_of_planes(shape_, counts);
}

uint8_t genotype_planes::code(uint64_t individual, uint64_t snp) const {
  const int group = individual < shape_.cases ? group_cases : group_controls;
  const uint64_t index = group == group_cases ? individual : individual - shape_.cases;
  const uint64_t* base = words_.get() + (snp / snp_lanes) * view_.block_words +
                         view_.group_offset[group] * snp_lanes + snp % snp_lanes;
  const uint64_t word = index / bits_per_word;
  const uint64_t bit = index % bits_per_word;
  const uint64_t stride = view_.group_words[group] * snp_lanes;
  if ((base[(plane_missing * view_.group_words[group] + word) * snp_lanes] >> bit) & 1) {
    return missing_genotype;
  }
  if ((base[word * snp_lanes] >> bit) & 1) return 0;
  if ((base[stride + word * snp_lanes] >> bit) & 1) return 1;
  return 2;
}

namespace {

// The joint counts of one group's `words` plane words (every snp_lanes-th
// word, planes `stride` apart) of two SNPs, into counts. The program is built
// for any x86-64, whose popcount is a library call; the clone for processors
// with POPCNT (chosen once, at load) counts in one instruction a word.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
__attribute__((target_clones("popcnt", "default")))
#endif
void count_group(const uint64_t* first, const uint64_t* second, uint64_t words, uint64_t stride,
                 uint64_t last_valid, uint64_t counts[genotype_codes][genotype_codes]) {
  // Word by word: genotype 2 is a valid individual in none of the planes.
  for (uint64_t word = 0; word < words; ++word) {
    const uint64_t at = word * snp_lanes;
    const uint64_t valid = word + 1 < words ? ~uint64_t{0} : last_valid;
    const uint64_t a0 = first[at], a1 = first[stride + at], am = first[2 * stride + at];
    const uint64_t b0 = second[at], b1 = second[stride + at], bm = second[2 * stride + at];
    const uint64_t a[genotype_codes] = {a0, a1, valid & ~(a0 | a1 | am)};
    const uint64_t b[genotype_codes] = {b0, b1, valid & ~(b0 | b1 | bm)};
    for (int g = 0; g < genotype_codes; ++g) {
      for (int h = 0; h < genotype_codes; ++h) {
        counts[g][h] += static_cast<uint64_t>(__builtin_popcountll(a[g] & b[h]));
      }
    }
  }
}

}  // namespace

void genotype_planes::joint_counts(
    uint64_t first_snp, uint64_t second_snp,
    uint64_t counts[group_count][genotype_codes][genotype_codes]) const {
  for (int group = 0; group < group_count; ++group) {
    const uint64_t words = view_.group_words[group];
    const uint64_t size = static_cast<uint64_t>(view_.group_size[group]);
    const uint64_t* first = words_.get() + (first_snp / snp_lanes) * view_.block_words +
                            view_.group_offset[group] * snp_lanes + first_snp % snp_lanes;
    const uint64_t* second = words_.get() + (second_snp / snp_lanes) * view_.block_words +
                             view_.group_offset[group] * snp_lanes + second_snp % snp_lanes;
    const uint64_t last_valid = size % bits_per_word == 0
                                    ? ~uint64_t{0}
                                    : (uint64_t{1} << (size % bits_per_word)) - 1;
    count_group(first, second, words, words * snp_lanes, last_valid, counts[group]);
  }
}

}  // namespace pairscan
