// The run from command line to report: parses the arguments, prints the
// banner and status lines, selects the device, loads the genotypes into the
// engine, runs the single-SNP tests and has the engine scan the pairs.
//
// Standard output carries the banner, the status lines and the report, and
// nothing else; problems with the arguments or the input are explained on
// standard error.
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "device/device.h"
#include "engine/engine.h"
#include "engine/quant/quant_engine.h"
#include "load/plink_fileset.h"
#include "scan/partner_table.h"

namespace pairscan {

// Exit statuses of the program.
constexpr int exit_success = 0;
constexpr int exit_failure = 1;  // device, file, memory or input problem
constexpr int exit_usage = 2;    // the command line is not usable

// Where the run's genotypes come from, for an engine whose share of the
// work other processes load too.
struct input_description {
  std::string path;
  bool fileset = false;  // a PLINK .bed, read at its SNPs' offsets
  // The fileset's individuals and SNPs that the run analyses.
  fileset_selection selection;
  int32_t device = 0;     // CUDA_DEVICE
  // --test, for what the ranks' scans will need.
  scan_test test = scan_test::joint;
  // The table of the scan's pairs (--cis-kb); null for the file-order rule.
  std::shared_ptr<const partner_table> partners;
  // The ranks of this node that use the same device (this one included):
  // each takes its share of the device's memory.
  int device_sharers = 1;
  // A quantitative trait's scan: the trait's values and each covariate's
  // column, in analysis order, and the p-value below which a pair is a
  // candidate (what every rank's engine needs beside the genotypes).
  std::vector<double> trait{};
  std::vector<std::vector<double>> covariates{};
  double pair_cutoff = 0.0;
};

// What a program is assembled from: its name, for every message it prints
// ("pairscan", "pairscan-cuda", ...), its engine and its device.
struct program_info {
  const char* name;
  std::function<std::unique_ptr<pair_engine>(const input_description& input)> make_engine;
  std::function<bool(int32_t ordinal, std::string& reason)> select_device;
  // Takes --device (the CUDA programs).
  bool gpu = false;
  // What --version and the log say of the engine, e.g. the kernel chosen for
  // this processor; none when empty.
  std::function<std::string()> describe_engine = nullptr;
  // Why this program cannot run with `options`, or empty when it can.
  std::function<std::string(const run_options& options)> refuse = nullptr;
  // The engine of a quantitative trait's scan of the input `input`; none
  // when the program cannot scan one (it then refuses such a fileset).
  std::function<std::unique_ptr<quant_engine>(const input_description& input)>
      make_quant_engine = nullptr;
};

int run_pairscan(int argc, const char* const* argv, const program_info& program,
                 std::FILE* out, std::FILE* err);

}  // namespace pairscan
