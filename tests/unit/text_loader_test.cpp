#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "load/text_loader.h"
#include "support/test_support.h"

namespace {

using pairscan::missing_genotype;
constexpr uint8_t M = missing_genotype;

class capture_sink : public pairscan::genotype_sink {
 public:
  explicit capture_sink(const pairscan::matrix_shape& shape) : shape_(shape) {}
  void store_individual(uint64_t individual, const uint8_t* codes) override {
    EXPECT_EQ(individual, rows_stored);
    codes_.insert(codes_.end(), codes, codes + shape_.snps);
    ++rows_stored;
  }
  void store_snp(uint64_t, const uint8_t*) override { ADD_FAILURE(); }
  void finish_load() override { finished = true; }
  const pairscan::matrix_shape& sink_shape() const override { return shape_; }
  const std::vector<uint8_t>& codes() const { return codes_; }
  uint64_t rows_stored = 0;
  bool finished = false;

 private:
  pairscan::matrix_shape shape_;
  std::vector<uint8_t> codes_;
};

struct load_result {
  bool ok = false;
  std::string message;
  std::vector<uint8_t> codes;
  bool finished = false;
  std::string notes;
};

load_result load(const std::string& text, uint64_t individuals, uint64_t snps) {
  const pairscan_test::temp_file file(text);
  const pairscan::matrix_shape shape{individuals, snps, individuals, 0};
  capture_sink sink(shape);
  std::FILE* in = std::fopen(file.path().c_str(), "r");
  std::vector<std::string> notes;
  load_result result;
  result.ok = pairscan::load_genotype_text(in, "g.txt", shape, sink, result.message,
                                           std::string(), &notes);
  std::fclose(in);
  for (const std::string& note : notes) result.notes += note + "\n";
  result.codes = sink.codes();
  result.finished = sink.finished;
  return result;
}

TEST(TextLoaderTest, LineBreaksCarryNoMeaning) {
  const std::vector<uint8_t> expected{0, 1, 2, 2, 1, 0};
  for (const char* text : {"0 1 2\n2 1 0\n", "0\n1\n2\n2\n1\n0", "0 1 2 2 1 0",
                           "  0\t1 \r\n2\n\n2  1\f0\v\n", "0 1 2 2 1 0 \n\n\n"}) {
    const load_result r = load(text, 2, 3);
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.codes, expected) << text;
    EXPECT_TRUE(r.finished);
  }
}

TEST(TextLoaderTest, WholeNumbersOtherThanGenotypesAreMissing) {
  const load_result r = load("3 9 -1 256 257 258 -256 99999999999 +1 012 -0 00 +2 -2 0002 " +
                                 std::string(31, '0') + "1",
                             1, 16);
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_EQ(r.codes, (std::vector<uint8_t>{M, M, M, M, M, M, M, M, 1, M, 0, 0, 2, M, 2, 1}));
}

struct bad_text {
  std::string text;
  uint64_t individuals;
  uint64_t snps;
  std::string message;
};

void PrintTo(const bad_text& c, std::ostream* os) { *os << c.message; }

class BadTextTest : public ::testing::TestWithParam<bad_text> {};

TEST_P(BadTextTest, IsRefusedWithTheValueAndPlace) {
  const bad_text& c = GetParam();
  const load_result r = load(c.text, c.individuals, c.snps);
  EXPECT_FALSE(r.ok);
  EXPECT_FALSE(r.finished);
  EXPECT_EQ(r.message, c.message);
}

INSTANTIATE_TEST_SUITE_P(
    Table, BadTextTest,
    ::testing::Values(
        bad_text{"0 1\n2 1.5", 2, 2,
                 "genotype file 'g.txt', line 2: value #4 (individual 1, SNP 1) is not a whole "
                 "number: '1.5'"},
        bad_text{"x 1 2 0", 2, 2,
                 "genotype file 'g.txt', line 1: value #1 (individual 0, SNP 0) is not a whole "
                 "number: 'x'"},
        bad_text{"0 1 2,0 1", 2, 2,
                 "genotype file 'g.txt', line 1: value #3 (individual 1, SNP 0) is not a whole "
                 "number: '2,0'"},
        bad_text{"0 + 1 1", 2, 2,
                 "genotype file 'g.txt', line 1: value #2 (individual 0, SNP 1) is not a whole "
                 "number: '+'"},
        bad_text{"0 1 --1 1", 2, 2,
                 "genotype file 'g.txt', line 1: value #3 (individual 1, SNP 0) is not a whole "
                 "number: '--1'"},
        bad_text{"0 1 1e3 1", 2, 2,
                 "genotype file 'g.txt', line 1: value #3 (individual 1, SNP 0) is not a whole "
                 "number: '1e3'"},
        bad_text{"0 1 \x01\xff 1", 2, 2,
                 "genotype file 'g.txt', line 1: value #3 (individual 1, SNP 0) is not a whole "
                 "number: '\\x01\\xff'"},
        bad_text{"0 1 2", 2, 2,
                 "genotype file 'g.txt' ends after 3 values, but INDIVIDUALS x SNPS = 2 x 2 = 4 "
                 "are needed (the first one missing is individual 1, SNP 1)"},
        bad_text{"", 2, 2,
                 "genotype file 'g.txt' ends after 0 values, but INDIVIDUALS x SNPS = 2 x 2 = 4 "
                 "are needed (the first one missing is individual 0, SNP 0)"},
        bad_text{" \n\n", 1, 1,
                 "genotype file 'g.txt' ends after 0 values, but INDIVIDUALS x SNPS = 1 x 1 = 1 "
                 "are needed (the first one missing is individual 0, SNP 0)"},
        bad_text{"0 1\n2 1\n0\n", 2, 2,
                 "genotype file 'g.txt', line 3: more values than INDIVIDUALS x SNPS = 2 x 2 = "
                 "4; the first extra value is '0'"},
        // Refused at the character that makes them so, without waiting for
        // the token to end (it may never: /dev/zero, a binary file).
        bad_text{std::string("0 1 2\0 1", 8), 2, 2,
                 "genotype file 'g.txt', line 1: value #3 (individual 1, SNP 0) holds a NUL "
                 "byte, which no text matrix has (is the file binary?): '2\\x00...'"},
        bad_text{std::string("\0", 1), 2, 2,
                 "genotype file 'g.txt', line 1: value #1 (individual 0, SNP 0) holds a NUL "
                 "byte, which no text matrix has (is the file binary?): '\\x00...'"},
        bad_text{"0\n1\n" + std::string(33, '1') + "\n1", 2, 2,
                 "genotype file 'g.txt', line 3: value #3 (individual 1, SNP 0) is longer than 32 "
                 "characters, longer than any value of a genotype matrix: '" +
                     std::string(33, '1') + "...'"},
        bad_text{"0 1 2 1 " + std::string(34, '-'), 2, 2,
                 "genotype file 'g.txt', line 1: more values than INDIVIDUALS x SNPS = 2 x 2 = 4; "
                 "the first extra value is '" + std::string(33, '-') + "...'"},
        bad_text{std::string("0 1 2 1 \0", 9), 2, 2,
                 "genotype file 'g.txt', line 1: more values than INDIVIDUALS x SNPS = 2 x 2 = 4; "
                 "the first extra value is '\\x00...'"},
        bad_text{"0 1\n2 1 abc", 2, 2,
                 "genotype file 'g.txt', line 2: more values than INDIVIDUALS x SNPS = 2 x 2 = "
                 "4; the first extra value is 'abc'"}));

TEST(TextLoaderTest, TokensAcrossReadBlocks) {
  // The loader reads 4 MiB blocks: tokens of every length straddle the
  // boundaries, up to the longest it accepts.
  std::string text;
  std::vector<uint8_t> expected;
  const char* tokens[] = {"1", "-1", "012", "+2", "2"};
  const uint8_t codes[] = {1, M, M, 2, 2};
  for (size_t i = 0; text.size() < (size_t{9} << 20); ++i) {
    text += tokens[i % 5];
    text += (i % 7 == 0) ? "\n" : " ";
    expected.push_back(codes[i % 5]);
  }
  text += std::string(32, '7');  // the longest value accepted
  expected.push_back(M);
  text += " 0";
  expected.push_back(0);
  const load_result r = load(text, 1, expected.size());
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_EQ(r.codes, expected);

  const load_result bad = load(text + " 1.", 1, expected.size() + 1);
  EXPECT_FALSE(bad.ok);
  EXPECT_NE(bad.message.find("is not a whole number: '1.'"), std::string::npos) << bad.message;
  // One character more, across a block boundary, is refused when it is seen.
  const load_result long_bad =
      load(std::string((size_t{4} << 20) - 20, ' ') + std::string(40, '9'), 1, 1);
  EXPECT_EQ(long_bad.message,
            "genotype file 'g.txt', line 1: value #1 (individual 0, SNP 0) is longer than 32 "
            "characters, longer than any value of a genotype matrix: '" +
                std::string(33, '9') + "...'");
}

}  // namespace

namespace {

TEST(TextLoaderTest, LongRunsOfOneDigitGenotypesInAnyLayout) {
  // The common layout, which the loader takes eight values at a time, mixed
  // with separators it takes one at a time; rows of 13 SNPs end inside its
  // eight-value steps, and the text crosses several read blocks. A bad value
  // at the end must still be placed on the right line.
  std::mt19937 random(4);
  const uint64_t snps = 13;
  std::string text;
  std::vector<uint8_t> expected;
  uint64_t lines = 1;
  while (text.size() < (size_t{9} << 20)) {
    const uint8_t code = static_cast<uint8_t>(random() % 3);
    expected.push_back(code);
    text += static_cast<char>('0' + code);
    const unsigned pick = random() % 100;
    const std::string separator = pick < 90 ? " " : pick < 96 ? "\n" : pick < 98 ? "\t" : "  \r\n";
    lines += separator.find('\n') != std::string::npos;
    text += separator;
  }
  while (expected.size() % snps != 0) {
    expected.push_back(1);
    text += "1 ";
  }
  const load_result r = load(text, expected.size() / snps, snps);
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_EQ(r.codes, expected);

  const load_result bad = load(text + "\n\n2.0", expected.size() / snps + 1, snps);
  ASSERT_FALSE(bad.ok);
  EXPECT_NE(bad.message.find("line " + std::to_string(lines + 2) + ": value #" +
                             std::to_string(expected.size() + 1) + " (individual " +
                             std::to_string(expected.size() / snps) + ", SNP 0)"),
            std::string::npos)
      << bad.message;
}

}  // namespace

namespace {

// `values` one-digit values, `per_line` a line (the last line may be short),
// in the layout of a matrix file.
std::string lines_of(uint64_t values, uint64_t per_line) {
  std::string text;
  for (uint64_t value = 0; value < values; ++value) {
    text += static_cast<char>('0' + value % 3);
    text += (value + 1) % per_line == 0 ? '\n' : ' ';
  }
  return text;
}

struct layout_case {
  const char* name;
  std::string text;
  uint64_t individuals;
  uint64_t snps;
  std::string note;  // the expected note, after "each of the "
};

void PrintTo(const layout_case& c, std::ostream* os) { *os << c.name; }

class TextLayoutTest : public ::testing::TestWithParam<layout_case> {};

// Line breaks carry no meaning, so every layout loads; one that holds the
// same number of values on every line, other than SNPS, is worth a note.
TEST_P(TextLayoutTest, LoadsAndNotesALayoutAtOddsWithTheSnps) {
  const layout_case& c = GetParam();
  const load_result r = load(c.text, c.individuals, c.snps);
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_EQ(r.codes.size(), c.individuals * c.snps);
  EXPECT_EQ(r.notes, c.note.empty() ? std::string() : "each of the " + c.note + "\n");
}

const std::string read_as =
    "; line breaks carry no meaning and the values are read as one individual after another, "
    "SNPS each";

INSTANTIATE_TEST_SUITE_P(
    Table, TextLayoutTest,
    ::testing::Values(
        layout_case{"one_individual_a_line", "0 1 2\n2 1 0\n1 1 1\n", 3, 3, ""},
        layout_case{"transposed", "0 2\n1 1\n2 0\n", 2, 3,
                    "3 lines of genotype file 'g.txt' holds 2 values, but SNPS is 3" + read_as +
                        ": if each line is a SNP, the matrix is transposed"},
        layout_case{"one_value_a_line", "0\n1\n2\n2\n1\n0", 2, 3,
                    "6 lines of genotype file 'g.txt' holds 1 value, but SNPS is 3" + read_as},
        layout_case{"all_on_one_line", "0 1 2 2 1 0", 2, 3, ""},
        layout_case{"uneven_lines", "0 1 2 2\n1 0\n", 2, 3, ""},
        layout_case{"blank_lines_and_no_last_line_end", "0 2\r\n\n1 1  \n\n  2 0", 2, 3,
                    "3 lines of genotype file 'g.txt' holds 2 values, but SNPS is 3" + read_as +
                        ": if each line is a SNP, the matrix is transposed"},
        // Long lines go through the loader's eight-at-a-time path, whose
        // chunks of sixteen bytes end lines anywhere within them.
        layout_case{"long_lines_of_the_snps", lines_of(40 * 13, 13), 40, 13, ""},
        layout_case{"long_lines_of_two_individuals", lines_of(40 * 13, 26), 40, 13,
                    "20 lines of genotype file 'g.txt' holds 26 values, but SNPS is 13" +
                        read_as},
        layout_case{"lines_of_five", lines_of(40 * 13, 5), 40, 13,
                    "104 lines of genotype file 'g.txt' holds 5 values, but SNPS is 13" +
                        read_as},
        layout_case{"lines_of_five_the_last_short", lines_of(41 * 13, 5), 41, 13, ""},
        layout_case{"transposed_long_lines", lines_of(40 * 13, 40), 40, 13,
                    "13 lines of genotype file 'g.txt' holds 40 values, but SNPS is 13" +
                        read_as + ": if each line is a SNP, the matrix is transposed"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
