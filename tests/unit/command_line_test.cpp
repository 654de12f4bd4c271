// The two forms of the command line, named options and the seven positional
// arguments, with what each gives and the status of each refusal; and the
// files of --out against the report.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/driver.h"
#include "support/test_support.h"

namespace {

using pairscan::command_line_status;

struct parsed {
  command_line_status status;
  pairscan::run_parameters params;
  pairscan::run_options options;
  std::string message;
};

parsed parse(const std::vector<std::string>& args, bool gpu = false) {
  std::vector<const char*> argv{"pairscan"};
  for (const auto& arg : args) argv.push_back(arg.c_str());
  parsed p;
  const pairscan::program_build build{"pairscan", gpu, "pairscan 0.1"};
  p.status = pairscan::parse_command_line(static_cast<int>(argv.size()), argv.data(), build,
                                          p.params, p.options, p.message);
  return p;
}

struct command_case {
  const char* name;
  std::vector<std::string> args;
  command_line_status status;
  const char* message;  // a part of the message; an ok parse has none
};

void PrintTo(const command_case& c, std::ostream* os) { *os << c.name; }

class CommandLineTableTest : public ::testing::TestWithParam<command_case> {};

TEST_P(CommandLineTableTest, StatusAndMessage) {
  const command_case& c = GetParam();
  const parsed p = parse(c.args);
  EXPECT_EQ(p.status, c.status) << p.message;
  if (c.status == command_line_status::ok) {
    EXPECT_EQ(p.message, "");
  } else {
    ASSERT_NE(std::string(c.message), "") << "a case that fails names its message";
    EXPECT_NE(p.message.find(c.message), std::string::npos) << p.message;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, CommandLineTableTest,
    ::testing::Values(
        command_case{"positional", {"g", "4", "200", "2", "2", "0.05", "0"},
                     command_line_status::ok, ""},
        command_case{"positional_then_options",
                     {"g", "4", "200", "2", "2", "0.05", "0", "--threads", "8", "--out", "o"},
                     command_line_status::ok, ""},
        command_case{"positional_unknown_option",
                     {"g", "4", "200", "2", "2", "0.05", "0", "--thread", "8"},
                     command_line_status::invalid, "did you mean --threads?"},
        command_case{"too_few", {"g", "4", "200"}, command_line_status::usage,
                     "usage: pairscan GENOTYPE_FILE"},
        command_case{"nothing", {}, command_line_status::usage, "usage: pairscan"},
        command_case{"bfile", {"--bfile", "study"}, command_line_status::ok, ""},
        command_case{"bed_with_alpha", {"--bed", "study.bed", "--alpha", "1e-3"},
                     command_line_status::ok, ""},
        command_case{"matrix", {"--matrix", "g.txt", "--cases", "3", "--controls", "4",
                                "--snps", "300"},
                     command_line_status::ok, ""},
        command_case{"matrix_without_counts", {"--matrix", "g.txt", "--cases", "3"},
                     command_line_status::invalid, "--matrix requires --controls and --snps"},
        command_case{"matrix_alone", {"--matrix", "g.txt"}, command_line_status::invalid,
                     "--matrix requires --cases, --controls and --snps"},
        // --geno's old meaning, the text matrix, is answered with its new name.
        command_case{"geno_with_a_file", {"--geno", "g.txt", "--cases", "3", "--controls", "4",
                                          "--snps", "300"},
                     command_line_status::invalid,
                     "--geno must be a number from 0 to 1, such as 0.05 (PLINK's SNP missingness "
                     "filter), not 'g.txt'; the genotype text matrix is --matrix FILE"},
        command_case{"geno_filter", {"--bfile", "a", "--geno", "0.05"}, command_line_status::ok,
                     ""},
        command_case{"filter_of_a_matrix", {"--matrix", "g.txt", "--cases", "3", "--controls",
                                            "4", "--snps", "300", "--maf", "0.01"},
                     command_line_status::invalid, "which a text matrix has not"},
        command_case{"parallel", {"--bfile", "a", "--parallel", "2", "5"},
                     command_line_status::ok, ""},
        command_case{"parallel_part_zero", {"--bfile", "a", "--parallel", "0", "5"},
                     command_line_status::invalid, "K must be from 1 to N"},
        command_case{"parallel_part_past_n", {"--bfile", "a", "--parallel", "6", "5"},
                     command_line_status::invalid, "K must be from 1 to N"},
        command_case{"parallel_one_number", {"g", "4", "200", "2", "2", "0.05", "0",
                                             "--parallel", "1"},
                     command_line_status::invalid, "--parallel"},
        command_case{"parallel_with_top", {"--bfile", "a", "--parallel", "1", "2", "--top", "5"},
                     command_line_status::invalid, "no part of --parallel"},
        command_case{"two_inputs", {"--bfile", "a", "--matrix", "b"}, command_line_status::invalid,
                     "excludes"},
        command_case{"no_input", {"--alpha", "0.05"}, command_line_status::invalid, "no input"},
        command_case{"stray_word", {"--bfile", "a", "b"}, command_line_status::invalid,
                     "'b' is neither an option"},
        command_case{"unknown_named", {"--bfile", "a", "--otu", "x"},
                     command_line_status::invalid, "did you mean --out?"},
        command_case{"zero_threads", {"--bfile", "a", "--threads", "0"},
                     command_line_status::invalid, "--threads"},
        command_case{"device_on_the_cpu", {"--bfile", "a", "--device", "1"},
                     command_line_status::invalid, "--device"},
        command_case{"alpha_beyond_float", {"--bfile", "a", "--alpha", "1e39"},
                     command_line_status::invalid, "finite single-precision"},
        command_case{"help", {"--help"}, command_line_status::help, "--bfile"},
        command_case{"help_after_positional", {"g", "4", "200", "2", "2", "0.05", "0", "--help"},
                     command_line_status::help, "Usage: pairscan"},
        command_case{"version", {"--version"}, command_line_status::version, "pairscan 0.1"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CommandLineTest, WhatEachFormGives) {
  const parsed positional = parse({"g", "4", "200", "2", "2", "0.05", "0", "--threads", "3",
                                   "extra", "--report-p", "1e-4"});
  ASSERT_EQ(positional.status, command_line_status::ok) << positional.message;
  EXPECT_EQ(positional.params.snps, 200u);
  EXPECT_EQ(positional.options.threads, 3);
  EXPECT_EQ(positional.options.ignored, std::vector<std::string>{"extra"});
  EXPECT_EQ(positional.params.pair_cutoff, 1e-4);
  EXPECT_FALSE(positional.options.counts_from_fileset);

  const parsed bfile = parse({"--bfile", "data/study", "--out", "res"});
  ASSERT_EQ(bfile.status, command_line_status::ok);
  EXPECT_EQ(bfile.params.genotype_path, "data/study.bed");
  EXPECT_TRUE(bfile.options.counts_from_fileset);
  EXPECT_EQ(bfile.params.bonferroni_cutoff, 0.05f);
  EXPECT_EQ(bfile.options.out_prefix, "res");

  const parsed geno = parse({"--matrix", "g.txt", "--cases", "3", "--controls", "4", "--snps",
                             "300", "--alpha", "0.01"});
  ASSERT_EQ(geno.status, command_line_status::ok);
  EXPECT_EQ(geno.params.individuals, 7u);
  EXPECT_EQ(geno.params.cases, 3);
  EXPECT_EQ(geno.params.total_jobs, 300u * 299u / 2u);
  EXPECT_EQ(geno.params.pair_cutoff, static_cast<double>(0.01f / 44850.0f));

  const parsed device = parse({"--bfile", "a", "--device", "2"}, true);
  ASSERT_EQ(device.status, command_line_status::ok) << device.message;
  EXPECT_EQ(device.params.cuda_device, 2);
}

}  // namespace
