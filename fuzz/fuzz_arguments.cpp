// Arbitrary bytes as a command line: NUL bytes separate the arguments.
#include <cstdint>
#include <string>
#include <vector>

#include "cli/arguments.h"
#include "cli/command_line.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> words(1, "pairscan");
  words.emplace_back();
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      words.emplace_back();
    } else {
      words.back() += static_cast<char>(data[i]);
    }
  }
  std::vector<const char*> argv;
  for (const std::string& word : words) argv.push_back(word.c_str());
  pairscan::run_parameters params;
  std::string message;
  pairscan::parse_arguments(static_cast<int>(argv.size()), argv.data(), params, message);
  // Both forms of the whole command line, named options included.
  pairscan::run_parameters named_params;
  pairscan::run_options options;
  const pairscan::program_build build{"pairscan", true, "pairscan"};
  pairscan::parse_command_line(static_cast<int>(argv.size()), argv.data(), build, named_params,
                               options, message);
  return 0;
}
