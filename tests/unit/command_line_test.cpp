// The two forms of the command line, named options and the seven positional
// arguments, with what each gives and the status of each refusal; and the
// files of --out against the report.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/driver.h"
#include "genotype/byte_matrix.h"
#include "load/text_loader.h"
#include "stats/interaction.h"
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
  const char* message;  // a part of the message; "" for ok
};

void PrintTo(const command_case& c, std::ostream* os) { *os << c.name; }

class CommandLineTableTest : public ::testing::TestWithParam<command_case> {};

TEST_P(CommandLineTableTest, StatusAndMessage) {
  const command_case& c = GetParam();
  const parsed p = parse(c.args);
  EXPECT_EQ(p.status, c.status) << p.message;
  EXPECT_NE(p.message.find(c.message), std::string::npos) << p.message;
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
        command_case{"geno", {"--geno", "g.txt", "--cases", "3", "--controls", "4", "--snps",
                              "300"},
                     command_line_status::ok, ""},
        command_case{"geno_without_counts", {"--geno", "g.txt", "--cases", "3"},
                     command_line_status::invalid, "--geno requires --controls and --snps"},
        command_case{"geno_alone", {"--geno", "g.txt"}, command_line_status::invalid,
                     "--geno requires --cases, --controls and --snps"},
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
        command_case{"two_inputs", {"--bfile", "a", "--geno", "b"}, command_line_status::invalid,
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

  const parsed geno = parse({"--geno", "g.txt", "--cases", "3", "--controls", "4", "--snps",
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

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::vector<std::string>> tsv_rows(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::vector<std::string> fields;
    size_t begin = 0;
    for (size_t tab; (tab = line.find('\t', begin)) != std::string::npos; begin = tab + 1) {
      fields.push_back(line.substr(begin, tab - begin));
    }
    fields.push_back(line.substr(begin));
    rows.push_back(fields);
  }
  return rows;
}

// The example, once as the report and once with --out: the same pairs in
// the same order with the same statistics.
TEST(OutFilesTest, PairsTableMatchesTheReportRowByRow) {
  const std::string example = std::string(PAIRSCAN_SOURCE_DIR) + "/examples/example.txt";
  const auto report = pairscan_test::run_literal(
      {example, "600", "400", "300", "300", "0.05", "0", "--report-p", "1e-6"});
  ASSERT_EQ(report.status, 0) << report.err;
  const pairscan_test::temp_fileset files("out");
  const auto with_out = pairscan_test::run_literal({"--geno", example, "--cases", "300",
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

namespace {

// A fileset with SNPs on X (by name and by PLINK's number 23): said once,
// with their count, and analysed as every other SNP is.
TEST(FilesetOptionsTest, SexChromosomeSnpsAreCountedInAWarning) {
  const pairscan_test::temp_fileset files("sex_chromosomes");
  const std::string& prefix = files.prefix();
  std::ofstream(prefix + ".fam") << "f a 0 0 1 2\nf b 0 0 1 1\nf c 0 0 2 2\nf d 0 0 2 1\n";
  std::ofstream(prefix + ".bim") << "X s1 0 1 A C\n23 s2 0 2 A C\n1 s3 0 3 A C\n";
  std::ofstream(prefix + ".bed", std::ios::binary)
      << std::string("\x6c\x1b\x01\x1b\x0e\x6c", 6);
  const auto r = pairscan_test::run_literal({"--bfile", prefix});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("pairscan: warning: 2 of the 3 SNPs in '" + prefix +
                       ".bim' are on X, Y, XY or MT; they are analysed as diploid autosomal "
                       "genotypes"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.out.find("Individuals=4 SNPs=3 cases=2 controls=2"), std::string::npos) << r.out;
  // The positional form takes the prefix too, where no such file exists.
  const auto positional = pairscan_test::run_literal({prefix, "4", "3", "2", "2", "0.05", "0"});
  EXPECT_EQ(positional.status, 0) << positional.err;
  EXPECT_EQ(positional.out, r.out);

  // --autosome: only SNP s3 is left, as SNP 0, with what it holds.
  const pairscan_test::temp_fileset outputs("autosome");
  const auto kept = pairscan_test::run_literal(
      {"--bfile", prefix, "--autosome", "--out", outputs.prefix(), "--report-p", "2"});
  ASSERT_EQ(kept.status, 0) << kept.err;
  EXPECT_NE(kept.err.find("--autosome: the 2 SNPs in '" + prefix +
                          ".bim' on X, Y, XY or MT are left out before indexing"),
            std::string::npos)
      << kept.err;
  std::ifstream snps_table(outputs.prefix() + ".snps.tsv");
  std::string header, row, extra;
  std::getline(snps_table, header);
  std::getline(snps_table, row);
  EXPECT_FALSE(std::getline(snps_table, extra));
  const auto fields = tsv_rows(row + "\n").front();
  ASSERT_EQ(fields.size(), 14u);
  EXPECT_EQ(std::vector<std::string>(fields.begin(), fields.begin() + 6),
            (std::vector<std::string>{"1", "3", "s3", "A", "C", "0"}));
  // Its genotypes are the third SNP's of the whole fileset: the same test.
  ASSERT_EQ(pairscan_test::run_literal({"--bfile", prefix, "--out", outputs.prefix()}).status, 0);
  const auto all = tsv_rows(read_file(outputs.prefix() + ".snps.tsv"));
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[3][5], "2");
  EXPECT_EQ(std::vector<std::string>(all[3].begin() + 6, all[3].end()),
            std::vector<std::string>(fields.begin() + 6, fields.end()));
}

}  // namespace
