// The seven positional arguments of the command line:
//
//   GENOTYPE_FILE INDIVIDUALS SNPS CASES CONTROLS BONFERRONI_CUTOFF CUDA_DEVICE
//
// What follows them (named options, ignored words) is command_line.h's.
#pragma once

#include <string>

#include "cli/run_parameters.h"

namespace pairscan {

enum class argument_status {
  ok,
  too_few,  // fewer than seven arguments: print the usage line
  invalid,  // an argument that is not what it must be: print the message
};

constexpr int positional_argument_count = 7;

// argv[1..7] -> params (derived values filled in). On failure `message` says
// which argument is wrong, its text and what it must be.
argument_status parse_arguments(int argc, const char* const* argv,
                                run_parameters& params, std::string& message);

// "usage: NAME GENOTYPE_FILE INDIVIDUALS ..." without a line end.
std::string usage_line(const std::string& program_name);

}  // namespace pairscan
