// The console protocol of whole runs: which lines appear, in which order, on
// which stream, and with which exit status.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cli/driver.h"
#include "engine/literal/literal_engine.h"
#include "support/test_support.h"

namespace {

using pairscan_test::run_literal;
using pairscan_test::temp_file;

// The table's two heading lines, matched byte for byte. A run that gets as far as the scan prints
// them right after "Processing", so the tests also use them to find where the report's rows begin.
const char* const header =
    "SNP 1   Uni p-value     SNP 2   Uni p-value     Chi-Square      P-value\n"
    "#####   ###########     #####   ###########     ########        ########\n";

// Returns the first count lines of the text with their newlines, so that a test can check the
// start of the output and leave the rest open. For "a\nb\nc" and 2, end goes from 0 to 2 to 4 and
// the result is "a\nb\n". A text with fewer newlines is returned whole, because substr takes npos
// as "to the end".
std::string first_lines(const std::string& text, int count) {
  size_t end = 0;
  for (int i = 0; i < count && end != std::string::npos; ++i) {
    end = text.find('\n', end);
    // The step past the newline makes the next search start on the following line. At npos it must
    // not happen: the increment would wrap to 0 and the search would begin again at the top.
    if (end != std::string::npos) ++end;
  }
  return text.substr(0, end);
}

TEST(DriverTest, StatusLinesBeforeTheLoad) {
  // Blanks make the file as large as a million values need at least, so
  // that it is the scan that finds them missing.
  const temp_file file("0 1\n" + std::string(2000000, ' '));
  // The expected numbers follow from these arguments: 0.05 / 1000 = 5e-05, 1000 * 999 / 2 = 499500
  // pairs, 1000 * 1000 = 1000000 values, and 0.05 / 499500 = 1.001001e-07.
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
  // The count in the message shows that the scan read both values and went through all the blanks
  // to the end before it gave up.
  EXPECT_NE(r.err.find("ends after 2 values"), std::string::npos) << r.err;
}

TEST(DriverTest, WholeRunOnTheWorkedExample) {
  // Seven individuals of three SNPs. The 7 in the second row is no cause for failure: the run must
  // end with status 0 and with nothing on standard error beyond the lines below.
  const temp_file file(pairscan_test::matrix_text(
      {{0, 2, 1}, {1, 2, 7}, {2, 2, 1}, {0, 0, 1}, {0, 1, 1}, {1, 0, 1}, {0, 0, 1}}));
  // A cutoff of 1e-7 shows which line depends on the argument: the pair cutoff is 1e-7 / 3 =
  // 3.333333e-08, while the univariate cutoff stays 0.05 / 3 = 1.666667e-02. The banner has six
  // decimals and so shows 0.000000.
  const auto r = run_literal({file.path(), "7", "3", "3", "4", "1e-7", "0", "extra", "args"});
  EXPECT_EQ(r.status, 0);
  // Standard error is compared whole, which fixes the order too: the extra arguments in the order
  // given, then the note that no pair can be tested.
  EXPECT_EQ(r.err,
            "pairscan: warning: the extra argument 'extra' is ignored\n"
            "pairscan: warning: the extra argument 'args' is ignored\n"
            "pairscan: no pair can be tested: pairs are of SNPs more than 100 apart in file "
            "order, and there are 3 SNPs\n");
  // The output ends with the heading: a run without a testable pair still prints it, followed by
  // no rows.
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
  // The path does not exist either, so the output shows which check comes first. Were the file
  // opened before the device is selected, "Cannot Open the File" would appear.
  const auto r = run_literal({"/no/such/file", "2", "2", "1", "1", "0.05", "-1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "Individuals=2 SNPs=2 cases=1 controls=1 Bonferroni-cutoff=0.050000 CUDA_DEVICE=-1\n"
            "Error setting CUDA DEVICE\n");
}

TEST(DriverTest, FileThatCannotBeOpened) {
  const auto r = run_literal({"/no/such/file", "2", "2", "1", "1", "0.05", "0"});
  EXPECT_EQ(r.status, 1);
  // The file is opened between the univariate cutoff and the "Totaljobs" line, so the latter is
  // absent. The last message has no newline at its end, and the exact comparison holds the program
  // to that.
  EXPECT_EQ(r.out,
            "Individuals=2 SNPs=2 cases=1 controls=1 Bonferroni-cutoff=0.050000 CUDA_DEVICE=0\n"
            "Univariate cutoff is 2.500000e-02\n"
            "Cannot Open the File");
  EXPECT_EQ(r.err, "pairscan: cannot open genotype file '/no/such/file': No such file or directory\n");
}

TEST(DriverTest, EmptyMatrixIsAnIncompleteLoad) {
  const temp_file file("");
  // The matrix can be empty in two ways, without SNPs or without individuals, and both must end
  // alike although their cutoffs differ.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{file.path(), "4", "0", "2", "2", "0.05", "0"},
        std::vector<std::string>{file.path(), "0", "5", "0", "0", "0.05", "0"}}) {
    const auto r = run_literal(args);
    EXPECT_EQ(r.status, 1);
    // args[2] is SNPS. With 0 SNPs both divisions are by zero and print inf. With 5 SNPs they are
    // 0.05 / 5 = 0.01 and, for 5 * 4 / 2 = 10 pairs, 0.05 / 10 = 0.005, even though there are no
    // individuals.
    const std::string tail = args[2] == "0" ? "Univariate cutoff is inf\n"
                                              "Totaljobs is 0\n"
                                              "Size of the data = 0\n"
                                              "Pair_cutoff = inf\n"
                                            : "Univariate cutoff is 1.000000e-02\n"
                                              "Totaljobs is 10\n"
                                              "Size of the data = 0\n"
                                              "Pair_cutoff = 5.000000e-03\n";
    // Searching for the tail and the error as one string also checks that nothing is printed
    // between them.
    EXPECT_NE(r.out.find(tail + "ERROR: Complete data is not transferred to the Memory.\n"),
              std::string::npos)
        << r.out;
  }
}

TEST(DriverTest, BadInputFileFailsAfterTheStatusLines) {
  // Ten bytes are more than the seven that four values need, so the file passes the size check and
  // the fault is found while the values are read.
  const temp_file file("0 1 2 1.5\n");
  const auto r = run_literal({file.path(), "2", "2", "1", "1", "0.05", "0"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("Pair_cutoff"), std::string::npos);
  EXPECT_EQ(r.out.find("SNP Data"), std::string::npos);
  // The value is counted from one, but the individual and the SNP from zero: value 4 of a 2 x 2
  // matrix is at row (4 - 1) / 2 = 1 and column (4 - 1) % 2 = 1.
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
  // Only the last argument is at fault here, so the message must name that one, quote it and give
  // the range it has to lie in.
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
    // The codes are read row by row, with one row of snps codes for each of the 8 individuals.
    const auto m = pairscan_test::simulate(4, 4, snps, 0.0, 5, {});
    std::string text;
    for (uint64_t row = 0; row < 8; ++row) {
      for (uint64_t snp = 0; snp < snps; ++snp) {
        // One character per code is enough only while codes are single digits. The text has no
        // line breaks at all: the counts on the command line, not the lines, give the matrix its
        // shape.
        text += static_cast<char>('0' + m.codes[row * snps + snp]);
        text += ' ';
      }
    }
    const temp_file file(text);
    // The cutoff is divided by the number of all pairs before use. For 202 SNPs that is 1e12 /
    // 20301, about 4.9e7, still far above any p-value, so no tested pair is filtered out.
    const auto r = run_literal({file.path(), "8", std::to_string(snps), "4", "4", "1e12", "0"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Keeps only what follows the heading, so that each newline counted below stands for one
    // reported pair.
    const std::string report = r.out.substr(r.out.find(header) + std::string(header).size());
    // Anchor a is paired with SNPs a + 101 to snps - 1, which makes snps - 101 - a partners.
    // Summed over n = snps - 101 anchors this is n * (n + 1) / 2: 0 pairs for 101 SNPs, 1 for 102,
    // and 101 * 102 / 2 = 5151 for 202.
    const uint64_t anchors = snps > 101 ? snps - 101 : 0;
    EXPECT_EQ(static_cast<uint64_t>(std::count(report.begin(), report.end(), '\n')),
              anchors * (anchors + 1) / 2);
    // The newline before 100 ties the match to the first column. The last anchor, 100, has the
    // single partner 201, so a loop that stops one anchor early would lose just this row.
    if (snps == 202) {
      EXPECT_NE(report.find("\n100\t"), std::string::npos);
    }
    // The only row comes straight after the heading and has no newline before it within the
    // report, hence the look at its first characters instead of a search.
    if (snps == 102) {
      EXPECT_EQ(report.substr(0, 2), "0\t");
    }
  }
}

TEST(DriverTest, EngineFailureEndsWithTheProgramsNameAndStatusOne) {
  // With 110 SNPs there are 9 anchors and 45 pairs to test, so the run does have work for the
  // engine.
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
  // The size is asserted first because the subtraction below is unsigned: with a shorter text it
  // would wrap, and substr would throw instead of reporting a failed expectation.
  ASSERT_GE(r.err.size(), last_line.size());
  EXPECT_EQ(r.err.substr(r.err.size() - last_line.size()), last_line) << r.err;
  // The heading is already out when the engine fails, so the failure does not take back what was
  // printed.
  EXPECT_NE(r.out.find(header), std::string::npos);
}


// The banner's counts are the unsigned numbers given, above 2^31 - 1 too.
TEST(DriverTest, BannerPrintsTheCountsAsGiven) {
  const temp_file file("");
  // Each row has one dimension of zero, which keeps the matrix empty however large the other count
  // is. Printed as a signed 32-bit number, 3000000000 would come out as -1294967296; 2147483647 is
  // the largest count that looks the same either way. Cases and controls add up to the individuals
  // in each row.
  const struct {
    std::vector<std::string> counts;  // INDIVIDUALS SNPS CASES CONTROLS
    std::string banner;
  } cases[] = {
      {{"3000000000", "0", "2000000000", "1000000000"},
       "Individuals=3000000000 SNPs=0 cases=2000000000 controls=1000000000 "
       "Bonferroni-cutoff=0.050000 CUDA_DEVICE=0\n"},
      {{"0", "4294967295", "0", "0"},
       "Individuals=0 SNPs=4294967295 cases=0 controls=0 Bonferroni-cutoff=0.050000 "
       "CUDA_DEVICE=0\n"},
      {{"2147483647", "0", "2147483647", "0"},
       "Individuals=2147483647 SNPs=0 cases=2147483647 controls=0 Bonferroni-cutoff=0.050000 "
       "CUDA_DEVICE=0\n"},
  };
  for (const auto& c : cases) {
    const auto r = run_literal(
        {file.path(), c.counts[0], c.counts[1], c.counts[2], c.counts[3], "0.05", "0"});
    EXPECT_EQ(first_lines(r.out, 1), c.banner);
    // An empty matrix: nothing is allocated for the counts.
    EXPECT_EQ(r.status, pairscan::exit_failure);
    EXPECT_NE(r.out.find("ERROR: Complete data is not transferred to the Memory.\n"),
              std::string::npos)
        << r.out;
  }
}

// One row of the size table. An empty message means that the file is large enough and must load;
// the name becomes part of the test's name, so it may hold only letters, digits and underscores.
struct size_case {
  const char* name;
  std::string text;
  std::vector<std::string> counts;  // INDIVIDUALS SNPS CASES CONTROLS
  int status;
  std::string message;  // standard error after "pairscan: genotype file 'PATH' "
};

// GoogleTest finds this overload through the namespace of size_case, so the two must stay in the
// same one. Without it, a failure would show the raw bytes of the struct.
void PrintTo(const size_case& c, std::ostream* os) { *os << c.name; }

class TextSizeTest : public ::testing::TestWithParam<size_case> {};

// A regular file too small for INDIVIDUALS x SNPS values is refused after
// the status lines, where the matrix would be allocated, and before any
// memory is taken for it (a 12-byte file declared with 10^8 SNPs used to
// cost gigabytes and seconds).
TEST_P(TextSizeTest, TooSmallAFileIsRefusedBeforeTheLoad) {
  const size_case& c = GetParam();
  const temp_file file(c.text);
  const auto r = run_literal(
      {file.path(), c.counts[0], c.counts[1], c.counts[2], c.counts[3], "0.05", "0"});
  EXPECT_EQ(r.status, c.status);
  if (c.message.empty()) {
    // Loaded; three SNPs make no pair to test, which is said.
    EXPECT_EQ(r.err.find("genotype file"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("SNP Data Transferred"), std::string::npos) << r.out;
  } else {
    // The whole of standard error is this one line, so a refused file must not draw any second
    // message.
    EXPECT_EQ(r.err, "pairscan: genotype file '" + file.path() + "' " + c.message + "\n");
    // The status lines are the last.
    const size_t cutoff_line = r.out.find("Pair_cutoff = ");
    ASSERT_NE(cutoff_line, std::string::npos) << r.out;
    // The newline that ends the "Pair_cutoff" line has to be the last character of the output. If
    // there were none, npos + 1 would be 0 and the comparison would fail as well.
    EXPECT_EQ(r.out.find('\n', cutoff_line) + 1, r.out.size()) << r.out;
  }
}

// n values need at least 2n - 1 bytes. Three values need 5, so "0 12" with 4 bytes is refused and
// "0 1 2" with exactly 5 is loaded: the two rows pin the limit from both sides. In the largest row
// the product still fits in 64 bits, but its double does not, so the expected 36893488121649299459
// would come out wrong from plain 64-bit arithmetic.
INSTANTIATE_TEST_SUITE_P(
    Table, TextSizeTest,
    ::testing::Values(
        size_case{"twelve_bytes_for_a_hundred_million", "0 1 2 0 1 2\n",
                  {"1", "100000000", "1", "0"}, pairscan::exit_failure,
                  "holds 12 bytes, too few for INDIVIDUALS x SNPS = 1 x 100000000 = 100000000 "
                  "values, which take at least 199999999 bytes (a digit each and a separator "
                  "between each two); are INDIVIDUALS and SNPS right?"},
        size_case{"one_byte_short", "0 12", {"1", "3", "1", "0"}, pairscan::exit_failure,
                  "holds 4 bytes, too few for INDIVIDUALS x SNPS = 1 x 3 = 3 values, which take "
                  "at least 5 bytes (a digit each and a separator between each two); are "
                  "INDIVIDUALS and SNPS right?"},
        // Twice the largest matrix is past 2^64.
        size_case{"largest_counts", "0",
                  {"4294967294", "4294967295", "2147483647", "2147483647"},
                  pairscan::exit_failure,
                  "holds 1 bytes, too few for INDIVIDUALS x SNPS = 4294967294 x 4294967295 = "
                  "18446744060824649730 values, which take at least 36893488121649299459 bytes "
                  "(a digit each and a separator between each two); are INDIVIDUALS and SNPS "
                  "right?"},
        size_case{"just_large_enough", "0 1 2", {"1", "3", "1", "0"}, pairscan::exit_success,
                  ""}),
    [](const auto& info) { return std::string(info.param.name); });

// An engine that fails in a chosen place, otherwise the literal engine.
enum class planned_failure { none, store_refused, bad_alloc_in_load, length_error_in_load,
                             bad_alloc_in_scan };
// The engine factory takes no arguments, so the test passes the chosen failure through this
// variable. It has to be set before the run, which calls the factory, and is put back to none
// afterwards.
planned_failure failure_to_plan = planned_failure::none;

// Takes the place of the literal engine's sink during a load. Whichever call comes first throws,
// so no genotype is ever stored.
class throwing_sink final : public pairscan::genotype_sink {
 public:
  explicit throwing_sink(planned_failure failure) : failure_(failure) {}
  void store_individual(uint64_t, const uint8_t*) override { fail(); }
  void store_snp(uint64_t, const uint8_t*) override { fail(); }
  void finish_load() override { fail(); }

 protected:
  // Returns a reference, so the shape must be a member. It stays as default-constructed, since
  // allocate() hands the real shape only to the inner engine.
  const pairscan::matrix_shape& sink_shape() const override { return shape_; }

 private:
  void fail() {
    // A std::vector asked for more than its maximum size throws length_error, which is not derived
    // from bad_alloc. A handler for bad_alloc alone would let it through, although to the user
    // both mean too little memory.
    if (failure_ == planned_failure::length_error_in_load) throw std::length_error("vector");
    throw std::bad_alloc();
  }
  planned_failure failure_;
  pairscan::matrix_shape shape_;
};

// Wraps a literal engine and departs from it only at the planned place. The three overrides follow
// the stages of a run: memory is refused, the load throws, or the scan throws.
class planned_failure_engine final : public pairscan_test::engine_wrapper {
 public:
  explicit planned_failure_engine(planned_failure failure)
      : engine_wrapper(pairscan::make_literal_engine()), failure_(failure), sink_(failure) {}
  bool allocate(const pairscan::matrix_shape& shape, const pairscan::snp_subset* held) override {
    // For a refused store the inner engine is not even asked, because && stops at the first false.
    // The refusal is a plain return value, unlike the exceptions of the other plans.
    return failure_ != planned_failure::store_refused && inner_->allocate(shape, held);
  }
  pairscan::genotype_sink& sink() override {
    // Only the two load failures get the throwing sink. By then allocate() has succeeded, so the
    // exception arises in the middle of the load. The sink is a member, which keeps the returned
    // reference valid as long as the engine.
    return failure_ == planned_failure::bad_alloc_in_load ||
                   failure_ == planned_failure::length_error_in_load
               ? sink_
               : inner_->sink();
  }
  pairscan::scan_status scan(const pairscan::scan_request& request,
                             pairscan::tile_sink& sink) override {
    // Thrown before any tile is delivered, so the report holds its heading and no rows.
    if (failure_ == planned_failure::bad_alloc_in_scan) throw std::bad_alloc();
    return inner_->scan(request, sink);
  }

 private:
  planned_failure failure_;
  throwing_sink sink_;
};

std::unique_ptr<pairscan::pair_engine> make_planned_failure_engine() {
  // The variable is read when the run asks for its engine; changing it later has no effect on an
  // engine already made.
  return std::make_unique<planned_failure_engine>(failure_to_plan);
}

// One row of the failure table. The arguments leave out the genotype file, whose temporary path is
// known only once the test runs.
struct failure_case {
  const char* name;
  planned_failure failure;
  std::vector<std::string> args;
  std::string out_tail;  // the end of standard output
  std::string err;       // the whole of standard error
};

void PrintTo(const failure_case& c, std::ostream* os) { *os << c.name; }

class FailureLineTest : public ::testing::TestWithParam<failure_case> {};

// Shared by the load and scan messages. It must stay above memory_explained, which is built from
// it: strings at namespace scope are initialized in the order of their definitions.
const std::string more_memory =
    "give the run more memory (a higher 'ulimit -v', or a larger memory request of the cluster "
    "job, such as h_vmem)\n";

// Each failure ends with its line on standard output, status 1, and one line
// on standard error that says what happened; memory that runs out is never
// an abort.
TEST_P(FailureLineTest, EndsWithItsLineAndAnExplanation) {
  const failure_case& c = GetParam();
  // Four values, enough for the 2 x 2 matrix that most rows declare, so that a failure comes from
  // the plan and not from the file.
  const temp_file file("0 1\n2 1\n");
  std::vector<std::string> args = c.args;
  args.insert(args.begin(), file.path());
  failure_to_plan = c.failure;
  const auto r = pairscan_test::run_program(args, make_planned_failure_engine);
  failure_to_plan = planned_failure::none;
  EXPECT_EQ(r.status, pairscan::exit_failure);
  ASSERT_GE(r.out.size(), c.out_tail.size()) << r.out;
  EXPECT_EQ(r.out.substr(r.out.size() - c.out_tail.size()), c.out_tail) << r.out;
  // Compared whole, unlike standard output, so that an extra or repeated explanation fails the
  // test too.
  EXPECT_EQ(r.err, c.err);
}

const std::string memory_line = "ERROR: Loading the data to the Memory.\n";
const std::string memory_explained =
    "pairscan: not enough memory to load INDIVIDUALS x SNPS = 2 x 2 genotypes; " + more_memory;

// The three memory failures of the load expect identical output, whether the store was refused or
// either exception was thrown. With 2 SNPs there is one pair in all, so the pair cutoff is 0.05 /
// 1. That pair is too close to be tested, yet the engine's scan is still called, which is why the
// last row shows the "no pair" note before the memory message.
INSTANTIATE_TEST_SUITE_P(
    Table, FailureLineTest,
    ::testing::Values(
        failure_case{"device", planned_failure::none, {"2", "2", "1", "1", "0.05", "3"},
                     "CUDA_DEVICE=3\nError setting CUDA DEVICE\n",
                     "pairscan: cannot select device 3 (argument 7, CUDA_DEVICE): the CPU "
                     "program has one device, the host, with ordinal 0\n"},
        failure_case{"empty_matrix", planned_failure::none, {"2", "0", "1", "1", "0.05", "0"},
                     "Pair_cutoff = inf\nERROR: Complete data is not transferred to the Memory.\n",
                     "pairscan: the matrix is empty (INDIVIDUALS x SNPS = 2 x 0): there is "
                     "nothing to load or test\n"},
        failure_case{"store_refused", planned_failure::store_refused,
                     {"2", "2", "1", "1", "0.05", "0"}, "Pair_cutoff = 5.000000e-02\n" + memory_line,
                     memory_explained},
        failure_case{"bad_alloc_in_load", planned_failure::bad_alloc_in_load,
                     {"2", "2", "1", "1", "0.05", "0"}, "Pair_cutoff = 5.000000e-02\n" + memory_line,
                     memory_explained},
        failure_case{"length_error_in_load", planned_failure::length_error_in_load,
                     {"2", "2", "1", "1", "0.05", "0"}, "Pair_cutoff = 5.000000e-02\n" + memory_line,
                     memory_explained},
        failure_case{"bad_alloc_in_scan", planned_failure::bad_alloc_in_scan,
                     {"2", "2", "1", "1", "0.05", "0"},
                     std::string(header) +
                         "ERROR: Memory ran out during the scan; the report is incomplete.\n",
                     "pairscan: no pair can be tested: pairs are of SNPs more than 100 apart in "
                     "file order, and there are 2 SNPs\n"
                     "pairscan: memory ran out during the pair scan, so the report is "
                     "incomplete; " + more_memory}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
