// The whole command line, in either of its two forms.
//
// The seven positional arguments, as they have always been,
//   GENOTYPE_FILE INDIVIDUALS SNPS CASES CONTROLS BONFERRONI_CUTOFF CUDA_DEVICE
// optionally followed by named options; or named options alone, in PLINK's
// manner, where the counts come from the fileset:
//   --bfile PREFIX | --bed FILE | --matrix FILE --cases C --controls K --snps M
//   [--alpha A] [--out PREFIX] [--threads N] [--device N] ...
// Only parses and validates: nothing is opened here.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "cli/arguments.h"
#include "cli/run_parameters.h"
#include "load/fileset_request.h"
#include "stats/scan_test.h"

namespace pairscan {

// What the named options ask for beyond the seven values.
struct run_options {
  // The counts are to be read from the PLINK fileset (--bfile, --bed).
  bool counts_from_fileset = false;
  // Files PREFIX.pairs.tsv, PREFIX.log, ...; empty: the report on
  // standard output only.
  std::string out_prefix;
  // Threads of the CPU scan; 0: OMP_NUM_THREADS, or every core.
  int threads = 0;
  // --report-p: the per-pair cutoff itself, in place of the Bonferroni one;
  // 0 when not given.
  double report_p = 0.0;
  // --top: the K best pairs of the whole scan, whatever their p-value; 0
  // when not given.
  uint64_t top = 0;
  // --test: what judges every pair.
  scan_test test = scan_test::joint;
  // --int-p: the results table keeps only the reported pairs whose
  // interaction p-value is below it; 0 when not given.
  double int_p = 0.0;
  // --screen-p: a case/control scan with covariates refits the pairs whose
  // unadjusted test has a p-value below it; 0 when not given (1000 times
  // the pair cutoff, capped at 1).
  double screen_p = 0.0;
  // --cis-kb: a fileset's pairs are those on different chromosomes and
  // those on one at least this many kilobases apart; negative when not
  // given (the pairs more than 100 apart in file order).
  double cis_kb = -1.0;
  // A fileset's phenotypes and filters: --autosome, --1, and the rest.
  fileset_request fileset;
  // --parallel K N: part K (1 ... N) of a job array of N parts; 1 of 1
  // when not given.
  uint64_t part = 1;
  uint64_t parts = 1;
  // Each named option given, by its name ("--int-p"), with its value's
  // text as typed ("1e-7"), for the log; a flag's text is "true".
  std::map<std::string, std::string> given;
  // Words on the command line that are ignored, for a warning each.
  std::vector<std::string> ignored;
};

// How the program is built, for --help and --version.
struct program_build {
  const char* name;          // "pairscan", "pairscan-cuda", ...
  bool gpu;                  // takes --device
  std::string version_text;  // what --version prints
};

enum class command_line_status {
  ok,
  usage,    // nothing usable given: print the usage text (message), exit 2
  invalid,  // print the message, exit 2
  help,     // print the message (the help text) on standard output, exit 0
  version,  // print the message on standard output, exit 0
};

// argv -> params (with their derived values, unless the counts are to come
// from the fileset) and options. On anything but ok, `message` holds what to
// print.
command_line_status parse_command_line(int argc, const char* const* argv,
                                       const program_build& build, run_parameters& params,
                                       run_options& options, std::string& message);

// Edits between two option names (without the dashes): insertions,
// deletions, substitutions and swaps of neighbours (Damerau-Levenshtein,
// in its optimal string alignment form).
size_t edit_distance(const std::string& a, const std::string& b);
// The most edits at which an unknown option is answered "did you mean
// --known?": 1 where either name has at most four letters (--keep is no
// --help), 2 otherwise.
size_t suggestion_distance(const std::string& typed, const std::string& known);

// Puts --report-p, when given, in place of the Bonferroni pair cutoff; after
// derive_run_values().
void apply_report_p(const run_options& options, run_parameters& params);

}  // namespace pairscan
