// PLINK's sample and SNP filters: every bad input refused with its message
// and status before the banner; the Hardy-Weinberg exact test against
// plink1.9 --hardy; --chr lists as PLINK 1.9 reads them. (The filters'
// results against plink1.9 --make-bed are tests/plink/filters.sh.)
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "load/chromosome_codes.h"
#include "load/genotype_qc.h"
#include "support/test_support.h"

namespace {

using pairscan_test::run_literal;

// P of the controls' rows of plink1.9 --hardy on a simulated fileset
// (tests/plink/filters.sh's, seed 7), printed to four significant digits.
TEST(FilesetFiltersTest, HardyWeinbergExactTestAsPlinkHardy) {
  const struct {
    uint64_t hom_a1, het, hom_a2;
    double p;
  } rows[] = {
      {3, 11, 129, 0.007042}, {13, 40, 92, 0.01588}, {35, 60, 44, 0.1258},
      {7, 40, 91, 0.4134},    {19, 65, 62, 0.856},
  };
  for (const auto& row : rows) {
    const double p = pairscan::hardy_weinberg_exact_p(row.het, row.hom_a1, row.hom_a2);
    EXPECT_NEAR(p / row.p, 1.0, 1e-3) << row.hom_a1 << "/" << row.het << "/" << row.hom_a2;
  }
  EXPECT_EQ(pairscan::hardy_weinberg_exact_p(0, 0, 0), 1.0);
  EXPECT_EQ(pairscan::hardy_weinberg_exact_p(0, 100, 0), 1.0);  // one allele only
  // The allele counts' only other table, 1/0/1 against 0/2/0: P(0 hets) =
  // 1/3 and P(2 hets) = 2/3 by the exact distribution, so p = 1/3 and 1.
  EXPECT_NEAR(pairscan::hardy_weinberg_exact_p(0, 1, 1), 1.0 / 3.0, 1e-12);
  EXPECT_EQ(pairscan::hardy_weinberg_exact_p(2, 0, 0), 1.0);
}

// Each list checked with plink1.9 --bfile ... --chr LIST on a .bim of
// chromosomes chr1, X and 25: the variants it loads.
TEST(FilesetFiltersTest, ChromosomeListsAsPlinkReadsThem) {
  const struct {
    const char* list;
    std::vector<int> chromosomes;
  } lists[] = {
      {"1-4,X", {1, 2, 3, 4, 23}},
      {"23", {23}},
      {"x", {23}},
      {"chrX", {23}},
      {"XY", {25}},
      {"M", {26}},
      {"1-X", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23}},
      {"0", {0}},
      {"chr22,mt", {22, 26}},
      {"1,,2", {1, 2}},
  };
  for (const auto& l : lists) {
    pairscan::chromosome_set set;
    std::string message;
    ASSERT_TRUE(pairscan::parse_chromosome_list(l.list, set, message)) << l.list << message;
    std::vector<int> named;
    for (int number = 0; number <= pairscan::largest_chromosome; ++number) {
      if (set[number]) named.push_back(number);
    }
    EXPECT_EQ(named, l.chromosomes) << l.list;
  }
}

// A fileset of six individuals and three SNPs, with its lists.
struct listed_fileset {
  pairscan_test::temp_fileset files{"filters"};
  std::string prefix = files.prefix();
  listed_fileset() {
    std::ofstream(prefix + ".fam")
        << "f a 0 0 1 2\nf b 0 0 1 1\nf c 0 0 2 2\nf d 0 0 2 2\nf e 0 0 1 1\nf g 0 0 1 1\n";
    std::ofstream(prefix + ".bim") << "1 s1 0 1 A C\n2 s2 0 2 A C\n3 s3 0 3 A C\n";
    std::ofstream(prefix + ".bed", std::ios::binary)
        << std::string("\x6c\x1b\x01", 3) << std::string("\x1b\x0e\x6c\x03\xff\x00", 6);
  }
  std::string list(const std::string& name, const std::string& text) const {
    std::ofstream(prefix + "." + name) << text;
    return prefix + "." + name;
  }
};

TEST(FilesetFiltersTest, BadInputIsRefusedWithItsPlace) {
  const struct {
    const char* name;
    std::vector<std::string> options;  // "@NAME:text" is a list file written first
    int status;
    const char* message;  // after "pairscan: ", with PREFIX for the fileset's prefix
  } cases[] = {
      {"missing_keep",
       {"--keep", "PREFIX.nothing"},
       1,
       "--keep: cannot open 'PREFIX.nothing': No such file or directory"},
      {"missing_extract",
       {"--extract", "PREFIX.nothing"},
       1,
       "--extract: cannot open 'PREFIX.nothing': No such file or directory"},
      {"one_field_remove",
       {"--remove", "@remove:f a\n\nf\n"},
       1,
       "--remove: 'PREFIX.remove', line 3: one field ('f'), but each line names an individual "
       "by family ID and individual ID"},
      {"unknown_chromosome",
       {"--chr", "1,27"},
       1,
       "--chr: '27' is not a chromosome code (PLINK reads 1 to 26, X, Y, XY, MT (or M) and 0, "
       "with or without chr)"},
      {"chromosome_name",
       {"--chr", "chrQ"},
       1,
       "--chr: 'chrQ' is not a chromosome code (PLINK reads 1 to 26, X, Y, XY, MT (or M) and 0, "
       "with or without chr)"},
      {"backward_range",
       {"--chr", "3-1"},
       1,
       "--chr: the range '3-1' must go from a chromosome to a later one"},
      {"empty_list",
       {"--chr", ","},
       1,
       "--chr ',' names no chromosome; give codes and ranges separated by commas, such as "
       "1-4,22,X"},
      {"no_snp_left",
       {"--extract", "@extract:s9\n"},
       1,
       "no SNP of 'PREFIX.bim' is left after the filters (--extract PREFIX.extract: 3 SNPs "
       "removed, 0 remaining)"},
      {"one_control_left",
       {"--remove", "@remove:f b\nf e\n"},
       1,
       "'PREFIX.fam' gives 3 cases and 1 control after the filters; a case/control scan needs "
       "at least two of each"},
      {"mind_out_of_range",
       {"--mind", "1.5"},
       2,
       "--mind must be a number from 0 to 1, such as 0.1, not '1.5'"},
      {"hwe_not_a_number",
       {"--hwe", "1e-6x"},
       2,
       "--hwe must be a number from 0 to below 1, such as 1e-6, not '1e-6x'"},
      // PLINK 1.9: "Invalid --hwe threshold '1'", "--maf parameter '0' too small
      // (must be > 0)", "'0.6' too large (must be <= 0.5)".
      {"hwe_one",
       {"--hwe", "1"},
       2,
       "--hwe must be a number from 0 to below 1, such as 1e-6, not '1'"},
      {"maf_zero",
       {"--maf", "0"},
       2,
       "--maf must be a number above 0 and at most 0.5, such as 0.01, not '0'"},
      {"maf_above_half",
       {"--maf", "0.6"},
       2,
       "--maf must be a number above 0 and at most 0.5, such as 0.01, not '0.6'"},
  };
  for (const auto& c : cases) {
    listed_fileset f;
    std::vector<std::string> args{"--bfile", f.prefix};
    for (std::string option : c.options) {
      if (option[0] == '@') {
        const size_t colon = option.find(':');
        option = f.list(option.substr(1, colon - 1), option.substr(colon + 1));
      }
      const size_t at = option.find("PREFIX");
      if (at != std::string::npos) option.replace(at, 6, f.prefix);
      args.push_back(option);
    }
    std::string expected = std::string("pairscan: ") + c.message + "\n";
    for (size_t at; (at = expected.find("PREFIX")) != std::string::npos;) {
      expected.replace(at, 6, f.prefix);
    }
    const auto run = run_literal(args);
    EXPECT_EQ(run.status, c.status) << c.name;
    EXPECT_EQ(run.err, expected) << c.name;
    EXPECT_EQ(run.out, "") << c.name;
  }
}

// --maf on SNPs of no call and of one allele: plink1.9 --bfile ... --maf 0.01
// --make-bed on this fileset keeps s1 (no call, MAF NA in --freq) and s3
// and removes s2 (MAF 0).
TEST(FilesetFiltersTest, MinorAlleleFrequencyOfNoCallsKeepsTheSnp) {
  listed_fileset f;
  std::ofstream(f.prefix + ".bed", std::ios::binary)
      << std::string("\x6c\x1b\x01", 3) << std::string("\x55\x05\x00\x00\x1b\x0e", 6);
  const pairscan_test::temp_fileset out("maf_no_calls");
  const auto run = run_literal({"--bfile", f.prefix, "--maf", "0.01", "--out", out.prefix()});
  ASSERT_EQ(run.status, 0) << run.err;
  const auto rows = pairscan_test::tsv_rows(pairscan_test::read_file(out.prefix() + ".snps.tsv"));
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[1][2], "s1");
  EXPECT_EQ(rows[2][2], "s3");
}

// --keep and --chr on the hand-written fileset: the kept individuals and
// SNPs, in .fam and .bim order, counted in the banner and said on
// standard error.
TEST(FilesetFiltersTest, ListsKeepWhatTheyName) {
  listed_fileset f;
  const auto run =
      run_literal({"--bfile", f.prefix, "--keep", f.list("keep", "f a\nf b x\nf c\nf e\nf q\n"),
                   "--chr", "2-3", "--report-p", "2"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("Individuals=4 SNPs=2 cases=2 controls=2"), std::string::npos) << run.out;
  EXPECT_NE(run.err.find("pairscan: --chr 2-3: 1 SNP removed, 2 remaining\n"), std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("pairscan: --keep " + f.prefix +
                         ".keep: 2 individuals removed, 4 "
                         "remaining\n"),
            std::string::npos)
      << run.err;
  // The positional form takes the counts of what the filters keep.
  const std::string keep = f.prefix + ".keep";
  const auto positional = run_literal({f.prefix + ".bed", "4", "2", "2", "2", "0.05", "0", "--keep",
                                       keep, "--chr", "2-3", "--report-p", "2"});
  EXPECT_EQ(positional.status, 0) << positional.err;
  EXPECT_EQ(positional.out, run.out);
  const auto unfiltered = run_literal(
      {f.prefix + ".bed", "6", "3", "3", "3", "0.05", "0", "--keep", keep, "--chr", "2-3"});
  EXPECT_EQ(unfiltered.status, 2);
  EXPECT_NE(unfiltered.err.find("' holds 4 individuals with a phenotype (2 cases, 2 controls) and "
                                "2 SNPs after the filters; give INDIVIDUALS SNPS CASES CONTROLS "
                                "as 4 2 2 2\n"),
            std::string::npos)
      << unfiltered.err;
}

}  // namespace
