// Runs with --out: the results tables against the report, the log, and the
// progress lines of a run whose standard error is a file.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <unistd.h>

#include "cli/driver.h"
#include "genotype/byte_matrix.h"
#include "load/text_loader.h"
#include "stats/interaction.h"
#include "support/test_support.h"

namespace {

using pairscan_test::read_file;
using pairscan_test::tsv_rows;
// The example, once as the report and once with --out: the same pairs in
// the same order with the same statistics.
TEST(OutFilesTest, PairsTableMatchesTheReportRowByRow) {
  const std::string example = std::string(PAIRSCAN_SOURCE_DIR) + "/examples/example.txt";
  const auto report = pairscan_test::run_literal(
      {example, "600", "400", "300", "300", "0.05", "0", "--report-p", "1e-6"});
  ASSERT_EQ(report.status, 0) << report.err;
  const pairscan_test::temp_fileset files("out");
  const auto with_out = pairscan_test::run_literal({"--matrix", example, "--cases", "300",
                                                    "--controls", "300", "--snps", "400",
                                                    "--report-p", "1e-6", "--out", files.prefix()});
  ASSERT_EQ(with_out.status, 0) << with_out.err;
  EXPECT_EQ(with_out.out.find("Individuals="), std::string::npos) << "the report went to stdout";
  // Standard output is the log, less the progress lines the log gets too.
  const std::string log = read_file(files.prefix() + ".log");
  std::istringstream log_lines(log);
  std::string shown;
  for (std::string line; std::getline(log_lines, line);) {
    if (line.rfind("pair scan: ", 0) != 0) shown += line + "\n";
  }
  EXPECT_NE(log.find("pair scan: 100.0% of 44850 pairs"), std::string::npos) << log;
  EXPECT_EQ(with_out.out, shown);
  EXPECT_NE(log.find("\nhits: "), std::string::npos);
  EXPECT_EQ(log.substr(log.size() - 5), "done\n");

  pairscan::byte_matrix matrix;
  const pairscan::matrix_shape shape{600, 400, 300, 300};
  ASSERT_TRUE(matrix.allocate(shape));
  {
    std::FILE* in = std::fopen(example.c_str(), "r");
    std::string message;
    ASSERT_TRUE(pairscan::load_genotype_text(in, example, shape, matrix, message)) << message;
    std::fclose(in);
  }
  const auto table = tsv_rows(read_file(files.prefix() + ".pairs.tsv"));
  const std::string header = report.out.substr(0, report.out.find("#####"));
  const auto legacy = tsv_rows(report.out.substr(report.out.find('\n', header.size()) + 1));
  ASSERT_GE(table.size(), 3u);
  ASSERT_EQ(table.size(), legacy.size() + 1);
  EXPECT_EQ(table[0].size(), 21u);
  EXPECT_EQ(table[0][0], "CHR1");
  for (size_t row = 0; row < legacy.size(); ++row) {
    const auto& t = table[row + 1];
    const auto& l = legacy[row];
    ASSERT_EQ(t.size(), 21u);
    EXPECT_EQ(t[10], l[0]);  // IDX1
    EXPECT_EQ(t[11], l[2]);  // IDX2
    EXPECT_EQ(t[2], l[0]);   // SNP IDs are the indices for the text matrix
    EXPECT_EQ(t[0], "NA");
    EXPECT_EQ(t[14], l[4]);  // CHISQ, the same float
    EXPECT_EQ(t[16], l[5]);  // P
    // The single-SNP p-values in double against the report's float.
    EXPECT_NEAR(std::stod(t[12]), std::stod(l[1]), std::stod(l[1]) * 1e-6);
    EXPECT_NEAR(std::stod(t[17]), -std::log10(std::stod(l[5])), 1e-3);
    // The interaction test of the same pair, from the matrix itself.
    const pairscan::interaction_result interaction = pairscan::interaction_test(
        pairscan::interaction_table_of(matrix, std::stoull(t[10]), std::stoull(t[11])));
    char expected[32];
    std::snprintf(expected, sizeof expected, "%.6e", interaction.statistic);
    EXPECT_EQ(t[18], expected);
    EXPECT_EQ(t[19], std::to_string(interaction.degrees_of_freedom));
  }
  // --int-p keeps the rows whose interaction p-value is below it.
  const pairscan_test::temp_fileset none("int_p");
  ASSERT_EQ(pairscan_test::run_literal({example, "600", "400", "300", "300", "0.05", "0",
                                        "--report-p", "1e-6", "--out", none.prefix(),
                                        "--int-p", "1e-300"})
                .status,
            0);
  EXPECT_EQ(tsv_rows(read_file(none.prefix() + ".pairs.tsv")).size(), 1u);
}

// A run that fails half-way: its log never says "done".
// A table that cannot be written whole (here each in turn a link to a
// device that is always full) fails the run, and the message names it.
TEST(OutFilesTest, TablesThatCannotBeWrittenFailTheRun) {
  const std::string example = std::string(PAIRSCAN_SOURCE_DIR) + "/examples/example.txt";
  for (const std::string table : {"pairs.tsv", "snps.tsv", "qq.tsv"}) {
    const pairscan_test::temp_fileset files("full_" + table.substr(0, 2));
    const std::string path = files.prefix() + "." + table;
    ASSERT_EQ(symlink("/dev/full", path.c_str()), 0) << path;
    const auto r = pairscan_test::run_literal(
        {example, "600", "400", "300", "300", "0.05", "0", "--out", files.prefix()});
    EXPECT_EQ(r.status, pairscan::exit_failure) << table;
    const std::string expected = "pairscan: cannot write '" + path + "': ";
    EXPECT_NE(r.err.find(expected), std::string::npos) << table << ": " << r.err;
    std::remove(path.c_str());
  }
}

TEST(OutFilesTest, LogOfARunThatDidNotFinishHasNoDone) {
  const std::string example = std::string(PAIRSCAN_SOURCE_DIR) + "/examples/example.txt";
  const pairscan_test::temp_fileset files("unfinished");
  const auto r = pairscan_test::run_program(
      {example, "600", "400", "300", "300", "0.05", "0", "--out", files.prefix()},
      pairscan_test::make_failing_engine);
  EXPECT_EQ(r.status, pairscan::exit_failure);
  const std::string log = read_file(files.prefix() + ".log");
  EXPECT_NE(log.find("pairs tested: 44850"), std::string::npos) << log;
  EXPECT_EQ(log.find("done"), std::string::npos) << log;
}

TEST(ProgressTest, LinesWhenStandardErrorIsAFile) {
  const std::string example = std::string(PAIRSCAN_SOURCE_DIR) + "/examples/example.txt";
  const auto r = pairscan_test::run_literal({example, "600", "400", "300", "300", "0.05", "0"});
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.err.find('\r'), std::string::npos);
  EXPECT_NE(r.err.find("pair scan: 100.0% of 44850 pairs"), std::string::npos) << r.err;
  // One line for each tenth at most, and the last one.
  size_t lines = 0;
  for (const char c : r.err) lines += c == '\n';
  EXPECT_GE(lines, 2u);
  EXPECT_LE(lines, 11u);
}

}  // namespace
