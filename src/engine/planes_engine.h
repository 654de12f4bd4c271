// What the engines over bit planes (the fast CPU engine and the GPU engine)
// keep alike: the store of the planes of every SNP, or of a share of them
// for a scan spread over processes, with the sink the loaders fill and the
// per-SNP and per-pair counts read from them.
#pragma once

#include <memory>
#include <new>
#include <vector>

#include "engine/engine.h"
#include "genotype/genotype_planes.h"
#include "genotype/snp_subset.h"

namespace pairscan {

class planes_engine : public pair_engine {
 public:
  bool allocate(const matrix_shape& shape, const snp_subset* held) override {
    subset_.reset();
    sink_.reset();
    if (held == nullptr || held->is_all()) {
      planes_ = genotype_planes::try_make(shape);
      return planes_ != nullptr;
    }
    try {
      subset_ = std::make_unique<snp_subset>(*held);
      planes_ = genotype_planes::try_make(subset_shape(shape, *held));
      if (!planes_) return false;
      sink_ = std::make_unique<subset_sink>(*planes_, *subset_, shape);
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  }
  genotype_sink& sink() override {
    return sink_ ? static_cast<genotype_sink&>(*sink_) : *planes_;
  }
  snp_genotype_counts snp_counts(uint64_t snp) const override {
    return planes_->snp_counts(local(snp));
  }
  interaction_table pair_table(uint64_t first_snp, uint64_t second_snp) const override {
    interaction_table table;
    planes_->joint_counts(local(first_snp), local(second_snp), table.counts);
    return table;
  }

 protected:
  // The store's index of SNP `snp` of the whole matrix.
  uint64_t local(uint64_t snp) const { return subset_ ? subset_->local(snp) : snp; }
  // SNPs of the whole matrix, of which the store may hold a share.
  uint64_t matrix_snps() const { return subset_ ? subset_->snps() : planes_->shape().snps; }
  // A failure unless the store holds every SNP of the requested tiles.
  scan_status check_held(const scan_request& request) const {
    return check_tiles_held(request, subset_.get(), planes_->shape().snps);
  }

  std::unique_ptr<genotype_planes> planes_;
  // With a share of the SNPs: which, and the sink that maps the loaders'
  // indices to the store's.
  std::unique_ptr<snp_subset> subset_;
  std::unique_ptr<subset_sink> sink_;
};

}  // namespace pairscan
