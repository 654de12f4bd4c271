// The console protocol of whole runs: which lines appear, in which order, on
// which stream, and with which exit status.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cli/driver.h"
#include "support/test_support.h"

namespace {

using pairscan_test::run_literal;
using pairscan_test::temp_file;

const char* const header =
    "SNP 1   Uni p-value     SNP 2   Uni p-value     Chi-Square      P-value\n"
    "#####   ###########     #####   ###########     ########        ########\n";

std::string first_lines(const std::string& text, int count) {
  size_t end = 0;
  for (int i = 0; i < count && end != std::string::npos; ++i) {
    end = text.find('\n', end);
    if (end != std::string::npos) ++end;
  }
  return text.substr(0, end);
}

TEST(DriverTest, StatusLinesBeforeTheLoad) {
  const temp_file file("0 1\n");
  const auto r = run_literal({file.path(), "1000", "1000", "500", "500", "0.05", "0"});
  EXPECT_EQ(first_lines(r.out, 5),
            "Individuals=1000 SNPs=1000 cases=500 controls=500 Bonferroni-cutoff=0.050000 "
            "CUDA_DEVICE=0\n"
            "Univariate cutoff is 5.000000e-05\n"
            "Totaljobs is 499500\n"
            "Size of the data = 1000000\n"
            "Pair_cutoff = 1.001001e-07\n");
  // The file is two values short of a million: no completion lines.
  EXPECT_EQ(r.status, pairscan::exit_failure);
  EXPECT_EQ(r.out.find("SNP Data"), std::string::npos);
  EXPECT_NE(r.err.find("ends after 2 values"), std::string::npos) << r.err;
}

TEST(DriverTest, WholeRunOnTheWorkedExample) {
  const temp_file file(pairscan_test::matrix_text(
      {{0, 2, 1}, {1, 2, 7}, {2, 2, 1}, {0, 0, 1}, {0, 1, 1}, {1, 0, 1}, {0, 0, 1}}));
  const auto r = run_literal({file.path(), "7", "3", "3", "4", "1e-7", "0", "extra", "args"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err,
            "pairscan: warning: the extra argument 'extra' is ignored\n"
            "pairscan: warning: the extra argument 'args' is ignored\n"
            "pairscan: no pair can be tested: pairs are of SNPs more than 100 apart in file "
            "order, and there are 3 SNPs\n");
  EXPECT_EQ(r.out, std::string("Individuals=7 SNPs=3 cases=3 controls=4 Bonferroni-cutoff=0.000000 "
                               "CUDA_DEVICE=0\n"
                               "Univariate cutoff is 1.666667e-02\n"
                               "Totaljobs is 3\n"
                               "Size of the data = 21\n"
                               "Pair_cutoff = 3.333333e-08\n"
                               "SNP Data Transferred to the Memory....\n"
                               "Processing\n") +
                       header);
}

TEST(DriverTest, DeviceThatCannotBeSelectedEndsBeforeTheFile) {
  const auto r = run_literal({"/no/such/file", "2", "2", "1", "1", "0.05", "-1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "Individuals=2 SNPs=2 cases=1 controls=1 Bonferroni-cutoff=0.050000 CUDA_DEVICE=-1\n"
            "Error setting CUDA DEVICE\n");
}

TEST(DriverTest, FileThatCannotBeOpened) {
  const auto r = run_literal({"/no/such/file", "2", "2", "1", "1", "0.05", "0"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "Individuals=2 SNPs=2 cases=1 controls=1 Bonferroni-cutoff=0.050000 CUDA_DEVICE=0\n"
            "Univariate cutoff is 2.500000e-02\n"
            "Cannot Open the File");
  EXPECT_EQ(r.err, "pairscan: cannot open genotype file '/no/such/file': No such file or directory\n");
}

TEST(DriverTest, EmptyMatrixIsAnIncompleteLoad) {
  const temp_file file("");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{file.path(), "4", "0", "2", "2", "0.05", "0"},
        std::vector<std::string>{file.path(), "0", "5", "0", "0", "0.05", "0"}}) {
    const auto r = run_literal(args);
    EXPECT_EQ(r.status, 1);
    const std::string tail = args[2] == "0" ? "Univariate cutoff is inf\n"
                                              "Totaljobs is 0\n"
                                              "Size of the data = 0\n"
                                              "Pair_cutoff = inf\n"
                                            : "Univariate cutoff is 1.000000e-02\n"
                                              "Totaljobs is 10\n"
                                              "Size of the data = 0\n"
                                              "Pair_cutoff = 5.000000e-03\n";
    EXPECT_NE(r.out.find(tail + "ERROR: Complete data is not transferred to the Memory.\n"),
              std::string::npos)
        << r.out;
  }
}

TEST(DriverTest, BadInputFileFailsAfterTheStatusLines) {
  const temp_file file("0 1 2 1.5\n");
  const auto r = run_literal({file.path(), "2", "2", "1", "1", "0.05", "0"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("Pair_cutoff"), std::string::npos);
  EXPECT_EQ(r.out.find("SNP Data"), std::string::npos);
  EXPECT_EQ(r.err, "pairscan: genotype file '" + file.path() +
                       "', line 1: value #4 (individual 1, SNP 1) is not a whole number: '1.5'\n");
}

TEST(DriverTest, BadCommandLinesPrintNothingOnStandardOutput) {
  const auto too_few = run_literal({"g", "1", "1"});
  EXPECT_EQ(too_few.status, pairscan::exit_usage);
  EXPECT_EQ(too_few.out, "");
  EXPECT_EQ(too_few.err,
            "usage: pairscan GENOTYPE_FILE INDIVIDUALS SNPS CASES CONTROLS BONFERRONI_CUTOFF "
            "CUDA_DEVICE\n");
  const auto bad = run_literal({"g", "1", "1", "1", "0", "0.05", "zero"});
  EXPECT_EQ(bad.status, pairscan::exit_usage);
  EXPECT_EQ(bad.out, "");
  EXPECT_EQ(bad.err,
            "pairscan: argument 7 (CUDA_DEVICE) is 'zero'; it must be a whole number from "
            "-2147483648 to 2147483647\n");
}

TEST(DriverTest, SmallestScansCoverTheLastAnchors) {
  // 102 SNPs: one pair (0, 101). 202 SNPs: anchors 0 ... 100. A cutoff far
  // above 1 reports every tested pair once.
  for (const uint64_t snps : {101u, 102u, 202u}) {
    const auto m = pairscan_test::simulate(4, 4, snps, 0.0, 5, {});
    std::string text;
    for (uint64_t row = 0; row < 8; ++row) {
      for (uint64_t snp = 0; snp < snps; ++snp) {
        text += static_cast<char>('0' + m.codes[row * snps + snp]);
        text += ' ';
      }
    }
    const temp_file file(text);
    const auto r = run_literal({file.path(), "8", std::to_string(snps), "4", "4", "1e12", "0"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string report = r.out.substr(r.out.find(header) + std::string(header).size());
    const uint64_t anchors = snps > 101 ? snps - 101 : 0;
    EXPECT_EQ(static_cast<uint64_t>(std::count(report.begin(), report.end(), '\n')),
              anchors * (anchors + 1) / 2);
    if (snps == 202) {
      EXPECT_NE(report.find("\n100\t"), std::string::npos);
    }
    if (snps == 102) {
      EXPECT_EQ(report.substr(0, 2), "0\t");
    }
  }
}

TEST(DriverTest, EngineFailureEndsWithTheProgramsNameAndStatusOne) {
  const auto m = pairscan_test::simulate(4, 4, 110, 0.0, 5, {});
  std::string text;
  for (const uint8_t code : m.codes) text += std::string(1, static_cast<char>('0' + code)) + " ";
  const temp_file file(text);
  const auto r = pairscan_test::run_program({file.path(), "8", "110", "4", "4", "0.05", "0"},
                                            pairscan_test::make_failing_engine,
                                            "pairscan-cuda");
  EXPECT_EQ(r.status, pairscan::exit_failure);
  const std::string last_line =
      std::string("pairscan-cuda: ") + pairscan_test::failing_engine_message + "\n";
  ASSERT_GE(r.err.size(), last_line.size());
  EXPECT_EQ(r.err.substr(r.err.size() - last_line.size()), last_line) << r.err;
  EXPECT_NE(r.out.find(header), std::string::npos);
}

}  // namespace
