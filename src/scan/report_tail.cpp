#include "scan/report_tail.h"

#include "scan/pair_geometry.h"

namespace pairscan {

report_tail::report_tail(const scan_request& request, uint64_t snps, std::FILE* out,
                         const hit_format& format)
    : pair_cutoff_(request.pair_cutoff),
      report_format_(request.uni_pvalues),
      format_(format),
      snps_(snps),
      threshold_(candidate_threshold(request.pair_cutoff)),
      output_(out),
      progress_(request.progress, tested_pair_count(snps), request.progress_in_place),
      track_snps_(request.track_snps),
      hits_per_snp_(request.track_snps ? snps : 0, 0) {}

report_tail::report_tail(const scan_request& request, uint64_t snps, std::FILE* out)
    : pair_cutoff_(request.pair_cutoff),
      report_format_(request.uni_pvalues),
      format_(report_format_),
      snps_(snps),
      threshold_(candidate_threshold(request.pair_cutoff)),
      output_(out),
      progress_(request.progress, tested_pair_count(snps), request.progress_in_place),
      track_snps_(request.track_snps),
      hits_per_snp_(request.track_snps ? snps : 0, 0) {}

void report_tail::submit(uint64_t anchor_begin, uint64_t anchor_end,
                         std::vector<candidate>& candidates) {
  std::vector<reported_pair> reported;
  select_reported(candidates, pair_cutoff_, reported);
  std::string lines;
  for (const reported_pair& pair : reported) format_.append(pair, lines);
  hits_ += reported.size();
  if (track_snps_ && !reported.empty()) {
    const std::lock_guard<std::mutex> lock(snps_mutex_);
    for (const reported_pair& pair : reported) {
      ++hits_per_snp_[pair.anchor];
      ++hits_per_snp_[pair.partner];
    }
  }
  output_.submit(anchor_begin, anchor_end, std::move(lines));
  progress_.add(pairs_of_anchors(snps_, anchor_begin, anchor_end));
}

void report_tail::merge_bests(const best_pairs& part) {
  const std::lock_guard<std::mutex> lock(snps_mutex_);
  bests_.merge(part);
}

bool report_tail::finish() {
  progress_.finish();
  return output_.written_up_to(anchor_count(snps_));
}

}  // namespace pairscan
