// What the command line says back: every numeric option's mistake in
// words, "did you mean" only for names a few edits away, and a log that
// shows the options as typed and a command line that pastes back.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/run_log.h"
#include "support/test_support.h"

namespace {

using pairscan::command_line_status;

std::string parse_message(const std::vector<std::string>& args, command_line_status& status) {
  std::vector<const char*> argv{"pairscan"};
  for (const auto& arg : args) argv.push_back(arg.c_str());
  pairscan::run_parameters params;
  pairscan::run_options options;
  std::string message;
  const pairscan::program_build build{"pairscan", true, "pairscan 0.1"};
  status = pairscan::parse_command_line(static_cast<int>(argv.size()), argv.data(), build, params,
                                        options, message);
  return message;
}

// The whole message of each mistake, not a range of CLI11's.
TEST(OptionMessagesTest, NumericOptionsInWords) {
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"--threads", "0"}, "--threads must be a whole number of at least 1, not '0'"},
      {{"--threads", "1.5"}, "--threads must be a whole number of at least 1, not '1.5'"},
      {{"--threads", "99999999999"},
       "--threads must be a whole number from 1 to 2147483647, not '99999999999'"},
      {{"--top", "-2"}, "--top must be a whole number of at least 1, not '-2'"},
      {{"--report-p", "0"}, "--report-p must be a number above 0, such as 1e-8, not '0'"},
      {{"--report-p", "inf"}, "--report-p must be a number above 0, such as 1e-8, not 'inf'"},
      {{"--int-p", "x"}, "--int-p must be a number above 0, such as 1e-4, not 'x'"},
      {{"--alpha", "0.05x"}, "--alpha must be a number, such as 0.05, not '0.05x'"},
      {{"--device", "one"}, "--device must be a whole number, such as 0, not 'one'"},
      {{"--parallel", "1", "two"},
       "--parallel must be two whole numbers, part K of N parts, "
       "not 'two'"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"--bfile", "a"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    command_line_status status = command_line_status::ok;
    EXPECT_EQ(parse_message(args, status), c.message);
    EXPECT_EQ(status, command_line_status::invalid) << c.message;
  }
  command_line_status status = command_line_status::ok;
  EXPECT_EQ(
      parse_message({"--matrix", "g", "--cases", "2.5", "--controls", "3", "--snps", "4"}, status),
      "--cases must be a whole number from 0 to 4294967295, not '2.5'");
}

// Distances counted by hand; a swap of neighbours is one edit.
TEST(OptionMessagesTest, EditDistanceAndItsLimit) {
  EXPECT_EQ(pairscan::edit_distance("thraeds", "threads"), 1u);
  EXPECT_EQ(pairscan::edit_distance("keep", "help"), 2u);
  EXPECT_EQ(pairscan::edit_distance("ou", "out"), 1u);
  EXPECT_EQ(pairscan::edit_distance("", "top"), 3u);
  EXPECT_EQ(pairscan::edit_distance("ca", "abc"), 3u);  // no swap after an edit of the same pair
  EXPECT_EQ(pairscan::suggestion_distance("keep", "help"), 1u);
  EXPECT_EQ(pairscan::suggestion_distance("thread", "threads"), 2u);
  const struct {
    const char* word;
    const char* suggestion;  // empty: none
  } cases[] = {
      {"--thread", "--threads"},
      {"--thrds", "--threads"},
      {"--tets", "--test"},
      {"--ou", "--out"},
      {"--hlep", "--help"},
      {"--tpo", "--top"},
      {"--abc", ""},
      {"--xyzzy", ""},
      {"--dev", ""},
  };
  for (const auto& c : cases) {
    command_line_status status = command_line_status::ok;
    const std::string message = parse_message({"--bfile", "a", c.word, "1"}, status);
    EXPECT_EQ(status, command_line_status::invalid);
    const std::string said = std::string("; ") + c.word + ": did you mean ";
    if (*c.suggestion == '\0') {
      EXPECT_EQ(message, std::string("unknown option ") + c.word);
    } else {
      EXPECT_EQ(message, std::string("unknown option ") + c.word + said + c.suggestion + "?");
    }
  }
}

// The shell itself reads the quoted line back into the same words.
TEST(OptionMessagesTest, LoggedCommandLinePastesBack) {
  const std::vector<const char*> argv{"pairscan", "--bfile", "my data/x", "--out", "it's", "",
                                      "$HOME",    "a;b",     "--int-p",   "1e-7",  "*"};
  const std::string line = pairscan::shell_quoted(static_cast<int>(argv.size()), argv.data());
  EXPECT_EQ(line,
            "pairscan --bfile 'my data/x' --out 'it'\\''s' '' '$HOME' 'a;b' --int-p 1e-7 "
            "'*'");
  const pairscan_test::temp_file script("for word in \"$@\"; do printf '[%s]' \"$word\"; done\n");
  const std::string command = "sh " + script.path() + " " + line.substr(line.find(' ') + 1);
  std::FILE* shell = popen(command.c_str(), "r");
  ASSERT_NE(shell, nullptr);
  const std::string words = pairscan_test::read_all(shell);
  pclose(shell);
  std::string expected;
  for (size_t i = 1; i < argv.size(); ++i) expected += std::string("[") + argv[i] + "]";
  EXPECT_EQ(words, expected);
}

// --int-p 1e-7 shows as 1e-7, not as "below 0.000000".
TEST(OptionMessagesTest, LogShowsOptionValuesAsGiven) {
  const std::string example = std::string(PAIRSCAN_SOURCE_DIR) + "/examples/example.txt";
  const pairscan_test::temp_fileset files("given_values");
  ASSERT_EQ(
      pairscan_test::run_literal({example, "600", "400", "300", "300", "0.05", "0", "--report-p",
                                  "1e-6", "--out", files.prefix(), "--int-p", "1e-7"})
          .status,
      0);
  const std::string log = pairscan_test::read_file(files.prefix() + ".log");
  EXPECT_NE(log.find("pairs.tsv: only the hits with an interaction p-value below 1e-7 (--int-p)"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("\npair cutoff from: --report-p 1e-6\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" --report-p 1e-6 --out " + files.prefix() + " --int-p 1e-7\n"),
            std::string::npos)
      << log;
}

}  // namespace
