// The GPU program without a GPU: the kernel's thread body over panels in the
// device layout, the memory, panel and launch plans over sizes up to 10^8
// SNPs, and the GPU engine's own logic run through a stand-in device on the
// CPU, its reports and shares of a scan against the CPU engine's, and every
// way in which a device can fail.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "engine/cuda/cuda_plan.h"
#include "engine/cuda/panel_engine.h"
#include "engine/fast/fast_engine.h"
#include "engine/pair_record.h"
#include "scan/pair_geometry.h"
#include "scan/partition.h"
#include "scan/report_tail.h"
#include "scan/statistic_histogram.h"
#include "stats/interaction_bound.h"
#include "stats/literal_pair.h"
#include "stats/single_snp.h"
#include "support/binary_mma.h"
#include "support/host_pair_device.h"
#include "support/test_support.h"

namespace {

using pairscan::candidate;
using pairscan::pair_tile;
using pairscan_test::collecting_sink;
using pairscan_test::scan_tiles;

// A panel of `columns` of `planes`, packed `rows_per_slice` rows at a time,
// as the engine uploads it; the view points into the vectors.
struct host_panel {
  std::vector<uint64_t> words;
  std::vector<int32_t> counts;
  pairscan::cuda_planes view;
};
host_panel pack(const pairscan::genotype_planes& planes, pairscan::column_range columns,
                uint64_t rows_per_slice) {
  const pairscan::planes_view& v = planes.view();
  const pairscan::panel_layout layout = pairscan::layout_of(v, columns.size());
  host_panel panel;
  panel.words.resize(layout.words());
  for (uint64_t row = 0; row < layout.word_rows; row += rows_per_slice) {
    const uint64_t end = std::min(row + rows_per_slice, layout.word_rows);
    pairscan::pack_panel_rows(v, columns, layout, row, end,
                              panel.words.data() + row * layout.pitch);
  }
  panel.counts.resize(layout.counts());
  pairscan::pack_panel_counts(v, columns, layout, panel.counts.data());
  panel.view = pairscan::panel_view(v, layout, panel.words.data(), panel.counts.data());
  return panel;
}

// The thread body's keys of both tests, bit for bit the literal form's.
TEST(CudaThreadBodyTest, KeysOverTwoPanelsAreBitIdenticalToTheLiteralForm) {
  for (const pairscan_test::data_shape& shape : pairscan_test::engine_shapes()) {
    const uint64_t snps = shape.snps;
    const auto m = pairscan_test::simulate(shape.cases, shape.controls, snps, shape.missing_rate, 8,
                                           pairscan_test::planted_for(snps));
    auto planes = pairscan_test::planes_of(m);
    // Anchors from a panel of the first columns, partners from one of the
    // columns from 101 on (odd sizes, packed a row at a time and whole).
    const uint64_t anchor_columns = std::min<uint64_t>(snps - 101, 37);
    const host_panel anchors = pack(*planes, {0, anchor_columns}, 1);
    const host_panel partners = pack(*planes, {101, snps}, 1000);
    EXPECT_EQ(partners.view.pitch % 32, 0u);
    const std::vector<double> nlogn = pairscan::nlogn_table(m.shape.individuals);
    for (uint64_t anchor = 0; anchor < anchor_columns; anchor += 3) {
      for (uint64_t partner = anchor + 101; partner < snps; ++partner) {
        const uint64_t offset = partner - anchor;
        const float gpu =
            pairscan::cuda_pair_key(anchors.view, anchor, partners.view, partner - 101, nullptr);
        const float literal = pairscan::literal_pair_statistic(m.codes.data(), snps, m.shape.cases,
                                                               m.shape.controls, anchor, offset);
        ASSERT_EQ(std::memcmp(&gpu, &literal, sizeof gpu), 0)
            << shape.name << " " << anchor << ", " << partner << ": " << gpu << " vs " << literal;
        const float gpu_key = pairscan::cuda_pair_key(anchors.view, anchor, partners.view,
                                                      partner - 101, nlogn.data());
        const float literal_key = pairscan::literal_interaction_key(
            m.codes.data(), snps, m.shape.cases, m.shape.controls, anchor, offset, nlogn.data());
        ASSERT_EQ(std::memcmp(&gpu_key, &literal_key, sizeof gpu_key), 0)
            << shape.name << " interaction " << anchor << ", " << partner;
      }
    }
  }
}

// `columns` of `planes` uploaded to `device` as a panel; its view points
// there.
pairscan::cuda_planes device_panel(pairscan::host_pair_device& device,
                                   const pairscan::genotype_planes& planes,
                                   pairscan::column_range columns) {
  const host_panel panel = pack(planes, columns, 1000);
  const uint64_t word_bytes = panel.words.size() * sizeof(uint64_t);
  const uint64_t count_bytes = panel.counts.size() * sizeof(int32_t);
  auto* d_words = static_cast<uint64_t*>(device.allocate(word_bytes));
  auto* d_counts = static_cast<int32_t*>(device.allocate(count_bytes));
  device.upload(d_words, panel.words.data(), word_bytes);
  device.upload(d_counts, panel.counts.data(), count_bytes);
  return pairscan::panel_view(planes.view(), pairscan::layout_of(planes.view(), columns.size()),
                              d_words, d_counts);
}

// The stand-in's mma, from fragments laid out element by element by the
// PTX ISA's formulas (fragment_element), is the binary matrix product of
// the matrices they hold: AND, popcount, and the sum with C, at random
// bits and at the extremes (all ones: 256 a product; C near the top of
// int32).
TEST(CudaTensorCoreTest, TheEmulatedMmaIsTheAndPopcountProductOfTheFragments) {
  std::mt19937_64 random(2026);
  for (int trial = 0; trial < 40; ++trial) {
    bool a[16][256], b[256][8];
    int32_t c[16][8];
    for (auto& row : a) {
      for (bool& bit : row) bit = trial == 0 || (random() % (trial % 4 + 2)) == 0;
    }
    for (auto& row : b) {
      for (bool& bit : row) bit = trial == 0 || (random() % 3) == 0;
    }
    for (auto& row : c) {
      for (int32_t& value : row) {
        value = trial == 1 ? std::numeric_limits<int32_t>::max() - 256
                           : static_cast<int32_t>(random() % 2000001) - 1000000;
      }
    }
    pairscan_test::mma_fragments lanes[pairscan_test::mma_lanes] = {};
    for (int lane = 0; lane < pairscan_test::mma_lanes; ++lane) {
      for (int i = 0; i < 128; ++i) {
        const auto p = pairscan_test::fragment_element('A', lane, i);
        lanes[lane].a[i / 32] |= static_cast<uint32_t>(a[p.row][p.column]) << (i % 32);
      }
      for (int i = 0; i < 64; ++i) {
        const auto p = pairscan_test::fragment_element('B', lane, i);
        lanes[lane].b[i / 32] |= static_cast<uint32_t>(b[p.row][p.column]) << (i % 32);
      }
      for (int i = 0; i < 4; ++i) {
        const auto p = pairscan_test::fragment_element('C', lane, i);
        lanes[lane].c[i] = c[p.row][p.column];
      }
    }
    pairscan_test::emulate_binary_mma(lanes);
    for (int lane = 0; lane < pairscan_test::mma_lanes; ++lane) {
      for (int i = 0; i < 4; ++i) {
        const auto p = pairscan_test::fragment_element('C', lane, i);
        int64_t expected = c[p.row][p.column];
        for (int k = 0; k < 256; ++k) expected += a[p.row][k] && b[k][p.column];
        ASSERT_EQ(lanes[lane].c[i], expected) << trial << ": lane " << lane << ", c" << i;
      }
    }
  }
  // Lane 4g + t holds row g (a0) and g + 8 (a1) at k 32t ..., B's column g,
  // and C's row g at columns 2t, 2t + 1 (PTX ISA 9.7.14.5.13).
  EXPECT_EQ(pairscan_test::fragment_element('A', 13, 40).row, 11);
  EXPECT_EQ(pairscan_test::fragment_element('A', 13, 40).column, 40);
  EXPECT_EQ(pairscan_test::fragment_element('A', 13, 70).column, 166);
  EXPECT_EQ(pairscan_test::fragment_element('B', 13, 33).row, 161);
  EXPECT_EQ(pairscan_test::fragment_element('B', 13, 33).column, 3);
  EXPECT_EQ(pairscan_test::fragment_element('C', 13, 3).row, 11);
  EXPECT_EQ(pairscan_test::fragment_element('C', 13, 3).column, 3);
}

// The tensor-core kernel where the device has it, else the CUDA-core
// kernel; asked for where the device lacks it, the scan's check fails.
TEST(CudaTensorCoreTest, TheEngineChoosesTheTensorCoreKernelWhereTheDeviceHasIt) {
  const auto m = pairscan_test::simulate(40, 30, 300, 0.02, 3, {{7, 200}});
  auto cpu = pairscan::make_fast_engine();
  pairscan_test::fill(*cpu, m);
  const std::string expected = pairscan_test::scan_report(*cpu, m, 0.3);
  for (const auto& [tensor_cores, choice, launches_tensor] :
       std::vector<std::tuple<bool, pairscan::gpu_kernel_choice, bool>>{
           {false, pairscan::gpu_kernel_choice::automatic, false},
           {true, pairscan::gpu_kernel_choice::automatic, true},
           {true, pairscan::gpu_kernel_choice::cuda_cores, false},
           {true, pairscan::gpu_kernel_choice::tensor_cores, true}}) {
    pairscan::host_device_settings settings;
    settings.tensor_cores = tensor_cores;
    auto device = std::make_unique<pairscan::host_pair_device>(settings);
    const pairscan::host_pair_device& seen = *device;
    pairscan::panel_engine_options options;
    options.kernel = choice;
    auto gpu = pairscan::make_panel_engine(std::move(device), options);
    pairscan_test::fill(*gpu, m);
    ASSERT_TRUE(
        gpu->check_scan(pairscan::scan_test::joint, pairscan::file_order_rule(m.shape.snps)).ok);
    EXPECT_EQ(pairscan_test::scan_report(*gpu, m, 0.3), expected);
    EXPECT_GT(seen.record().launches, 0u);
    EXPECT_EQ(seen.record().tensor_launches, launches_tensor ? seen.record().launches : 0u);
  }
  pairscan::panel_engine_options options;
  options.kernel = pairscan::gpu_kernel_choice::tensor_cores;
  auto gpu = pairscan::make_panel_engine(
      std::make_unique<pairscan::host_pair_device>(pairscan::host_device_settings()), options);
  pairscan_test::fill(*gpu, m);
  const pairscan::scan_status status =
      gpu->check_scan(pairscan::scan_test::joint, pairscan::file_order_rule(m.shape.snps));
  EXPECT_FALSE(status.ok);
  EXPECT_EQ(status.message,
            "the GPU has no binary tensor cores for the pair kernel (compute capability 8.0 and "
            "later)");
}

// The name of a kernel, for messages.
const char* kernel_name(pairscan::gpu_kernel kernel) {
  return kernel == pairscan::gpu_kernel::tensor_cores ? "tensor cores" : "CUDA cores";
}

// The tiled kernel's blocks and the tensor-core kernel's, run phase by phase
// on the host by the stand-in (the tensor cores' mma emulated by the PTX
// ISA's fragment layouts): every pair of a launch comes back once, with the
// key of the pair-by-pair count bit for bit, in tiles with ragged edges on
// both sides, across the triangle's diagonal and along it, over one shared
// panel and over two; by the file-order rule and by a cis rule, whose
// pairs start anywhere.
TEST(CudaTiledKernelTest, EveryPairOfALaunchHasThePairByPairKey) {
  std::vector<std::pair<pairscan_test::data_shape, bool>> cases;
  for (const pairscan_test::data_shape& shape : pairscan_test::engine_shapes()) {
    cases.push_back({shape, false});
    cases.push_back({shape, true});
  }
  for (const auto& [shape, by_cis] : cases) {
    const uint64_t snps = shape.snps;
    const pairscan_test::cis_fixture cis(snps, snps, 3000);
    const pairscan::pair_rule rule = by_cis ? cis.table.rule() : pairscan::file_order_rule(snps);
    const auto m = pairscan_test::simulate(shape.cases, shape.controls, snps, shape.missing_rate,
                                           12, pairscan_test::planted_for(snps));
    auto planes = pairscan_test::planes_of(m);
    const std::vector<double> nlogn = pairscan::nlogn_table(m.shape.individuals);
    const uint64_t anchors = pairscan::anchor_count(rule);
    // (anchor_begin, anchor_end, partner_begin, partner_end), clamped to the
    // scan's SNPs below.
    const uint64_t last_anchors = anchors > 33 ? anchors - 33 : 0;
    const std::vector<pair_tile> wanted = {{0, 37, 101, snps},     {5, 70, 150, 197},
                                           {0, 3, 200, 203},       {10, 11, 111, snps},
                                           {last_anchors, anchors, 0, snps}, {1, 65, 166, 230}};
    for (pair_tile tile : wanted) {
      tile.partner_end = std::min(tile.partner_end, snps);
      tile.anchor_end = std::min(tile.anchor_end, anchors);
      // Every anchor of a launch has a partner in it.
      if (tile.anchor_end <= tile.anchor_begin || tile.partner_end <= tile.partner_begin) continue;
      tile.anchor_end = pairscan::first_anchor_beyond(rule, tile.anchor_begin, tile.anchor_end,
                                                      tile.partner_end - 1);
      if (tile.anchor_end <= tile.anchor_begin || pairscan::pairs_of_tile(rule, tile) == 0) {
        continue;
      }
      for (const auto& [shared, kernel] : std::vector<std::pair<bool, pairscan::gpu_kernel>>{
               {true, pairscan::gpu_kernel::cuda_cores},
               {false, pairscan::gpu_kernel::cuda_cores},
               {true, pairscan::gpu_kernel::tensor_cores},
               {false, pairscan::gpu_kernel::tensor_cores}}) {
        pairscan::host_device_settings settings;
        settings.tensor_cores = kernel == pairscan::gpu_kernel::tensor_cores;
        pairscan::host_pair_device device(settings);
        pairscan::pair_launch launch;
        launch.kernel = kernel;
        launch.tile = tile;
        launch.rule = rule;
        launch.grid = pairscan::grid_of(rule, tile);
        const uint64_t partner_first = pairscan::first_partner_in(rule, tile, tile.anchor_begin);
        launch.anchors = device_panel(device, *planes,
                                      shared ? pairscan::column_range{0, snps}
                                             : pairscan::column_range{tile.anchor_begin,
                                                                      tile.anchor_end});
        launch.partners = shared ? launch.anchors
                                 : device_panel(device, *planes, {partner_first, tile.partner_end});
        launch.anchor_origin = shared ? 0 : tile.anchor_begin;
        launch.partner_origin = shared ? 0 : partner_first;
        const uint64_t pairs = pairscan::pairs_of_tile(rule, tile);
        launch.capacity = pairs;
        launch.d_candidates = static_cast<candidate*>(device.allocate(pairs * sizeof(candidate)));
        launch.d_found = static_cast<unsigned long long*>(device.allocate(sizeof(uint64_t)));
        launch.threshold = -std::numeric_limits<float>::infinity();
        auto* d_nlogn = static_cast<double*>(device.allocate(nlogn.size() * sizeof(double)));
        device.upload(d_nlogn, nlogn.data(), nlogn.size() * sizeof(double));
        for (const double* table : {static_cast<const double*>(nullptr),
                                    static_cast<const double*>(d_nlogn)}) {
          launch.d_nlogn = table;
          device.launch_pairs(launch, 1);
          unsigned long long found = 0;
          // The launch waits on its stream: a wait on the other one sees
          // the counter as it was.
          unsigned long long before = 0;
          device.download(&before, launch.d_found, sizeof before, 0);
          if (table == nullptr) {
            ASSERT_EQ(before, 0xA5A5A5A5A5A5A5A5ull);
          } else {
            ASSERT_EQ(before, pairs);
          }
          device.download(&found, launch.d_found, sizeof found, 1);
          ASSERT_EQ(found, pairs) << shape.name;
          std::vector<candidate> got(pairs);
          device.download(got.data(), launch.d_candidates, pairs * sizeof(candidate), 1);
          std::vector<int> seen(snps * snps, 0);
          for (const candidate& pair : got) {
            ASSERT_GE(pair.anchor, tile.anchor_begin);
            ASSERT_LT(pair.anchor, tile.anchor_end);
            ASSERT_GE(pair.partner, pairscan::first_partner_in(rule, tile, pair.anchor));
            ASSERT_LT(pair.partner, tile.partner_end);
            ASSERT_EQ(++seen[pair.anchor * snps + pair.partner], 1);
            const float expected = pairscan::cuda_pair_key(
                launch.anchors, pair.anchor - launch.anchor_origin, launch.partners,
                pair.partner - launch.partner_origin, table);
            ASSERT_EQ(std::memcmp(&pair.statistic, &expected, sizeof expected), 0)
                << shape.name << " " << pair.anchor << ", " << pair.partner << ": "
                << pair.statistic << " vs " << expected << (table ? " interaction" : "") << ", "
                << kernel_name(kernel);
          }
        }
        // The tensor-core launches ran their warps' mma.
        EXPECT_EQ(device.record().tensor_launches,
                  kernel == pairscan::gpu_kernel::tensor_cores ? 2u : 0u);
        EXPECT_EQ(device.record().mma_instructions > 0,
                  kernel == pairscan::gpu_kernel::tensor_cores);
      }
    }
  }
}

TEST(CudaPlanTest, MemoryPlanFitsTheBudgetOrSaysWhatIsNeeded) {
  const uint64_t bytes_per_snp = 37536;  // 10^5 individuals
  for (const uint64_t budget : {uint64_t{0}, uint64_t{1} << 20, uint64_t{3} << 20,
                                uint64_t{1} << 30, uint64_t{6} << 30, uint64_t{80} << 30}) {
    const pairscan::memory_plan plan = pairscan::plan_memory(budget, bytes_per_snp, 1024, 1 << 24);
    EXPECT_EQ(plan.least_bytes, 64 * bytes_per_snp + 2 * 1024 * 24 + 16);
    EXPECT_EQ(plan.feasible, budget >= plan.least_bytes) << budget;
    if (!plan.feasible) continue;
    EXPECT_EQ(plan.columns % 64, 0u);
    EXPECT_GE(plan.columns, 64u);
    EXPECT_GE(plan.max_candidates, 1024u);
    EXPECT_LE(plan.max_candidates, uint64_t{1} << 24);
    EXPECT_LE(plan.columns * bytes_per_snp + 2 * plan.max_candidates * 24 + 16, budget);
    // Halved after failed allocations, it comes down to the least plan in
    // smaller steps, and no further.
    pairscan::memory_plan smaller = plan;
    for (int tries = 0; tries < 64; ++tries) {
      const pairscan::memory_plan half = pairscan::halved_plan(smaller, 1024);
      if (!half.feasible) break;
      EXPECT_EQ(half.columns % 64, 0u);
      EXPECT_LT(half.columns * bytes_per_snp + half.max_candidates * 48,
                smaller.columns * bytes_per_snp + smaller.max_candidates * 48);
      smaller = half;
    }
    EXPECT_EQ(smaller.columns, 64u) << budget;
    EXPECT_EQ(smaller.max_candidates, 1024u) << budget;
  }
  EXPECT_EQ(pairscan::pairs_per_launch_for(100000, uint64_t{1} << 37, 1 << 26), 1374389u);
  EXPECT_EQ(pairscan::pairs_per_launch_for(10, uint64_t{1} << 37, 1 << 26), uint64_t{1} << 26);
  EXPECT_EQ(pairscan::pairs_per_launch_for(0, 100, 1 << 26), 100u);
  EXPECT_EQ(pairscan::pairs_per_launch_for(1000, 100, 1 << 26), 1u);
}

// The launches of a region: its panel pairs, and each one's launches.
struct launch_plan {
  std::vector<pairscan::panel_pair> panels;
  std::vector<std::vector<pair_tile>> launches;
};
launch_plan plan_of(const pairscan::pair_rule& rule, const pairscan::scan_region& region,
                    uint64_t columns, uint64_t store_columns, uint64_t pairs,
                    uint64_t partner_columns = 0) {
  launch_plan plan;
  plan.panels = pairscan::plan_panels(rule, region, columns, store_columns, partner_columns);
  for (const auto& panel : plan.panels) {
    plan.launches.emplace_back();
    pairscan::launch_cursor cursor(rule, panel.tile, pairs);
    pair_tile launch;
    while (cursor.next(launch)) plan.launches.back().push_back(launch);
  }
  return plan;
}

// Every launch within its panel pair, its panels within the columns, grid
// limits; each anchor of a launch with a partner in it.
void check_launch(const pairscan::pair_rule& rule, const pairscan::panel_pair& panel,
                  const pair_tile& launch, uint64_t columns, uint64_t pairs,
                  uint64_t partner_columns = 0) {
  ASSERT_GE(launch.anchor_begin, panel.tile.anchor_begin);
  ASSERT_LE(launch.anchor_end, panel.tile.anchor_end);
  ASSERT_GE(launch.partner_begin, panel.tile.partner_begin);
  ASSERT_LE(launch.partner_end, panel.tile.partner_end);
  const pairscan::launch_grid grid = pairscan::grid_of(rule, launch);
  ASSERT_GE(grid.y, 1u);
  ASSERT_LE(grid.y, pairscan::max_grid_y);
  ASSERT_GE(grid.x, 1u);
  ASSERT_LE(grid.x, 2147483647u);
  ASSERT_LT(pairscan::first_partner_in(rule, launch, launch.anchor_end - 1), launch.partner_end);
  ASSERT_TRUE(pairscan::pairs_of_tile(rule, launch) <= pairs || grid.y == 1);
  ASSERT_LE(panel.anchor_panel.size(), panel.shared ? columns : columns / 2);
  ASSERT_LE(panel.partner_panel.size(), panel.shared          ? columns
                                        : partner_columns > 0 ? partner_columns
                                                              : columns / 2);
  ASSERT_LT(launch.anchor_begin - panel.anchor_origin, panel.anchor_panel.size());
  ASSERT_LT(launch.anchor_end - 1 - panel.anchor_origin, panel.anchor_panel.size());
  ASSERT_LT(launch.partner_end - 1 - panel.partner_origin, panel.partner_panel.size());
}

// Small regions pair by pair: every tested pair in exactly one launch, at
// the panel columns of its SNPs' local indices.
TEST(CudaPlanTest, LaunchesCoverEveryPairOnceAtItsColumns) {
  struct region_case {
    uint64_t snps, anchor_begin, anchor_end, partner_begin, partner_end, local_shift;
  };
  const std::vector<region_case> regions = {
      {102, 0, 1, 101, 102, 0},      {300, 0, 199, 101, 300, 0},      {1000, 0, 899, 101, 1000, 0},
      {1000, 40, 600, 141, 1000, 0}, {2000, 128, 256, 512, 640, 100}, {2000, 300, 700, 350, 800, 0},
      {2000, 0, 64, 150, 1900, 7}};
  // Each region by the file-order rule and by a cis rule, whose pairs reach
  // into the diagonal.
  std::vector<std::pair<region_case, bool>> cases;
  for (const region_case& c : regions) {
    cases.push_back({c, false});
    cases.push_back({c, true});
  }
  for (const auto& [c, cis] : cases) {
    const pairscan_test::cis_fixture fixture(c.snps, 17 + c.snps);
    const pairscan::pair_rule rule = cis ? fixture.table.rule() : pairscan::file_order_rule(c.snps);
    pairscan::scan_region region;
    region.tile = {c.anchor_begin, c.anchor_end, c.partner_begin, c.partner_end};
    // A store of a subset: its SNPs at local indices less the shift.
    region.anchor_local = c.anchor_begin - std::min(c.local_shift, c.anchor_begin);
    region.partner_local = c.partner_begin - std::min(c.local_shift, c.anchor_begin);
    // (columns, pairs a launch, partner panels' columns: 0, half the
    // columns; a quarter with three slots)
    for (const auto& [columns, pairs, partner_columns] :
         std::vector<std::tuple<uint64_t, uint64_t, uint64_t>>{{1 << 20, 1 << 26, 0},
                                                               {128, 1000, 0},
                                                               {128, 1000, 32},
                                                               {64, 7, 0},
                                                               {256, 1, 0},
                                                               {256, 3, 64},
                                                               {4096, 50000, 1024}}) {
      const launch_plan plan = plan_of(rule, region, columns, c.snps, pairs, partner_columns);
      std::vector<int> seen(c.snps * c.snps, 0);
      for (size_t p = 0; p < plan.panels.size(); ++p) {
        const auto& panel = plan.panels[p];
        for (const pair_tile& launch : plan.launches[p]) {
          check_launch(rule, panel, launch, columns, pairs, partner_columns);
          for (uint64_t a = launch.anchor_begin; a < launch.anchor_end; ++a) {
            for (uint64_t b = pairscan::first_partner_in(rule, launch, a); b < launch.partner_end;
                 ++b) {
              ++seen[a * c.snps + b];
              // The columns the kernel reads are those of the SNPs.
              ASSERT_EQ(panel.anchor_panel.begin + (a - panel.anchor_origin),
                        region.anchor_local + (a - c.anchor_begin));
              ASSERT_EQ(panel.partner_panel.begin + (b - panel.partner_origin),
                        region.partner_local + (b - c.partner_begin));
            }
          }
        }
      }
      for (uint64_t a = 0; a < c.snps; ++a) {
        for (uint64_t b = 0; b < c.snps; ++b) {
          const bool tested = a >= c.anchor_begin && a < c.anchor_end && b >= c.partner_begin &&
                              b < c.partner_end &&
                              (cis ? a < b && fixture.tested(a, b) : b >= a + 101);
          ASSERT_EQ(seen[a * c.snps + b], tested ? 1 : 0)
              << c.snps << " " << columns << " " << pairs << " " << partner_columns << ": " << a
              << ", " << b;
        }
      }
    }
  }
}

// Large scans in closed form: the panel pairs' pairs add up to the scan's,
// the anchors of an anchor panel tile it in its last panel pair, and the
// launches of sampled panel pairs add up to theirs, within the grid.
TEST(CudaPlanTest, PlansOfLargeScansCountEveryPairOnce) {
  for (const auto& [snps, columns, pairs] :
       std::vector<std::tuple<uint64_t, uint64_t, uint64_t>>{{102, 64, 1},
                                                             {5003, 1 << 20, 1 << 26},
                                                             {100000, 8192, 1374389},
                                                             {1000000, 1 << 20, 1 << 26},
                                                             {1000000, 65536, 1374389},
                                                             {100000000, 4194304, 1 << 26}}) {
    pairscan::scan_region region;
    region.tile = {0, pairscan::anchor_count(snps), 101, snps};
    region.partner_local = 101;
    const pairscan::pair_rule rule = pairscan::file_order_rule(snps);
    const auto panels = pairscan::plan_panels(rule, region, columns, snps);
    uint64_t total = 0;
    for (size_t p = 0; p < panels.size(); ++p) {
      const auto& panel = panels[p];
      ASSERT_GT(pairscan::pairs_of_tile(panel.tile), 0u);
      total += pairscan::pairs_of_tile(panel.tile);
      // Partner panels of one anchor panel follow one another to the end.
      if (p + 1 < panels.size() && !panel.last_of_anchors) {
        ASSERT_EQ(panels[p + 1].tile.partner_begin, panel.tile.partner_end);
      }
      ASSERT_EQ(panel.last_of_anchors, panel.tile.partner_end == snps);
      // Every few hundredth panel pair, launch by launch.
      if (p % 397 != 0 && p + 1 != panels.size()) continue;
      pairscan::launch_cursor cursor(rule, panel.tile, pairs);
      pair_tile launch;
      uint64_t launched = 0;
      uint64_t next_anchor = panel.tile.anchor_begin;
      while (cursor.next(launch)) {
        check_launch(rule, panel, launch, columns, pairs);
        launched += pairscan::pairs_of_tile(launch);
        ASSERT_TRUE(launch.anchor_begin == next_anchor ||
                    (launch.anchor_begin + 1 == next_anchor && launch.anchor_end == next_anchor));
        next_anchor = launch.anchor_end;
      }
      ASSERT_EQ(launched, pairscan::pairs_of_tile(panel.tile)) << snps << " panel " << p;
      ASSERT_EQ(next_anchor, panel.tile.anchor_end);
    }
    EXPECT_EQ(total, pairscan::tested_pair_count(snps)) << snps;
  }
}

// Anchors with more pairs than a launch go in bands of a block row's 32
// anchors against runs of partners, not one anchor at a time.
TEST(CudaPlanTest, AnchorsWithManyPartnersLaunchInBandsOfABlockRow) {
  // (tile, pairs per launch, anchors per launch, launches)
  for (const auto& [tile, pairs, anchors, launches] :
       std::vector<std::tuple<pair_tile, uint64_t, uint64_t, uint64_t>>{
           // Two bands of 32: 20000 partners in runs of 312, then 19968.
           {{0, 64, 101, 20101}, 10000, 32, 65 + 64},
           // A band of 32 in runs of 100, then one of 8 in runs of 400.
           {{0, 40, 5000, 9000}, 3200, 32, 40 + 10},
           // Bands no larger than a launch: 4 anchors in runs of one
           // partner, then the fifth in runs of 4.
           {{0, 5, 101, 1000}, 4, 4, 899 + 224}}) {
    const pairscan::pair_rule rule = pairscan::file_order_rule(tile.partner_end);
    pairscan::launch_cursor cursor(rule, tile, pairs);
    pair_tile launch;
    uint64_t count = 0;
    while (cursor.next(launch)) {
      ++count;
      EXPECT_LE(pairscan::pairs_of_tile(launch), pairs);
      // A full band, but for its anchors without a partner in the run.
      if (launch.anchor_begin + anchors <= tile.anchor_end) {
        const uint64_t with_partners =
            launch.partner_end - pairscan::first_partner(launch.anchor_begin);
        EXPECT_EQ(launch.anchor_end - launch.anchor_begin, std::min(anchors, with_partners))
            << launch.anchor_begin << ", " << launch.partner_begin;
      }
    }
    EXPECT_EQ(count, launches) << tile.anchor_end << " anchors, " << pairs << " pairs";
  }
}

TEST(CudaPlanTest, HalvesOfALaunchSplitItsPairs) {
  for (const pair_tile& launch : std::vector<pair_tile>{{0, 10, 101, 500},
                                                        {7, 8, 108, 110},
                                                        {7, 8, 0, 5000},
                                                        {40, 41, 100, 3000},
                                                        {0, 3, 300, 301}}) {
    pair_tile first, second;
    pairscan::halve(pairscan::file_order_rule(~uint64_t{0}), launch, first, second);
    EXPECT_EQ(pairscan::pairs_of_tile(first) + pairscan::pairs_of_tile(second),
              pairscan::pairs_of_tile(launch));
    EXPECT_GT(pairscan::pairs_of_tile(first), 0u);
    EXPECT_GT(pairscan::pairs_of_tile(second), 0u);
  }
}

// The engine through the stand-in device against the CPU engine.
struct device_case {
  const char* name;
  pairscan::host_device_settings settings;
  pairscan::panel_engine_options options;
  const char* detail = "";
};

std::vector<device_case> device_cases() {
  std::vector<device_case> cases;
  // Everything in one panel, launches of every size.
  cases.push_back({"one_panel", {}, {}});
  // Launches of few pairs and a small first candidate buffer: many launches
  // on both streams, and buffers that grow.
  pairscan::panel_engine_options small;
  small.pair_individuals_per_launch = 2000 * 300;
  small.initial_candidates = 3;
  small.least_candidates = 4;
  small.staging_bytes = 1;
  cases.push_back({"small_launches", {}, small});
  // A budget that holds a few panels of 64 columns and candidate buffers of
  // at most 40: panels stream by, and dense launches are halved.
  pairscan::host_device_settings tight;
  pairscan::panel_engine_options halving = small;
  halving.most_candidates = 40;
  halving.least_candidates = 40;
  halving.pair_individuals_per_launch = uint64_t{1} << 30;
  cases.push_back({"split_panels", tight, halving});
  // The same one panel and split panels on a device with binary tensor
  // cores: the engine chooses the tensor-core kernel, whose mma the
  // stand-in emulates.
  for (const int like : {0, 2}) {
    device_case tensor = cases[like];
    tensor.settings.tensor_cores = true;
    cases.push_back(tensor);
  }
  // Split panels packed whole into their staging buffers: each partner
  // panel uploaded beside the launches in one slice and its counts, right
  // after the pair's first launch.
  pairscan::panel_engine_options whole = halving;
  whole.staging_bytes = pairscan::panel_engine_options().staging_bytes;
  cases.push_back({"split_panels", tight, whole, ", whole slices"});
  return cases;
}

// A case's name and its device's kernel, for messages.
std::string label(const device_case& c) {
  return std::string(c.name) + c.detail + (c.settings.tensor_cores ? " (tensor cores)" : "");
}

// Device bytes of --out's records of the joint test over `m`'s SNPs: a
// best key a SNP and the histogram's counters.
uint64_t record_bytes(const pairscan_test::simulated_matrix& m) {
  return (m.shape.snps + pairscan::statistic_histogram::bins + 1) * sizeof(uint64_t);
}

// The device of `c` for data of `m`'s shape: for the split case, a budget
// of 128 columns and the candidates, so panels of 64, `table_bytes` for the
// tables of the scan, and the records of --out `with_records`.
pairscan::host_device_settings settings_for(const device_case& c,
                                            const pairscan_test::simulated_matrix& m,
                                            bool with_records = false, uint64_t table_bytes = 0) {
  pairscan::host_device_settings settings = c.settings;
  if (std::string(c.name) == "split_panels") {
    auto planes = pairscan_test::planes_of(m);
    settings.budget = 128 * pairscan::device_bytes_per_snp(planes->view()) + 2 * 40 * 24 + 16 +
                      (with_records ? record_bytes(m) : 0) + table_bytes;
    settings.memory_limit = settings.budget;
  }
  return settings;
}

TEST(CudaEngineHostTest, ReportsThroughTheStandInEqualTheCpuEngine) {
  for (const pairscan_test::data_shape& s : pairscan_test::engine_shapes()) {
    const auto m = pairscan_test::simulate(s.cases, s.controls, s.snps, s.missing_rate, 4,
                                           pairscan_test::planted_for(s.snps));
    auto cpu = pairscan::make_fast_engine();
    pairscan_test::fill(*cpu, m);
    for (const double cutoff : {1e-7, 0.3, 2.0}) {
      const std::string expected = pairscan_test::scan_report(*cpu, m, cutoff);
      for (const device_case& c : device_cases()) {
        const pairscan::host_device_settings settings = settings_for(c, m);
        auto device = std::make_unique<pairscan::host_pair_device>(settings);
        const pairscan::host_pair_device& seen = *device;
        auto gpu = pairscan::make_panel_engine(std::move(device), c.options);
        pairscan_test::fill(*gpu, m);
        ASSERT_TRUE(
            gpu->check_scan(pairscan::scan_test::joint, pairscan::file_order_rule(m.shape.snps)).ok)
            << label(c);
        EXPECT_EQ(pairscan_test::scan_report(*gpu, m, cutoff), expected)
            << s.name << ", " << label(c) << ", cutoff " << cutoff;
        EXPECT_LE(seen.record().peak_bytes, settings.budget) << label(c);
        EXPECT_EQ(seen.record().bytes_in_use, 0u) << label(c);
        EXPECT_EQ(seen.record().bad_releases, 0u) << label(c);
        EXPECT_EQ(seen.record().uses_after_free, 0u) << label(c);
        EXPECT_EQ(seen.record().pinned_in_use, 0u) << label(c);
        // Every launch ran after the uploads of the panels it reads, and
        // before the uploads over them.
        EXPECT_EQ(seen.record().races, 0u) << label(c);
        // The device's kernel, chosen by the engine.
        EXPECT_EQ(seen.record().tensor_launches,
                  c.settings.tensor_cores ? seen.record().launches : 0u)
            << label(c);
        const uint64_t pairs = pairscan::tested_pair_count(s.snps);
        if (std::string(c.name) != "one_panel" && cutoff == 2.0 && pairs > 80) {
          // Every pair is a candidate: launches overflowed and reran, or
          // were halved, in many launches.
          EXPECT_GT(seen.record().overflowed_launches, 0u) << s.name << ", " << label(c);
          EXPECT_GE(seen.record().launches, 2u) << s.name << ", " << label(c);
        }
        if (std::string(c.name) == "split_panels" && s.snps > 128) {
          // Panels streamed by: more uploaded than the whole store, the
          // next partner panels on the copy stream while launches were
          // queued.
          EXPECT_GT(seen.record().uploaded_bytes,
                    s.snps * pairscan::device_bytes_per_snp(pairscan_test::planes_of(m)->view()))
              << s.name;
          EXPECT_GT(seen.record().overlapped_uploads, 0u) << s.name << ", " << label(c);
          if (cutoff == 2.0) {
            EXPECT_LE(seen.record().most_pairs, 40u) << s.name;
          }
        }
      }
    }
  }
}

// A part of a job array, --out's per-SNP bests and histogram, and --top's
// rising threshold, through the stand-in in split panels, by the joint test
// and (with --out) the interaction test.
TEST(CudaEngineHostTest, AnchorRangesAndBestsEqualTheCpuEngine) {
  const auto m = pairscan_test::simulate(90, 70, 700, 0.03, 9, {{10, 600}, {300, 420}});
  auto cpu = pairscan::make_fast_engine();
  pairscan_test::fill(*cpu, m);
  std::vector<float> uni(m.shape.snps);
  for (uint64_t snp = 0; snp < m.shape.snps; ++snp) {
    uni[snp] = pairscan::single_snp_pvalue(cpu->snp_counts(snp));
  }
  // Split panels on a device with CUDA cores only and on one with tensor
  // cores.
  for (const device_case& c : {device_cases()[2], device_cases()[4]}) {
    for (const pairscan::scan_test test :
         {pairscan::scan_test::joint, pairscan::scan_test::interaction}) {
      const bool interaction = test == pairscan::scan_test::interaction;
      // (first anchor, end, --out, --top, room on the device for --out's
      // records: without it every pair comes back to the host's)
      for (const auto& [begin, end, track, top, room] :
           std::vector<std::tuple<uint64_t, uint64_t, bool, uint64_t, bool>>{
               {0, ~uint64_t{0}, true, 0, true},
               {0, ~uint64_t{0}, true, 0, false},
               {33, 290, false, 0, false},
               {290, 599, true, 0, true},
               {598, 599, false, 0, false},
               {0, ~uint64_t{0}, false, 40, false},
               {100, 500, true, 7, true}}) {
        // The interaction test's scans without --out are the joint test's.
        if (interaction && !track) continue;
        std::string reports[2];
        std::string histograms[2];
        std::vector<std::tuple<uint64_t, uint64_t, float>> bests[2];
        for (int which = 0; which < 2; ++which) {
          std::unique_ptr<pairscan::pair_engine> gpu;
          pairscan::pair_engine* engine = cpu.get();
          const pairscan::host_pair_device* seen = nullptr;
          if (which == 1) {
            // The interaction test's tables: n ln n, and with the records a
            // key threshold a SNP.
            const uint64_t tables = interaction ? (m.shape.individuals + 1) * sizeof(double) +
                                                      (room ? m.shape.snps * sizeof(float) : 0)
                                                : 0;
            auto device =
                std::make_unique<pairscan::host_pair_device>(settings_for(c, m, room, tables));
            seen = device.get();
            gpu = pairscan::make_panel_engine(std::move(device), c.options);
            pairscan_test::fill(*gpu, m);
            engine = gpu.get();
          }
          pairscan::report_settings settings;
          settings.pair_cutoff = 1e-4;
          settings.uni_pvalues = uni.data();
          settings.track_bests = track;
          settings.top = top;
          settings.anchor_begin = begin;
          settings.anchor_end = end;
          if (interaction) {
            settings.test = test;
            settings.individuals = m.shape.individuals;
            settings.pair_table = [engine](uint64_t first, uint64_t second) {
              return engine->pair_table(first, second);
            };
          }
          std::FILE* out = std::tmpfile();
          pairscan::report_tail report(settings, pairscan::file_order_rule(m.shape.snps), out);
          ASSERT_TRUE(pairscan::scan_report(*engine, report).ok);
          ASSERT_TRUE(report.finish());
          reports[which] = pairscan_test::read_all(out);
          std::fclose(out);
          if (seen != nullptr) {
            EXPECT_EQ(seen->record().races, 0u) << label(c);
          }
          if (seen != nullptr && track && !interaction) {
            // Every pair came back to the host's records only where the
            // device had no room for its own. (The interaction test's
            // sample of these pairs is every pair: a larger scan shows its
            // saving, InteractionOutEqualsTheCpuEngineWithoutEveryPair.)
            EXPECT_EQ(seen->record().downloaded_bytes >=
                          pairscan::tested_pair_count(m.shape.snps) / 2 * sizeof(candidate),
                      !room)
                << begin << " ... " << end;
          }
          histograms[which] =
              std::to_string(report.histogram().total()) + "\n" + report.histogram().qq_table();
          for (uint64_t snp = 0; snp < report.bests().size(); ++snp) {
            if (!report.bests().has(snp)) continue;
            bests[which].emplace_back(snp, report.bests().partner(snp),
                                      report.bests().statistic(snp));
          }
        }
        if (begin == 0) {
          EXPECT_FALSE(reports[0].empty());
        }
        EXPECT_EQ(reports[1], reports[0])
            << begin << " ... " << end << ", " << label(c) << ", " << interaction;
        EXPECT_EQ(histograms[1], histograms[0]) << begin << ", " << interaction;
        EXPECT_EQ(bests[1], bests[0]) << begin << ", " << interaction;
        EXPECT_EQ(bests[0].empty(), !track);
      }
    }
  }
}

// What --out of the interaction test writes of a scan of `m` by `engine`
// (the fast CPU engine, or the GPU engine through the stand-in): the
// report, the histogram's total and QQ table (lambda and .qq.tsv), and each
// SNP's best pair with its statistic's bits and degrees of freedom
// (.snps.tsv).
std::string interaction_out(pairscan::pair_engine& engine, const pairscan_test::simulated_matrix& m,
                            const std::vector<float>& uni) {
  pairscan::report_settings settings;
  settings.pair_cutoff = 1e-4;
  settings.uni_pvalues = uni.data();
  settings.track_bests = true;
  settings.test = pairscan::scan_test::interaction;
  settings.individuals = m.shape.individuals;
  settings.pair_table = [&engine](uint64_t first, uint64_t second) {
    return engine.pair_table(first, second);
  };
  std::FILE* out = std::tmpfile();
  pairscan::report_tail report(settings, pairscan::file_order_rule(m.shape.snps), out);
  EXPECT_TRUE(pairscan::scan_report(engine, report).ok);
  EXPECT_TRUE(report.finish());
  std::string text = pairscan_test::read_all(out) + "histogram\n" +
                     std::to_string(report.histogram().total()) + "\n" +
                     report.histogram().qq_table() + "bests\n";
  std::fclose(out);
  for (uint64_t snp = 0; snp < report.bests().size(); ++snp) {
    if (!report.bests().has(snp)) continue;
    const float statistic = report.bests().statistic(snp);
    uint32_t bits = 0;
    std::memcpy(&bits, &statistic, sizeof bits);
    text += std::to_string(snp) + "\t" + std::to_string(report.bests().partner(snp)) + "\t" +
            std::to_string(bits) + "\t" + std::to_string(report.bests().degrees_of_freedom(snp)) +
            "\n";
  }
  return text;
}

// Device bytes of --out's records of the interaction test over `m`'s SNPs:
// the joint test's, a key threshold a SNP, and the n ln n table.
uint64_t interaction_device_bytes(const pairscan_test::simulated_matrix& m) {
  return record_bytes(m) + m.shape.snps * sizeof(float) +
         (m.shape.individuals + 1) * sizeof(double);
}

// --out of the interaction test: the bests, the histogram of its sample
// and the report equal the CPU engine's, while only the pairs that may be a
// SNP's best and the sampled pairs come back, far fewer than every pair
// (but where the device has no room for its records). Main effects make a
// few SNPs' bests high; with 3,000 SNPs the sample is every 21st pair.
TEST(CudaEngineHostTest, InteractionOutEqualsTheCpuEngineWithoutEveryPair) {
  auto m = pairscan_test::simulate(40, 36, 3000, 0.03, 29, {{20, 2500}, {700, 1900}});
  for (uint64_t row = 0; row < m.shape.cases; row += 2) m.codes[row * m.shape.snps + 90] = 2;
  const uint64_t pairs = pairscan::tested_pair_count(m.shape.snps);
  ASSERT_GE(pairscan::interaction_sample_every(pairs), 20u);
  auto cpu = pairscan::make_fast_engine();
  pairscan_test::fill(*cpu, m);
  std::vector<float> uni(m.shape.snps);
  for (uint64_t snp = 0; snp < m.shape.snps; ++snp) {
    uni[snp] = pairscan::single_snp_pvalue(cpu->snp_counts(snp));
  }
  const std::string expected = interaction_out(*cpu, m, uni);
  ASSERT_NE(expected.find("\n20\t"), std::string::npos) << "the planted pair is a hit";
  const uint64_t every_pair_bytes = pairs * sizeof(candidate);
  // (the device's case, room on it for the records)
  for (const auto& [c, room] : std::vector<std::pair<device_case, bool>>{
           {device_cases()[0], true}, {device_cases()[2], true}, {device_cases()[2], false}}) {
    const uint64_t nlogn_bytes = (m.shape.individuals + 1) * sizeof(double);
    const pairscan::host_device_settings settings =
        settings_for(c, m, false, room ? interaction_device_bytes(m) : nlogn_bytes);
    auto device = std::make_unique<pairscan::host_pair_device>(settings);
    const pairscan::host_pair_device& seen = *device;
    auto gpu = pairscan::make_panel_engine(std::move(device), c.options);
    pairscan_test::fill(*gpu, m);
    EXPECT_EQ(interaction_out(*gpu, m, uni), expected) << label(c) << ", room " << room;
    EXPECT_EQ(seen.record().races, 0u) << label(c);
    EXPECT_EQ(seen.record().uses_after_free, 0u) << label(c);
    if (room) {
      EXPECT_LT(seen.record().downloaded_bytes, every_pair_bytes / 8) << label(c);
    } else {
      EXPECT_GE(seen.record().downloaded_bytes, every_pair_bytes) << label(c);
    }
  }
}

// Loads the SNPs of `held` of `m` into `engine`, row by row.
void fill_subset(pairscan::pair_engine& engine, const pairscan_test::simulated_matrix& m,
                 const pairscan::snp_subset& held) {
  ASSERT_TRUE(engine.allocate(m.shape, &held));
  for (uint64_t row = 0; row < m.shape.individuals; ++row) {
    engine.sink().store_individual(row, &m.codes[row * m.shape.snps]);
  }
  engine.sink().finish_load();
}

TEST(CudaEngineHostTest, SharesOfTilesEachWithItsOwnSubsetGiveTheCpuCandidates) {
  const auto m = pairscan_test::simulate(70, 61, 900, 0.05, 21, {{5, 850}, {200, 700}});
  const float threshold = 14.0f;
  // The pairs of a cis rule, with its count worked out pair by pair.
  const pairscan_test::cis_fixture cis(m.shape.snps, 5);
  uint64_t cis_pairs = 0;
  for (uint64_t a = 0; a < m.shape.snps; ++a) {
    for (uint64_t b = a + 1; b < m.shape.snps; ++b) cis_pairs += cis.tested(a, b);
  }
  // (pieces, with the bests, by the cis rule)
  for (const auto& [pieces, with_bests, by_cis] :
       std::vector<std::tuple<uint64_t, bool, bool>>{{1, false, false},
                                                     {3, true, false},
                                                     {7, false, false},
                                                     {3, true, true},
                                                     {7, false, true}}) {
    const uint64_t bests_snps = with_bests ? m.shape.snps : 0;
    const pairscan::pair_rule rule =
        by_cis ? cis.table.rule() : pairscan::file_order_rule(m.shape.snps);
    const pairscan::tile_partition partition = pairscan::partition_tiles(rule, pieces);
    auto cpu = pairscan::make_fast_engine();
    pairscan_test::fill(*cpu, m);
    collecting_sink expected(bests_snps);
    ASSERT_TRUE(
        scan_tiles(*cpu, rule, partition.tiles, 0, partition.tiles.size(), threshold, expected).ok);
    for (const device_case& c : device_cases()) {
      // The tensor cores' emulation is slow: their split panels, which have
      // every launch shape, stand for them here.
      if (c.settings.tensor_cores && std::string(c.name) == "one_panel") continue;
      collecting_sink got(bests_snps);
      for (uint64_t piece = 0; piece < partition.pieces(); ++piece) {
        const pairscan::snp_subset held = partition.piece_snps(piece);
        const uint64_t table = by_cis ? (2 * rule.anchors + 1) * sizeof(uint64_t) : 0;
        auto device =
            std::make_unique<pairscan::host_pair_device>(settings_for(c, m, with_bests, table));
        const pairscan::host_pair_device& seen = *device;
        auto gpu = pairscan::make_panel_engine(std::move(device), c.options);
        fill_subset(*gpu, m, held);
        const uint64_t candidates_before = got.all.size();
        const pairscan::scan_status status =
            scan_tiles(*gpu, rule, partition.tiles, partition.piece_begin[piece],
                       partition.piece_begin[piece + 1], threshold, got);
        ASSERT_TRUE(status.ok) << label(c) << " piece " << piece << ": " << status.message;
        EXPECT_EQ(seen.record().races, 0u) << label(c) << " piece " << piece;
        if (std::string(c.name) == "one_panel") {
          // Only the candidates, each launch's count of them and the records
          // of --out come back, not every pair.
          EXPECT_EQ(seen.record().downloaded_bytes,
                    (got.all.size() - candidates_before) * sizeof(candidate) +
                        seen.record().launches * sizeof(uint64_t) +
                        (with_bests ? record_bytes(m) : 0))
              << pieces << " pieces, piece " << piece;
          // The store went to the device once, for all the piece's tiles,
          // with a cis rule's table, and the records of --out started from
          // zeros there.
          const uint64_t columns = (held.local_snps() + 31) / 32 * 32;
          EXPECT_EQ(seen.record().uploaded_bytes,
                    columns * pairscan::device_bytes_per_snp(pairscan_test::planes_of(m)->view()) +
                        (with_bests ? record_bytes(m) : 0) + table)
              << pieces << " pieces, piece " << piece;
          // The panels from pinned host buffers, the tables and records not.
          EXPECT_EQ(seen.record().pinned_uploaded_bytes,
                    columns * pairscan::device_bytes_per_snp(pairscan_test::planes_of(m)->view()))
              << pieces << " pieces, piece " << piece;
        }
      }
      EXPECT_EQ(got.tiles_done, partition.tiles.size());
      EXPECT_FALSE(expected.all.empty());
      EXPECT_EQ(got.all.size(), expected.all.size());
      EXPECT_EQ(got.sorted(), expected.sorted()) << label(c) << ", " << pieces << " pieces";
      EXPECT_EQ(got.bests_text(), expected.bests_text()) << label(c) << ", " << pieces;
      const uint64_t pairs = by_cis ? cis_pairs : pairscan::tested_pair_count(m.shape.snps);
      EXPECT_EQ(got.histogram.total(), with_bests ? pairs : 0) << label(c);
      EXPECT_EQ(expected.histogram.total(), with_bests ? pairs : 0);
    }
  }
  // A tile whose SNPs the store does not hold is refused.
  const pairscan::snp_subset held = pairscan::snp_subset::of_ranges({{0, 200}}, m.shape.snps);
  auto gpu = pairscan::make_panel_engine(
      std::make_unique<pairscan::host_pair_device>(pairscan::host_device_settings()), {});
  fill_subset(*gpu, m, held);
  collecting_sink sink;
  const pairscan::scan_status status = scan_tiles(*gpu, pairscan::file_order_rule(m.shape.snps),
                                                  {{0, 64, 150, 400}}, 0, 1, threshold, sink);
  EXPECT_FALSE(status.ok);
  EXPECT_EQ(status.message, "a tile of the scan needs SNPs this process does not hold");
}

// Every failure of the device or of host memory ends the scan with its
// message, never an exception.
TEST(CudaEngineHostTest, EveryDeviceFailureEndsTheScanWithItsMessage) {
  const auto m = pairscan_test::simulate(40, 30, 400, 0.02, 3, {});
  const device_case split = device_cases()[2];
  pairscan::host_device_settings base = settings_for(split, m);
  struct failure_case {
    const char* name;
    pairscan::host_device_settings settings;
    std::string message;  // empty: out of host memory
    bool at_check;        // check_scan, allocating the scan's memory, fails
  };
  std::vector<failure_case> cases;
  const auto with = [&](auto change) {
    pairscan::host_device_settings s = base;
    change(s);
    return s;
  };
  cases.push_back(
      {"an upload", with([](auto& s) { s.failing_upload = 3; }), "a copy to the device failed",
       false});
  cases.push_back({"a launch", with([](auto& s) { s.failing_launch = 4; }),
                   "a launch of the pair kernel failed", false});
  cases.push_back({"a download", with([](auto& s) { s.failing_download = 5; }),
                   "a copy from the device failed", false});
  cases.push_back({"the memory limit", with([](auto& s) { s.memory_limit = s.budget / 2; }),
                   "the device ran out of memory: an allocation of ", true});
  cases.push_back({"host memory", with([](auto& s) { s.host_memory_at_launch = 2; }), "", false});
  for (const failure_case& c : cases) {
    auto device = std::make_unique<pairscan::host_pair_device>(c.settings);
    const pairscan::host_pair_device& seen = *device;
    auto gpu = pairscan::make_panel_engine(std::move(device), split.options);
    pairscan_test::fill(*gpu, m);
    const pairscan::scan_status ready =
        gpu->check_scan(pairscan::scan_test::joint, pairscan::file_order_rule(m.shape.snps));
    ASSERT_EQ(ready.ok, !c.at_check) << c.name;
    if (c.at_check) {
      EXPECT_EQ(ready.message.substr(0, c.message.size()), c.message) << c.name;
      EXPECT_NE(ready.message.find(", in the least memory a scan of 70 individuals needs"),
                std::string::npos)
          << ready.message;
      EXPECT_EQ(seen.record().bytes_in_use, 0u) << c.name;
      continue;
    }
    std::vector<float> uni(m.shape.snps, 0.5f);
    pairscan::report_settings settings;
    settings.pair_cutoff = 2.0;
    settings.uni_pvalues = uni.data();
    std::FILE* out = std::tmpfile();
    pairscan::report_tail report(settings, pairscan::file_order_rule(m.shape.snps), out);
    const pairscan::scan_status status = pairscan::scan_report(*gpu, report);
    std::fclose(out);
    EXPECT_FALSE(status.ok) << c.name;
    EXPECT_EQ(status.out_of_memory, c.message.empty()) << c.name;
    EXPECT_EQ(status.message.substr(0, c.message.size()), c.message) << c.name;
    // Nothing is left on the device after a failure.
    EXPECT_EQ(seen.record().bytes_in_use, 0u) << c.name;
    EXPECT_EQ(seen.record().bad_releases, 0u) << c.name;
    EXPECT_EQ(seen.record().uses_after_free, 0u) << c.name;
  }
}

// After a failed copy or launch every call of the stand-in reports it, as a
// GPU whose context is lost does; a failed allocation leaves it usable.
TEST(CudaEngineHostTest, StandInFailuresOfCopiesAndLaunchesStick) {
  pairscan::host_device_settings settings;
  settings.failing_upload = 0;
  pairscan::host_pair_device failed(settings);
  void* buffer = failed.allocate(8);
  const uint64_t word = 1;
  EXPECT_THROW(failed.upload(buffer, &word, 8), pairscan::device_failure);
  for (const auto& call : std::vector<std::function<void()>>{
           [&] { failed.memory_budget(); }, [&] { failed.allocate(8); },
           [&] { failed.upload(buffer, &word, 8); }, [&] { failed.wait_all(); },
           [&] {
             uint64_t back = 0;
             failed.download(&back, buffer, 8, 1);
           }}) {
    try {
      call();
      ADD_FAILURE() << "a call after the failure succeeded";
    } catch (const pairscan::device_failure& failure) {
      EXPECT_STREQ(failure.what(), "a copy to the device failed");
    }
  }
  failed.release(buffer);
  settings = {};
  settings.failing_allocation = 0;
  pairscan::host_pair_device short_of_memory(settings);
  EXPECT_THROW(short_of_memory.allocate(8), pairscan::device_failure);
  buffer = short_of_memory.allocate(8);
  short_of_memory.upload(buffer, &word, 8);
  uint64_t back = 0;
  short_of_memory.download(&back, buffer, 8, 0);
  EXPECT_EQ(back, word);
  short_of_memory.release(buffer);
  EXPECT_EQ(short_of_memory.record().bytes_in_use, 0u);
}

// A failed allocation of the scan's memory is tried again with half the
// panels and candidates: the report is the CPU engine's, in less memory.
TEST(CudaEngineHostTest, AFailedAllocationIsTriedAgainSmaller) {
  const auto m = pairscan_test::simulate(40, 30, 400, 0.02, 3, {{7, 300}});
  auto cpu = pairscan::make_fast_engine();
  pairscan_test::fill(*cpu, m);
  const std::string expected = pairscan_test::scan_report(*cpu, m, 0.3);
  const device_case split = device_cases()[2];
  const pairscan::host_device_settings base = settings_for(split, m);
  uint64_t peak = 0;
  // (the allocation that fails: none, the first (a counter), the third (a
  // candidate buffer), the fourth (a panel))
  for (const int64_t failing : {-1, 0, 2, 3}) {
    pairscan::host_device_settings settings = base;
    settings.failing_allocation = failing;
    auto device = std::make_unique<pairscan::host_pair_device>(settings);
    const pairscan::host_pair_device& seen = *device;
    auto gpu = pairscan::make_panel_engine(std::move(device), split.options);
    pairscan_test::fill(*gpu, m);
    ASSERT_TRUE(
        gpu->check_scan(pairscan::scan_test::joint, pairscan::file_order_rule(m.shape.snps)).ok)
        << failing;
    // The scan allocates nothing beyond what check_scan did.
    const uint64_t allocations = seen.record().allocations;
    EXPECT_GT(seen.record().bytes_in_use, 0u);
    EXPECT_EQ(pairscan_test::scan_report(*gpu, m, 0.3), expected) << failing;
    EXPECT_EQ(seen.record().allocations, allocations) << failing;
    if (failing < 0) {
      peak = seen.record().peak_bytes;
    } else {
      EXPECT_LT(seen.record().peak_bytes, peak) << failing;
    }
    EXPECT_EQ(seen.record().bytes_in_use, 0u);
  }
}

// Processes that share a device each plan within their share of its budget.
TEST(CudaEngineHostTest, ProcessesOnOneDeviceEachTakeTheirShare) {
  const auto m = pairscan_test::simulate(40, 30, 400, 0.02, 3, {{7, 300}});
  auto cpu = pairscan::make_fast_engine();
  pairscan_test::fill(*cpu, m);
  const std::string expected = pairscan_test::scan_report(*cpu, m, 0.3);
  pairscan::panel_engine_options options;
  const uint64_t least =
      pairscan::plan_memory(0, pairscan::device_bytes_per_snp(pairscan_test::planes_of(m)->view()),
                            options.least_candidates, options.most_candidates)
          .least_bytes;
  for (const int sharers : {1, 3}) {
    options.device_sharers = sharers;
    for (const uint64_t budget : {sharers * least - 1, sharers * least, 4 * sharers * least}) {
      pairscan::host_device_settings settings;
      settings.budget = budget;
      auto device = std::make_unique<pairscan::host_pair_device>(settings);
      const pairscan::host_pair_device& seen = *device;
      auto gpu = pairscan::make_panel_engine(std::move(device), options);
      pairscan_test::fill(*gpu, m);
      const bool fits = budget >= sharers * least;
      ASSERT_EQ(
          gpu->check_scan(pairscan::scan_test::joint, pairscan::file_order_rule(m.shape.snps)).ok,
          fits)
          << sharers << " sharing " << budget;
      if (!fits) continue;
      EXPECT_EQ(pairscan_test::scan_report(*gpu, m, 0.3), expected);
      EXPECT_LE(seen.record().peak_bytes, budget / sharers) << sharers << " sharing " << budget;
    }
  }
}

// Where the device cannot hold two panels, or cannot say what it holds,
// the run ends before the report's header with status 1; a failure in the
// scan ends it with status 1 too.
pairscan::host_device_settings driver_device;
std::unique_ptr<pairscan::pair_engine> make_driver_engine() {
  return pairscan::make_panel_engine(std::make_unique<pairscan::host_pair_device>(driver_device),
                                     {});
}

TEST(CudaEngineHostTest, DeviceFailuresEndTheRunWithStatusOne) {
  const auto m = pairscan_test::simulate(200, 200, 150, 0.0, 5, {});
  std::string text;
  for (const uint8_t code : m.codes) text += std::string(1, static_cast<char>('0' + code)) + " ";
  const pairscan_test::temp_file file(text);
  const std::vector<std::string> args = {file.path(), "400", "150", "200", "200", "0.05", "0"};
  struct budget_case {
    uint64_t budget;
    bool runs;
    std::string message;
  };
  // 400 individuals: 3 * (4 + 4) words and 6 counts, 216 bytes per SNP;
  // two panels of 32 SNPs and two buffers of 1024 candidates.
  const uint64_t least = 64 * 216 + 2 * 1024 * 24 + 16;
  for (const budget_case& c : std::vector<budget_case>{
           {least - 1, false,
            "pairscan-cuda: the GPU has 62991 bytes of memory to spare, and a scan of 400 "
            "individuals needs at least 62992 bytes there (216 bytes per SNP, for two panels of 32 "
            "SNPs, and the "
            "candidate buffers); free memory on the GPU, choose another with --device, or run "
            "the scan on the CPU with pairscan\n"},
           {least, true, ""}}) {
    driver_device = {};
    driver_device.budget = c.budget;
    driver_device.memory_limit = c.budget;
    const auto r = pairscan_test::run_program(args, make_driver_engine, "pairscan-cuda");
    if (c.runs) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_NE(r.out.find("#####"), std::string::npos);
      continue;
    }
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.find("#####"), std::string::npos) << "a report header before the failure";
    ASSERT_GE(r.err.size(), c.message.size());
    EXPECT_EQ(r.err.substr(r.err.size() - c.message.size()), c.message) << r.err;
  }
  // Failures that only the scan meets: after the header, still status 1
  // and the device's message last.
  struct late_case {
    const char* name;
    void (*set)(pairscan::host_device_settings&);
    bool header;
    std::string message;
  };
  for (const late_case& c : std::vector<late_case>{
           {"budget", [](auto& s) { s.budget_fails = true; }, false,
            "pairscan-cuda: the device cannot say how much memory it has\n"},
           {"launch", [](auto& s) { s.failing_launch = 0; }, true,
            "pairscan-cuda: a launch of the pair kernel failed\n"},
           // The device says it has room, and has not: the least plan too
           // fails to be allocated, before the header.
           {"allocation", [](auto& s) { s.memory_limit = 62991; }, false,
            ", in the least memory a scan of 400 individuals needs on the GPU (two panels of 32 "
            "SNPs and the candidate buffers); free memory on the GPU, choose another with "
            "--device, or run the scan on the CPU with pairscan\n"}}) {
    driver_device = {};
    c.set(driver_device);
    const auto r = pairscan_test::run_program(args, make_driver_engine, "pairscan-cuda");
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.out.find("#####") != std::string::npos, c.header) << c.name;
    ASSERT_GE(r.err.size(), c.message.size()) << c.name;
    EXPECT_EQ(r.err.substr(r.err.size() - c.message.size()), c.message) << c.name << ": " << r.err;
  }
}

}  // namespace
