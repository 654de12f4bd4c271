// Which pairs the scan tests: every anchor SNP with every partner from its
// first partner on. By default the first partner is min_partner_offset
// further on in file order; under a cis rule (--cis-kb) it is the first SNP
// on another chromosome or far enough along the same one, from a table of
// the fileset's positions. Usable from host and device code.
#pragma once

#include <cstdint>

#include "common/hd.h"

namespace pairscan {

// Partner offsets of the file-order rule start here: pairs closer than this
// are never tested.
constexpr uint64_t min_partner_offset = 101;

// Number of anchors the file-order rule scans: every anchor with at least
// one partner at min_partner_offset or beyond, that is 0 ... snps - 102.
static inline HD uint64_t anchor_count(uint64_t snps) {
  return snps > min_partner_offset ? snps - min_partner_offset : 0;
}

// The file-order rule's first partner of `anchor`.
static inline HD uint64_t first_partner(uint64_t anchor) { return anchor + min_partner_offset; }

// The file-order rule's partners of `anchor`, one of 0 ... anchor_count(snps)
// - 1: the SNPs first_partner(anchor) ... snps - 1.
static inline HD uint64_t partner_count(uint64_t snps, uint64_t anchor) {
  return snps - anchor - min_partner_offset;
}

// The file-order rule's pairs of the anchors [anchor_begin, anchor_end): an
// arithmetic series, the partner counts falling by one from anchor to anchor.
static inline HD uint64_t pairs_of_anchors(uint64_t snps, uint64_t anchor_begin,
                                           uint64_t anchor_end) {
  if (anchor_end <= anchor_begin) return 0;
  const uint64_t most = partner_count(snps, anchor_begin);
  const uint64_t least = partner_count(snps, anchor_end - 1);
  const uint64_t anchors = anchor_end - anchor_begin;
  // One of (most + least) and anchors is even.
  return (most + least) % 2 == 0 ? (most + least) / 2 * anchors : (most + least) * (anchors / 2);
}

// Pairs tested by the file-order rule: the sum of every anchor's partner
// count.
static inline HD uint64_t tested_pair_count(uint64_t snps) {
  return pairs_of_anchors(snps, 0, anchor_count(snps));
}

// The rule of a scan of `snps` SNPs. With `first` null it is the file-order
// rule. Otherwise anchor a (below `anchors`) has the partners first[a] ...
// snps - 1, first[a] > a and never falling from anchor to anchor, and
// first_sums[a] is first[0] + ... + first[a - 1] (anchors + 1 entries); the
// anchors from `anchors` on have no partner. The arrays belong to a
// partner_table (scan/partner_table.h), in host or device memory.
struct pair_rule {
  uint64_t snps = 0;
  uint64_t anchors = 0;
  const uint64_t* first = nullptr;
  const uint64_t* first_sums = nullptr;
};

static inline HD pair_rule file_order_rule(uint64_t snps) {
  pair_rule rule;
  rule.snps = snps;
  rule.anchors = anchor_count(snps);
  return rule;
}

// Anchors scanned: 0 ... anchor_count(rule) - 1 each have a partner.
static inline HD uint64_t anchor_count(const pair_rule& rule) { return rule.anchors; }

// The first partner of `anchor`; snps for an anchor without partners.
static inline HD uint64_t first_partner(const pair_rule& rule, uint64_t anchor) {
  if (rule.first == nullptr) return first_partner(anchor);
  return anchor < rule.anchors ? rule.first[anchor] : rule.snps;
}

// Partners of an anchor below anchor_count(rule).
static inline HD uint64_t partner_count(const pair_rule& rule, uint64_t anchor) {
  return rule.snps - first_partner(rule, anchor);
}

// Pairs of the anchors [anchor_begin, anchor_end), cut to the scanned ones.
static inline HD uint64_t pairs_of_anchors(const pair_rule& rule, uint64_t anchor_begin,
                                           uint64_t anchor_end) {
  if (anchor_end > rule.anchors) anchor_end = rule.anchors;
  if (anchor_end <= anchor_begin) return 0;
  if (rule.first == nullptr) return pairs_of_anchors(rule.snps, anchor_begin, anchor_end);
  return (anchor_end - anchor_begin) * rule.snps -
         (rule.first_sums[anchor_end] - rule.first_sums[anchor_begin]);
}

// Pairs tested by the scan.
static inline HD uint64_t tested_pair_count(const pair_rule& rule) {
  return pairs_of_anchors(rule, 0, rule.anchors);
}

// The first anchor of [begin, end) whose first partner is beyond `partner`
// (end if none): the first partners never fall, so a binary search.
static inline HD uint64_t first_anchor_beyond(const pair_rule& rule, uint64_t begin,
                                              uint64_t end, uint64_t partner) {
  while (begin < end) {
    const uint64_t middle = begin + (end - begin) / 2;
    if (first_partner(rule, middle) > partner) {
      end = middle;
    } else {
      begin = middle + 1;
    }
  }
  return begin;
}

}  // namespace pairscan
