// A fileset's phenotypes as PLINK 1.9 reads them: --1's coding, value by
// value; the case/control analyses that PLINK refuses (fewer than two
// cases or two controls, a 0/1 column read without --1) refused with their
// counts and exit status.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "load/plink_bed.h"
#include "support/test_support.h"

namespace {

using pairscan_test::run_literal;

// Under --1, each value among 0s and 1s: checked with plink1.9 --bfile ...
// --1 --make-bed on a .fam holding it (the written .fam's 2, 1 or -9, and
// the log's case/control count).
TEST(FilesetPhenotypesTest, ZeroOneCodingAsPlinkReadsIt) {
  const struct {
    const char* value;
    int group;  // 0 case, 1 control, -1 missing
  } values[] = {
      {"0", 1},    {"1", 0},  {"-9", -1}, {"2", -1},    {"NA", -1}, {"x", -1},
      {"0.5", -1}, {"3", -1}, {"1.0", 0}, {"-9.0", -1}, {"0.0", 1}, {"1e0", 0},
      {"01", 0},   {"1x", 0}, {"0x", 1},  {"-0", 1},    {"+1", 0},  {"-1", -1},
  };
  for (const auto& v : values) {
    const std::string fam = std::string("f a 0 0 1 1\nf b 0 0 1 0\nf c 0 0 1 ") + v.value + "\n";
    pairscan::fam_phenotypes parsed;
    std::string message;
    pairscan::fam_reading reading;
    reading.zero_one = true;
    ASSERT_TRUE(pairscan::parse_fam(fam, "x.fam", parsed, message, reading))
        << v.value << ": " << message;
    ASSERT_EQ(parsed.group.size(), 3u);
    EXPECT_EQ(parsed.group[2], v.group) << v.value;
    EXPECT_EQ(parsed.group[0], 0);
    EXPECT_EQ(parsed.group[1], 1);
  }
}

// Six individuals, three SNPs more than 100 apart from nothing: enough for
// the phenotypes' checks, which come before any pair.
struct small_fileset {
  explicit small_fileset(const char* name = "phenotypes") : files(name) {}
  pairscan_test::temp_fileset files;
  std::string prefix = files.prefix();
  void write(const std::string& phenotypes) const {
    std::ofstream fam(prefix + ".fam");
    const char* ids = "abcdef";
    for (size_t i = 0; i < phenotypes.size(); ++i) {
      fam << "f " << ids[i] << " 0 0 1 " << phenotypes[i] << "\n";
    }
    std::ofstream(prefix + ".bim") << "1 s1 0 1 A C\n1 s2 0 2 A C\n1 s3 0 3 A C\n";
    std::ofstream(prefix + ".bed", std::ios::binary)
        << std::string("\x6c\x1b\x01", 3) << std::string("\x1b\x0e\x6c\x03\xff\x00", 6);
  }
};

// PLINK 1.9's --epistasis refuses these too ("--epistasis requires at least
// two cases and two controls"); pairscan refuses them before the banner,
// with status 1.
TEST(FilesetPhenotypesTest, TooFewCasesOrControlsAreRefused) {
  const struct {
    const char* phenotypes;
    std::vector<std::string> options;
    const char* message;
  } cases[] = {
      {"111111",
       {},
       ".fam' gives 0 cases and 6 controls; a case/control scan needs at least two "
       "of each"},
      {"211111",
       {},
       ".fam' gives 1 case and 5 controls; a case/control scan needs at least two "
       "of each"},
      {"222221",
       {},
       ".fam' gives 5 cases and 1 control; a case/control scan needs at least two "
       "of each"},
      {"010101",
       {},
       ".fam' gives 0 cases and 3 controls; a case/control scan needs at least two "
       "of each. Its phenotypes are only 0, 1 and missing codes, which PLINK reads "
       "as missing (0) and control (1); if 0 means control and 1 case, give --1"},
      {"000001",
       {"--1"},
       ".fam' gives 1 case and 5 controls; a case/control scan needs at least "
       "two of each"},
  };
  for (const auto& c : cases) {
    small_fileset f;
    f.write(c.phenotypes);
    std::vector<std::string> args{"--bfile", f.prefix};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const auto run = run_literal(args);
    EXPECT_EQ(run.status, 1) << c.phenotypes;
    EXPECT_EQ(run.err, "pairscan: '" + f.prefix + c.message + "\n") << c.phenotypes;
    EXPECT_EQ(run.out, "") << c.phenotypes;
    // The positional form, with the counts that the fileset gives, too.
    const auto positional = run_literal({f.prefix + ".bed", "6", "3", "0", "6", "0.05", "0"});
    EXPECT_EQ(positional.status, 1) << c.phenotypes;
  }
}

// --1 reads 0 as control and 1 as case: the same report as the 1/2 coding
// of the same individuals; --allow-no-sex changes nothing.
TEST(FilesetPhenotypesTest, ZeroOneColumnWithTheOptionIsThePlinkCoding) {
  small_fileset coded("zero_one");
  coded.write("101100");
  small_fileset plain("one_two");
  plain.write("212211");
  const auto zero_one =
      run_literal({"--bfile", coded.prefix, "--1", "--allow-no-sex", "--report-p", "2"});
  const auto reference = run_literal({"--bfile", plain.prefix, "--report-p", "2"});
  ASSERT_EQ(reference.status, 0) << reference.err;
  EXPECT_EQ(zero_one.status, 0) << zero_one.err;
  EXPECT_EQ(zero_one.out, reference.out);
  EXPECT_NE(zero_one.out.find("cases=3 controls=3"), std::string::npos) << zero_one.out;
}

}  // namespace

namespace {

// --pheno: the column chosen by name or number, in place of the .fam's
// sixth column; the same report as a .fam that holds it.
TEST(FilesetPhenotypesTest, PhenotypeFileTakesThePlaceOfTheFamColumn) {
  small_fileset f("pheno_file");
  f.write("------");  // no phenotype in the .fam at all
  const pairscan_test::temp_file pheno(
      "FID IID first second\nf a 1 2\nf b 2 1\nf q 2 2\nf c 1 -9\nf d 2 1\nf e 1 2\n"
      "f f 1 1\n");
  small_fileset reference("pheno_reference");
  reference.write("21-121");  // "second" for a ... f
  const auto expected = run_literal({"--bfile", reference.prefix, "--report-p", "2"});
  ASSERT_EQ(expected.status, 0) << expected.err;
  for (const std::vector<std::string>& choice : {std::vector<std::string>{"--pheno-name", "second"},
                                                 std::vector<std::string>{"--mpheno", "2"}}) {
    std::vector<std::string> args{"--bfile", f.prefix, "--pheno", pheno.path(), "--report-p", "2"};
    args.insert(args.end(), choice.begin(), choice.end());
    const auto run = run_literal(args);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, expected.out) << choice[0];
  }
}

TEST(FilesetPhenotypesTest, BadPhenotypeFilesAreRefused) {
  const struct {
    const char* name;
    const char* file;  // null: no file
    std::vector<std::string> options;
    int status;
    const char* message;  // after "pairscan: ", PHENO for the file's path
  } cases[] = {
      {"missing_file", nullptr, {}, 1, "--pheno: cannot open 'PHENO': No such file or directory"},
      {"name_without_header",
       "f a 2\nf b 1\n",
       {"--pheno-name", "p"},
       1,
       "--pheno-name p: 'PHENO' has no header line (a first line beginning FID IID) to name its "
       "columns; give --mpheno N for its Nth phenotype column"},
      {"unknown_name",
       "FID IID p q\nf a 2 1\n",
       {"--pheno-name", "r"},
       1,
       "--pheno-name r: 'PHENO' has no column of that name; its header line names p q"},
      {"column_past_the_header",
       "FID IID p q\nf a 2 1\n",
       {"--mpheno", "3"},
       1,
       "--mpheno 3: 'PHENO' has 2 phenotype columns"},
      {"short_line",
       "f a 2 1\nf b 2\n",
       {"--mpheno", "2"},
       1,
       "--pheno: 'PHENO', line 2: 3 fields, too few for phenotype column 2 after the family and "
       "individual IDs"},
      {"quantitative_not_finite",
       "f a 2\nf b 1.5\nf c inf\n",
       {},
       1,
       "--pheno: 'PHENO', line 3: the phenotype 'inf' of a quantitative column is not a finite "
       "number; write -9 or NA for a missing value"},
      {"one_group",
       "f a 2\nf b 2\nf c 1\n",
       {},
       1,
       "'PHENO' gives 2 cases and 1 control; a case/control scan needs at least two of each"},
      {"name_and_number",
       "FID IID p\n",
       {"--pheno-name", "p", "--mpheno", "1"},
       2,
       "--pheno-name excludes --mpheno"},
  };
  for (const auto& c : cases) {
    small_fileset f("bad_pheno");
    f.write("212211");
    const std::string path = f.prefix + ".pheno";
    if (c.file != nullptr) std::ofstream(path) << c.file;
    std::vector<std::string> args{"--bfile", f.prefix, "--pheno", path};
    args.insert(args.end(), c.options.begin(), c.options.end());
    std::string expected = std::string("pairscan: ") + c.message + "\n";
    const size_t at = expected.find("PHENO");
    if (at != std::string::npos) expected.replace(at, 5, path);
    const auto run = run_literal(args);
    EXPECT_EQ(run.status, c.status) << c.name;
    EXPECT_EQ(run.err, expected) << c.name;
  }
  small_fileset f("pheno_name_alone");
  f.write("212211");
  const auto alone = run_literal({"--bfile", f.prefix, "--pheno-name", "p"});
  EXPECT_EQ(alone.status, 2);
  EXPECT_EQ(alone.err, "pairscan: --pheno-name requires --pheno\n");
}

}  // namespace
