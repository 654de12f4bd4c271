// Prints the balance of the cuts of a scan and the memory of each MPI rank,
// from the partition functions themselves: the largest piece over the mean
// for the MPI tiles and for the job array's whole-anchor parts, and the
// SNPs (and bytes of bit planes) the largest rank holds.
//
//   pairscan_partition_tables
#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "genotype/genotype_codes.h"
#include "scan/pair_geometry.h"
#include "scan/partition.h"

namespace {

using pairscan::anchor_parts;
using pairscan::partition_tiles;

double anchor_part_imbalance(uint64_t snps, uint64_t parts) {
  uint64_t largest = 0;
  for (const auto& part : anchor_parts(pairscan::file_order_rule(snps), parts)) {
    largest = std::max(largest, pairscan::pairs_of_anchors(snps, part.begin, part.end));
  }
  return largest / (static_cast<double>(pairscan::tested_pair_count(snps)) / parts);
}

double tile_imbalance(const pairscan::tile_partition& partition) {
  uint64_t largest = 0;
  for (uint64_t piece = 0; piece < partition.pieces(); ++piece) {
    largest = std::max(largest, partition.piece_pairs(piece));
  }
  return largest / (static_cast<double>(pairscan::tested_pair_count(partition.snps)) /
                    partition.pieces());
}

// Bytes of bit planes per SNP: three planes of each group's words.
uint64_t plane_bytes_per_snp(uint64_t cases, uint64_t controls) {
  return pairscan::plane_count * (pairscan::words_for(cases) + pairscan::words_for(controls)) *
         sizeof(uint64_t);
}

}  // namespace

int main() {
  std::printf("## Largest piece over the mean\n\n");
  std::printf("| SNPs | pieces | MPI tiles | tile side | job-array parts (whole anchors) |\n");
  std::printf("|---:|---:|---:|---:|---:|\n");
  for (uint64_t snps : {uint64_t{100000}, uint64_t{1000000}, uint64_t{10000000}}) {
    for (uint64_t pieces : {2, 4, 16, 64, 256, 1024, 4096}) {
      const pairscan::tile_partition partition =
          partition_tiles(pairscan::file_order_rule(snps), pieces);
      std::printf("| %llu | %llu | %.4f | %llu | %.4f |\n",
                  static_cast<unsigned long long>(snps), static_cast<unsigned long long>(pieces),
                  tile_imbalance(partition), static_cast<unsigned long long>(partition.side),
                  anchor_part_imbalance(snps, pieces));
    }
  }

  const uint64_t snps = 500000, cases = 50000, controls = 50000;
  const uint64_t per_snp = plane_bytes_per_snp(cases, controls);
  std::printf("\n## Memory of the largest rank: %llu SNPs x %llu individuals\n\n",
              static_cast<unsigned long long>(snps),
              static_cast<unsigned long long>(cases + controls));
  std::printf("Bit planes: %llu bytes per SNP, %.1f GB for every SNP.\n\n",
              static_cast<unsigned long long>(per_snp), snps * per_snp / 1e9);
  std::printf("| ranks | SNPs held by the largest rank | share | planes (GB) |\n");
  std::printf("|---:|---:|---:|---:|\n");
  for (uint64_t ranks : {uint64_t{1}, uint64_t{2}, uint64_t{4}, uint64_t{16}, uint64_t{64},
                         uint64_t{256}}) {
    const pairscan::tile_partition partition =
        partition_tiles(pairscan::file_order_rule(snps), ranks);
    uint64_t held = 0;
    for (uint64_t piece = 0; piece < ranks; ++piece) {
      held = std::max(held, partition.piece_snps(piece).held());
    }
    std::printf("| %llu | %llu | %.3f | %.2f |\n", static_cast<unsigned long long>(ranks),
                static_cast<unsigned long long>(held), static_cast<double>(held) / snps,
                held * per_snp / 1e9);
  }
  return 0;
}
