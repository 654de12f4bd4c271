// The fast quantitative scan's screen: its byte kernels against plain
// integer sums at the worst case of their 16-bit partial sums, its cells of
// u and its exact cells against the literal sums, and its bound of F never
// below the F the exact cells give, on traits chosen to make the bound
// loose (extreme values, where the rest r is largest beside u) or the F
// large (strong main effects, a planted interaction).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/quant/quant_sums.h"
#include "stats/linear_tests.h"
#include "stats/quantitative_trait.h"
#include "support/test_support.h"

namespace {

uint64_t next_random(uint64_t& state) {
  state = state * 6364136223846793005ull + 1442695040888963407ull;
  return state >> 33;
}

// 32-byte aligned bytes.
template <typename T>
struct aligned_row {
  std::vector<T> storage;
  T* data;
  explicit aligned_row(uint64_t bytes) : storage(bytes + 32, 0) {
    data = storage.data();
    while (reinterpret_cast<uintptr_t>(data) % 32 != 0) ++data;
  }
};

// Every byte kernel adds the products' plain integer sums, on lengths of
// one step, of several and past many 128-step widenings, with the signed
// rows at their extremes (-128 and 127 everywhere: every 16-bit partial sum
// at its limit) and at random.
TEST(QuantScreenTest, ByteKernelsAddThePlainSums) {
  const uint64_t lengths[] = {32, 96, 4096, 4096 + 32, 3 * 4096 + 5 * 32};
  enum fill { all_low, all_high, random_values };
  for (const uint64_t length : lengths) {
    for (const fill values : {all_low, all_high, random_values}) {
      const uint64_t partners = 3;
      uint64_t state = length * 7 + static_cast<uint64_t>(values);
      std::vector<aligned_row<int8_t>> left;
      for (int j = 0; j < 4; ++j) {
        left.emplace_back(length);
        for (uint64_t i = 0; i < length; ++i) {
          left[j].data[i] = values == all_low    ? int8_t{-128}
                            : values == all_high ? int8_t{127}
                                                 : static_cast<int8_t>(next_random(state) & 0xff);
        }
      }
      aligned_row<uint8_t> right(2 * partners * length);
      for (uint64_t i = 0; i < 2 * partners * length; ++i) {
        // Partner 0's rows all 1: the 16-bit sums at their extremes.
        right.data[i] = i < 2 * length ? 1 : static_cast<uint8_t>(next_random(state) & 1);
      }
      std::vector<int64_t> expected(partners * 8, 0);
      for (uint64_t p = 0; p < partners; ++p) {
        for (int j = 0; j < 4; ++j) {
          for (int k = 0; k < 2; ++k) {
            for (uint64_t i = 0; i < length; ++i) {
              expected[(p * 4 + j) * 2 + k] +=
                  left[j].data[i] * right.data[(2 * p + k) * length + i];
            }
          }
        }
      }
      const int8_t* rows[4] = {left[0].data, left[1].data, left[2].data, left[3].data};
      for (const pairscan::quant_dot_choice& kernel : pairscan::supported_quant_dots()) {
        // Added to what out holds.
        std::vector<int32_t> out(partners * 8, 5);
        kernel.bytes(rows, right.data, partners, length, out.data());
        for (uint64_t c = 0; c < out.size(); ++c) {
          ASSERT_EQ(out[c], expected[c] + 5) << kernel.name << " " << length << " " << c;
        }
      }
    }
  }
}

// Every kernel's byte panel is the literal expansion of the plane's bits:
// 1, or the weight (at its extremes -128 and 127, and at random), where a
// bit is set, 0 elsewhere and past the plane's last word; on odd numbers of
// words, from word 0 and from words within and past the plane's end.
TEST(QuantScreenTest, BytePanelsExpandThePlaneBits) {
  const uint64_t words = 7;
  std::vector<uint64_t> plane(words * pairscan::snp_lanes);
  uint64_t state = 11;
  for (uint64_t& word : plane) word = (next_random(state) << 32) ^ next_random(state);
  plane[0] = ~uint64_t{0};
  plane[pairscan::snp_lanes] = 0;
  plane[2 * pairscan::snp_lanes] = 0x8000000000000001ull;
  enum fill { none, all_low, all_high, random_values };
  for (const fill values : {none, all_low, all_high, random_values}) {
    for (const uint64_t first_word : {uint64_t{0}, uint64_t{2}, uint64_t{6}, uint64_t{9}}) {
      for (const uint64_t row_words : {uint64_t{1}, uint64_t{3}, uint64_t{5}, uint64_t{16}}) {
        const uint64_t length = row_words * 64;
        aligned_row<int8_t> weights(length);
        for (uint64_t i = 0; i < length; ++i) {
          weights.data[i] = values == all_low    ? int8_t{-128}
                            : values == all_high ? int8_t{127}
                                                 : static_cast<int8_t>(next_random(state) & 0xff);
        }
        const int8_t* weighted = values == none ? nullptr : weights.data;
        std::vector<uint8_t> expected(length, 0);
        for (uint64_t i = 0; i < length; ++i) {
          const uint64_t word_index = first_word + i / 64;
          if (word_index >= words) continue;
          if ((plane[word_index * pairscan::snp_lanes] >> (i % 64) & 1) == 0) continue;
          expected[i] = weighted != nullptr ? static_cast<uint8_t>(weighted[i]) : 1;
        }
        for (const pairscan::quant_dot_choice& kernel : pairscan::supported_quant_dots()) {
          aligned_row<uint8_t> row(length);
          std::fill(row.data, row.data + length, uint8_t{0x5a});
          kernel.byte_panel(plane.data(), first_word, words, row_words, weighted, row.data);
          ASSERT_EQ(0, std::memcmp(row.data, expected.data(), length))
              << kernel.name << " " << static_cast<int>(values) << " " << first_word << " "
              << row_words;
        }
      }
    }
  }
}

// Every kernel's tallies are the literal counts and sums over the listed
// individuals, for every lane of a plane group: values at their extremes
// (-127 and 127 for all: the packed sums' largest) and at random, planes all
// set, all clear and at random, and none, one and thousands of individuals.
TEST(QuantScreenTest, TalliesAreTheLiteralCountsAndSums) {
  const uint64_t individuals = 5000;
  const uint64_t words = (individuals + 63) / 64;
  enum fill { all_low, all_high, random_values };
  uint64_t state = 3;
  for (const fill kind : {all_low, all_high, random_values}) {
    std::vector<int64_t> values(individuals);
    for (int64_t& value : values) {
      value = kind == all_low    ? -127
              : kind == all_high ? 127
                                 : static_cast<int64_t>(next_random(state) % 255) - 127;
    }
    for (int planes_kind = 0; planes_kind < 3; ++planes_kind) {
      std::vector<uint64_t> plane_words[3];
      for (int k = 0; k < 3; ++k) {
        plane_words[k].resize(words * pairscan::snp_lanes);
        for (uint64_t& word : plane_words[k]) {
          word = planes_kind == 0   ? ~uint64_t{0}
                 : planes_kind == 1 ? 0
                                    : (next_random(state) << 32) ^ next_random(state);
        }
      }
      const uint64_t* planes[3] = {plane_words[0].data(), plane_words[1].data(),
                                   plane_words[2].data()};
      for (const uint64_t count : {uint64_t{0}, uint64_t{1}, uint64_t{37}, individuals}) {
        std::vector<uint32_t> listed;
        for (uint64_t m = 0; m < count; ++m) {
          listed.push_back(
              static_cast<uint32_t>(count == individuals ? m : next_random(state) % individuals));
        }
        std::vector<int64_t> expected(pairscan::quant_tally_lanes * pairscan::quant_tally_fields,
                                      0);
        for (uint64_t lane = 0; lane < pairscan::quant_tally_lanes; ++lane) {
          int64_t* tally = expected.data() + lane * pairscan::quant_tally_fields;
          for (const uint32_t i : listed) {
            for (int k = 0; k < 3; ++k) {
              if ((planes[k][i / 64 * pairscan::snp_lanes + lane] >> (i % 64) & 1) == 0) continue;
              ++tally[k];
              tally[3 + k] += values[i];
              if (k == 2) tally[6] += values[i] * values[i];
            }
          }
        }
        for (const pairscan::quant_dot_choice& kernel : pairscan::supported_quant_dots()) {
          std::vector<int64_t> out(expected.size(), 99);
          kernel.tally(listed.data(), listed.size(), values.data(), planes, out.data());
          ASSERT_EQ(out, expected)
              << kernel.name << " " << static_cast<int>(kind) << " " << planes_kind << " " << count;
        }
      }
    }
  }
}

// The split's parts make q again, u within a signed byte, and its digits r.
TEST(QuantScreenTest, SplitRebuildsTheTrait) {
  std::vector<double> values;
  uint64_t state = 3;
  for (int i = 0; i < 500; ++i) values.push_back(static_cast<double>(next_random(state) % 1000));
  values[7] = 1e7;  // far out: most u are 0, r nearly q
  for (const bool extreme : {false, true}) {
    std::vector<double> trait_values = values;
    if (!extreme) trait_values[7] = 3.0;
    const pairscan::quantised_trait trait = pairscan::quantise_trait(trait_values);
    const pairscan::trait_split split = pairscan::split_trait(trait);
    pairscan::square_sum rest_squares = 0;
    for (size_t i = 0; i < trait.values.size(); ++i) {
      const int64_t u = split.screen[i], r = split.rest[i];
      ASSERT_LE(std::abs(u), pairscan::screen_value_limit);
      ASSERT_EQ(trait.values[i], u * (int64_t{1} << split.shift) + r) << i;
      int64_t digits = 0;
      for (int k = pairscan::rest_digits - 1; k >= 0; --k) {
        digits = digits * 256 + split.digits[k][i];
      }
      ASSERT_EQ(digits, r) << i;
      rest_squares += static_cast<pairscan::square_sum>(r) * r;
    }
    EXPECT_GE(split.rest_norm, std::sqrt(static_cast<double>(rest_squares)));
    EXPECT_LE(split.rest_norm, std::sqrt(static_cast<double>(rest_squares)) * (1 + 1e-9) + 1e-9);
  }
}

// A trait for the bound: `kind` 0 plain, 1 a few extreme values, 2 strong
// main effects of SNPs 1 and 2, 3 a planted interaction of SNPs 3 and 4.
std::vector<double> screen_trait(const pairscan_test::simulated_matrix& m, int kind,
                                 uint64_t seed) {
  const uint64_t individuals = m.shape.individuals, snps = m.shape.snps;
  std::vector<double> values;
  uint64_t state = seed;
  for (uint64_t i = 0; i < individuals; ++i) {
    // Roughly normal: the sum of four uniforms.
    double sum = 0.0;
    for (int t = 0; t < 4; ++t) sum += static_cast<double>(next_random(state) % 100000) / 1e5;
    double y = sum - 2.0;
    const auto code = [&](uint64_t snp) { return m.codes[i * snps + snp]; };
    if (kind == 1 && i % 97 == 3) y = (i % 2 ? 1.0 : -1.0) * 400.0;
    if (kind == 2) {
      if (code(1) < 3) y += 2.0 * code(1);
      if (code(2) < 3) y -= 1.5 * code(2);
    }
    if (kind == 3 && code(3) < 3 && code(4) < 3) y += 1.2 * (code(3) - 1.0) * (code(4) - 1.0);
    values.push_back(y);
  }
  return values;
}

// A pair's cells of `weights` over its individuals, one by one.
pairscan::quant_cells literal_cells(const pairscan::genotype_planes& planes,
                                    const std::vector<int64_t>& weights, uint64_t first,
                                    uint64_t second) {
  pairscan::quant_cells cells;
  for (uint64_t i = 0; i < weights.size(); ++i) {
    const uint8_t a = planes.code(i, first), b = planes.code(i, second);
    if (a == pairscan::missing_genotype || b == pairscan::missing_genotype) continue;
    ++cells.counts[a][b];
    cells.sums[a][b] += weights[i];
    cells.sum_squares += static_cast<pairscan::square_sum>(weights[i]) * weights[i];
  }
  return cells;
}

bool same_cells(const pairscan::quant_cells& x, const pairscan::quant_cells& y) {
  return std::memcmp(x.counts, y.counts, sizeof x.counts) == 0 &&
         std::memcmp(x.sums, y.sums, sizeof x.sums) == 0 && x.sum_squares == y.sum_squares;
}

// Every pair of the blocks, by every kernel: the screen's cells of u are
// the literal sums of u, and exact_pairs() of any list of them the literal
// sums of q (block() and literal()'s), over one and several byte chunks,
// with few and many missing genotypes, the codes spread a byte per
// individual or read from the planes; and the bound of F from u is never
// below the F of the exact cells, for the joint test and the interaction
// test (its first bound and its F).
TEST(QuantScreenTest, ScreenCellsAreExactAndTheBoundHolds) {
  const struct {
    uint64_t individuals, snps;
    double missing_rate;
  } shapes[] = {{40, 20, 0.0}, {301, 70, 0.03}, {1100, 40, 0.2}, {2100, 34, 0.01}};
  uint64_t tested = 0;
  // The two interaction bounds' totals, over the plain trait's pairs.
  double tighter_sum = 0.0, plain_sum = 0.0;
  for (const auto& shape : shapes) {
    const pairscan_test::simulated_matrix m =
        pairscan_test::simulate(0, shape.individuals, shape.snps, shape.missing_rate, 13, {});
    const auto planes = pairscan_test::planes_of(m);
    for (int kind = 0; kind < 4; ++kind) {
      const pairscan::quantised_trait trait =
          pairscan::quantise_trait(screen_trait(m, kind, shape.individuals + kind));
      const pairscan::trait_split split = pairscan::split_trait(trait);
      const std::vector<pairscan::quant_dot_choice> kernels = pairscan::supported_quant_dots();
      for (size_t choice = 0; choice < kernels.size(); ++choice) {
        const pairscan::quant_dot_choice& kernel = kernels[choice];
        for (const uint64_t dense_up_to :
             {pairscan::quant_sums::dense_code_individuals, uint64_t{0}}) {
          const pairscan::quant_sums sums(*planes, trait, kernel, dense_up_to, &split);
          // The bound once per trait (its cells are every kernel's).
          const bool bound_too = choice == 0 && dense_up_to != 0;
          pairscan::quant_sums::scratch work;
          // Blocks from SNP 0, and for the smaller shapes from SNPs off the
          // planes' lane groups too (as the tiles of a part may start).
          const uint64_t side = pairscan::quant_block_side;
          const uint64_t first_anchor = shape.individuals <= 301 ? 5 : 0;
          const uint64_t first_partner = first_anchor == 0 ? 0 : 2;
          for (uint64_t a = first_anchor; a < shape.snps; a += side) {
            for (uint64_t p = first_partner; p < shape.snps; p += side) {
              const uint64_t a_end = std::min(a + side - first_anchor, shape.snps);
              const uint64_t p_end = std::min(p + side - 2 * first_partner, shape.snps);
              const uint64_t partners = p_end - p;
              std::vector<pairscan::quant_cells> screen((a_end - a) * partners);
              sums.screen_block(a, a_end, p, p_end, work, screen.data());
              // Every third pair's exact cells.
              std::vector<uint32_t> listed;
              for (uint32_t index = 1; index < screen.size(); index += 3) listed.push_back(index);
              std::vector<pairscan::quant_cells> exact(listed.size());
              sums.exact_pairs(a, a_end, p, p_end, listed.data(), listed.size(), work,
                               exact.data());
              for (size_t l = 0; l < listed.size(); ++l) {
                const uint64_t anchor = a + listed[l] / partners,
                               partner = p + listed[l] % partners;
                ASSERT_TRUE(same_cells(exact[l], sums.literal(anchor, partner)))
                    << kernel.name << " " << shape.individuals << " " << anchor << " " << partner;
              }
              for (uint64_t index = 0; index < screen.size(); ++index) {
                const uint64_t anchor = a + index / partners, partner = p + index % partners;
                ASSERT_TRUE(same_cells(screen[index],
                                       literal_cells(*planes, split.screen, anchor, partner)))
                    << kernel.name << " " << shape.individuals << " " << anchor << " " << partner;
                if (!bound_too) continue;
                const pairscan::quant_cells cells = sums.literal(anchor, partner);
                for (const pairscan::scan_test test :
                     {pairscan::scan_test::joint, pairscan::scan_test::interaction}) {
                  const pairscan::f_test bound =
                      pairscan::screen_f_bound(test, screen[index], split);
                  const pairscan::f_test first = test == pairscan::scan_test::joint
                                                     ? pairscan::joint_f_test(cells, false)
                                                     : pairscan::interaction_f_bound(cells);
                  const pairscan::f_test exact_f = pairscan::quant_pair_test(test, cells, false);
                  EXPECT_EQ(bound.df1, first.df1);
                  EXPECT_EQ(bound.df2, first.df2);
                  if (std::isnan(first.statistic)) continue;
                  ++tested;
                  ASSERT_GE(bound.statistic, first.statistic)
                      << "kind " << kind << " " << anchor << " " << partner;
                  ASSERT_GE(bound.statistic, exact_f.statistic);
                  // The exact cells' bound, by which the fit is skipped.
                  if (!std::isnan(exact_f.statistic)) {
                    ASSERT_GE(first.statistic, exact_f.statistic);
                  }
                  // The interaction test's tighter screen bounds that bound,
                  // and is no looser than the plain one (but for rounding).
                  if (test == pairscan::scan_test::interaction) {
                    const double tighter =
                        pairscan::screen_interaction_f_tighter(screen[index], bound, split);
                    ASSERT_GE(tighter, first.statistic)
                        << "kind " << kind << " " << anchor << " " << partner;
                    if (bound.statistic < HUGE_VAL) {
                      EXPECT_LE(tighter, bound.statistic * (1.0 + 1e-9));
                    }
                    if (kind == 0 && bound.statistic < HUGE_VAL) {
                      tighter_sum += tighter;
                      plain_sum += bound.statistic;
                    }
                  }
                  // For the plain trait the bound is close to the F it
                  // bounds (for the interaction test, the cells' F over
                  // its degrees of freedom): within 1.5 F + 1.
                  if (kind == 0) {
                    const pairscan::f_test cells_f = pairscan::joint_f_test(cells, false);
                    const double bounded = cells_f.statistic * cells_f.df1 / bound.df1;
                    EXPECT_LE(bound.statistic, 1.5 * bounded + 1.0)
                        << shape.individuals << " " << anchor << " " << partner;
                  }
                }
              }
            }
          }
        }
      }
    }
  }
  EXPECT_GT(tested, 10000u);
  // Tighter by some tenth or more over all.
  EXPECT_LT(tighter_sum, 0.9 * plain_sum) << tighter_sum / plain_sum;
}

// Random cells of u: empty cells, few and many individuals, sums of u at
// their extremes (+-127 per individual), sums of squares from the least
// (within at or below 0: no bound) to the largest, and F near 0 and huge.
std::vector<pairscan::quant_cells> random_screen_cells(uint64_t individuals, uint64_t pairs,
                                                       uint64_t state) {
  std::vector<pairscan::quant_cells> all(pairs);
  for (pairscan::quant_cells& cells : all) {
    const uint64_t shape = next_random(state) % 6;
    uint64_t left = shape == 0 ? next_random(state) % 12 : individuals;
    pairscan::square_sum squares = 0;
    for (int g1 = 0; g1 < 3; ++g1) {
      for (int g2 = 0; g2 < 3; ++g2) {
        const bool empty = next_random(state) % 4 == 0;
        const uint64_t count = empty || left == 0 ? 0 : next_random(state) % (left / 3 + 1);
        left -= count;
        const int64_t span = 127 * static_cast<int64_t>(count);
        const int64_t sum = shape == 1   ? span
                            : shape == 2 ? -span
                            : count == 0 ? 0
                                         : static_cast<int64_t>(next_random(state) %
                                                                (2 * span + 1)) - span;
        cells.counts[g1][g2] = count;
        cells.sums[g1][g2] = sum;
        // At least sum^2 / count, at most 127^2 count.
        const int64_t least = count == 0 ? 0 : (sum * sum) / static_cast<int64_t>(count);
        const int64_t most = 127 * 127 * static_cast<int64_t>(count);
        squares += shape == 3 ? least
                   : shape == 4 ? most
                                : least + static_cast<int64_t>(next_random(state) %
                                                               static_cast<uint64_t>(most - least + 1));
      }
    }
    cells.sum_squares = squares;
  }
  return all;
}

// The bounds four pairs at a time in vectors are the scalar definition's,
// bit for bit, for both tests, at every offset of the four lanes, with a
// rest that is 0, small or large beside u.
TEST(QuantScreenTest, VectorBoundsAreTheScalarBitForBit) {
  const uint64_t individuals = 2100;
  pairscan::trait_split split;
  split.reciprocals.assign(individuals + 1, 0.0);
  for (uint64_t k = 1; k <= individuals; ++k) {
    split.reciprocals[k] = 1.0 / static_cast<double>(k);
  }
  const std::vector<pairscan::quant_cells> cells = random_screen_cells(individuals, 4003, 77);
  uint64_t finite = 0, infinite = 0, missing = 0;
  for (const double rest : {0.0, 3.5, 1.0e5}) {
    split.shift = rest > 1.0 ? 2 : 9;
    split.rest_norm = rest;
    for (const pairscan::scan_test test :
         {pairscan::scan_test::joint, pairscan::scan_test::interaction}) {
      for (uint64_t offset = 0; offset < 3; ++offset) {
        const uint64_t pairs = cells.size() - offset;
        std::vector<pairscan::f_test> vectors(pairs), scalar(pairs);
        pairscan::screen_f_bounds(test, cells.data() + offset, pairs, split, vectors.data());
        pairscan::screen_f_bounds(test, cells.data() + offset, pairs, split, scalar.data(),
                                  false);
        for (uint64_t pair = 0; pair < pairs; ++pair) {
          const pairscan::f_test one = pairscan::screen_f_bound(test, cells[offset + pair], split);
          for (const pairscan::f_test& bound : {vectors[pair], scalar[pair]}) {
            ASSERT_EQ(bound.df1, one.df1) << pair;
            ASSERT_EQ(bound.df2, one.df2) << pair;
            uint64_t bits = 0, one_bits = 0;
            std::memcpy(&bits, &bound.statistic, sizeof bits);
            std::memcpy(&one_bits, &one.statistic, sizeof one_bits);
            ASSERT_EQ(bits, one_bits) << pair << " " << bound.statistic << " " << one.statistic;
          }
          finite += std::isfinite(one.statistic);
          infinite += std::isinf(one.statistic);
          missing += std::isnan(one.statistic);
        }
      }
    }
  }
  // Every kind of bound is among them.
  EXPECT_GT(finite, 5000u);
  EXPECT_GT(infinite, 500u);
  EXPECT_GT(missing, 500u);
}

}  // namespace
