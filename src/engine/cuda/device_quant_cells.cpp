#include "engine/cuda/device_quant_cells.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "engine/cuda/cuda_plan.h"

namespace pairscan {

namespace {

constexpr uint64_t block_pairs = quant_block_side * quant_block_side;

// The bits of v = q - origin, each v below 2^planes.
struct value_split {
  int64_t origin = 0;
  int planes = 0;
};

value_split split_values(const std::vector<int64_t>& values) {
  value_split split;
  if (values.empty()) return split;
  const auto range = std::minmax_element(values.begin(), values.end());
  split.origin = *range.first;
  for (uint64_t widest = static_cast<uint64_t>(*range.second - *range.first); widest != 0;
       widest >>= 1) {
    ++split.planes;
  }
  return split;
}

// SNP columns of the device's rows: whole warps.
uint64_t pitch_of(uint64_t snps) { return (snps + warp_snps - 1) / warp_snps * warp_snps; }

// A panel's columns: a block's anchors, then its partners.
constexpr uint64_t panel_columns = 2 * quant_block_side;

}  // namespace

device_quant_cells::device_quant_cells(std::unique_ptr<pair_device> device,
                                       const quant_source_data& data, int sharers)
    : device_(std::move(device)) {
  const uint64_t budget = device_->memory_budget() / static_cast<uint64_t>(std::max(sharers, 1));
  if (data.listed_rows) {
    upload_covariates(data, budget);
  } else {
    upload_trait(data, budget);
  }
}

uint64_t device_quant_cells::plan_columns(uint64_t snps, uint64_t fixed, uint64_t per_column,
                                          uint64_t budget) {
  const uint64_t every = fixed + pitch_of(snps) * per_column;
  const uint64_t least = std::min(every, fixed + panel_columns * per_column);
  resident_ = every <= budget;
  if (least > budget) {
    throw device_out_of_memory("the GPU scan of a quantitative trait needs " + memory_text(least) +
                               " on the device at least (" + memory_text(every) +
                               " to hold every SNP), and the device has " + memory_text(budget) +
                               " for it");
  }
  const uint64_t columns = resident_ ? pitch_of(snps) : panel_columns;
  column_scratch_.resize(column_words_);
  words_ = device_array<uint64_t>(*device_, column_words_ * columns);
  if (resident_) {
    std::vector<uint64_t> words(column_words_ * columns, 0);
    lay_out(snps, columns, words.data());
    device_->upload(words_.get(), words.data(), words.size() * sizeof(uint64_t));
  } else {
    staged_words_ = std::make_unique<pinned_array<uint64_t>>(*device_, column_words_ * columns);
    std::fill(staged_words_->get(), staged_words_->get() + column_words_ * columns, uint64_t{0});
  }
  return columns;
}

void device_quant_cells::lay_out(uint64_t snps, uint64_t pitch, uint64_t* words) const {
  std::vector<uint64_t> column(column_words_);
  for (uint64_t snp = 0; snp < snps; ++snp) {
    column_of_(snp, column.data());
    for (uint64_t word = 0; word < column_words_; ++word) words[word * pitch + snp] = column[word];
  }
}

pair_block device_quant_cells::place(uint64_t anchor_begin, uint64_t anchor_end,
                                     uint64_t partner_begin, uint64_t partner_end) {
  const pair_block block = block_of(anchor_begin, anchor_end, partner_begin, partner_end);
  if (resident_) return block;
  const pair_block local{0, block.anchors, quant_block_side, block.partners};
  const bool held =
      placed_.anchor_begin == block.anchor_begin && placed_.anchors == block.anchors &&
      placed_.partner_begin == block.partner_begin && placed_.partners == block.partners;
  if (held) return local;
  uint64_t* words = staged_words_->get();
  const auto pack = [&](uint64_t snp, uint64_t column) {
    column_of_(snp, column_scratch_.data());
    for (uint64_t word = 0; word < column_words_; ++word) {
      words[word * panel_columns + column] = column_scratch_[word];
    }
    if (!host_totals_.empty()) staged_totals_->get()[column] = host_totals_[snp];
  };
  for (uint64_t a = 0; a < block.anchors; ++a) pack(block.anchor_begin + a, a);
  for (uint64_t p = 0; p < block.partners; ++p) pack(block.partner_begin + p, quant_block_side + p);
  device_->upload(words_.get(), words, column_words_ * panel_columns * sizeof(uint64_t));
  if (!host_totals_.empty()) {
    device_->upload(totals_.get(), staged_totals_->get(), panel_columns * sizeof(quant_snp_totals));
  }
  placed_ = block;
  return local;
}

void device_quant_cells::upload_trait(const quant_source_data& data, uint64_t budget) {
  const genotype_planes& planes = *data.planes;
  const quantised_trait& trait = *data.trait;
  const uint64_t snps = planes.shape().snps;
  const uint64_t plane_words = planes.view().group_words[group_controls];
  const value_split split = split_values(trait.values);
  const uint64_t value_count = plane_words * bits_per_word;
  row_words_ = plane_words;
  column_words_ = plane_count * plane_words;
  column_of_ = [&planes, plane_words](uint64_t snp, uint64_t* words) {
    for (int k = 0; k < plane_count; ++k) {
      const uint64_t* plane = trait_plane(planes, snp, k);
      for (uint64_t w = 0; w < plane_words; ++w) words[k * plane_words + w] = plane[w * snp_lanes];
    }
  };
  const uint64_t fixed =
      static_cast<uint64_t>(split.planes) * plane_words * sizeof(uint64_t) +
      value_count * sizeof(int64_t) +
      block_pairs * (sizeof(quant_screen_record) + sizeof(uint32_t) + sizeof(quant_cells));
  const uint64_t pitch = plan_columns(
      snps, fixed, column_words_ * sizeof(uint64_t) + sizeof(quant_snp_totals), budget);
  std::vector<uint64_t> value_bits(static_cast<uint64_t>(split.planes) * plane_words, 0);
  std::vector<int64_t> values(value_count, 0);
  for (uint64_t i = 0; i < trait.values.size(); ++i) {
    values[i] = trait.values[i];
    const uint64_t v = static_cast<uint64_t>(trait.values[i] - split.origin);
    for (int b = 0; b < split.planes; ++b) {
      value_bits[b * plane_words + i / bits_per_word] |= ((v >> b) & 1) << (i % bits_per_word);
    }
  }
  std::vector<quant_snp_totals> totals(std::max(pitch, snps), quant_snp_totals{});
  for (uint64_t snp = 0; snp < snps; ++snp) {
    const quant_snp_cells cells = data.snp_cells(snp);
    for (int g = 0; g < genotype_codes; ++g) {
      totals[snp].counts[g] = cells.counts[g];
      totals[snp].sums[g] = cells.sums[g];
    }
  }
  value_bits_ = device_array<uint64_t>(*device_, value_bits.size());
  values_ = device_array<int64_t>(*device_, value_count);
  totals_ = device_array<quant_snp_totals>(*device_, pitch);
  records_ = device_array<quant_screen_record>(*device_, block_pairs);
  listed_ = device_array<uint32_t>(*device_, block_pairs);
  cells_ = device_array<quant_cells>(*device_, block_pairs);
  staged_records_ = std::make_unique<pinned_array<quant_screen_record>>(*device_, block_pairs);
  staged_listed_ = std::make_unique<pinned_array<uint32_t>>(*device_, block_pairs);
  staged_ = std::make_unique<pinned_array<quant_cells>>(*device_, block_pairs);
  if (!value_bits.empty()) {
    device_->upload(value_bits_.get(), value_bits.data(), value_bits.size() * sizeof(uint64_t));
  }
  device_->upload(values_.get(), values.data(), value_count * sizeof(int64_t));
  if (resident_) {
    device_->upload(totals_.get(), totals.data(), pitch * sizeof(quant_snp_totals));
  } else {
    totals.resize(snps);
    host_totals_ = std::move(totals);
    staged_totals_ = std::make_unique<pinned_array<quant_snp_totals>>(*device_, pitch);
    std::fill(staged_totals_->get(), staged_totals_->get() + pitch, quant_snp_totals{});
  }
  planes_.words = words_.get();
  planes_.pitch = pitch;
  planes_.plane_words = plane_words;
  planes_.value_bits = value_bits_.get();
  planes_.value_planes = split.planes;
  planes_.value_origin = split.origin;
  planes_.values = values_.get();
  planes_.totals = totals_.get();
  planes_.sum_squares = trait.sum_squares;
}

void device_quant_cells::upload_covariates(const quant_source_data& data, uint64_t budget) {
  const genotype_planes& planes = *data.planes;
  const uint64_t row_words = data.row_words;
  const uint64_t side = data.side;
  const uint64_t stride = data.stride;
  const uint64_t column_count = row_words * bits_per_word * side;
  const uint64_t product_count = block_pairs * 4 * stride;
  row_words_ = row_words;
  column_words_ = 2 * row_words;
  column_of_ = data.listed_rows;
  const uint64_t pitch = plan_columns(
      planes.shape().snps, column_count * sizeof(int64_t) + product_count * sizeof(double),
      column_words_ * sizeof(uint64_t), budget);
  std::vector<int64_t> columns(column_count, 0);
  std::copy(data.value_columns, data.value_columns + planes.shape().individuals * side,
            columns.begin());
  columns_ = device_array<int64_t>(*device_, column_count);
  products_ = device_array<double>(*device_, product_count);
  staged_products_ = std::make_unique<pinned_array<double>>(*device_, product_count);
  device_->upload(columns_.get(), columns.data(), column_count * sizeof(int64_t));
  rows_.rows = words_.get();
  rows_.pitch = pitch;
  rows_.row_words = row_words;
  rows_.values = columns_.get();
  rows_.side = side;
  rows_.stride = stride;
}

void device_quant_cells::screen_block(scan_test test, uint64_t anchor_begin, uint64_t anchor_end,
                                      uint64_t partner_begin, uint64_t partner_end,
                                      f_test* bounds) {
  quant_launch launch;
  launch.planes = planes_;
  launch.test = test;
  launch.d_records = records_.get();
  const uint64_t pairs = (anchor_end - anchor_begin) * (partner_end - partner_begin);
  if (pairs == 0) return;
  const std::lock_guard<std::mutex> hold(launch_lock_);
  launch.block = place(anchor_begin, anchor_end, partner_begin, partner_end);
  device_->launch_quant_cells(launch, 0);
  device_->download(staged_records_->get(), records_.get(), pairs * sizeof(quant_screen_record), 0);
  const quant_screen_record* records = staged_records_->get();
  for (uint64_t pair = 0; pair < pairs; ++pair) {
    bounds[pair].statistic = static_cast<double>(records[pair].bound);
    bounds[pair].df1 = records[pair].df1;
    bounds[pair].df2 = records[pair].df2;
  }
}

void device_quant_cells::exact_pairs(uint64_t anchor_begin, uint64_t anchor_end,
                                     uint64_t partner_begin, uint64_t partner_end,
                                     const uint32_t* pairs, uint64_t count, quant_cells* out) {
  if (count == 0) return;
  quant_launch launch;
  launch.planes = planes_;
  launch.d_pairs = listed_.get();
  launch.count = count;
  launch.d_cells = cells_.get();
  const std::lock_guard<std::mutex> hold(launch_lock_);
  launch.block = place(anchor_begin, anchor_end, partner_begin, partner_end);
  std::copy(pairs, pairs + count, staged_listed_->get());
  device_->upload(listed_.get(), staged_listed_->get(), count * sizeof(uint32_t));
  device_->launch_quant_cells(launch, 0);
  device_->download(staged_->get(), cells_.get(), count * sizeof(quant_cells), 0);
  std::copy(staged_->get(), staged_->get() + count, out);
}

void device_quant_cells::covariate_products(uint64_t anchor_begin, uint64_t anchor_end,
                                            uint64_t partner_begin, uint64_t partner_end,
                                            double* products) {
  covariate_launch launch;
  launch.rows = rows_;
  launch.d_products = products_.get();
  const uint64_t values =
      (anchor_end - anchor_begin) * (partner_end - partner_begin) * 4 * rows_.stride;
  if (values == 0) return;
  const std::lock_guard<std::mutex> hold(launch_lock_);
  launch.block = place(anchor_begin, anchor_end, partner_begin, partner_end);
  device_->launch_covariate_products(launch, 0);
  device_->download(staged_products_->get(), products_.get(), values * sizeof(double), 0);
  std::copy(staged_products_->get(), staged_products_->get() + values, products);
}

quant_cell_source_maker device_cells_from(
    std::function<std::unique_ptr<pair_device>()> make_device, int sharers) {
  return [make_device,
          sharers](const quant_source_data& data) -> std::unique_ptr<quant_cell_source> {
    return std::make_unique<device_quant_cells>(make_device(), data, sharers);
  };
}

std::string device_cells_form() {
  return "every pair's cells summed exactly on the GPU (a thread a pair, from the genotypes' "
         "and the trait's bit planes) and screened there by a bound of its F, a block of 64 x 64 "
         "pairs a launch; the pairs that pass and the sampled ones tested on the CPU from their "
         "cells";
}

std::string device_covariate_form() {
  return "each pair's cells of its SNPs' two least common genotypes summed over their "
         "individuals on the GPU (a thread a pair), a block of 64 x 64 pairs a launch, the rest "
         "from each SNP's sums on the CPU";
}

}  // namespace pairscan
