// Each anchor's first partner, when the scan's pairs are not the file-order
// rule's: the table behind a pair_rule. With --cis-kb KB a fileset's pairs
// are those on different chromosomes and those on one chromosome at least
// KB kilobases apart; in a .bim sorted by chromosome and position, the
// partners of each anchor are then the SNPs from its first partner on.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "genotype/snp_label.h"
#include "scan/pair_geometry.h"

namespace pairscan {

class partner_table {
 public:
  partner_table() = default;
  // From the first partner of each SNP of a scan of `snps` SNPs (snps for
  // a SNP without partners): above the SNP itself, never falling.
  partner_table(std::vector<uint64_t> first, uint64_t snps);

  // The rule over this table's arrays, which it must outlive.
  pair_rule rule() const;
  uint64_t snps() const { return snps_; }
  // The first partner of each anchor with partners.
  const std::vector<uint64_t>& first() const { return first_; }
  const std::vector<uint64_t>& first_sums() const { return first_sums_; }

 private:
  uint64_t snps_ = 0;
  std::vector<uint64_t> first_;
  std::vector<uint64_t> first_sums_;
};

// The table of the cis rule over the analysed SNPs `labels`: pairs on one
// chromosome less than `distance` base pairs apart are left out. False with
// a message naming the SNPs when the SNPs are not sorted by chromosome (each
// chromosome's SNPs together) and by position within each, or when a
// position is not a number.
bool cis_partner_table(const std::vector<snp_label>& labels, uint64_t distance,
                       partner_table& table, std::string& message);

// The base pairs of --cis-kb KB: KB x 1000, rounded up to a whole base pair.
uint64_t cis_distance_of_kb(double kb);

}  // namespace pairscan
