// PLINK binary filesets: the same data as a fileset and as the matrix that
// PLINK's --recode A writes give the same report; every malformed fileset has
// its message and exit status; the decoders agree with each other.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "cli/driver.h"
#include "engine/fast/fast_engine.h"
#include "genotype/genotype_planes.h"
#include "load/bed_decode.h"
#include "load/bed_reader.h"
#include "load/plink_bed.h"
#include "support/test_support.h"

namespace {

using pairscan_test::run_program;
using pairscan_test::read_file;
using pairscan_test::run_literal;

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}


bool have_plink() { return std::system("command -v plink1.9 >/dev/null 2>&1") == 0; }

// A fileset written by PLINK from a .ped with phenotypes in mixed order,
// some individuals without a phenotype and missing genotypes, against the
// matrix PLINK's --recode A writes for it, cases first.
TEST(PlinkBedTest, FilesetAndItsRecodeAMatrixGiveTheSameReport) {
  if (!have_plink()) GTEST_SKIP() << "plink1.9 is not installed (Debian package plink1.9)";
  const pairscan_test::temp_fileset fileset("roundtrip");
  const std::string& prefix = fileset.prefix();
  const uint64_t individuals = 211, snps = 330;
  const auto m = pairscan_test::simulate(individuals, 0, snps, 0.03, 17, {});
  std::mt19937 random(2);
  std::string ped;
  std::vector<int> phenotype(individuals);
  for (uint64_t i = 0; i < individuals; ++i) {
    const unsigned pick = random() % 20;
    phenotype[i] = pick == 0 ? -9 : pick == 1 ? 0 : (pick % 2 == 0 ? 2 : 1);
    // Planted: cases carry a pattern at SNPs 4 and 250.
    ped += "F" + std::to_string(i) + " I" + std::to_string(i) + " 0 0 1 " +
           std::to_string(phenotype[i]);
    for (uint64_t snp = 0; snp < snps; ++snp) {
      uint8_t code = m.codes[i * snps + snp];
      if ((snp == 4 || snp == 250) && phenotype[i] == 2 && code != 3 && random() % 2 == 0) code = 2;
      static const char* const alleles[] = {" C C", " A C", " A A", " 0 0"};
      ped += alleles[code];
    }
    ped += "\n";
  }
  std::string map;
  for (uint64_t snp = 0; snp < snps; ++snp) {
    map += "1 rs" + std::to_string(snp) + " 0 " + std::to_string(1000 + snp) + "\n";
  }
  write_file(prefix + ".ped", ped);
  write_file(prefix + ".map", map);
  const std::string plink = "plink1.9 --allow-no-sex --out " + prefix;
  ASSERT_EQ(std::system((plink + " --file " + prefix + " --make-bed >/dev/null 2>&1").c_str()), 0);
  ASSERT_EQ(std::system((plink + " --bfile " + prefix + " --recode A >/dev/null 2>&1").c_str()), 0);

  // The .raw: a header, then FID IID PAT MAT SEX PHENOTYPE and one value per
  // SNP (the count of A1 alleles, NA when missing), in .fam order.
  std::istringstream raw(read_file(prefix + ".raw"));
  std::string line;
  std::getline(raw, line);
  std::vector<std::string> case_rows, control_rows;
  while (std::getline(raw, line)) {
    std::istringstream fields(line);
    std::string field, pheno, row;
    for (int i = 0; i < 6; ++i) fields >> field, pheno = field;
    while (fields >> field) row += (field == "NA" ? "9" : field) + " ";
    if (pheno == "2") case_rows.push_back(row);
    if (pheno == "1") control_rows.push_back(row);
  }
  std::string matrix;
  for (const auto& row : case_rows) matrix += row + "\n";
  for (const auto& row : control_rows) matrix += row + "\n";
  write_file(prefix + ".txt", matrix);

  const std::string n = std::to_string(case_rows.size() + control_rows.size());
  const std::string cases = std::to_string(case_rows.size());
  const std::string controls = std::to_string(control_rows.size());
  for (const char* cutoff : {"0.05", "1e6"}) {
    const auto from_bed = run_program(
        {prefix + ".bed", n, std::to_string(snps), cases, controls, cutoff, "0"},
        pairscan::make_fast_engine);
    const auto from_text = run_program(
        {prefix + ".txt", n, std::to_string(snps), cases, controls, cutoff, "0"},
        pairscan::make_fast_engine);
    const auto literal = run_literal(
        {prefix + ".bed", n, std::to_string(snps), cases, controls, cutoff, "0"});
    ASSERT_EQ(from_bed.status, 0) << from_bed.err;
    ASSERT_EQ(from_text.status, 0) << from_text.err;
    EXPECT_EQ(from_bed.out, from_text.out);
    EXPECT_EQ(literal.out, from_text.out);
    EXPECT_NE(from_bed.err.find("have no case/control phenotype"), std::string::npos);
    EXPECT_NE(from_bed.out.find("\n4\t"), std::string::npos) << "planted pair (4, 250) not found";
  }
}

// A small fileset written by hand: 6 individuals (.fam phenotypes 2 1 2 -9 1 1),
// 3 SNPs, 2 bytes per SNP.
struct hand_fileset {
  pairscan_test::temp_fileset fileset{"hand"};
  std::string prefix = fileset.prefix();
  std::string fam = "f a 0 0 1 2\nf b 0 0 1 1\nf c 0 0 2 2\nf d 0 0 2 -9\nf e 0 0 1 1\nf g 0 0 1 1\n";
  std::string bim = "1 s1 0 1 A C\n1 s2 0 2 A C\n1 s3 0 3 A C\n";
  std::string bed = std::string("\x6c\x1b\x01", 3) + std::string("\x1b\x0e\x6c\x03\xff\x00", 6);
  void write() const {
    write_file(prefix + ".fam", fam);
    write_file(prefix + ".bim", bim);
    write_file(prefix + ".bed", bed);
  }
};

TEST(PlinkBedTest, HandWrittenFilesetDecodes) {
  hand_fileset f;
  f.write();
  pairscan::fam_phenotypes fam;
  std::string message;
  ASSERT_TRUE(pairscan::parse_fam(f.fam, "x.fam", fam, message)) << message;
  EXPECT_EQ(fam.cases, 2u);
  EXPECT_EQ(fam.controls, 3u);
  const auto run = run_literal({f.prefix + ".bed", "5", "3", "2", "3", "0.05", "0"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "pairscan: 1 of the 6 individuals in '" + f.prefix +
                         ".fam' have no case/control phenotype (2 or 1 in the sixth column) and "
                         "are left out\n"
                         "pairscan: no pair can be tested: pairs are of SNPs more than 100 apart "
                         "in file order, and there are 3 SNPs\n");
}

TEST(PlinkBedTest, DecodersAgreeAndFollowTheCodes) {
  // SNP bytes 0x1b 0x0e: individuals 0..5 have codes 11 10 01 00 10 11
  // (low bits first) = genotypes 0, 1, missing, 2, 1, 0.
  pairscan::fam_phenotypes fam;
  fam.individuals = 6;
  fam.group = {0, 0, 0, 0, 1, 1};
  fam.cases = 4;
  fam.controls = 2;
  const auto groups = pairscan::make_bed_groups(fam);
  const uint8_t bytes[2] = {0x1b, 0x0e};
  uint64_t words[2][3][2] = {};
  uint64_t* const out[2][3] = {{words[0][0], words[0][1], words[0][2]},
                               {words[1][0], words[1][1], words[1][2]}};
  uint64_t counts[2][3];
  pairscan::decode_bed_snp_portable(groups.layout, bytes, out, 1, counts);
  EXPECT_EQ(counts[0][2], 1u);
  EXPECT_EQ(words[0][0][0], 0b0001u);  // case 0: genotype 0
  EXPECT_EQ(words[0][1][0], 0b0010u);  // case 1: genotype 1
  EXPECT_EQ(words[0][2][0], 0b0100u);  // case 2: missing; case 3 is genotype 2
  EXPECT_EQ(words[1][0][0], 0b10u);    // control 1 (individual 5): genotype 0
  EXPECT_EQ(words[1][1][0], 0b01u);    // control 0 (individual 4): genotype 1

  // Random SNPs of 1000 individuals in random groups, some in none.
  std::mt19937_64 random(9);
  fam = pairscan::fam_phenotypes();
  fam.individuals = 1000;
  for (uint64_t i = 0; i < 1000; ++i) {
    const int8_t g = static_cast<int8_t>(i < 300 ? 0 : i < 400 ? -1 : static_cast<int>(random() % 3) - 1);
    fam.group.push_back(g);
    fam.cases += g == 0;
    fam.controls += g == 1;
  }
  const auto mixed = pairscan::make_bed_groups(fam);
  std::vector<uint8_t> snp(mixed.layout.snp_bytes);
  for (uint8_t& b : snp) b = static_cast<uint8_t>(random());
  std::vector<uint64_t> a(6 * 20, 0), b(6 * 20, 0);
  uint64_t* const out_a[2][3] = {{&a[0], &a[20], &a[40]}, {&a[60], &a[80], &a[100]}};
  uint64_t* const out_b[2][3] = {{&b[0], &b[20], &b[40]}, {&b[60], &b[80], &b[100]}};
  uint64_t counts_a[2][3], counts_b[2][3];
  pairscan::decode_bed_snp_portable(mixed.layout, snp.data(), out_a, 1, counts_a);
  pairscan::best_bed_decoder()(mixed.layout, snp.data(), out_b, 1, counts_b);
  EXPECT_EQ(a, b);
  for (int g = 0; g < 2; ++g) {
    for (int p = 0; p < 3; ++p) {
      EXPECT_EQ(counts_a[g][p], counts_b[g][p]);
      uint64_t bits = 0;
      for (int w = 0; w < 20; ++w) bits += __builtin_popcountll(a[(g * 3 + p) * 20 + w]);
      EXPECT_EQ(counts_a[g][p], bits);
    }
  }
}

struct bad_fileset {
  const char* name;
  void (*mutate)(hand_fileset&);
  std::vector<std::string> counts;  // INDIVIDUALS SNPS CASES CONTROLS
  int status;
  const char* message;  // expected in standard error, after the prefix
};

const bad_fileset bad_filesets[] = {
    {"truncated", [](hand_fileset& f) { f.bed.pop_back(); }, {"5", "3", "2", "3"}, 1,
     ".bed' holds 8 bytes, but its .bim's 3 SNPs of its .fam's 6 individuals take 3 + 3 x 2 = 9 "
     "bytes: it is truncated, or the .bim or .fam has lines too many"},
    {"padded", [](hand_fileset& f) { f.bed += '\0'; }, {"5", "3", "2", "3"}, 1,
     ".bed' holds 10 bytes, but its .bim's 3 SNPs of its .fam's 6 individuals take 3 + 3 x 2 = 9 "
     "bytes: it has bytes to spare, or the .bim or .fam lacks lines"},
    {"bim_too_long", [](hand_fileset& f) { f.bim += "1 s4 0 4 A C\n"; }, {"5", "4", "2", "3"}, 1,
     ".bed' holds 9 bytes, but its .bim's 4 SNPs of its .fam's 6 individuals take 3 + 4 x 2 = 11 "
     "bytes: it is truncated, or the .bim or .fam has lines too many"},
    {"fam_too_long", [](hand_fileset& f) { f.fam += "f h 0 0 1 1\nf i 0 0 1 2\nf j 0 0 1 2\n"; },
     {"8", "3", "4", "4"}, 1,
     ".bed' holds 9 bytes, but its .bim's 3 SNPs of its .fam's 9 individuals take 3 + 3 x 3 = 12 "
     "bytes: it is truncated, or the .bim or .fam has lines too many"},
    {"wrong_magic", [](hand_fileset& f) { f.bed[1] = 'x'; }, {"5", "3", "2", "3"}, 1,
     ".bed' is not a PLINK .bed file: it starts with the bytes 0x6c 0x78 0x01, not 0x6c 0x1b 0x01"},
    {"individual_major", [](hand_fileset& f) { f.bed[2] = '\0'; }, {"5", "3", "2", "3"}, 1,
     ".bed' is an individual-major .bed (third byte 0x00), which is not supported; 'plink --bfile "
     "PREFIX --make-bed --out NEW' writes the SNP-major form"},
    {"empty_bed", [](hand_fileset& f) { f.bed.clear(); }, {"5", "3", "2", "3"}, 1,
     ".bed' is not a PLINK .bed file: it starts with nothing, not 0x6c 0x1b 0x01"},
    {"short_fam_line", [](hand_fileset& f) { f.fam.replace(f.fam.find("f c 0 0 2 2"), 11, "f c 0 0 2"); },
     {"5", "3", "2", "3"}, 1,
     ".fam', line 3: 5 fields, but a .fam line has six: family ID, individual ID, father, mother, "
     "sex, phenotype"},
    // Refused with the report alone too, not only when the tables need the
    // SNPs' names.
    {"short_bim_line", [](hand_fileset& f) { f.bim.replace(f.bim.find("1 s2 0 2 A C"), 12, "1 s2 0"); },
     {"5", "3", "2", "3"}, 1,
     ".bim', line 2: a .bim line has at least four fields: chromosome, SNP ID, position in "
     "morgans, base-pair position (then the two alleles)"},
    {"wrong_counts", [](hand_fileset&) {}, {"6", "3", "3", "3"}, 2,
     "' holds 5 individuals with a phenotype (2 cases, 3 controls) and 3 SNPs; give INDIVIDUALS "
     "SNPS CASES CONTROLS as 5 3 2 3"},
    {"wrong_snps", [](hand_fileset&) {}, {"5", "4", "2", "3"}, 2,
     "' holds 5 individuals with a phenotype (2 cases, 3 controls) and 3 SNPs; give INDIVIDUALS "
     "SNPS CASES CONTROLS as 5 3 2 3"},
    // A quantitative column is a quantitative trait, which the form with
    // the counts, being for case/control phenotypes, does not take.
    {"quantitative_phenotype",
     [](hand_fileset& f) { f.fam.replace(f.fam.find("f b 0 0 1 1"), 11, "f b 0 0 1 0.408"); },
     {"4", "3", "2", "2"}, 1,
     ".fam' holds a quantitative trait, as PLINK reads it, and the form with INDIVIDUALS SNPS "
     "CASES CONTROLS is for case/control phenotypes; give --bfile "},
    {"no_case_control_phenotype",
     [](hand_fileset& f) {
       f.fam = "f a 0 0 1 -9\nf b 0 0 1 0\nf c 0 0 2 NA\nf d 0 0 2 -9\nf e 0 0 1 x\nf g 0 0 1 0\n";
     },
     {"0", "3", "0", "0"}, 1,
     ".fam' has a case/control phenotype (each of its 6 has 0, -9 or a non-number in the sixth "
     "column); pairscan needs case/control phenotypes (2 = case, 1 = control): make them with "
     "plink --bfile PREFIX --make-pheno CASES.txt '*' --make-bed --out NEW (CASES.txt listing the "
     "family and individual IDs of the cases, everyone else a control), or edit the sixth column "
     "of the .fam"},
};

void PrintTo(const bad_fileset& c, std::ostream* os) { *os << c.name; }

class BadFilesetTest : public ::testing::TestWithParam<bad_fileset> {};

TEST_P(BadFilesetTest, IsRefusedBeforeTheStatusLines) {
  hand_fileset f;
  GetParam().mutate(f);
  f.write();
  const auto& c = GetParam().counts;
  const auto run = run_literal({f.prefix + ".bed", c[0], c[1], c[2], c[3], "0.05", "0"});
  EXPECT_EQ(run.status, GetParam().status);
  EXPECT_NE(run.err.find(f.prefix + GetParam().message), std::string::npos) << run.err;
  EXPECT_EQ(run.out.find("Totaljobs"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Table, BadFilesetTest, ::testing::ValuesIn(bad_filesets),
                         [](const auto& info) { return std::string(info.param.name); });

// A quantitative column as PLINK 1.9 reads it: 0 is a value there, -9 and
// NA are missing (checked with plink1.9 --make-bed, whose .fam keeps 0 and
// writes -9 for the others, and whose log counts the values loaded).
TEST(PlinkBedTest, QuantitativeColumnAsPlinkReadsIt) {
  const std::string fam =
      "f a 0 0 1 0\nf b 0 0 1 -9\nf c 0 0 1 NA\nf d 0 0 1 0.0\nf e 0 0 1 11.6369\n";
  pairscan::fam_phenotypes parsed;
  std::string message;
  ASSERT_TRUE(pairscan::parse_fam(fam, "x.fam", parsed, message)) << message;
  EXPECT_TRUE(parsed.quantitative);
  EXPECT_EQ(parsed.controls, 3u);
  const std::vector<int8_t> groups = {1, -1, -1, 1, 1};
  EXPECT_EQ(parsed.group, groups);
  EXPECT_EQ(parsed.values[0], 0.0);
  EXPECT_TRUE(std::isnan(parsed.values[1]));
  EXPECT_TRUE(std::isnan(parsed.values[2]));
  EXPECT_EQ(parsed.values[4], 11.6369);
}

// The sixth column as PLINK 1.9 reads it, value by value: each row was
// checked with plink1.9 --bfile ... --make-bed on a .fam holding it among
// 2s and 1s ("Phenotype data is quantitative" or a case/control count). A
// quantitative column's values are strtod's reading, as PLINK's; nan and
// inf, which PLINK takes as numbers, are refused.
TEST(PlinkBedTest, PhenotypesAsPlinkReadsThem) {
  constexpr int quantitative = -2;
  const struct {
    const char* value;
    int group;  // 0 case, 1 control, -1 missing, quantitative
  } values[] = {
      {"2", 0},     {"1", 1},     {"0", -1},    {"-9", -1},  {"NA", -1},
      {"na", -1},   {"x", -1},    {"-9.0", -1}, {"-9e0", -1}, {"-9x", -1},
      {"0.408", quantitative}, {"2.0", quantitative}, {"1.0", quantitative},
      {"0.0", quantitative},   {"-0", quantitative},  {"00", quantitative},
      {"+2", quantitative},    {"3", quantitative},   {"-1", quantitative},
      {"1x", quantitative},    {"nan", quantitative}, {"inf", quantitative},
  };
  for (const auto& v : values) {
    const std::string fam = std::string("f a 0 0 1 2\nf b 0 0 1 1\nf c 0 0 1 ") + v.value + "\n";
    pairscan::fam_phenotypes parsed;
    std::string message;
    const bool ok = pairscan::parse_fam(fam, "x.fam", parsed, message);
    if (v.group == quantitative) {
      // The whole column is then a trait: 2 and 1 are values like any other.
      const double value = std::strtod(v.value, nullptr);
      if (!std::isfinite(value)) {
        EXPECT_FALSE(ok) << v.value;
        EXPECT_EQ(message, "'x.fam', line 3: the phenotype '" + std::string(v.value) +
                               "' of a quantitative column is not a finite number; write -9 or "
                               "NA for a missing value");
        continue;
      }
      ASSERT_TRUE(ok) << v.value << ": " << message;
      EXPECT_TRUE(parsed.quantitative) << v.value;
      EXPECT_EQ(parsed.cases, 0u);
      EXPECT_EQ(parsed.controls, 3u);
      ASSERT_EQ(parsed.values.size(), 3u);
      EXPECT_EQ(parsed.values[0], 2.0);
      EXPECT_EQ(parsed.values[1], 1.0);
      EXPECT_EQ(parsed.values[2], value) << v.value;
      EXPECT_EQ(parsed.group[2], 1) << v.value;
    } else {
      ASSERT_TRUE(ok) << v.value << ": " << message;
      EXPECT_FALSE(parsed.quantitative) << v.value;
      ASSERT_EQ(parsed.group.size(), 3u);
      EXPECT_EQ(parsed.group[2], v.group) << v.value;
      EXPECT_EQ(parsed.cases, 1u + (v.group == 0));
      EXPECT_EQ(parsed.controls, 1u + (v.group == 1));
    }
  }
}

// A .bed that is a pipe or a device: neither can be read at the offsets of
// its SNPs, and its size (0) says nothing.
TEST(PlinkBedTest, BedThatIsNotARegularFile) {
  for (const char* kind : {"a FIFO (named pipe)", "a character device"}) {
    hand_fileset f;
    f.write();
    const std::string bed = f.prefix + ".bed";
    std::remove(bed.c_str());
    int writer = -1;
    if (std::string(kind) == "a character device") {
      ASSERT_EQ(symlink("/dev/null", bed.c_str()), 0);
    } else {
      ASSERT_EQ(mkfifo(bed.c_str(), 0600), 0);
      // Held open for reading and writing, so that neither end blocks; the
      // header is waiting in the pipe.
      writer = open(bed.c_str(), O_RDWR | O_NONBLOCK);
      ASSERT_GE(writer, 0);
      ASSERT_EQ(write(writer, f.bed.data(), f.bed.size()), static_cast<ssize_t>(f.bed.size()));
    }
    const auto run = run_literal({bed, "5", "3", "2", "3", "0.05", "0"});
    if (writer >= 0) close(writer);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "pairscan: '" + bed + "' is " + kind +
                           ", not a regular file; a PLINK .bed must be a regular file, as it is "
                           "read at the offsets of its SNPs (copy it into one)\n");
  }
}

// A .bed that ends before its last SNP when it is read (it shrank after its
// size was checked): an error naming the file and the SNP, not a crash.
TEST(PlinkBedTest, BedThatEndsWhileItIsRead) {
  hand_fileset f;
  pairscan::fam_phenotypes fam;
  std::string message;
  ASSERT_TRUE(pairscan::parse_fam(f.fam, f.prefix + ".fam", fam, message)) << message;
  const pairscan::bed_groups groups = pairscan::make_bed_groups(fam);
  const pairscan::matrix_shape shape{5, 3, 2, 3};
  const std::string bed = f.prefix + ".bed";
  // The records are 2 bytes a SNP after the 3 header bytes.
  const struct {
    size_t bytes;
    std::string message;  // empty: the whole file loads
  } cases[] = {
      {3, "'" + bed + "' ended early, inside SNP 0 (bytes 3 to 4) of its 3 SNPs: it was changed "
                      "or truncated while it was read"},
      {6, "'" + bed + "' ended early, inside SNP 1 (bytes 5 to 6) of its 3 SNPs: it was changed "
                      "or truncated while it was read"},
      {7, "'" + bed + "' ended early, inside SNP 2 (bytes 7 to 8) of its 3 SNPs: it was changed "
                      "or truncated while it was read"},
      {9, ""},
  };
  for (const auto& c : cases) {
    write_file(bed, f.bed.substr(0, c.bytes));
    std::FILE* file = std::fopen(bed.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    auto planes = pairscan::genotype_planes::try_make(shape);
    ASSERT_TRUE(planes);
    message.clear();
    const bool ok = pairscan::load_bed_snps(file, bed, 3, groups, *planes, message);
    std::fclose(file);
    EXPECT_EQ(ok, c.message.empty()) << c.bytes;
    EXPECT_EQ(message, c.message);
  }
}

// Blocks of whole SNPs, read where they are in the file, and the block and
// byte at which a short file ends.
TEST(PlinkBedTest, ReaderTakesWholeSnpsAndSaysWhereTheFileEnds) {
  const struct {
    uint64_t snp_bytes, snps, block_bytes;
    size_t data_bytes;             // after the header
    uint64_t snps_per_block;
    uint64_t failing_first;        // first SNP of the block that comes back short
    uint64_t failing_got;          // bytes of it that arrived
  } cases[] = {
      {3, 10, 7, 30, 2, 10, 0},    // whole: five blocks of two SNPs
      {3, 10, 7, 17, 2, 4, 5},     // ends one byte into SNP 5, in the third block
      {3, 10, 7, 12, 2, 4, 0},     // ends at the end of SNP 3: the third block gets nothing
      {3, 10, 7, 29, 2, 8, 5},     // one byte short
      {5, 4, 2, 20, 1, 4, 0},      // blocks smaller than a SNP hold one
      {5, 4, 2, 13, 1, 2, 3},
      {4, 3, 1 << 20, 12, 3, 3, 0},  // one block for the whole file
  };
  const pairscan_test::temp_fileset fileset("reader");
  const std::string path = fileset.prefix() + ".bed";
  for (const auto& c : cases) {
    std::string bytes("\x6c\x1b\x01", 3);
    for (size_t i = 0; i < c.data_bytes; ++i) bytes += static_cast<char>('a' + i % 26);
    write_file(path, bytes);
    std::FILE* file = std::fopen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    pairscan::bed_reader reader(fileno(file), c.snp_bytes, c.snps, c.block_bytes);
    EXPECT_EQ(reader.snps_per_block(), c.snps_per_block);
    uint64_t expected_first = 0;
    while (expected_first < c.snps) {
      const uint8_t* block = nullptr;
      uint64_t first = 0, count = 0, got = 0;
      int error = -1;
      const bool ok = reader.next(block, first, count, got, error);
      EXPECT_EQ(first, expected_first);
      EXPECT_EQ(count, std::min(c.snps_per_block, c.snps - first));
      EXPECT_EQ(error, 0);
      EXPECT_EQ(ok, first != c.failing_first) << "block at SNP " << first;
      if (!ok) {
        EXPECT_EQ(got, c.failing_got);
        break;
      }
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(block), count * c.snp_bytes),
                bytes.substr(3 + first * c.snp_bytes, count * c.snp_bytes));
      expected_first = first + count;
    }
    std::fclose(file);
  }
}

TEST(PlinkBedTest, MissingCompanionFiles) {
  for (const char* missing : {".bim", ".fam"}) {
    hand_fileset f;
    f.write();
    std::remove((f.prefix + missing).c_str());
    const auto run = run_literal({f.prefix + ".bed", "5", "3", "2", "3", "0.05", "0"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "pairscan: cannot open '" + f.prefix + missing +
                           "', the companion of PLINK .bed '" + f.prefix +
                           ".bed': No such file or directory\n");
  }
}

}  // namespace


namespace {

using pairscan_test::tsv_rows;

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
