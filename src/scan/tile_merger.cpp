#include "scan/tile_merger.h"

#include <algorithm>

namespace pairscan {

tile_merger::tile_merger(const std::vector<pair_tile>& tiles, report_tail& tail)
    : tiles_(tiles), tail_(tail) {
  std::vector<uint64_t> begins;
  begins.reserve(tiles.size() + 1);
  for (const pair_tile& tile : tiles) begins.push_back(tile.anchor_begin);
  begins.push_back(tail.anchor_begin());
  std::sort(begins.begin(), begins.end());
  begins.erase(std::unique(begins.begin(), begins.end()), begins.end());
  for (size_t i = 0; i < begins.size(); ++i) {
    row r;
    r.anchor_begin = begins[i];
    r.anchor_end = i + 1 < begins.size() ? begins[i + 1] : tail.anchor_end();
    rows_.push_back(std::move(r));
  }
  for (uint64_t tile = 0; tile < tiles.size(); ++tile) ++row_of(tile).tiles_left;
  tiles_left_ = tiles.size();
  // A row with no tile (no pairs) is done from the start.
  for (row& r : rows_) {
    if (r.tiles_left == 0 && r.anchor_end > r.anchor_begin) {
      std::vector<candidate> none;
      tail_.submit(r.anchor_begin, r.anchor_end, none);
    }
  }
}

tile_merger::row& tile_merger::row_of(uint64_t tile) {
  const uint64_t begin = tiles_[tile].anchor_begin;
  const auto found = std::lower_bound(rows_.begin(), rows_.end(), begin,
                                      [](const row& r, uint64_t at) { return r.anchor_begin < at; });
  return *found;
}

void tile_merger::take(uint64_t tile, std::vector<candidate>& candidates) {
  if (tail_.ranks_top()) {
    tail_.offer_top(candidates);
    return;
  }
  const std::lock_guard<std::mutex> lock(mutex_);
  row& r = row_of(tile);
  if (r.candidates.empty()) {
    r.candidates.swap(candidates);
  } else {
    r.candidates.insert(r.candidates.end(), candidates.begin(), candidates.end());
  }
}

void tile_merger::tile_done(uint64_t tile) {
  tail_.count_pairs(pairs_of_tile(tail_.rule(), tiles_[tile]));
  std::vector<candidate> complete_row;
  uint64_t begin = 0, end = 0;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    --tiles_left_;
    row& r = row_of(tile);
    if (--r.tiles_left > 0) return;
    complete_row.swap(r.candidates);
    begin = r.anchor_begin;
    end = r.anchor_end;
  }
  tail_.submit(begin, end, complete_row);
}

bool tile_merger::complete() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return tiles_left_ == 0;
}

}  // namespace pairscan
