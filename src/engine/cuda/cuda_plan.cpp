#include "engine/cuda/cuda_plan.h"

#include "scan/pair_geometry.h"

namespace pairscan {

std::vector<anchor_batch> plan_anchor_batches(uint64_t snps, uint64_t pairs_per_batch,
                                              uint64_t max_anchors) {
  std::vector<anchor_batch> batches;
  const uint64_t anchors = anchor_count(snps);
  uint64_t anchor = 0;
  while (anchor < anchors) {
    anchor_batch batch;
    batch.first = anchor;
    uint64_t pairs = 0;
    while (anchor < anchors && batch.count < max_anchors) {
      const uint64_t partners = partner_count(snps, anchor);
      if (batch.count > 0 && pairs + partners > pairs_per_batch) break;
      pairs += partners;
      ++batch.count;
      ++anchor;
    }
    batches.push_back(batch);
  }
  return batches;
}

cuda_planes_host pack_for_device(const genotype_planes& planes) {
  const planes_view& v = planes.view();
  cuda_planes_host host;
  // Rows padded to whole warps of SNPs: the 32 threads of a warp read 32
  // consecutive words of a row, and a padded row keeps every warp's read
  // within the row and aligned.
  constexpr uint64_t warp_snps = 32;
  const uint64_t pitch = (v.snps + warp_snps - 1) / warp_snps * warp_snps;
  const uint64_t rows = plane_count * (v.group_words[0] + v.group_words[1]);
  host.words.assign(rows * pitch, 0);
  host.counts.assign(group_count * plane_count * pitch, 0);
  for (uint64_t snp = 0; snp < v.snps; ++snp) {
    const uint64_t* block = v.words + (snp / snp_lanes) * v.block_words + snp % snp_lanes;
    for (uint64_t row = 0; row < rows; ++row) {
      host.words[row * pitch + snp] = block[row * snp_lanes];
    }
    for (int group = 0; group < group_count; ++group) {
      for (int plane = 0; plane < plane_count; ++plane) {
        host.counts[(group * plane_count + plane) * pitch + snp] = v.counts[group][plane][snp];
      }
    }
  }
  host.view.words = host.words.data();
  host.view.counts = host.counts.data();
  host.view.pitch = pitch;
  for (int group = 0; group < group_count; ++group) {
    host.view.group_words[group] = v.group_words[group];
    host.view.row_offset[group] = v.group_offset[group];
    host.view.group_size[group] = v.group_size[group];
  }
  return host;
}

}  // namespace pairscan
