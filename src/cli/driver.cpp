#include "cli/driver.h"

#include <omp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <chrono>
#include <cinttypes>
#include <ctime>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/run_log.h"
#include "genotype/snp_codes.h"
#include "load/genotype_loader.h"
#include "scan/logistic_report.h"
#include "scan/pair_geometry.h"
#include "scan/pairs_table.h"
#include "scan/partition.h"
#include "scan/report.h"
#include "scan/report_tail.h"
#include "scan/snps_table.h"
#include "scan/threads.h"
#include "stats/chisq_tail.h"
#include "stats/logistic_tests.h"
#include "stats/single_snp.h"

namespace pairscan {

namespace {

struct file_closer {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using file_handle = std::unique_ptr<std::FILE, file_closer>;

using clock_type = std::chrono::steady_clock;

// How far a run has come, for the message when memory runs out: before the
// scan nothing of the report has been written; after, part of it has.
struct run_progress {
  bool counts_known = false;
  uint32_t individuals = 0;
  uint32_t snps = 0;
  bool scan_begun = false;
};

// Where a run writes. Standard output carries the report, or with --out
// the log; the report's own lines then go nowhere, and the hits to the
// pairs table.
struct run_streams {
  std::FILE* out = nullptr;
  std::FILE* err = nullptr;
  // The banner, the status lines and the report's header: standard output,
  // or nowhere (--out, or a later part of a job array).
  std::FILE* report = nullptr;
  // The hit lines: standard output, nowhere (--out), or the pairs table.
  std::FILE* hits = nullptr;
  file_handle discarded;
  file_handle pairs_file;
  run_log log;
  run_progress progress;
};

void print_line(std::FILE* out, const char* line) {
  std::fputs(line, out);
  std::fputc('\n', out);
}

// Standard output is the report: a run whose report could not be written
// whole has failed. Every run ends here.
int finish(const program_info& program, std::FILE* out, std::FILE* err, int status) {
  if (std::fflush(out) != 0 || std::ferror(out)) {
    std::fprintf(err, "%s: cannot write the report: %s\n", program.name, std::strerror(errno));
    return exit_failure;
  }
  return status;
}

// A run that cannot go on: the reason on standard error, under the
// program's name, after what standard output already holds.
int fail(const program_info& program, std::FILE* out, std::FILE* err, int status,
         const std::string& message) {
  std::fflush(out);
  std::fprintf(err, "%s: %s\n", program.name, message.c_str());
  return finish(program, out, err, status);
}

int fail(const program_info& program, const run_streams& streams, int status,
         const std::string& message) {
  return fail(program, streams.out, streams.err, status, message);
}

// Also called with the memory exhausted: formats into the streams' own
// buffers and builds no string. `report` is where the report's lines go;
// when that is not standard output (--out), the line is shown there too.
int out_of_memory(const program_info& program, const run_progress& progress, std::FILE* out,
                  std::FILE* report, std::FILE* err) {
  const char* const more_memory =
      "give the run more memory (a higher 'ulimit -v', or a larger memory request of the "
      "cluster job, such as h_vmem)";
  const char* const line = progress.scan_begun
                               ? "ERROR: Memory ran out during the scan; the report is incomplete."
                               : "ERROR: Loading the data to the Memory.";
  if (report != out) print_line(out, line);
  print_line(report, line);
  std::fflush(report);
  if (progress.scan_begun) {
    std::fprintf(err, "%s: memory ran out during the pair scan, so the report is incomplete; %s\n",
                 program.name, more_memory);
  } else if (progress.counts_known) {
    std::fprintf(err,
                 "%s: not enough memory to load INDIVIDUALS x SNPS = %" PRIu32 " x %" PRIu32
                 " genotypes; %s\n",
                 program.name, progress.individuals, progress.snps, more_memory);
  } else {
    std::fprintf(err, "%s: not enough memory to start the run; %s\n", program.name, more_memory);
  }
  return finish(program, out, err, exit_failure);
}

int out_of_memory(const program_info& program, const run_streams& streams) {
  return out_of_memory(program, streams.progress, streams.out, streams.report, streams.err);
}

// Sets OpenMP's thread count for the scan: `requested` (--threads), or
// OMP_NUM_THREADS, or every core; a request the machine cannot sensibly
// serve is cut, and the user told so. Returns the count.
int choose_threads(const program_info& program, int requested, uint64_t anchors,
                   std::FILE* err) {
  const bool from_option = requested > 0;
  if (!from_option) requested = omp_get_max_threads();
  const int hardware_threads = omp_get_num_procs();
  const thread_choice choice =
      choose_scan_threads(static_cast<uint64_t>(requested > 0 ? requested : 1),
                          static_cast<uint64_t>(hardware_threads > 0 ? hardware_threads : 1),
                          anchors);
  if (choice.cut_to_hardware) {
    std::fprintf(err,
                 "%s: %d threads were asked for (%s), but this machine has %d "
                 "hardware threads; the scan uses %d (at most %" PRIu64
                 " per hardware thread, and no more than there are anchors)\n",
                 program.name, requested, from_option ? "--threads" : "OMP_NUM_THREADS",
                 hardware_threads, choice.threads, threads_per_hardware_thread);
  }
  omp_set_num_threads(choice.threads);
  return choice.threads;
}

// Above this the pair scan's inflation factor earns a warning.
constexpr double inflated_lambda = 1.10;

bool file_exists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

std::string version_text(const program_info& program) {
  std::string text = std::string(program.name) + " " + PAIRSCAN_VERSION;
  if (program.describe_engine) text += "\nengine: " + program.describe_engine();
  text += std::string("\nbuild: ") + PAIRSCAN_BUILD_DESCRIPTION;
  return text;
}

std::string local_time_now() {
  const std::time_t now = std::time(nullptr);
  char text[64];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S %Z", std::localtime(&now));
  return text;
}

std::string seconds_since(clock_type::time_point start) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f s",
                std::chrono::duration<double>(clock_type::now() - start).count());
  return text;
}

void note(const program_info& program, run_streams& streams,
          const std::vector<std::string>& notes) {
  for (const std::string& text : notes) {
    std::fprintf(streams.err, "%s: %s\n", program.name, text.c_str());
    streams.log.line("note: " + text);
  }
}

// What the command line asks for, once resolved: the parameters with the
// counts of a fileset it names, and the fileset itself, read once.
struct resolved_run {
  run_parameters params;
  run_options options;
  // The fileset named by --bfile or --bed, read before the banner; a
  // fileset given by position is read when its file opens.
  std::shared_ptr<const plink_fileset> fileset;
};

// Parses and checks the command line. Returns -1 to go on with `run`, or
// the exit status of a run that ends here (usage, help, a fileset that
// cannot be read).
int resolve_input(int argc, const char* const* argv, const program_info& program,
                  std::FILE* out, std::FILE* err, resolved_run& run) {
  std::string message;
  const program_build build{program.name, program.gpu, version_text(program)};
  switch (parse_command_line(argc, argv, build, run.params, run.options, message)) {
    case command_line_status::ok:
      break;
    case command_line_status::usage:
      std::fprintf(err, "%s\n", message.c_str());
      return exit_usage;
    case command_line_status::invalid:
      return fail(program, out, err, exit_usage, message);
    case command_line_status::help:
    case command_line_status::version:
      std::fprintf(out, "%s\n", message.c_str());
      return finish(program, out, err, exit_success);
  }
  const std::string refused = program.refuse ? program.refuse(run.options) : std::string();
  if (!refused.empty()) return fail(program, out, err, exit_usage, refused);
  for (const std::string& word : run.options.ignored) {
    std::fprintf(err, "%s: warning: the extra argument '%s' is ignored\n", program.name,
                 word.c_str());
  }
  run_parameters& params = run.params;
  // A PLINK prefix where a file is expected: the fileset it names.
  if (!run.options.counts_from_fileset && !file_exists(params.genotype_path) &&
      file_exists(params.genotype_path + ".bed")) {
    params.genotype_path += ".bed";
  }
  if (!run.options.counts_from_fileset) return -1;
  auto fileset = std::make_shared<plink_fileset>();
  if (!read_plink_fileset(params.genotype_path, run.options.fileset, *fileset, message)) {
    return fail(program, out, err, exit_failure, message);
  }
  const matrix_shape held = fileset->shape();
  params.individuals = static_cast<uint32_t>(held.individuals);
  params.snps = static_cast<uint32_t>(held.snps);
  params.cases = static_cast<int32_t>(held.cases);
  params.controls = static_cast<int32_t>(held.controls);
  derive_run_values(params);
  apply_report_p(run.options, params);
  run.fileset = std::move(fileset);
  return -1;
}

// Opens the outputs: with --out the log and the pairs table, whose first
// lines say what is run on what. False with a message if one cannot be
// made.
bool open_outputs(int argc, const char* const* argv, const program_info& program,
                  const resolved_run& run, run_streams& streams, std::string& message) {
  const run_options& options = run.options;
  const run_parameters& params = run.params;
  streams.report = streams.out;
  streams.hits = streams.out;
  // Parts 2 ... N of a job array print their hit lines alone, so that the
  // parts' outputs, concatenated in order, are the whole report.
  const bool later_part = options.part > 1;
  if (later_part || !options.out_prefix.empty()) {
    streams.discarded.reset(std::fopen("/dev/null", "w"));
    if (!streams.discarded) {
      message = std::string("cannot open /dev/null: ") + std::strerror(errno);
      return false;
    }
  }
  if (!options.out_prefix.empty()) {
    if (!streams.log.open(options.out_prefix + ".log", streams.out, message)) return false;
    const std::string pairs_path = options.out_prefix + ".pairs.tsv";
    streams.pairs_file.reset(std::fopen(pairs_path.c_str(), "w"));
    if (!streams.pairs_file) {
      message = "cannot create '" + pairs_path + "': " + std::strerror(errno);
      return false;
    }
    streams.report = streams.discarded.get();
    streams.hits = streams.pairs_file.get();
    run_log& log = streams.log;
    log.line(version_text(program));
    log.line("command line: " + shell_quoted(argc, argv));
    log.line("started: " + local_time_now());
    log.line("input: " + params.genotype_path);
    log.line("individuals: " + std::to_string(params.individuals) +
             (run.fileset && run.fileset->quantitative()
                  ? std::string(" (with a value of the quantitative trait)")
                  : " (" + std::to_string(params.cases) + " cases, " +
                        std::to_string(params.controls) + " controls)"));
    log.line("SNPs: " + std::to_string(params.snps));
    for (const std::string& word : options.ignored) {
      log.line("warning: the extra argument '" + word + "' is ignored");
    }
    if (options.parts > 1) {
      log.line("part " + std::to_string(options.part) + " of " + std::to_string(options.parts) +
               " (--parallel): " + pairs_path + " holds this part's pairs" +
               (later_part ? " without the header" : "") +
               "; the SNP table, the QQ table and lambda need every pair and are not written");
    }
  } else if (later_part) {
    streams.report = streams.discarded.get();
  }
  streams.progress.counts_known = true;
  streams.progress.individuals = params.individuals;
  streams.progress.snps = params.snps;
  return true;
}

// The banner, the device and the univariate line; -1 to go on, or the
// status of a device that cannot be selected.
int start_report(const program_info& program, const run_parameters& params,
                 run_streams& streams) {
  std::fprintf(streams.report,
               "Individuals=%" PRIu32 " SNPs=%" PRIu32 " cases=%d controls=%d "
               "Bonferroni-cutoff=%f CUDA_DEVICE=%d\n",
               params.individuals, params.snps, params.cases, params.controls,
               static_cast<double>(params.bonferroni_cutoff), params.cuda_device);
  std::string reason;
  if (!program.select_device(params.cuda_device, reason)) {
    print_line(streams.report, "Error setting CUDA DEVICE");
    return fail(program, streams, exit_failure,
                "cannot select device " + std::to_string(params.cuda_device) +
                    " (argument 7, CUDA_DEVICE): " + reason);
  }
  std::fprintf(streams.report, "Univariate cutoff is %e\n",
               static_cast<double>(params.univariate_cutoff));
  return -1;
}

// The input, opened and checked; the status lines before the load.
struct opened_input {
  file_handle file;
  std::unique_ptr<genotype_source> source;
  matrix_shape shape;
  // Which pairs are tested: the file-order rule, or that of `partners`
  // (--cis-kb).
  std::shared_ptr<const partner_table> partners;
  pair_rule rule;
  // The source's fileset, kept once the source is let go after the load;
  // null for a text matrix.
  std::shared_ptr<const plink_fileset> fileset;
};

// The scan's pairs into `input`: with --cis-kb those of the fileset's
// positions, which the Bonferroni cutoff then counts; else the file-order
// rule. -1 to go on, or the status of the run's end.
int choose_pairs(const program_info& program, resolved_run& run, opened_input& input,
                 run_streams& streams) {
  input.rule = file_order_rule(input.shape.snps);
  if (run.options.cis_kb < 0.0) return -1;
  const std::shared_ptr<const plink_fileset> fileset = input.source->fileset();
  if (!fileset) {
    return fail(program, streams, exit_usage,
                "--cis-kb needs the base-pair positions of a PLINK fileset's .bim, which the "
                "text matrix '" + run.params.genotype_path + "' has not");
  }
  auto partners = std::make_shared<partner_table>();
  std::string message;
  if (!cis_partner_table(fileset->labels(), cis_distance_of_kb(run.options.cis_kb), *partners,
                         message)) {
    return fail(program, streams, exit_failure, message);
  }
  input.rule = partners->rule();
  input.partners = std::move(partners);
  count_pairs_for_cutoff(run.params, tested_pair_count(input.rule));
  apply_report_p(run.options, run.params);
  return -1;
}

// The log's line of the rule in force.
std::string pairs_rule_line(const run_options& options, const opened_input& input) {
  if (!input.partners) {
    return "pairs: SNPs more than " + std::to_string(min_partner_offset - 1) +
           " apart in file order";
  }
  return "pairs: SNPs on different chromosomes, and SNPs on one chromosome at least " +
         std::to_string(cis_distance_of_kb(options.cis_kb)) + " bp apart (--cis-kb " +
         options.given.at("--cis-kb") + ")";
}

// Opens the genotype file and its source, prints the "Totaljobs", "Size of
// the data" and "Pair_cutoff" lines, and checks what needs no memory for
// the matrix. -1 to go on, or the status of the run's end.
int open_input(const program_info& program, resolved_run& run, run_streams& streams,
               opened_input& input) {
  const run_parameters& params = run.params;
  input.file.reset(std::fopen(params.genotype_path.c_str(), "r"));
  if (!input.file) {
    const int open_error = errno;
    std::fputs("Cannot Open the File", streams.report);
    return fail(program, streams, exit_failure,
                "cannot open genotype file '" + params.genotype_path +
                    "': " + std::strerror(open_error));
  }
  input.shape = {params.individuals, params.snps, static_cast<uint64_t>(params.cases),
                 static_cast<uint64_t>(params.controls)};
  source_status status = source_status::ok;
  std::string message;
  std::vector<std::string> notes;
  input.source = open_genotype_source(input.file.get(), params.genotype_path, input.shape,
                                      run.options.fileset, run.fileset, status, message, notes);
  std::fflush(streams.report);
  note(program, streams, notes);
  if (!input.source) {
    return fail(program, streams, status == source_status::wrong_counts ? exit_usage : exit_failure,
                message);
  }
  if (!input.source->fileset() && run.options.fileset.asks_anything()) {
    return fail(program, streams, exit_usage,
                "the phenotype and filter options (--pheno, --keep, --chr, --geno, ...) work on a "
                "PLINK fileset's .fam and .bim, which the text matrix '" + params.genotype_path +
                    "' has not");
  }
  const int status_of_pairs = choose_pairs(program, run, input, streams);
  if (status_of_pairs >= 0) return status_of_pairs;
  std::fprintf(streams.report, "Totaljobs is %" PRIu64 "\n", params.total_jobs);
  std::fprintf(streams.report, "Size of the data = %" PRIu64 "\n", params.data_size);
  std::fprintf(streams.report, "Pair_cutoff = %e\n", params.pair_cutoff);
  std::fflush(streams.report);
  if (streams.log.is_open()) {
    char cutoff[64];
    std::snprintf(cutoff, sizeof cutoff, "%e", params.pair_cutoff);
    const run_options& options = run.options;
    streams.log.line(pairs_rule_line(options, input));
    streams.log.line("pairs tested: " + std::to_string(tested_pair_count(input.rule)));
    streams.log.line(std::string("pair cutoff: ") + cutoff);
    const bool quantitative = run.fileset && run.fileset->quantitative();
    streams.log.line(std::string("test: ") + scan_test_name(options.test) +
                     (quantitative && options.test == scan_test::joint
                          ? " (the F test of the trait by the nine joint genotypes against its "
                            "mean: least squares, 8 df less the empty cells)"
                      : quantitative
                          ? " (the genotypic interaction F test: the nine joint genotypes against "
                            "the two SNPs' genotypes as additive factors, 4 df less what empty "
                            "cells remove)"
                      : options.test == scan_test::joint
                          ? " (the 8-df chi-square of the 2 x 9 table)"
                          : " (the 4-df likelihood-ratio interaction test, fitted for the pairs "
                            "whose bound reaches the cutoff)") +
                     (!quantitative && !options.fileset.covar_path.empty()
                          ? ", unadjusted: the screen of the refit with the covariates (the "
                            "screen: and refit: lines)"
                          : ""));
    const bool refit = !quantitative && !options.fileset.covar_path.empty();
    streams.log.line(options.top > 0 && quantitative
                         ? "pairs reported: the " + std::to_string(options.top) +
                               " with the smallest p-values of the scan (--top)"
                     : options.top > 0 && refit
                         ? "pairs reported: the " + std::to_string(options.top) +
                               " with the smallest adjusted p-values of the pairs that pass the "
                               "screen (--top)"
                     : options.top > 0 ? "pairs reported: the " + std::to_string(options.top) +
                                             " best of the scan (--top), whatever their p-value"
                     : options.report_p > 0.0 ? "pair cutoff from: --report-p " +
                                                    options.given.at("--report-p")
                                              : input.partners
                                                  ? "pair cutoff from: Bonferroni, alpha / the "
                                                    "pairs tested (--cis-kb)"
                                                  : "pair cutoff from: Bonferroni, alpha / all "
                                                    "SNP pairs");
  }
  if (params.data_size == 0) {
    // Nothing to load and nothing to test.
    print_line(streams.report, "ERROR: Complete data is not transferred to the Memory.");
    return fail(program, streams, exit_failure,
                "the matrix is empty (INDIVIDUALS x SNPS = " + std::to_string(params.individuals) +
                    " x " + std::to_string(params.snps) + "): there is nothing to load or test");
  }
  // A text matrix too small for its counts is refused here, before any
  // memory is taken for it.
  if (!input.source->check_size(message)) return fail(program, streams, exit_failure, message);
  return -1;
}

// Has the engine's store allocated and the source load it. -1 to go on, or
// the status of the run's end.
// With `codes`, the loader's genotypes also go to a copy of every SNP's
// codes made there (the refit of a case/control scan with covariates).
int load_genotypes(const program_info& program, opened_input& input, pair_engine& engine,
                   run_streams& streams, std::unique_ptr<snp_codes>* codes = nullptr) {
  const auto start = clock_type::now();
  if (!engine.allocate(input.shape)) return out_of_memory(program, streams);
  std::string message;
  std::vector<std::string> notes;
  if (codes) *codes = std::make_unique<snp_codes>(input.shape, engine.sink());
  genotype_sink& sink = codes ? static_cast<genotype_sink&>(**codes) : engine.sink();
  if (!input.source->load(sink, message, notes)) {
    return fail(program, streams, exit_failure, message);
  }
  note(program, streams, notes);
  input.source.reset();
  input.file.reset();
  print_line(streams.report, "SNP Data Transferred to the Memory....\nProcessing");
  streams.log.line("time, load: " + seconds_since(start));
  if (tested_pair_count(input.rule) == 0) {
    const std::string why =
        input.partners ? "no pair can be tested: every pair of the " +
                             std::to_string(input.shape.snps) +
                             " SNPs is on one chromosome and closer than --cis-kb"
                       : "no pair can be tested: pairs are of SNPs more than " +
                             std::to_string(min_partner_offset - 1) +
                             " apart in file order, and there are " +
                             std::to_string(input.shape.snps) + " SNPs";
    std::fprintf(streams.err, "%s: %s\n", program.name, why.c_str());
    streams.log.line("warning: " + why);
  }
  return -1;
}

// Each SNP's own test: the report's single-precision p-values, and with
// the tables the statistic, the double p-value and the missing count.
struct snp_results {
  std::vector<float> uni_pvalues;
  std::vector<double> pvalues;
  std::vector<snp_test> tests;
};

snp_results single_snp_tests(const genotype_store& store, const matrix_shape& shape,
                             bool with_tables) {
  snp_results results;
  results.uni_pvalues.resize(shape.snps);
  if (with_tables) {
    results.pvalues.resize(shape.snps);
    results.tests.resize(shape.snps);
  }
  for (uint64_t snp = 0; snp < shape.snps; ++snp) {
    const snp_genotype_counts counts = store.snp_counts(snp);
    results.uni_pvalues[snp] = single_snp_pvalue(counts);
    if (!with_tables) continue;
    snp_test& test = results.tests[snp];
    test.statistic = single_snp_statistic(counts);
    test.pvalue = chisq_upper_tail(test.statistic, single_snp_degrees_of_freedom);
    uint64_t genotyped = 0;
    for (int code = 0; code < genotype_codes; ++code) {
      genotyped += counts.cases[code] + counts.controls[code];
    }
    test.missing = shape.individuals - genotyped;
    results.pvalues[snp] = test.pvalue;
  }
  return results;
}

// The report tail's settings for this run, of the anchors of `anchors`.
report_settings settings_of(const resolved_run& run, const snp_results& snps,
                            anchor_range anchors, const pair_engine& engine,
                            const run_streams& streams) {
  report_settings settings;
  settings.test = run.options.test;
  settings.individuals = run.params.individuals;
  settings.pair_table = [&engine](uint64_t first, uint64_t second) {
    return engine.pair_table(first, second);
  };
  settings.anchor_begin = anchors.begin;
  settings.anchor_end = anchors.end;
  settings.pair_cutoff = run.params.pair_cutoff;
  settings.uni_pvalues = snps.uni_pvalues.data();
  settings.progress = streams.err;
  settings.progress_in_place = isatty(fileno(streams.err)) != 0;
  settings.progress_log = streams.log.file();
  settings.track_bests = streams.log.is_open() && run.options.parts == 1;
  settings.top = run.options.top;
  return settings;
}

// The anchors this process scans: all, or a part of a job array's.
anchor_range scanned_anchors(const run_options& options, const pair_rule& rule, run_log& log) {
  if (options.parts == 1) return {0, ~uint64_t{0}};
  const anchor_range part = anchor_parts(rule, options.parts)[options.part - 1];
  log.line("anchors of this part: " + std::to_string(part.begin) + " to " +
           std::to_string(part.end) + " (" +
           std::to_string(pairs_of_anchors(rule, part.begin, part.end)) + " pairs)");
  return part;
}

// Scans every pair of the tail's anchors into it. -1 when the scan is
// complete, or the status of the run's end.
int scan_pairs(const program_info& program, pair_engine& engine, report_tail& tail,
               run_streams& streams) {
  const auto start = clock_type::now();
  streams.progress.scan_begun = true;
  const scan_status scanned = scan_report(engine, tail);
  const bool complete = tail.finish();
  if (scanned.out_of_memory) return out_of_memory(program, streams);
  if (!scanned.ok) return fail(program, streams, exit_failure, scanned.message);
  if (!complete) {
    return fail(program, streams, exit_failure, "the pair scan ended before its last anchor");
  }
  streams.log.line("time, pair scan: " + seconds_since(start));
  streams.log.line("hits: " + std::to_string(tail.hits()));
  if (tail.test() == scan_test::interaction) {
    streams.log.line("pairs fitted for the report: " + std::to_string(tail.fits()));
  }
  return -1;
}

// Hits share a SNP this often before a few SNPs are said to dominate them.
constexpr uint64_t least_dominated_hits = 10;

// When a joint-test run's hits are mostly pairs of a few SNPs with strong
// effects of their own (each in a tenth of the hits or more, with a
// single-SNP p-value below the univariate cutoff), says so and names the
// interaction test, which asks what the joint test does not.
void warn_of_main_effects(const program_info& program, const report_tail& tail,
                          const genotype_store& store, const snp_results& snps,
                          const run_parameters& params, run_streams& streams) {
  const uint64_t hits = tail.hits();
  if (tail.test() != scan_test::joint || hits < least_dominated_hits) return;
  std::string named;
  uint64_t dominant = 0, in_hits = 0;
  const std::vector<uint64_t>& per_snp = tail.hits_per_snp();
  for (uint64_t snp = 0; snp < per_snp.size(); ++snp) {
    if (per_snp[snp] * 10 < hits || !(snps.uni_pvalues[snp] < params.univariate_cutoff)) continue;
    ++dominant;
    in_hits += per_snp[snp];
    if (dominant <= 3) {
      // In double: the report's single-precision p-value is 0 below 1e-45.
      const double pvalue = chisq_upper_tail(single_snp_statistic(store.snp_counts(snp)),
                                             single_snp_degrees_of_freedom);
      char text[96];
      std::snprintf(text, sizeof text, "SNP %" PRIu64 ", p = %.1e, in %" PRIu64 " hits", snp,
                    pvalue, per_snp[snp]);
      named += (dominant > 1 ? "; " : "") + std::string(text);
    }
  }
  if (dominant == 0 || 2 * in_hits < hits) return;
  const std::string warning =
      "most of the " + std::to_string(hits) + " hits are pairs of " + std::to_string(dominant) +
      " SNP" + (dominant == 1 ? "" : "s") + " with strong single-SNP effects (" + named +
      (dominant > 3 ? "; ..." : "") +
      "): the joint test reports such a SNP with partners that add nothing of their own; "
      "--test interaction asks whether a pair's effect goes beyond what its SNPs do alone";
  std::fprintf(streams.err, "%s: warning: %s\n", program.name, warning.c_str());
  streams.log.line("warning: " + warning);
}

// The log's and standard error's account of lambda from a fixed sample of
// the pairs (the interaction test's, and a quantitative trait's, whose
// p-values are taken to chi-square quantiles): its size and the standard
// error of a median of that many, 1 / (2 f(m) sqrt(n)) with f the chi-square
// density at its median m, over m.
void log_sampled_lambda(const program_info& program, const statistic_histogram& histogram,
                        const char* lambda, run_streams& streams) {
  const bool four = histogram.degrees_of_freedom() == 4;
  const double density_at_median = four ? 0.1567 : 0.1049;
  const double median = four ? chisq4_median : chisq8_median;
  const double pairs = static_cast<double>(histogram.total());
  char precision[32];
  std::snprintf(precision, sizeof precision, "%.4f",
                1.0 / (2.0 * density_at_median * std::sqrt(pairs > 0.0 ? pairs : 1.0)) / median);
  const std::string sampled = std::to_string(histogram.total());
  streams.log.line("lambda from: a fixed sample of " + sampled +
                   " pairs, fitted exactly (standard error about " + precision + ")");
  std::fprintf(streams.err, "%s: inflation factor lambda = %s (median %s of %s sampled pairs / %s)\n",
               program.name, lambda,
               four ? "4-df interaction statistic" : "8-df joint statistic", sampled.c_str(),
               four ? "3.3567" : "7.3441");
}

// Lambda, its warning and the QQ table of the whole scan. False with a
// message if the table cannot be written. `sampled`: the histogram is of a
// fixed sample of the pairs (always so for the interaction test).
bool write_qq_table(const program_info& program, const statistic_histogram& histogram,
                    bool sampled, const std::string& out_prefix, run_streams& streams,
                    std::string& message) {
  if (histogram.empty()) {
    streams.log.line("lambda: NA");
    return true;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.4f", histogram.lambda());
  streams.log.line(std::string("lambda: ") + text);
  if (sampled || histogram.degrees_of_freedom() == 4) {
    log_sampled_lambda(program, histogram, text, streams);
  } else {
    std::fprintf(streams.err,
                 "%s: inflation factor lambda = %s (median pair chi-square / 7.3441)\n",
                 program.name, text);
  }
  if (histogram.lambda() > inflated_lambda) {
    const std::string warning =
        std::string("lambda ") + text +
        " is above 1.10: the scan is inflated. Pairs of SNPs with main effects, population "
        "stratification or relatedness raise the whole distribution; check the single-SNP "
        "results, ancestry (principal components) and kinship before reading the hits";
    std::fprintf(streams.err, "%s: warning: %s\n", program.name, warning.c_str());
    streams.log.line("warning: " + warning);
  }
  const std::string qq_path = out_prefix + ".qq.tsv";
  file_handle qq_file(std::fopen(qq_path.c_str(), "w"));
  const std::string qq = histogram.qq_table();
  if (!qq_file || std::fwrite(qq.data(), 1, qq.size(), qq_file.get()) != qq.size()) {
    message = "cannot write '" + qq_path + "': " + std::strerror(errno);
    return false;
  }
  return true;
}

// With --out: the SNP table, the QQ table and lambda (of a whole scan),
// the pairs table's last bytes and the log's last lines. -1, or the status
// of a table that cannot be written.
int write_tables(const program_info& program, const run_options& options,
                 const std::vector<snp_label>& labels, const snp_results& snps,
                 const report_tail& tail, uint64_t tested_pairs,
                 clock_type::time_point run_start, run_streams& streams,
                 const char* statistic = "CHISQ", bool sampled_histogram = false,
                 const best_pvalue_source& best_pvalue = nullptr) {
  if (!streams.log.is_open()) return -1;
  if (options.int_p > 0.0) {
    streams.log.line("pairs.tsv: only the hits with an interaction p-value below " +
                     options.given.at("--int-p") + " (--int-p)");
  }
  std::string message;
  // A part of a job array writes its pairs table alone: each SNP's best
  // pair, lambda and the QQ table are of the whole scan.
  if (options.parts == 1) {
    if (tail.bests().empty() && tested_pairs > 0) {
      streams.log.line("warning: the engine found no best pair of any SNP; the BEST_ columns of " +
                       options.out_prefix + ".snps.tsv are NA");
    }
    if (!write_qq_table(program, tail.histogram(), sampled_histogram, options.out_prefix, streams,
                        message)) {
      return fail(program, streams, exit_failure, message);
    }
    const std::string snps_path = options.out_prefix + ".snps.tsv";
    file_handle snps_file(std::fopen(snps_path.c_str(), "w"));
    if (!snps_file ||
        !write_snps_table(snps_file.get(), labels, snps.tests, tail.bests(), tail.hits_per_snp(),
                          statistic, best_pvalue)) {
      return fail(program, streams, exit_failure,
                  "cannot write '" + snps_path + "': " + std::strerror(errno));
    }
  }
  errno = 0;
  if (std::fflush(streams.pairs_file.get()) != 0 || std::ferror(streams.pairs_file.get())) {
    // A write that failed before the last flush left errno to later calls.
    const std::string reason = errno != 0 ? std::strerror(errno) : "an earlier write to it failed";
    return fail(program, streams, exit_failure,
                "cannot write '" + options.out_prefix + ".pairs.tsv': " + reason);
  }
  streams.log.line("time, total: " + seconds_since(run_start));
  streams.log.done();
  if (!streams.log.close()) {
    return fail(program, streams, exit_failure,
                "cannot write the log '" + options.out_prefix + ".log'");
  }
  return -1;
}

// Why a quantitative trait cannot be scanned as `options` ask, or empty.
std::string refuse_quantitative(const program_info& program, const run_options& options) {
  if (!program.make_quant_engine) {
    return std::string(program.name) +
           " cannot scan a quantitative trait yet; pairscan, pairscan-mpi and pairscan-cuda "
           "can";
  }
  if (options.int_p > 0.0) {
    return "--int-p keeps a case/control scan's pairs by their interaction test; a quantitative "
           "trait's pairs table carries the interaction F test (INT_P) of every reported pair";
  }
  return std::string();
}

// Each SNP's own test for a quantitative trait: the 2-df F test (with the
// covariates, y ~ C + genotype against y ~ C). A SNP
// with fewer than two genotypes (or no residual) has no test: statistic 0
// and p-value 1, as the interaction test has with no degrees of freedom.
snp_results quant_single_snp_tests(const quant_engine& engine, const matrix_shape& shape,
                                   bool with_tables) {
  snp_results results;
  results.uni_pvalues.resize(shape.snps);
  if (with_tables) {
    results.pvalues.resize(shape.snps);
    results.tests.resize(shape.snps);
  }
  for (uint64_t snp = 0; snp < shape.snps; ++snp) {
    quant_snp_cells cells;
    f_test test;
    if (engine.adjusted()) {
      const covariate_cells adjusted = engine.covariate_snp_cells(snp);
      for (int g = 0; g < genotype_codes; ++g) cells.counts[g] = adjusted.trait.counts[g][0];
      test = covariate_single_snp_test(adjusted);
    } else {
      cells = engine.snp_cells(snp);
      test = single_snp_f_test(cells);
    }
    const bool tested = !std::isnan(test.pvalue);
    const double pvalue = tested ? test.pvalue : 1.0;
    results.uni_pvalues[snp] = static_cast<float>(pvalue);
    if (!with_tables) continue;
    results.tests[snp].statistic = tested ? static_cast<float>(test.statistic) : 0.0f;
    results.tests[snp].degrees_of_freedom = tested ? test.df1 : 0;
    results.tests[snp].pvalue = pvalue;
    results.tests[snp].missing =
        shape.individuals - (cells.counts[0] + cells.counts[1] + cells.counts[2]);
    results.pvalues[snp] = pvalue;
  }
  return results;
}

// Every test of a reported pair of a quantitative trait, from the engine's
// literal sums.
quant_results_source quant_results_of(const quant_engine& engine) {
  return [&engine](uint64_t first, uint64_t second) {
    quant_pair_results results;
    if (engine.adjusted()) {
      const covariate_cells cells = engine.covariate_pair_cells(first, second);
      results.individuals = pair_individuals(cells.trait);
      results.joint = covariate_joint_test(cells);
      results.interaction = covariate_interaction_test(cells);
      results.product = covariate_product_term(cells, engine.trait().exponent);
    } else {
      const quant_cells cells = engine.pair_cells(first, second);
      results.individuals = pair_individuals(cells);
      results.joint = joint_f_test(cells);
      results.interaction = interaction_f_test(cells);
      results.product = product_term_test(cells, engine.trait().exponent);
    }
    return results;
  };
}

// The run from the load on for a quantitative trait: the trait quantised,
// the SNPs' F tests, the scan and its tables.
int run_quantitative(const program_info& program, const resolved_run& resolved,
                     opened_input& input, run_streams& streams,
                     clock_type::time_point run_start) {
  const run_options& options = resolved.options;
  const std::shared_ptr<const plink_fileset> fileset = input.source->fileset();
  input_description description{resolved.params.genotype_path, true, selection_of(*fileset),
                                resolved.params.cuda_device, options.test, input.partners};
  description.trait = fileset->trait_values();
  if (!fileset->covariate_names.empty()) description.covariates = fileset->covariate_columns();
  description.pair_cutoff = resolved.params.pair_cutoff;
  const std::unique_ptr<quant_engine> engine = program.make_quant_engine(description);
  int status = load_genotypes(program, input, *engine, streams);
  if (status >= 0) return status;
  const matrix_shape shape = input.shape;
  engine->set_trait(description.trait, description.pair_cutoff);
  char quantised[160];
  std::snprintf(quantised, sizeof quantised,
                "trait: quantised as round((y - %.17g) * 2^%d), exact integer sums",
                engine->trait().centre, engine->trait().exponent);
  streams.log.line(quantised);
  if (fileset->covariate_names.empty()) {
    streams.log.line("pair cells: " + engine->pair_cells_form());
  } else {
    engine->set_covariates(description.covariates);
    std::string names;
    for (const std::string& name : fileset->covariate_names) names += " " + name;
    streams.log.line("covariates:" + names +
                     "; each quantised as the trait is (its own centre "
                     "and power of two), exact integer sums; " +
                     engine->covariate_sums_form());
    const double left = covariate_residual_share(engine->covariate_all_cells());
    if (left <= dependent_trait_share) {
      char share[32];
      std::snprintf(share, sizeof share, "%.3g", left);
      note(program, streams,
           {std::string("warning: --covar: the covariates explain the quantitative trait (they "
                        "leave ") +
            share + " of its spread among its " + std::to_string(description.trait.size()) +
            " individuals: a covariate is the trait, or a sum of them); wherever they do, a "
            "test has nothing but rounding to test and is not available (NA)"});
    }
  }
  const auto single_start = clock_type::now();
  const snp_results snps = quant_single_snp_tests(*engine, shape, streams.log.is_open());
  streams.log.line("time, single-SNP tests: " + seconds_since(single_start));
  const std::vector<snp_label> labels =
      streams.log.is_open() ? fileset->labels() : std::vector<snp_label>();
  const pair_rule& rule = input.rule;
  const int threads = choose_threads(program, options.threads, anchor_count(rule), streams.err);
  streams.log.line("threads: " + std::to_string(threads) +
                   (options.threads > 0 ? " (--threads)" : " (OMP_NUM_THREADS, or every core)"));
  // What stops the scan before it begins (another process that could not
  // load its share) stops it before the report's header.
  const scan_status ready = engine->check_scan(options.test, rule);
  if (ready.out_of_memory) return out_of_memory(program, streams);
  if (!ready.ok) return fail(program, streams, exit_failure, ready.message);
  write_report_header(streams.report);
  if (streams.pairs_file && options.part == 1) std::fputs(quant_pairs_table_header(), streams.hits);
  const quant_engine& loaded = *engine;
  const scan_test test = options.test;
  const quant_test_source test_of = [&loaded, test](uint64_t first, uint64_t second) {
    return loaded.adjusted() ? covariate_pair_test(test, loaded.covariate_pair_cells(first, second))
                             : quant_pair_test(test, loaded.pair_cells(first, second));
  };
  const quant_pairs_table_format table_format(labels, snps.pvalues, quant_results_of(loaded),
                                              options.test);
  const report_hit_format report_format(snps.uni_pvalues.data());
  const anchor_range anchors = scanned_anchors(options, rule, streams.log);
  report_settings settings = settings_of(resolved, snps, anchors, *engine, streams);
  settings.quant_test = test_of;
  report_tail tail(settings, rule, streams.hits,
                   streams.pairs_file ? static_cast<const hit_format&>(table_format)
                                      : report_format);
  if ((status = scan_pairs(program, *engine, tail, streams)) >= 0) return status;
  if (streams.log.is_open() && options.parts == 1) {
    streams.log.line("SNPs table: each SNP's best pair is its tested pair of the largest F; "
                     "lambda and the QQ table are of the sampled pairs' F tests, each p-value "
                     "taken to the chi-square quantile of " +
                     std::string(options.test == scan_test::interaction ? "4" : "8") +
                     " degrees of freedom");
  }
  // The best pair's p-value from its exact test, as a reported pair's.
  const best_pvalue_source best_pvalue = [&test_of](uint64_t snp, uint64_t partner) {
    return test_of(std::min(snp, partner), std::max(snp, partner)).pvalue;
  };
  status = write_tables(program, options, labels, snps, tail, 0, run_start, streams, "F", true,
                        best_pvalue);
  if (status >= 0) return status;
  return finish(program, streams.out, streams.err, exit_success);
}

// Why a scan with covariates cannot run as `options` ask, or empty.
std::string refuse_covariates(const run_options& options, bool quantitative) {
  if (options.fileset.covar_path.empty()) return std::string();
  if (options.int_p > 0.0) {
    return "--int-p keeps a scan's pairs by their unadjusted interaction test; with --covar the "
           "pairs table carries the adjusted interaction test (INT_P) of every reported pair";
  }
  if (quantitative && options.screen_p > 0.0) {
    return "--screen-p screens a case/control scan for its logistic refit; a quantitative "
           "trait's every pair is tested with the covariates exactly, with no screen";
  }
  return std::string();
}

// How much looser than the pair cutoff the default screen is: a pair whose
// p-value the covariates lower by up to this factor is still refitted.
constexpr double screen_margin = 1000.0;

// A case/control scan with covariates: the copy of the genotypes and the
// covariates that the screened pairs are refitted from, the screen's
// cutoff and the counts of the refits.
struct case_control_refit {
  std::unique_ptr<snp_codes> codes;
  logistic_covariates covariates;
  double screen_cutoff = 0.0;
  refit_counts counts;

  logistic_results_source source() const {
    return [this](uint64_t first, uint64_t second) {
      std::vector<uint8_t> first_codes(covariates.individuals),
          second_codes(covariates.individuals);
      codes->codes_of(first, first_codes.data());
      codes->codes_of(second, second_codes.data());
      return logistic_pair_tests(covariates, first_codes.data(), second_codes.data());
    };
  }
};

// The covariates of the refit and the screen's cutoff, with their log lines.
void prepare_refit(const resolved_run& resolved, const plink_fileset& fileset,
                   const matrix_shape& shape, case_control_refit& refit, run_log& log) {
  const run_options& options = resolved.options;
  refit.covariates = standardise_covariates(fileset.covariate_columns(), shape);
  refit.screen_cutoff = options.screen_p > 0.0
                            ? options.screen_p
                            : std::min(1.0, screen_margin * resolved.params.pair_cutoff);
  std::string names;
  for (const std::string& name : fileset.covariate_names) names += " " + name;
  char cutoff[64];
  std::snprintf(cutoff, sizeof cutoff, "%e", refit.screen_cutoff);
  log.line("covariates:" + names + "; each standardised (mean 0, standard deviation 1)");
  log.line(std::string("screen: the unadjusted ") + scan_test_name(options.test) +
           " test at p < " + cutoff +
           (options.screen_p > 0.0 ? " (--screen-p " + options.given.at("--screen-p") + ")"
                                   : " (1000 times the pair cutoff, at most 1)"));
  log.line(std::string("refit: logistic regression with the covariates of every screened "
                       "pair; a pair is reported by its adjusted ") +
           (options.test == scan_test::interaction
                ? "interaction likelihood-ratio test, y ~ C + class against y ~ C + A + B"
                : "joint likelihood-ratio test, y ~ C + class against y ~ C"));
}

// The counts of the refits, on standard error and in the log.
void note_refits(const program_info& program, const case_control_refit& refit,
                 run_streams& streams) {
  note(program, streams,
       {"refits with the covariates: " + std::to_string(refit.counts.screened.load()) +
        " pairs passed the screen; " + std::to_string(refit.counts.rank_lost.load()) +
        " lost rank in some model (an empty cell, or a covariate constant or collinear among "
        "the pair's individuals: the degrees of freedom follow the ranks), " +
        std::to_string(refit.counts.separated.load()) +
        " separated in some model (fitted probabilities going to 0 or 1: its likelihood-ratio "
        "tests are at the likelihood's limit, a separated product model's Wald test NA), " +
        std::to_string(refit.counts.not_converged.load()) +
        " did not converge in some model (its tests NA, never reported)"});
}

// The scan of a case/control run from the tables' header on, with the
// engine loaded and its SNPs tested: the pairs through the report tail
// (screened and refitted with covariates, when `refit` has them), then the
// tables.
int report_case_control(const program_info& program, const resolved_run& resolved,
                        const opened_input& input, pair_engine& engine,
                        const snp_results& snps, case_control_refit& refit,
                        run_streams& streams, clock_type::time_point run_start) {
  const run_options& options = resolved.options;
  const bool adjusted = refit.codes != nullptr;
  const std::shared_ptr<const plink_fileset> fileset = input.fileset;
  const std::vector<snp_label> labels =
      streams.log.is_open() && fileset ? fileset->labels() : std::vector<snp_label>();
  if (streams.pairs_file && options.part == 1) {
    std::fputs(adjusted ? logistic_pairs_table_header() : pairs_table_header(), streams.hits);
  }
  const pair_engine& loaded = engine;
  const pair_table_source table_of = [&loaded](uint64_t first, uint64_t second) {
    return loaded.pair_table(first, second);
  };
  const pairs_table_format table_format(labels, snps.pvalues, table_of, options.int_p,
                                        options.test);
  const logistic_pairs_table_format adjusted_format(labels, snps.pvalues, table_of,
                                                    refit.source(), options.test);
  const report_hit_format report_format(snps.uni_pvalues.data());
  const pair_rule& rule = input.rule;
  const anchor_range anchors = scanned_anchors(options, rule, streams.log);
  report_settings settings = settings_of(resolved, snps, anchors, engine, streams);
  if (adjusted) {
    settings.refit = refit.source();
    settings.screen_cutoff = refit.screen_cutoff;
    settings.refits = &refit.counts;
  }
  const hit_format& table = adjusted ? static_cast<const hit_format&>(adjusted_format)
                                     : static_cast<const hit_format&>(table_format);
  report_tail tail(settings, rule, streams.hits,
                   streams.pairs_file ? table : static_cast<const hit_format&>(report_format));
  int status = scan_pairs(program, engine, tail, streams);
  if (status >= 0) return status;
  if (adjusted) note_refits(program, refit, streams);
  warn_of_main_effects(program, tail, engine, snps, resolved.params, streams);
  status = write_tables(program, options, labels, snps, tail, tested_pair_count(rule),
                        run_start, streams);
  if (status >= 0) return status;
  return finish(program, streams.out, streams.err, exit_success);
}

// The run from the load on for a case/control phenotype: the genotypes
// (and with covariates their copy for the refit), the SNPs' tests, the
// scan and its tables.
int run_case_control(const program_info& program, const resolved_run& resolved,
                     opened_input& input, run_streams& streams,
                     clock_type::time_point run_start) {
  const run_options& options = resolved.options;
  const std::shared_ptr<const plink_fileset> fileset = input.source->fileset();
  input.fileset = fileset;
  const std::unique_ptr<pair_engine> engine = program.make_engine(
      {resolved.params.genotype_path, fileset != nullptr,
       fileset ? selection_of(*fileset) : fileset_selection(),
       resolved.params.cuda_device, options.test, input.partners});
  const bool adjusted = fileset && !fileset->covariate_names.empty();
  case_control_refit refit;
  int status = load_genotypes(program, input, *engine, streams, adjusted ? &refit.codes : nullptr);
  if (status >= 0) return status;
  const matrix_shape shape = input.shape;
  if (adjusted) prepare_refit(resolved, *fileset, shape, refit, streams.log);

  const auto single_start = clock_type::now();
  const snp_results snps = single_snp_tests(*engine, shape, streams.log.is_open());
  streams.log.line("time, single-SNP tests: " + seconds_since(single_start));
  const pair_rule& rule = input.rule;
  const int threads = choose_threads(program, options.threads, anchor_count(rule), streams.err);
  streams.log.line("threads: " + std::to_string(threads) +
                   (options.threads > 0 ? " (--threads)" : " (OMP_NUM_THREADS, or every core)"));
  // What stops the scan before it begins stops it before the report's
  // header, which would make a report look begun.
  const scan_status ready = engine->check_scan(options.test, rule);
  if (ready.out_of_memory) return out_of_memory(program, streams);
  if (!ready.ok) return fail(program, streams, exit_failure, ready.message);
  write_report_header(streams.report);
  return report_case_control(program, resolved, input, *engine, snps, refit, streams, run_start);
}

// The whole run, phase by phase; each returns -1 to go on, or the run's
// exit status.
int run(int argc, const char* const* argv, const program_info& program, run_streams& streams) {
  const auto run_start = clock_type::now();
  resolved_run resolved;
  int status = resolve_input(argc, argv, program, streams.out, streams.err, resolved);
  if (status >= 0) return status;
  const run_options& options = resolved.options;
  const bool quantitative = resolved.fileset && resolved.fileset->quantitative();
  if (quantitative) {
    const std::string refused = refuse_quantitative(program, options);
    if (!refused.empty()) return fail(program, streams.out, streams.err, exit_usage, refused);
  }
  const std::string refused = refuse_covariates(options, quantitative);
  if (!refused.empty()) return fail(program, streams.out, streams.err, exit_usage, refused);
  std::string message;
  if (!open_outputs(argc, argv, program, resolved, streams, message)) {
    return fail(program, streams, exit_failure, message);
  }
  if ((status = start_report(program, resolved.params, streams)) >= 0) return status;
  opened_input input;
  if ((status = open_input(program, resolved, streams, input)) >= 0) return status;
  if (quantitative) return run_quantitative(program, resolved, input, streams, run_start);
  return run_case_control(program, resolved, input, streams, run_start);
}

}  // namespace

int run_pairscan(int argc, const char* const* argv, const program_info& program,
                 std::FILE* out, std::FILE* err) {
  run_streams streams;
  streams.out = out;
  streams.err = err;
  streams.report = out;
  // Memory can run out anywhere: in the loaders' buffers, in the engine's
  // store, in vectors longer than the library allows. Each ends the run
  // with its message, never an abort.
  try {
    return run(argc, argv, program, streams);
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  return out_of_memory(program, streams.progress, out, out, err);
}

}  // namespace pairscan
