/*
 * Tests the SNP pairs of the requested tiles against one quantitative trait, with or without
 * covariates, and hands the candidates and best pairs to a sink. The trait must be set before any
 * covariates, and both before a scan. scan() cuts the tiles into blocks that threads take in turn.
 * Without covariates a block goes through a screen: an upper bound of each pair's F decides which
 * pairs get exact cells. With covariates, or in the literal form, scan_block() goes through the
 * tested pairs directly. Both ways end in pair_test(), where the thread's critical F and, when
 * tracked, its SNPs' bests decide how much is computed.
 */
#include "engine/quant/quant_engine.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <new>
#include <stdexcept>

#include "scan/pair_geometry.h"
#include "stats/chisq_tail.h"
#include "stats/linear_tests.h"

namespace pairscan {

// A thread count of 0 or less leaves the number to omp_get_max_threads() when scan() opens its
// parallel region.
quant_engine::quant_engine(bool literal, const quant_dot_choice& kernel, int threads)
    : literal_(literal), kernel_(kernel), threads_(threads) {}

// The split is derived from the quantised trait and the sums take both, so the three are set in
// this order. A covariate_sums keeps a reference to trait_ and is built from its values, so
// set_covariates() has to follow each call of this.
void quant_engine::set_trait(const std::vector<double>& values, double pair_cutoff) {
  trait_ = quantise_trait(values);
  split_ = split_trait(trait_);
  pair_cutoff_ = pair_cutoff;
  sums_ = std::make_unique<quant_sums>(*planes_, trait_, kernel_,
                                       quant_sums::dense_code_individuals, &split_);
}

// covariate_sums keeps references to covariates_ and trait_, which is why both are members and not
// locals. The limit of 2^30 bytes holds for each of its two tables apart; beyond it the values are
// read from the planes, with the same sums.
void quant_engine::set_covariates(const std::vector<std::vector<double>>& columns) {
  covariates_ = quantise_covariates(columns);
  covariate_sums_ =
      std::make_unique<covariate_sums>(*planes_, trait_, covariates_, uint64_t{1} << 30, kernel_);
}

// The order of the questions follows the paths of a scan: the literal form overrides covariates
// and the cell source, and covariates override the plain screen.
std::string quant_engine::pair_cells_form() const {
  if (literal_) return "every pair's cells one individual at a time";
  if (adjusted()) return covariate_sums_form();
  if (make_cell_source_) return cell_source_form_;
  return std::string(
             "every pair screened by a bound of its F from the trait's 8-bit split "
             "(kernel ") +
         kernel_.name + "), the pairs that pass and the sampled ones summed exactly";
}

// The result holds pointers and closures over the arguments and no copies of them, so planes,
// trait, sums and covariates must outlive whatever keeps it. The fields from row_words to
// value_columns, and listed_rows, are set only when there are covariates.
quant_source_data source_data_of(const genotype_planes& planes, const quantised_trait& trait,
                                 const quant_sums& sums, const covariate_sums* covariates) {
  quant_source_data data;
  data.planes = &planes;
  data.trait = &trait;
  data.snp_cells = [&sums](uint64_t snp) { return sums.snp(snp); };
  if (covariates != nullptr) {
    data.listed_rows = [covariates](uint64_t snp, uint64_t* rows) {
      covariates->listed_rows(snp, rows);
    };
    data.row_words = covariates->words();
    data.side = covariates->side();
    data.stride = covariates->stride();
    data.value_columns = covariates->value_columns();
  }
  return data;
}

// Makes the source at most once: without a factory, in the literal form, or with a source already
// there, it succeeds and does nothing. Exceptions of the factory become a status here, so callers
// need no handler.
scan_status quant_engine::make_cell_source() {
  if (!make_cell_source_ || literal_ || cell_source_ != nullptr) return scan_status::success();
  try {
    cell_source_ = make_cell_source_(source_data_of(*planes_, trait_, *sums_, covariate_sums_.get()));
  } catch (const std::bad_alloc&) {
    return scan_status::memory_ran_out();
  } catch (const std::runtime_error& failure) {
    return scan_status::failure(failure.what());
  }
  return scan_status::success();
}

// The planes' own check comes first, so no device is set up for a scan that is refused anyway.
// Making the source here reports its failure before the scan; scan() then finds it made.
scan_status quant_engine::check_scan(scan_test test, const pair_rule& rule) {
  const scan_status base = planes_engine::check_scan(test, rule);
  if (!base.ok) return base;
  return make_cell_source();
}

void own_top_pvalues::offer(double pvalue) {
  if (kept_.size() == k_ && !(pvalue < kept_.top())) return;
  kept_.push(pvalue);
  if (kept_.size() > k_) kept_.pop();
  if (kept_.size() == k_) cutoff_ = snapped_pvalue_cutoff(kept_.top());
}

void trait_bests::offer(uint64_t anchor, uint64_t partner, const f_test& exact) {
  // A pair without a test has no place in the order, and a NaN would spoil the comparisons.
  if (std::isnan(exact.statistic)) return;
  // best_pairs keys order a non-negative statistic.
  bests.offer_pair(anchor, partner, static_cast<float>(std::max(exact.statistic, 0.0)),
                   exact.df1);
  // A pair ties or beats a best b when its F rounds to b or more, which an
  // F below the float two steps under b cannot.
  for (const uint64_t snp : {anchor, partner}) {
    // The best is read back after the offer, so the floor follows whichever pair now leads. A best
    // of 1 gives a floor of 1 - 2^-23; a best of 0 gives one just below 0, which seed_bests()
    // treats like no best.
    const float best = bests.statistic(snp);
    floors_[snp] = std::nextafter(std::nextafter(best, -1.0f), -1.0f);
  }
}

// Computes one pair's test only as far as its use asks. The cells come from `sums` when the block
// has them, else from the literal sums. Without `tail` an interaction test may end at its bound,
// and the p-value is computed only for an F that reaches the critical one; with `tail` any F that
// is a number gets its p-value.
f_test quant_engine::pair_test(scan_test test, uint64_t anchor, uint64_t partner, pair_sums sums,
                               bool tail, critical_f& critical, trait_bests* bests) const {
  // The least F for which the test must be exact.
  const auto needed = [&](const f_test& bound) {
    // A pair matters if it can be a candidate or a best, so the lower of the two thresholds
    // counts: with a critical F of 9 and a floor of 5, a bound of 6 still needs the exact test.
    const double below = critical.below(bound.df1, bound.df2);
    return bests != nullptr ? std::min(below, bests->floor(anchor, partner)) : below;
  };
  f_test result;
  if (adjusted()) {
    // Declared outside the conditional so that the reference below stays valid for the whole
    // branch; it is filled only when the block brought no cells.
    covariate_cells literal_cells;
    const covariate_cells& pair =
        sums.covariate != nullptr
            ? *sums.covariate
            : (literal_cells = covariate_sums_->pair(local(anchor), local(partner)));
    if (!tail && test == scan_test::interaction) {
      // Most pairs end here, without the additive model's fit.
      const f_test bound = covariate_interaction_f_bound(pair);
      // The negated comparison also ends a pair whose bound is NaN. The bound returned lies below
      // both thresholds, so leaving out the offer to the bests loses nothing.
      if (!(bound.statistic >= needed(bound))) return bound;
    }
    result = covariate_pair_test(test, pair, false);
  } else {
    quant_cells literal_cells;
    const quant_cells& pair = sums.cells != nullptr
                                  ? *sums.cells
                                  : (literal_cells = sums_->literal(local(anchor), local(partner)));
    if (!tail && test == scan_test::interaction) {
      // Most pairs end here, without the additive model's fit.
      const f_test bound = interaction_f_bound(pair);
      if (!(bound.statistic >= needed(bound))) return bound;
    }
    result = quant_pair_test(test, pair, false);
  }
  // The bests are ordered by F alone, so the offer needs no p-value and comes before the costly
  // tail.
  if (bests != nullptr) bests->offer(anchor, partner, result);
  // The same tail as quant_pair_test() with its own: f_upper_tail() of the
  // same F and degrees of freedom.
  if (tail ? !std::isnan(result.statistic)
           : result.statistic >= critical.below(result.df1, result.df2)) {
    result.pvalue = f_upper_tail(result.statistic, result.df1, static_cast<double>(result.df2));
  }
  return result;
}

// Tests a block's pairs one after another, without a screen. scan() sends only the literal form
// and the scans with covariates here, so a block that is not literal has its adjusted cells filled
// before the loop over the pairs.
void quant_engine::scan_block(const pair_rule& rule, const pair_tile& tile, uint64_t anchor_begin,
                              uint64_t partner_begin, scan_test test, block_sums& sums,
                              critical_f& critical, std::vector<candidate>& candidates,
                              statistic_histogram* histogram, uint64_t sample_every,
                              trait_bests* bests) const {
  const uint64_t anchor_end = std::min(anchor_begin + quant_block_side, tile.anchor_end);
  const uint64_t partner_end = std::min(partner_begin + quant_block_side, tile.partner_end);
  // The row width of every index into the block. At a tile's edge it is smaller than
  // quant_block_side, so it must come from the clipped end.
  const uint64_t partners = partner_end - partner_begin;
  const uint64_t block_pairs = (anchor_end - anchor_begin) * partners;
  // The block in the store's indices: a run of held SNPs, whose end may be
  // that of a held range (in a store of a share, no SNP of its own).
  const uint64_t local_anchor_begin = local(anchor_begin);
  const uint64_t local_anchor_end = local_anchor_begin + (anchor_end - anchor_begin);
  const uint64_t local_partner_begin = local(partner_begin);
  const uint64_t local_partner_end = local_partner_begin + partners;
  if (!literal_ && adjusted()) {
    // More pairs than a block's only when a former block was larger.
    if (sums.adjusted_cells.size() < block_pairs) sums.adjusted_cells.resize(block_pairs);
    // Only the tested pairs' sums: each anchor's from its first partner.
    sums.skipped.clear();
    for (uint64_t anchor = anchor_begin; anchor < anchor_end; ++anchor) {
      // The maximum keeps the unsigned difference from wrapping when the anchor's first partner
      // lies before the block. With partner_begin 256, a first partner of 260 skips 4 and one of
      // 200 skips none.
      sums.skipped.push_back(std::max(first_partner_in(rule, tile, anchor), partner_begin) -
                             partner_begin);
    }
    if (takes_cells()) {
      // Four listed cells of stride() columns per pair: 100 pairs at a stride of 8 take 3200
      // doubles.
      sums.covariate_products.resize(block_pairs * 4 * covariate_sums_->stride());
      cell_source_->covariate_products(local_anchor_begin, local_anchor_end, local_partner_begin,
                                       local_partner_end, sums.covariate_products.data());
      covariate_sums_->block_from(local_anchor_begin, local_anchor_end, local_partner_begin,
                                  local_partner_end, sums.covariate_products.data(),
                                  sums.covariate_work, sums.adjusted_cells.data(),
                                  sums.skipped.data());
    } else {
      covariate_sums_->block(local_anchor_begin, local_anchor_end, local_partner_begin,
                             local_partner_end, sums.covariate_work, sums.adjusted_cells.data(),
                             sums.skipped.data());
    }
  }
  for (uint64_t anchor = anchor_begin; anchor < anchor_end; ++anchor) {
    const uint64_t first = std::max(first_partner_in(rule, tile, anchor), partner_begin);
    for (uint64_t partner = first; partner < partner_end; ++partner) {
      const uint64_t index = (anchor - anchor_begin) * partners + (partner - partner_begin);
      pair_sums pair;
      // In the literal form no cells are attached, which tells pair_test() to sum the pair itself.
      if (!literal_) pair.covariate = &sums.adjusted_cells[index];
      // A sampled pair's test with its tail serves the sample and the
      // candidates alike (beneath the critical F no p-value is below the
      // cutoff, so the candidates are the same).
      const bool sampled =
          histogram != nullptr && in_interaction_sample(anchor, partner, sample_every);
      const f_test result = pair_test(test, anchor, partner, pair, sampled, critical, bests);
      if (sampled) add_to_sample(test, result, *histogram);
      // The comparison is strict, so a p-value equal to the cutoff is no candidate, and neither is
      // a NaN.
      if (critical.cutoff() > result.pvalue) {
        candidates.push_back({anchor, partner, static_cast<float>(result.statistic)});
        sums.pvalues.push_back(result.pvalue);
      }
    }
  }
}

// Turning the p-value into a chi-square quantile with fixed degrees of freedom lets pairs whose F
// tests differ in theirs share one histogram. The 4 and 8 must match those that scan() builds the
// histogram with. A p of 1 lands at 0.
void quant_engine::add_to_sample(scan_test test, const f_test& result,
                                 statistic_histogram& histogram) {
  // A pair without a test counts as p = 1, as the interaction test's
  // without degrees of freedom does.
  histogram.add(
      static_cast<float>(chisq_upper_quantile(std::isnan(result.pvalue) ? 1.0 : result.pvalue,
                                              test == scan_test::interaction ? 4.0 : 8.0)));
}

bool quant_engine::may_reach(scan_test test, const quant_cells& screen_cells,
                             const f_test& bound, double least) const {
  // A NaN bound fails here too, so a pair without a test is not listed for its F.
  if (!(bound.statistic >= least)) return false;
  // The interaction test's plain bound is loose: the tighter one, for the
  // few pairs it lets through.
  return test != scan_test::interaction || takes_cells() ||
         screen_interaction_f_tighter(screen_cells, bound, split_) >= least;
}

// Fills sums.exact so that entry i belongs to sums.listed[i], an index into the block. The resize
// comes before the early return to keep the two lengths equal for an empty list as well.
void quant_engine::exact_cells(uint64_t local_anchor_begin, uint64_t local_anchor_end,
                               uint64_t local_partner_begin, uint64_t local_partner_end,
                               block_sums& sums) const {
  sums.exact.resize(sums.listed.size());
  if (sums.listed.empty()) return;
  if (takes_cells()) {
    cell_source_->exact_pairs(local_anchor_begin, local_anchor_end, local_partner_begin,
                              local_partner_end, sums.listed.data(), sums.listed.size(),
                              sums.exact.data());
  } else {
    sums_->exact_pairs(local_anchor_begin, local_anchor_end, local_partner_begin, local_partner_end,
                       sums.listed.data(), sums.listed.size(), sums.work, sums.exact.data());
  }
}

// Gives the block's SNPs that have no best yet a first one, before the pairs are listed. A floor
// below 0 would let through any bound of 0 or more, so nearly the whole block would be summed
// exactly. The results only raise the floors; candidates and the sample are left to the later
// pass, which judges these pairs again.
void quant_engine::seed_bests(const pair_rule& rule, const pair_tile& tile,
                              uint64_t anchor_begin, uint64_t partner_begin, scan_test test,
                              block_sums& sums, critical_f& critical, trait_bests& bests) const {
  const uint64_t anchor_end = std::min(anchor_begin + quant_block_side, tile.anchor_end);
  const uint64_t partner_end = std::min(partner_begin + quant_block_side, tile.partner_end);
  const uint64_t partners = partner_end - partner_begin;
  // Per SNP of the block without a best yet, its pair of the largest bound:
  // the block's index + 1, or 0.
  uint32_t of_anchor[quant_block_side] = {}, of_partner[quant_block_side] = {};
  const auto keep_larger = [&](uint32_t& kept, uint64_t index) {
    // On a tie the earlier pair stays, as only a strictly larger bound replaces it.
    if (kept == 0 || sums.bounds[index].statistic > sums.bounds[kept - 1].statistic) {
      kept = static_cast<uint32_t>(index + 1);
    }
  };
  for (uint64_t anchor = anchor_begin; anchor < anchor_end; ++anchor) {
    const uint64_t first = std::max(first_partner_in(rule, tile, anchor), partner_begin);
    for (uint64_t partner = first; partner < partner_end; ++partner) {
      const uint64_t index = (anchor - anchor_begin) * partners + (partner - partner_begin);
      // A NaN taken as the first bound would stay for good, since no comparison with it is true.
      if (std::isnan(sums.bounds[index].statistic)) continue;
      if (bests.floor(anchor) < 0.0) keep_larger(of_anchor[anchor - anchor_begin], index);
      if (bests.floor(partner) < 0.0) {
        keep_larger(of_partner[partner - partner_begin], index);
      }
    }
  }
  sums.listed.clear();
  for (const uint32_t kept : of_anchor) {
    if (kept != 0) sums.listed.push_back(kept - 1);
  }
  for (const uint32_t kept : of_partner) {
    if (kept != 0) sums.listed.push_back(kept - 1);
  }
  if (sums.listed.empty()) return;
  // One pair can be the largest for both its anchor and its partner. Indices 9, 5, 9 become 5, 9,
  // so no pair is summed twice.
  std::sort(sums.listed.begin(), sums.listed.end());
  sums.listed.erase(std::unique(sums.listed.begin(), sums.listed.end()), sums.listed.end());
  exact_cells(local(anchor_begin), local(anchor_begin) + (anchor_end - anchor_begin),
              local(partner_begin), local(partner_begin) + partners, sums);
  for (size_t listed = 0; listed < sums.listed.size(); ++listed) {
    pair_sums pair;
    pair.cells = &sums.exact[listed];
    // The index splits back into row and column: with 64 partners, 133 is anchor 2 and partner 5
    // of the block. The result is dropped, as the call is made for its offer to the bests.
    pair_test(test, anchor_begin + sums.listed[listed] / partners,
              partner_begin + sums.listed[listed] % partners, pair, false, critical, &bests);
  }
}

// Works in stages: bounds for the tested pairs, first bests for SNPs without one, the list of
// pairs worth an exact test, their exact cells in one call, then the tests. Bounds must never lie
// below the exact F, or a candidate or best would be lost at the listing.
void quant_engine::scan_screened_block(const pair_rule& rule, const pair_tile& tile,
                                       uint64_t anchor_begin, uint64_t partner_begin,
                                       scan_test test, block_sums& sums, critical_f& critical,
                                       std::vector<candidate>& candidates,
                                       statistic_histogram* histogram,
                                       uint64_t sample_every, trait_bests* bests) const {
  const uint64_t anchor_end = std::min(anchor_begin + quant_block_side, tile.anchor_end);
  const uint64_t partner_end = std::min(partner_begin + quant_block_side, tile.partner_end);
  const uint64_t partners = partner_end - partner_begin;
  // Sized even when a cell source gives the bounds, because the listing below forms a reference to
  // each pair's entry. may_reach() does not read it in that case.
  sums.cells.resize((anchor_end - anchor_begin) * partners);
  // The block in the store's indices, as in scan_block().
  const uint64_t local_anchor_begin = local(anchor_begin);
  const uint64_t local_anchor_end = local_anchor_begin + (anchor_end - anchor_begin);
  const uint64_t local_partner_begin = local(partner_begin);
  const uint64_t local_partner_end = local_partner_begin + partners;
  sums.bounds.resize(sums.cells.size());
  if (takes_cells()) {
    // The source writes the bounds directly and leaves sums.cells unfilled, which is why
    // may_reach() skips the tighter bound with a source.
    cell_source_->screen_block(test, local_anchor_begin, local_anchor_end, local_partner_begin,
                               local_partner_end, sums.bounds.data());
  } else {
    sums_->screen_block(local_anchor_begin, local_anchor_end, local_partner_begin,
                        local_partner_end, sums.work, sums.cells.data());
    // Every tested pair's bound, row by row (a pair before its anchor's
    // first partner is never read).
    for (uint64_t anchor = anchor_begin; anchor < anchor_end; ++anchor) {
      const uint64_t first = std::max(first_partner_in(rule, tile, anchor), partner_begin);
      const uint64_t row = (anchor - anchor_begin) * partners + (first - partner_begin);
      if (first < partner_end) {
        // The check above keeps partner_end - first from wrapping when the anchor has no tested
        // partner in this block.
        screen_f_bounds(test, &sums.cells[row], partner_end - first, split_, &sums.bounds[row]);
      }
    }
  }
  if (bests != nullptr) seed_bests(rule, tile, anchor_begin, partner_begin, test, sums, critical,
                                   *bests);
  // The pairs that are sampled, or can be candidates (the bound reaches the
  // critical F) or the best of one of their SNPs (the bound reaches the
  // bests' floor, which only rises while the block is tested), in the order
  // of the literal form's scan.
  sums.listed.clear();
  for (uint64_t anchor = anchor_begin; anchor < anchor_end; ++anchor) {
    const uint64_t first = std::max(first_partner_in(rule, tile, anchor), partner_begin);
    const uint64_t row = (anchor - anchor_begin) * partners;
    for (uint64_t partner = first; partner < partner_end; ++partner) {
      const uint64_t index = row + (partner - partner_begin);
      const f_test& bound = sums.bounds[index];
      const double critical_statistic = critical.below(bound.df1, bound.df2);
      const double least =
          bests != nullptr ? std::min(critical_statistic, bests->floor(anchor, partner))
                           : critical_statistic;
      // A sampled pair is listed whatever its bound, as a sample restricted to large F would
      // distort the histogram.
      if ((histogram != nullptr && in_interaction_sample(anchor, partner, sample_every)) ||
          may_reach(test, sums.cells[index], bound, least)) {
        sums.listed.push_back(static_cast<uint32_t>(index));
      }
    }
  }
  // The listing is finished before the exact sums begin, so one call serves all the listed pairs.
  exact_cells(local_anchor_begin, local_anchor_end, local_partner_begin, local_partner_end, sums);
  for (size_t listed = 0; listed < sums.listed.size(); ++listed) {
    const uint64_t anchor = anchor_begin + sums.listed[listed] / partners;
    const uint64_t partner = partner_begin + sums.listed[listed] % partners;
    // The list holds only indices, so the sampling is asked again; the same arguments as in the
    // listing give the same answer.
    const bool sampled =
        histogram != nullptr && in_interaction_sample(anchor, partner, sample_every);
    pair_sums pair;
    pair.cells = &sums.exact[listed];
    // The floors may have risen since the listing, so a listed interaction pair can still end at
    // the bound from its exact cells.
    const f_test result = pair_test(test, anchor, partner, pair, sampled, critical, bests);
    if (sampled) add_to_sample(test, result, *histogram);
    if (critical.cutoff() > result.pvalue) {
      candidates.push_back({anchor, partner, static_cast<float>(result.statistic)});
      sums.pvalues.push_back(result.pvalue);
    }
  }
}

namespace {

// One unit of work: a block of anchors by a block of partners of a tile.
struct quant_unit {
  // Index into the request's whole list of tiles, not counted from tile_begin.
  uint64_t tile;
  uint64_t anchor_begin;
  uint64_t partner_begin;
  bool empty;  // a tile without pairs: only its end to say
};

// The blocks of the requested tiles that hold tested pairs, and per tile
// how many.
void plan_quant_units(const scan_request& request, std::vector<quant_unit>& units,
                      std::vector<uint64_t>& per_tile) {
  const std::vector<pair_tile>& tiles = *request.tiles;
  per_tile.assign(request.tile_end - request.tile_begin, 0);
  for (uint64_t index = request.tile_begin; index < request.tile_end; ++index) {
    const pair_tile& tile = tiles[index];
    uint64_t& blocks = per_tile[index - request.tile_begin];
    for (uint64_t a = tile.anchor_begin; a < tile.anchor_end; a += quant_block_side) {
      for (uint64_t p = tile.partner_begin; p < tile.partner_end; p += quant_block_side) {
        // Clipped at the tile's end just as the scan of the block clips it. Were the side 64, 150
        // anchors would give blocks of 64, 64 and 22.
        const pair_tile block{a, std::min(a + quant_block_side, tile.anchor_end), p,
                              std::min(p + quant_block_side, tile.partner_end)};
        if (pairs_of_tile(request.rule, block) == 0) continue;
        units.push_back({index, a, p, false});
        ++blocks;
      }
    }
    // A tile without pairs gets one unit that does no tests, counted as one block, so its
    // countdown in scan() still reaches zero and its end is told.
    if (blocks == 0) {
      units.push_back({index, 0, 0, true});
      blocks = 1;
    }
  }
}

}  // namespace

// Plans the units, then lets each thread work with its own scratch, critical F, histogram and
// bests, so the shared state is the countdown per tile, the failure flags and the sink. Threads
// call the sink at the same time, so it must allow that.
scan_status quant_engine::scan(const scan_request& request, tile_sink& sink) {
  const scan_status held = check_held(request);
  if (!held.ok) return held;
  const scan_status source = make_cell_source();
  if (!source.ok) return source;
  std::vector<quant_unit> units;
  std::vector<uint64_t> per_tile;
  try {
    plan_quant_units(request, units, per_tile);
  } catch (const std::bad_alloc&) {
    return scan_status::memory_ran_out();
  }
  std::unique_ptr<std::atomic<uint64_t>[]> left(new std::atomic<uint64_t>[per_tile.size()]);
  // Units left per tile; whichever thread finishes the last one reports the tile.
  for (size_t t = 0; t < per_tile.size(); ++t) left[t].store(per_tile[t]);
  const std::vector<pair_tile>& tiles = *request.tiles;
  std::atomic<bool> out_of_memory{false};
  std::atomic<bool> failed{false};
  std::mutex failure_lock;
  std::string failure;
#pragma omp parallel num_threads(threads_ > 0 ? threads_ : omp_get_max_threads())
  {
    block_sums sums;
    std::vector<candidate> candidates;
    critical_f critical(pair_cutoff_);
    statistic_histogram histogram(request.track_bests,
                                  request.test == scan_test::interaction ? 4 : 8);
    trait_bests bests(request.track_bests ? matrix_snps() : 0);
    const uint64_t sample_every = interaction_sample_every(tested_pair_count(request.rule));
    own_top_pvalues own_top(request.pvalue_top);
#pragma omp for schedule(dynamic, 1)
    for (size_t u = 0; u < units.size(); ++u) {
      // An OpenMP loop cannot be left early, so the remaining units are passed over instead. They
      // are not counted down, so a tile cut short is never reported as done.
      if (out_of_memory.load(std::memory_order_relaxed) || failed.load(std::memory_order_relaxed) ||
          sink.stop_requested()) {
        continue;
      }
      const quant_unit& unit = units[u];
      // An exception must not leave the parallel loop's body, or the program would terminate; each
      // handler only sets a flag that the other threads look at before their next unit.
      try {
        candidates.clear();
        sums.pvalues.clear();
        if (request.pvalue_cutoff != nullptr) {
          // The tail's cutoff comes from whole tiles; this thread's own K
          // best lower it sooner.
          const double cutoff =
              std::min(request.pvalue_cutoff->load(std::memory_order_relaxed), own_top.cutoff());
          // Rebuilt only on a change, so what it holds for a cutoff serves many units. With a
          // shared cutoff of 1e-6 and an own one of 1e-7, the thread goes on with 1e-7.
          if (cutoff != critical.cutoff()) critical = critical_f(cutoff);
        }
        if (!unit.empty) {
          statistic_histogram* sample = request.track_bests ? &histogram : nullptr;
          trait_bests* best = request.track_bests ? &bests : nullptr;
          if (!literal_ && !adjusted()) {
            scan_screened_block(request.rule, tiles[unit.tile], unit.anchor_begin,
                                unit.partner_begin, request.test, sums, critical, candidates,
                                sample, sample_every, best);
          } else {
            scan_block(request.rule, tiles[unit.tile], unit.anchor_begin, unit.partner_begin,
                       request.test, sums, critical, candidates, sample, sample_every, best);
          }
          // With no top K asked for, offer() must not be called, since its heap would be empty.
          if (request.pvalue_top > 0) {
            for (const double pvalue : sums.pvalues) own_top.offer(pvalue);
          }
          if (!candidates.empty()) sink.take(unit.tile, candidates);
        }
        // Counted down after the candidates are handed over, so at tile_done() the sink has all of
        // the tile's. fetch_sub() gives the value before: of three units the last one to finish
        // sees 1.
        if (left[unit.tile - request.tile_begin].fetch_sub(1) == 1) sink.tile_done(unit.tile);
      } catch (const std::bad_alloc&) {
        out_of_memory = true;
      } catch (const std::runtime_error& error) {
        // The cell source's (a device's) failure.
        const std::lock_guard<std::mutex> hold(failure_lock);
        // Only the first failure's message is kept; exchange() tells the later ones that the place
        // is taken.
        if (!failed.exchange(true)) failure = error.what();
      }
    }
    // The loop's closing barrier comes before this, so the flags are final and all threads decide
    // alike: after a failure none merges its partial results.
    if (request.track_bests && !out_of_memory && !failed)
      sink.merge_bests_and_histogram(bests.bests, histogram);
  }
  if (out_of_memory) return scan_status::memory_ran_out();
  if (failed) return scan_status::failure(failure);
  return scan_status::success();
}

// Zero threads means the OpenMP default.
std::unique_ptr<quant_engine> make_quant_engine(bool literal) {
  return std::make_unique<quant_engine>(literal, best_quant_dot(), 0);
}

}  // namespace pairscan
