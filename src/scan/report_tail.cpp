#include "scan/report_tail.h"

#include "scan/pair_geometry.h"
#include "scan/report.h"

namespace pairscan {

report_tail::report_tail(const scan_request& request, uint64_t snps, std::FILE* out)
    : pair_cutoff_(request.pair_cutoff),
      uni_pvalues_(request.uni_pvalues),
      snps_(snps),
      threshold_(candidate_threshold(request.pair_cutoff)),
      output_(out),
      progress_(request.progress, tested_pair_count(snps)) {}

void report_tail::submit(uint64_t anchor_begin, uint64_t anchor_end,
                         std::vector<candidate>& candidates) {
  std::vector<reported_pair> reported;
  select_reported(candidates, pair_cutoff_, reported);
  std::string lines;
  for (const reported_pair& pair : reported) append_hit_line(pair, uni_pvalues_, lines);
  output_.submit(anchor_begin, anchor_end, std::move(lines));
  progress_.add(pairs_of_anchors(snps_, anchor_begin, anchor_end));
}

bool report_tail::finish() {
  progress_.finish();
  return output_.written_up_to(anchor_count(snps_));
}

}  // namespace pairscan
