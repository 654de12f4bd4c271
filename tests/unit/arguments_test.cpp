#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "cli/arguments.h"

namespace {

using pairscan::argument_status;

argument_status parse(const std::vector<std::string>& args, pairscan::run_parameters& params,
                      std::string& message) {
  std::vector<const char*> argv{"pairscan"};
  for (const auto& arg : args) argv.push_back(arg.c_str());
  return pairscan::parse_arguments(static_cast<int>(argv.size()), argv.data(), params, message);
}

TEST(ArgumentsTest, DerivedValues) {
  pairscan::run_parameters p;
  std::string message;
  ASSERT_EQ(parse({"g.txt", "1000", "1000", "500", "500", "0.05", "0", "ignored"}, p, message),
            argument_status::ok);
  EXPECT_EQ(p.genotype_path, "g.txt");
  EXPECT_EQ(p.data_size, 1000000u);
  EXPECT_EQ(p.total_jobs, 499500u);
  EXPECT_EQ(p.univariate_cutoff, static_cast<float>(0.05 / 1000.0));
  // The quotient is a float, widened: not the double 0.05 / 499500.
  EXPECT_EQ(p.pair_cutoff, static_cast<double>(0.05f / 499500.0f));
  EXPECT_NE(p.pair_cutoff, 0.05 / 499500.0);

  // total_jobs enters the division as the nearest float: 4999949824.
  ASSERT_EQ(parse({"g", "0", "100000", "0", "0", "1", "0"}, p, message), argument_status::ok);
  EXPECT_EQ(p.total_jobs, 4999950000u);
  EXPECT_EQ(static_cast<float>(p.total_jobs), 4999949824.0f);
  EXPECT_EQ(p.pair_cutoff, static_cast<double>(1.0f / 4999949824.0f));

  // No pairs: a division by zero, positive infinity.
  for (const char* snps : {"0", "1"}) {
    ASSERT_EQ(parse({"g", "0", snps, "0", "0", "0.05", "0"}, p, message), argument_status::ok);
    EXPECT_EQ(p.total_jobs, 0u);
    EXPECT_TRUE(std::isinf(p.pair_cutoff));
  }
  // Matrices past 2^32 bytes keep their full size.
  ASSERT_EQ(parse({"g", "100000", "100000", "50000", "50000", "0.05", "0"}, p, message),
            argument_status::ok);
  EXPECT_EQ(p.data_size, 10000000000u);
  // Signs, 1e-7, and the largest counts are accepted.
  ASSERT_EQ(parse({"g", "+4294967294", "4294967295", "2147483647", "2147483647", "1e-7", "-1"}, p,
                  message),
            argument_status::ok)
      << message;
  EXPECT_EQ(p.bonferroni_cutoff, 1e-7f);
  EXPECT_EQ(p.cuda_device, -1);
  // The largest float is still a cutoff.
  ASSERT_EQ(parse({"g", "2", "3", "1", "1", "3.4e38", "0"}, p, message), argument_status::ok)
      << message;
  EXPECT_EQ(p.bonferroni_cutoff, 3.4e38f);
}

struct bad_arguments {
  std::vector<std::string> args;
  std::string message;
};

void PrintTo(const bad_arguments& c, std::ostream* os) { *os << c.message; }

class BadArgumentsTest : public ::testing::TestWithParam<bad_arguments> {};

TEST_P(BadArgumentsTest, IsRefusedWithAMessageNamingTheArgument) {
  pairscan::run_parameters p;
  std::string message;
  EXPECT_EQ(parse(GetParam().args, p, message), argument_status::invalid);
  EXPECT_EQ(message, GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Table, BadArgumentsTest,
    ::testing::Values(
        bad_arguments{{"g", "12abc", "3", "1", "1", "0.05", "0"},
                      "argument 2 (INDIVIDUALS) is '12abc'; it must be a whole number from 0 to "
                      "4294967295"},
        bad_arguments{{"g", "2", "abc", "1", "1", "0.05", "0"},
                      "argument 3 (SNPS) is 'abc'; it must be a whole number from 0 to 4294967295"},
        bad_arguments{{"g", "2", "4294967297", "1", "1", "0.05", "0"},
                      "argument 3 (SNPS) is '4294967297'; it must be a whole number from 0 to "
                      "4294967295"},
        bad_arguments{{"g", "2", "3", "", "1", "0.05", "0"},
                      "argument 4 (CASES) is ''; it must be a whole number from -2147483648 to "
                      "2147483647"},
        bad_arguments{{"g", "2", "3", "1", " 1", "0.05", "0"},
                      "argument 5 (CONTROLS) is ' 1'; it must be a whole number from -2147483648 "
                      "to 2147483647"},
        bad_arguments{{"g", "-1", "3", "1", "1", "0.05", "0"},
                      "argument 2 (INDIVIDUALS) is '-1'; it must be a whole number from 0 to "
                      "4294967295"},
        bad_arguments{{"g", "2", "3", "1", "1", "0.05x", "0"},
                      "argument 6 (BONFERRONI_CUTOFF) is '0.05x'; it must be a finite number, "
                      "such as 0.05 or 1e-7"},
        bad_arguments{{"g", "2", "3", "1", "1", "nan", "0"},
                      "argument 6 (BONFERRONI_CUTOFF) is 'nan'; it must be a finite number, "
                      "such as 0.05 or 1e-7"},
        // Finite as a double, infinite in the single precision of the scan.
        bad_arguments{{"g", "2", "3", "1", "1", "1e39", "0"},
                      "argument 6 (BONFERRONI_CUTOFF) is '1e39'; it must be a finite number, "
                      "such as 0.05 or 1e-7"},
        bad_arguments{{"g", "2", "3", "1", "1", "-1e39", "0"},
                      "argument 6 (BONFERRONI_CUTOFF) is '-1e39'; it must be a finite number, "
                      "such as 0.05 or 1e-7"},
        bad_arguments{{"g", "2", "3", "1", "1", "0.05", "1.0"},
                      "argument 7 (CUDA_DEVICE) is '1.0'; it must be a whole number from "
                      "-2147483648 to 2147483647"},
        bad_arguments{{"g", "1000", "3", "500", "400", "0.05", "0"},
                      "CASES (500) and CONTROLS (400) must be at least 0 and add up to "
                      "INDIVIDUALS (1000)"},
        bad_arguments{{"g", "0", "3", "-5", "5", "0.05", "0"},
                      "CASES (-5) and CONTROLS (5) must be at least 0 and add up to INDIVIDUALS "
                      "(0)"}));

TEST(ArgumentsTest, FewerThanSevenArguments) {
  pairscan::run_parameters p;
  std::string message;
  EXPECT_EQ(parse({"g", "1", "1", "1", "0", "0.05"}, p, message), argument_status::too_few);
  EXPECT_EQ(parse({}, p, message), argument_status::too_few);
  EXPECT_EQ(pairscan::usage_line("pairscan"),
            "usage: pairscan GENOTYPE_FILE INDIVIDUALS SNPS CASES CONTROLS BONFERRONI_CUTOFF "
            "CUDA_DEVICE");
}

}  // namespace
