// A quantitative trait's pair sums from a device: every SNP's planes, the
// trait's bit planes and each SNP's totals in the layout of quant_pair.h
// (with covariates, every SNP's listed rows and each individual's columns
// in that of covariate_pair.h), uploaded once, or where the SNPs do not fit,
// a panel of each block's 2 x 64 SNPs uploaded for it. Then per block a launch of
// the cell kernel for its screen, whose records (12 bytes a pair) come
// back, and one for the exact cells of the pairs the host lists from them;
// with covariates a launch of the covariate kernel, whose sums come back
// whole. The host tests them (engine/quant_cell_source.h): the same exact
// integers as the CPU's sums, so the same report.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "engine/cuda/pair_device.h"
#include "engine/quant_cell_source.h"

namespace pairscan {

class device_quant_cells final : public quant_cell_source {
 public:
  // Throws device_failure where the device cannot hold what it needs in
  // its memory budget, shared by `sharers` processes. With covariates
  // (data.listed_rows) the covariates' sums alone (the screen and the cells
  // are then not asked for).
  device_quant_cells(std::unique_ptr<pair_device> device, const quant_source_data& data,
                     int sharers = 1);
  // One launch at a time, whichever thread calls.
  void screen_block(scan_test test, uint64_t anchor_begin, uint64_t anchor_end,
                    uint64_t partner_begin, uint64_t partner_end, f_test* bounds) override;
  void exact_pairs(uint64_t anchor_begin, uint64_t anchor_end, uint64_t partner_begin,
                   uint64_t partner_end, const uint32_t* pairs, uint64_t count,
                   quant_cells* out) override;
  void covariate_products(uint64_t anchor_begin, uint64_t anchor_end, uint64_t partner_begin,
                          uint64_t partner_end, double* products) override;

 private:
  void upload_trait(const quant_source_data& data, uint64_t budget);
  void upload_covariates(const quant_source_data& data, uint64_t budget);
  // The columns every SNP takes, `per_column` bytes each, beside `fixed`
  // bytes: every SNP, or a panel of a block's SNPs (resident_ false); the
  // device array of their words.
  uint64_t plan_columns(uint64_t snps, uint64_t fixed, uint64_t per_column, uint64_t budget);
  // Every SNP's column of words into `words` (of `pitch` columns).
  void lay_out(uint64_t snps, uint64_t pitch, uint64_t* words) const;
  // The block's pairs in the device's columns; with a panel, the block's
  // anchors' and partners' columns (and totals) uploaded first. Under the
  // launch lock.
  pair_block place(uint64_t anchor_begin, uint64_t anchor_end, uint64_t partner_begin,
                   uint64_t partner_end);

  std::unique_ptr<pair_device> device_;
  // Each SNP's rows as the device lays them out, column_words_ words (row
  // r's word w at r * row_words_ + w): its planes, or its listed rows.
  std::function<void(uint64_t snp, uint64_t* words)> column_of_;
  uint64_t row_words_ = 0;
  uint64_t column_words_ = 0;
  bool resident_ = true;
  pair_block placed_;  // the block whose panel the device holds
  std::vector<uint64_t> column_scratch_;
  std::vector<quant_snp_totals> host_totals_;  // per SNP, with a panel
  device_array<uint64_t> words_;
  device_array<uint64_t> value_bits_;
  device_array<int64_t> values_;
  device_array<quant_snp_totals> totals_;
  device_array<quant_screen_record> records_;
  device_array<uint32_t> listed_;
  device_array<quant_cells> cells_;
  std::unique_ptr<pinned_array<uint64_t>> staged_words_;
  std::unique_ptr<pinned_array<quant_snp_totals>> staged_totals_;
  std::unique_ptr<pinned_array<quant_screen_record>> staged_records_;
  std::unique_ptr<pinned_array<uint32_t>> staged_listed_;
  std::unique_ptr<pinned_array<quant_cells>> staged_;
  quant_device_planes planes_;
  device_array<int64_t> columns_;
  device_array<double> products_;
  std::unique_ptr<pinned_array<double>> staged_products_;
  covariate_device_rows rows_;
  std::mutex launch_lock_;
};

// The maker of a quant_engine's cell source on the device `make_device`
// makes (shared by `sharers` processes), and what the log says of it
// without covariates and with them (quant_engine::take_cells_from()).
quant_cell_source_maker device_cells_from(std::function<std::unique_ptr<pair_device>()> make_device,
                                          int sharers = 1);
std::string device_cells_form();
std::string device_covariate_form();

}  // namespace pairscan
