#include "genotype/snp_subset.h"

#include <algorithm>
#include <cstring>

namespace pairscan {

snp_subset snp_subset::all(uint64_t snps) { return of_ranges({{0, snps}}, snps); }

snp_subset snp_subset::of_ranges(std::vector<snp_range> ranges, uint64_t snps) {
  for (snp_range& range : ranges) {
    range.begin = range.begin / snp_lanes * snp_lanes;
    range.end = std::min(range.end, snps);
  }
  ranges.erase(std::remove_if(ranges.begin(), ranges.end(),
                              [](const snp_range& range) { return range.end <= range.begin; }),
               ranges.end());
  std::sort(ranges.begin(), ranges.end(),
            [](const snp_range& x, const snp_range& y) { return x.begin < y.begin; });
  snp_subset subset;
  subset.snps_ = snps;
  for (const snp_range& range : ranges) {
    // Ranges that meet or overlap become one; so do ranges whose padding
    // would share a block.
    if (!subset.ranges_.empty() &&
        range.begin <= (subset.ranges_.back().end + snp_lanes - 1) / snp_lanes * snp_lanes) {
      subset.ranges_.back().end = std::max(subset.ranges_.back().end, range.end);
    } else {
      subset.ranges_.push_back(range);
    }
  }
  for (const snp_range& range : subset.ranges_) {
    subset.local_begin_.push_back(subset.local_snps_);
    subset.local_snps_ += (range.end - range.begin + snp_lanes - 1) / snp_lanes * snp_lanes;
  }
  // The last range needs no padding past the matrix's last SNP.
  if (!subset.ranges_.empty()) {
    const snp_range& last = subset.ranges_.back();
    subset.local_snps_ = subset.local_begin_.back() + (last.end - last.begin);
  }
  return subset;
}

uint64_t snp_subset::held() const {
  uint64_t held = 0;
  for (const snp_range& range : ranges_) held += range.end - range.begin;
  return held;
}

size_t snp_subset::range_of(uint64_t snp) const {
  // The last range that begins at or before `snp`.
  auto it = std::upper_bound(ranges_.begin(), ranges_.end(), snp,
                             [](uint64_t value, const snp_range& range) {
                               return value < range.begin;
                             });
  if (it == ranges_.begin()) return ranges_.size();
  --it;
  return snp < it->end ? static_cast<size_t>(it - ranges_.begin()) : ranges_.size();
}

uint64_t snp_subset::local(uint64_t snp) const {
  const size_t range = range_of(snp);
  if (range == ranges_.size()) return none();
  return local_begin_[range] + (snp - ranges_[range].begin);
}

uint64_t snp_subset::global(uint64_t index) const {
  auto it = std::upper_bound(local_begin_.begin(), local_begin_.end(), index);
  if (it == local_begin_.begin()) return none();
  const size_t range = static_cast<size_t>(it - local_begin_.begin()) - 1;
  const uint64_t snp = ranges_[range].begin + (index - local_begin_[range]);
  return snp < ranges_[range].end ? snp : none();
}

bool snp_subset::holds(uint64_t begin, uint64_t end) const {
  if (end <= begin) return true;
  const size_t range = range_of(begin);
  return range != ranges_.size() && end <= ranges_[range].end;
}

matrix_shape subset_shape(const matrix_shape& shape, const snp_subset& subset) {
  matrix_shape local = shape;
  local.snps = subset.local_snps();
  return local;
}

subset_sink::subset_sink(genotype_sink& inner, const snp_subset& subset,
                         const matrix_shape& shape)
    : inner_(inner), subset_(subset), shape_(shape), row_(subset.local_snps(), 0) {
  for (int group = 0; group < group_count; ++group) {
    const uint64_t words = words_for(group == group_cases ? shape.cases : shape.controls);
    for (int plane = 0; plane < plane_count; ++plane) {
      scratch_[group][plane].assign(words > 0 ? words : 1, 0);
    }
  }
}

void subset_sink::store_individual(uint64_t individual, const uint8_t* codes) {
  uint64_t local = 0;
  for (const snp_range& range : subset_.ranges()) {
    std::memcpy(row_.data() + local, codes + range.begin, range.end - range.begin);
    local += (range.end - range.begin + snp_lanes - 1) / snp_lanes * snp_lanes;
  }
  inner_.store_individual(individual, row_.data());
}

void subset_sink::store_snp(uint64_t snp, const uint8_t* codes) {
  const uint64_t local = subset_.local(snp);
  if (local != snp_subset::none()) inner_.store_snp(local, codes);
}

void subset_sink::store_snp_planes(uint64_t snp,
                                   const uint64_t* const planes[group_count][plane_count],
                                   const uint64_t counts[group_count][plane_count]) {
  const uint64_t local = subset_.local(snp);
  if (local != snp_subset::none()) inner_.store_snp_planes(local, planes, counts);
}

bool subset_sink::plane_slots(uint64_t snp, uint64_t* out[group_count][plane_count],
                              uint64_t& stride) {
  const uint64_t local = subset_.local(snp);
  if (local != snp_subset::none()) return inner_.plane_slots(local, out, stride);
  for (int group = 0; group < group_count; ++group) {
    for (int plane = 0; plane < plane_count; ++plane) out[group][plane] = scratch_[group][plane].data();
  }
  stride = 1;
  return true;
}

void subset_sink::planes_written(uint64_t snp, const uint64_t counts[group_count][plane_count]) {
  const uint64_t local = subset_.local(snp);
  if (local != snp_subset::none()) inner_.planes_written(local, counts);
}

}  // namespace pairscan
