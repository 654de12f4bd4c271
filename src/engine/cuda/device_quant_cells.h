// A quantitative trait's pair sums from a device: every SNP's planes, the
// trait's bit planes and each SNP's totals in the layout of quant_pair.h
// (with covariates, every SNP's listed rows and each individual's columns
// in that of covariate_pair.h), uploaded once; then a launch of the cell
// kernel (the covariate kernel) per block, whose sums come back whole for
// the CPU's tests (engine/quant/quant_engine.h). The same exact integers as
// the CPU's sums, so the same report.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "engine/cuda/pair_device.h"
#include "engine/quant/covariate_sums.h"
#include "engine/quant/quant_engine.h"

namespace pairscan {

class device_quant_cells final : public quant_cell_source {
 public:
  // Throws device_failure where the device cannot hold what it needs in
  // its memory budget, shared by `sharers` processes. With `covariates`
  // the covariates' sums alone (block() is then not called).
  device_quant_cells(std::unique_ptr<pair_device> device, const genotype_planes& planes,
                     const quantised_trait& trait, const quant_sums& sums,
                     const covariate_sums* covariates, int sharers = 1);
  // One launch at a time, whichever thread calls.
  void block(uint64_t anchor_begin, uint64_t anchor_end, uint64_t partner_begin,
             uint64_t partner_end, quant_cells* out) override;
  void covariate_products(uint64_t anchor_begin, uint64_t anchor_end, uint64_t partner_begin,
                          uint64_t partner_end, double* products) override;

 private:
  void upload_trait(const genotype_planes& planes, const quantised_trait& trait,
                    const quant_sums& sums, uint64_t budget);
  void upload_covariates(const genotype_planes& planes, const covariate_sums& covariates,
                         uint64_t budget);

  std::unique_ptr<pair_device> device_;
  device_array<uint64_t> words_;
  device_array<uint64_t> value_bits_;
  device_array<int64_t> values_;
  device_array<quant_snp_totals> totals_;
  device_array<quant_cells> cells_;
  std::unique_ptr<pinned_array<quant_cells>> staged_;
  quant_device_planes planes_;
  device_array<uint64_t> listed_rows_;
  device_array<int64_t> columns_;
  device_array<double> products_;
  std::unique_ptr<pinned_array<double>> staged_products_;
  covariate_device_rows rows_;
  std::mutex launch_lock_;
};

// The maker of a quant_engine's cell source on the device `make_device`
// makes (shared by `sharers` processes), and what the log says of it
// without covariates and with them.
quant_cell_source_maker device_cells_from(std::function<std::unique_ptr<pair_device>()> make_device,
                                          int sharers = 1);
std::string device_cells_form();
std::string device_covariate_form();
// Gives `engine` its sums from devices `make_device` makes.
void take_cells_from_device(quant_engine& engine,
                            std::function<std::unique_ptr<pair_device>()> make_device,
                            int sharers = 1);

}  // namespace pairscan
