// The messages of an MPI job: what one side encodes, the other decodes, and
// a message cut short is refused, never read past its end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "mpi/mpi_messages.h"

namespace {

using pairscan::candidate;

TEST(MpiMessagesTest, CommandsAndReportsDecodeAsEncoded) {
  pairscan::load_command load;
  load.shape = {7, 300, 3, 4};
  load.fileset = true;
  load.selection = {{0, 1, -1, 1}, {1, 0, 1}};
  load.device = -2;
  load.path = "data/study.bed";
  pairscan::load_command loaded;
  ASSERT_TRUE(loaded.decode(load.encode()));
  EXPECT_EQ(loaded.shape.individuals, 7u);
  EXPECT_EQ(loaded.shape.snps, 300u);
  EXPECT_EQ(loaded.shape.cases, 3u);
  EXPECT_EQ(loaded.shape.controls, 4u);
  EXPECT_TRUE(loaded.fileset);
  EXPECT_EQ(loaded.selection.groups, load.selection.groups);
  EXPECT_EQ(loaded.selection.analysed, load.selection.analysed);
  EXPECT_EQ(loaded.device, -2);
  EXPECT_EQ(loaded.path, load.path);
  EXPECT_EQ(pairscan::command_of(load.encode()), pairscan::command_load);

  const pairscan::scan_command scan{21.5f, 3, true};
  pairscan::scan_command scanned;
  ASSERT_TRUE(scanned.decode(scan.encode()));
  EXPECT_EQ(scanned.threshold, 21.5f);
  EXPECT_EQ(scanned.threads, 3);
  EXPECT_TRUE(scanned.track_bests);
  // Each command refuses the other's bytes.
  EXPECT_FALSE(loaded.decode(scan.encode()));
  EXPECT_FALSE(scanned.decode(load.encode()));

  pairscan::rank_report report;
  ASSERT_TRUE(report.decode(pairscan::rank_report{false, "no memory"}.encode()));
  EXPECT_FALSE(report.ok);
  EXPECT_EQ(report.message, "no memory");

  pairscan::rows_batch rows;
  rows.first = 10;
  rows.count = 2;
  rows.codes = {0, 1, 2, 3, 0, 1};
  pairscan::rows_batch got;
  ASSERT_TRUE(got.decode(rows.encode()));
  EXPECT_EQ(got.first, 10u);
  EXPECT_EQ(got.count, 2u);
  EXPECT_EQ(got.codes, rows.codes);
}

// A quantitative trait's load command: a fileset of 3 individuals, all of
// the second group, with two covariates and the cis rule's partners.
pairscan::load_command trait_load() {
  pairscan::load_command load;
  load.shape = {3, 5, 0, 3};
  load.fileset = true;
  load.selection = {{1, 1, -1, 1}, {1, 1, 1, 1, 1}};
  load.path = "study.bed";
  load.test = pairscan::scan_test::interaction;
  load.cis = true;
  load.first_partners = {2, 3, 3, 5};
  load.quantitative = true;
  load.trait = {1.5, -2.25, 1e10};
  load.covariate_count = 2;
  load.covariates = {0.5, 0.5, 0.5, 3.0, -1.0, 2.0};
  load.pair_cutoff = 1e-7;
  return load;
}

TEST(MpiMessagesTest, TraitLoadCommandDecodesAsEncodedAndRefusesEveryCut) {
  const pairscan::load_command load = trait_load();
  const std::vector<uint8_t> bytes = load.encode();
  pairscan::load_command got;
  ASSERT_TRUE(got.decode(bytes));
  EXPECT_TRUE(got.quantitative);
  EXPECT_EQ(got.trait, load.trait);
  EXPECT_EQ(got.covariate_count, 2u);
  EXPECT_EQ(got.covariates, load.covariates);
  EXPECT_EQ(got.pair_cutoff, 1e-7);
  EXPECT_TRUE(got.cis);
  EXPECT_EQ(got.first_partners, load.first_partners);
  EXPECT_EQ(got.test, pairscan::scan_test::interaction);
  // Cut short anywhere, or with a byte too many, it is refused.
  for (size_t size = 0; size < bytes.size(); ++size) {
    EXPECT_FALSE(got.decode(std::vector<uint8_t>(bytes.begin(), bytes.begin() + size))) << size;
  }
  std::vector<uint8_t> longer = bytes;
  longer.push_back(0);
  EXPECT_FALSE(got.decode(longer));
}

// A load command whose parts do not fit one another is refused: a rank
// never sizes its trait, covariates or partners by a count it cannot trust.
TEST(MpiMessagesTest, InconsistentLoadCommandsAreRefused) {
  struct bad_case {
    const char* what;
    void (*spoil)(pairscan::load_command& load);
  };
  const bad_case cases[] = {
      {"a trait value too few", [](pairscan::load_command& l) { l.trait.pop_back(); }},
      {"a trait value too many", [](pairscan::load_command& l) { l.trait.push_back(1.0); }},
      {"a covariate value too few", [](pairscan::load_command& l) { l.covariates.pop_back(); }},
      {"more covariates than columns", [](pairscan::load_command& l) { l.covariate_count = 3; }},
      {"a covariate count that wraps",
       [](pairscan::load_command& l) { l.covariate_count = (uint64_t{1} << 63) + 2; }},
      {"a trait value not finite",
       [](pairscan::load_command& l) { l.trait[1] = std::numeric_limits<double>::quiet_NaN(); }},
      {"a covariate not finite",
       [](pairscan::load_command& l) {
         l.covariates[4] = std::numeric_limits<double>::infinity();
       }},
      {"a cutoff not a number",
       [](pairscan::load_command& l) { l.pair_cutoff = std::numeric_limits<double>::quiet_NaN(); }},
      {"a trait with cases", [](pairscan::load_command& l) { l.shape = {3, 5, 1, 2}; }},
      {"a trait without a fileset", [](pairscan::load_command& l) { l.fileset = false; }},
      {"a trait's values without a trait",
       [](pairscan::load_command& l) { l.quantitative = false; }},
      {"a count of individuals that wraps", [](pairscan::load_command& l) {
         l.quantitative = false;
         l.trait.clear();
         l.covariates.clear();
         l.covariate_count = 0;
         l.shape.cases = (uint64_t{1} << 63) + 1;
         l.shape.controls = uint64_t{1} << 63;
       }},
      {"a first partner not above its anchor",
       [](pairscan::load_command& l) { l.first_partners[1] = 1; }},
      {"a first partner that falls", [](pairscan::load_command& l) { l.first_partners = {3, 2}; }},
      {"a first partner past the SNPs", [](pairscan::load_command& l) { l.first_partners[3] = 6; }},
      {"more anchors than SNPs",
       [](pairscan::load_command& l) { l.first_partners = {5, 5, 5, 5, 5, 5}; }},
      {"partners without the cis rule", [](pairscan::load_command& l) { l.cis = false; }},
  };
  for (const bad_case& c : cases) {
    pairscan::load_command load = trait_load();
    c.spoil(load);
    pairscan::load_command got;
    EXPECT_FALSE(got.decode(load.encode())) << c.what;
  }
}

TEST(MpiMessagesTest, TileRecordsWithAndWithoutTablesDecodeAsEncoded) {
  pairscan::tile_record plain;
  plain.tile = 4;
  plain.done = false;
  plain.candidates = {{1, 200, 30.5f}, {2, 300, 41.0f}};
  pairscan::tile_record with_tables;
  with_tables.tile = 9;
  with_tables.done = true;
  with_tables.candidates = {{5, 900, 12.0f}};
  pairscan::interaction_table table;
  table.counts[1][2][0] = 17;
  with_tables.tables = {table};
  pairscan::tile_record empty_done;
  empty_done.tile = 11;
  empty_done.done = true;
  pairscan::byte_writer out;
  for (const auto* record : {&plain, &with_tables, &empty_done}) {
    pairscan::tiles_batch::encode_record(*record, out);
  }
  pairscan::tiles_batch batch;
  ASSERT_TRUE(batch.decode(out.bytes));
  ASSERT_EQ(batch.records.size(), 3u);
  EXPECT_EQ(batch.records[0].tile, 4u);
  EXPECT_FALSE(batch.records[0].done);
  ASSERT_EQ(batch.records[0].candidates.size(), 2u);
  EXPECT_EQ(batch.records[0].candidates[1].partner, 300u);
  EXPECT_EQ(batch.records[0].candidates[1].statistic, 41.0f);
  EXPECT_TRUE(batch.records[0].tables.empty());
  EXPECT_TRUE(batch.records[1].done);
  ASSERT_EQ(batch.records[1].tables.size(), 1u);
  EXPECT_EQ(batch.records[1].tables[0].counts[1][2][0], 17u);
  EXPECT_TRUE(batch.records[2].candidates.empty());
  EXPECT_TRUE(batch.records[2].done);

  // A batch cut anywhere but at a record's end is refused; cut there, it
  // holds the records before.
  std::vector<size_t> ends;
  pairscan::byte_writer growing;
  for (const auto* record : {&plain, &with_tables, &empty_done}) {
    pairscan::tiles_batch::encode_record(*record, growing);
    ends.push_back(growing.bytes.size());
  }
  for (size_t size = 0; size < out.bytes.size(); ++size) {
    const std::vector<uint8_t> shorter(out.bytes.begin(), out.bytes.begin() + size);
    const size_t records = static_cast<size_t>(
        std::find(ends.begin(), ends.end(), size) - ends.begin()) + 1;
    pairscan::tiles_batch partial;
    if (size == 0) {
      EXPECT_TRUE(partial.decode(shorter));
      EXPECT_TRUE(partial.records.empty());
    } else if (records <= ends.size()) {
      EXPECT_TRUE(partial.decode(shorter)) << size;
      EXPECT_EQ(partial.records.size(), records) << size;
    } else {
      EXPECT_FALSE(partial.decode(shorter)) << size;
    }
  }
}

// A message goes out in parts an int can count: none larger than the part
// size, all of it in order, and an empty message as one empty part.
TEST(MpiMessagesTest, MessagePartsCoverTheMessageWithinThePartSize) {
  struct part_case {
    uint64_t bytes;
    uint64_t part_bytes;
    std::vector<uint64_t> parts;
  };
  for (const part_case& c :
       {part_case{0, 8, {0}}, part_case{5, 8, {5}}, part_case{8, 8, {8}},
        part_case{17, 8, {8, 8, 1}},
        part_case{uint64_t{5} << 30, uint64_t{1} << 30,
                  {uint64_t{1} << 30, uint64_t{1} << 30, uint64_t{1} << 30, uint64_t{1} << 30,
                   uint64_t{1} << 30}}}) {
    EXPECT_EQ(pairscan::message_part_sizes(c.bytes, c.part_bytes), c.parts) << c.bytes;
  }
}

}  // namespace
