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
#include <string>

#include "device/device.h"
#include "engine/engine.h"

namespace pairscan {

// Exit statuses of the program.
constexpr int exit_success = 0;
constexpr int exit_failure = 1;  // device, file, memory or input problem
constexpr int exit_usage = 2;    // the command line is not usable

// What a program is assembled from: its name, for every message it prints
// ("pairscan", "pairscan-cuda", ...), its engine and its device.
struct program_info {
  const char* name;
  std::unique_ptr<pair_engine> (*make_engine)();
  device_selector select_device;
  // Takes --device (the CUDA programs).
  bool gpu = false;
  // What --version and the log say of the engine, e.g. the kernel chosen for
  // this processor; none when null.
  std::string (*describe_engine)() = nullptr;
};

int run_pairscan(int argc, const char* const* argv, const program_info& program,
                 std::FILE* out, std::FILE* err);

}  // namespace pairscan
