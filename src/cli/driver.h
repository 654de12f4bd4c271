// The run from command line to report: parses the arguments, prints the
// banner and status lines, selects the device, loads the genotypes into the
// engine, runs the single-SNP tests and has the engine scan the pairs.
//
// Standard output carries the banner, the status lines and the report, and
// nothing else; problems with the arguments or the input are explained on
// standard error.
#pragma once

#include <cstdio>
#include <memory>

#include "engine/engine.h"

namespace pairscan {

// Exit statuses of the program.
constexpr int exit_success = 0;
constexpr int exit_failure = 1;  // device, file, memory or input problem
constexpr int exit_usage = 2;    // the command line is not usable

struct program_info {
  const char* name;  // for messages: "pairscan", "pairscan-cuda", ...
  std::unique_ptr<pair_engine> (*make_engine)();
};

int run_pairscan(int argc, const char* const* argv, const program_info& program,
                 std::FILE* out, std::FILE* err);

}  // namespace pairscan
