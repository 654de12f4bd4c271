// Arbitrary bytes as a command line: NUL bytes separate the arguments.
#include <cstdint>
#include <string>
#include <vector>

#include "cli/arguments.h"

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
  return 0;
}
