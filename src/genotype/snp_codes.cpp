#include "genotype/snp_codes.h"

namespace pairscan {

namespace {
constexpr uint64_t codes_per_byte = 4;
constexpr unsigned bits_per_code = 2;
constexpr uint8_t code_mask = 3;
}  // namespace

snp_codes::snp_codes(const matrix_shape& shape, genotype_sink& inner)
    : shape_(shape),
      inner_(inner),
      bytes_per_snp_((shape.individuals + codes_per_byte - 1) / codes_per_byte),
      packed_(bytes_per_snp_ * shape.snps, 0) {}

void snp_codes::set(uint64_t individual, uint64_t snp, uint8_t code) {
  const unsigned shift = bits_per_code * (individual % codes_per_byte);
  uint8_t& byte = packed_[snp * bytes_per_snp_ + individual / codes_per_byte];
  byte = static_cast<uint8_t>((byte & ~(code_mask << shift)) | ((code & code_mask) << shift));
}

void snp_codes::store_individual(uint64_t individual, const uint8_t* codes) {
  for (uint64_t snp = 0; snp < shape_.snps; ++snp) {
    set(individual, snp, codes[snp] < genotype_codes ? codes[snp] : missing_genotype);
  }
  inner_.store_individual(individual, codes);
}

void snp_codes::store_snp(uint64_t snp, const uint8_t* codes) {
  for (uint64_t individual = 0; individual < shape_.individuals; ++individual) {
    set(individual, snp, codes[individual] < genotype_codes ? codes[individual] : missing_genotype);
  }
  inner_.store_snp(snp, codes);
}

void snp_codes::copy_planes(uint64_t snp, const uint64_t* const planes[group_count][plane_count],
                            uint64_t stride) {
  for (uint64_t individual = 0; individual < shape_.individuals; ++individual) {
    const int group = individual < shape_.cases ? group_cases : group_controls;
    const uint64_t index = group == group_cases ? individual : individual - shape_.cases;
    const uint64_t word = (index / bits_per_word) * stride;
    const uint64_t bit = uint64_t{1} << (index % bits_per_word);
    uint8_t code = 2;
    if (planes[group][plane_genotype0][word] & bit) code = 0;
    if (planes[group][plane_genotype1][word] & bit) code = 1;
    if (planes[group][plane_missing][word] & bit) code = missing_genotype;
    set(individual, snp, code);
  }
}

void snp_codes::store_snp_planes(uint64_t snp,
                                 const uint64_t* const planes[group_count][plane_count],
                                 const uint64_t counts[group_count][plane_count]) {
  copy_planes(snp, planes, 1);
  inner_.store_snp_planes(snp, planes, counts);
}

bool snp_codes::plane_slots(uint64_t snp, uint64_t* out[group_count][plane_count],
                            uint64_t& stride) {
  if (!inner_.plane_slots(snp, out, stride)) return false;
  for (int group = 0; group < group_count; ++group) {
    for (int plane = 0; plane < plane_count; ++plane) slots_[group][plane] = out[group][plane];
  }
  slot_stride_ = stride;
  return true;
}

void snp_codes::planes_written(uint64_t snp, const uint64_t counts[group_count][plane_count]) {
  const uint64_t* planes[group_count][plane_count];
  for (int group = 0; group < group_count; ++group) {
    for (int plane = 0; plane < plane_count; ++plane) planes[group][plane] = slots_[group][plane];
  }
  copy_planes(snp, planes, slot_stride_);
  inner_.planes_written(snp, counts);
}

void snp_codes::finish_load() { inner_.finish_load(); }

void snp_codes::codes_of(uint64_t snp, uint8_t* codes) const {
  const uint8_t* bytes = &packed_[snp * bytes_per_snp_];
  for (uint64_t individual = 0; individual < shape_.individuals; ++individual) {
    codes[individual] = static_cast<uint8_t>(
        (bytes[individual / codes_per_byte] >> (bits_per_code * (individual % codes_per_byte))) &
        code_mask);
  }
}

}  // namespace pairscan
