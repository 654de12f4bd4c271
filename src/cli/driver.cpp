#include "cli/driver.h"

#include <omp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <ctime>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/arguments.h"
#include "cli/command_line.h"
#include "cli/run_log.h"
#include "load/genotype_loader.h"
#include "scan/report.h"
#include "scan/pair_geometry.h"
#include "scan/partition.h"
#include "scan/pairs_table.h"
#include "scan/report_tail.h"
#include "scan/snps_table.h"
#include "scan/threads.h"
#include "stats/chisq_tail.h"
#include "load/plink_bed.h"
#include "stats/single_snp.h"

namespace pairscan {

namespace {

struct file_closer {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using file_handle = std::unique_ptr<std::FILE, file_closer>;

// How far a run has come, for the message when memory runs out: before the
// scan nothing of the report has been written; after, part of it has.
struct run_progress {
  bool counts_known = false;
  uint32_t individuals = 0;
  uint32_t snps = 0;
  bool scan_begun = false;
};

void print_line(std::FILE* out, const char* line) {
  std::fputs(line, out);
  std::fputc('\n', out);
}

// Standard output is the report: a run whose report could not be written
// whole has failed. Every run ends here.
int finish(const program_info& program, std::FILE* out, std::FILE* err,
           int status) {
  if (std::fflush(out) != 0 || std::ferror(out)) {
    std::fprintf(err, "%s: cannot write the report: %s\n", program.name,
                 std::strerror(errno));
    return exit_failure;
  }
  return status;
}

// Also called with the memory exhausted: formats into the streams' own
// buffers and builds no string.
int out_of_memory(const program_info& program, const run_progress& progress, std::FILE* out,
                  std::FILE* err) {
  const char* const more_memory =
      "give the run more memory (a higher 'ulimit -v', or a larger memory request of the "
      "cluster job, such as h_vmem)";
  if (progress.scan_begun) {
    print_line(out, "ERROR: Memory ran out during the scan; the report is incomplete.");
    std::fflush(out);
    std::fprintf(err, "%s: memory ran out during the pair scan, so the report is incomplete; %s\n",
                 program.name, more_memory);
  } else {
    print_line(out, "ERROR: Loading the data to the Memory.");
    std::fflush(out);
    if (progress.counts_known) {
      std::fprintf(err,
                   "%s: not enough memory to load INDIVIDUALS x SNPS = %" PRIu32 " x %" PRIu32
                   " genotypes; %s\n",
                   program.name, progress.individuals, progress.snps, more_memory);
    } else {
      std::fprintf(err, "%s: not enough memory to start the run; %s\n", program.name,
                   more_memory);
    }
  }
  return finish(program, out, err, exit_failure);
}

// Sets OpenMP's thread count for the scan: `requested` (--threads), or
// OMP_NUM_THREADS, or every core; a request the machine cannot sensibly
// serve is cut, and the user told so. Returns the count.
int choose_threads(const program_info& program, int requested, uint64_t snps, std::FILE* err) {
  const bool from_option = requested > 0;
  if (!from_option) requested = omp_get_max_threads();
  const int hardware_threads = omp_get_num_procs();
  const thread_choice choice =
      choose_scan_threads(static_cast<uint64_t>(requested > 0 ? requested : 1),
                          static_cast<uint64_t>(hardware_threads > 0 ? hardware_threads : 1),
                          anchor_count(snps));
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

// A run that cannot go on: the reason on standard error, under the
// program's name, after what standard output already holds.
int fail(const program_info& program, std::FILE* out, std::FILE* err, int status,
         const std::string& message) {
  std::fflush(out);
  std::fprintf(err, "%s: %s\n", program.name, message.c_str());
  return finish(program, out, err, status);
}

// Above this the pair scan's inflation factor earns a warning.
constexpr double inflated_lambda = 1.10;

bool file_exists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

std::string version_text(const program_info& program) {
  std::string text = std::string(program.name) + " " + PAIRSCAN_VERSION;
  if (program.describe_engine != nullptr) text += "\nengine: " + program.describe_engine();
  text += std::string("\nbuild: ") + PAIRSCAN_BUILD_DESCRIPTION;
  return text;
}

std::string local_time_now() {
  const std::time_t now = std::time(nullptr);
  char text[64];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S %Z", std::localtime(&now));
  return text;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string seconds_text(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f s", seconds);
  return text;
}

// The labels of the results table: the .bim's (less its SNPs on X, Y, XY
// and MT with --autosome), or none for the text matrix.
bool read_snp_labels(const std::string& bed_path, bool is_fileset, bool autosomes_only,
                     std::vector<snp_label>& labels, std::string& message) {
  labels.clear();
  if (!is_fileset) return true;
  const std::string prefix = bed_path.size() >= 4 &&
                                     bed_path.compare(bed_path.size() - 4, 4, ".bed") == 0
                                 ? bed_path.substr(0, bed_path.size() - 4)
                                 : bed_path;
  std::FILE* file = std::fopen((prefix + ".bim").c_str(), "r");
  if (file == nullptr) {
    message = "cannot open '" + prefix + ".bim': " + std::strerror(errno);
    return false;
  }
  std::string text;
  char block[1 << 16];
  size_t got;
  while ((got = std::fread(block, 1, sizeof block, file)) > 0) text.append(block, got);
  std::fclose(file);
  std::vector<bim_snp> snps;
  if (!parse_bim(text, prefix + ".bim", snps, message)) return false;
  for (bim_snp& snp : snps) {
    if (autosomes_only && is_sex_or_mt_chromosome(snp.chromosome)) continue;
    labels.push_back({std::move(snp.chromosome), std::move(snp.position), std::move(snp.id),
                      std::move(snp.allele1), std::move(snp.allele2)});
  }
  return true;
}

int run(int argc, const char* const* argv, const program_info& program, std::FILE* out,
        std::FILE* err, run_progress& progress) {
  const auto run_start = std::chrono::steady_clock::now();
  run_parameters params;
  run_options options;
  std::string message;
  const program_build build{program.name, program.gpu, version_text(program)};
  switch (parse_command_line(argc, argv, build, params, options, message)) {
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
  for (const std::string& word : options.ignored) {
    std::fprintf(err, "%s: warning: the extra argument '%s' is ignored\n", program.name,
                 word.c_str());
  }

  // A PLINK prefix where a file is expected: the fileset it names.
  if (!options.counts_from_fileset && !file_exists(params.genotype_path) &&
      file_exists(params.genotype_path + ".bed")) {
    params.genotype_path += ".bed";
  }
  const bool named_fileset = options.counts_from_fileset;
  if (options.counts_from_fileset) {
    matrix_shape held;
    if (!read_fileset_shape(params.genotype_path, options.autosome, held, message)) {
      return fail(program, out, err, exit_failure, message);
    }
    params.individuals = static_cast<uint32_t>(held.individuals);
    params.snps = static_cast<uint32_t>(held.snps);
    params.cases = static_cast<int32_t>(held.cases);
    params.controls = static_cast<int32_t>(held.controls);
    derive_run_values(params);
    apply_report_p(options, params);
  }

  // With --out the report's lines are not shown: standard output shows the
  // log, and the results go to the files.
  run_log log;
  file_handle discarded;
  file_handle pairs_file;
  std::FILE* report = out;
  // Parts 2 ... N of a job array print their hit lines alone, so that the
  // parts' outputs, concatenated in order, are the whole report.
  const bool later_part = options.part > 1;
  if (later_part || !options.out_prefix.empty()) {
    discarded.reset(std::fopen("/dev/null", "w"));
    if (!discarded) {
      return fail(program, out, err, exit_failure,
                  std::string("cannot open /dev/null: ") + std::strerror(errno));
    }
  }
  if (!options.out_prefix.empty()) {
    if (!log.open(options.out_prefix + ".log", out, message)) {
      return fail(program, out, err, exit_failure, message);
    }
    const std::string pairs_path = options.out_prefix + ".pairs.tsv";
    pairs_file.reset(std::fopen(pairs_path.c_str(), "w"));
    if (!pairs_file) {
      return fail(program, out, err, exit_failure,
                  "cannot create '" + pairs_path + "': " + std::strerror(errno));
    }
    report = discarded.get();
    std::string command_line;
    for (int i = 0; i < argc; ++i) command_line += (i > 0 ? " " : "") + std::string(argv[i]);
    log.line(version_text(program));
    log.line("command line: " + command_line);
    log.line("started: " + local_time_now());
    log.line("input: " + params.genotype_path);
    log.line("individuals: " + std::to_string(params.individuals) + " (" +
             std::to_string(params.cases) + " cases, " + std::to_string(params.controls) +
             " controls)");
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
  }
  // The report's own lines before the hits: part 1's alone.
  std::FILE* const hits_out = report;
  if (later_part) report = discarded.get();
  progress.counts_known = true;
  progress.individuals = params.individuals;
  progress.snps = params.snps;

  std::fprintf(report,
               "Individuals=%" PRIu32 " SNPs=%" PRIu32 " cases=%d controls=%d "
               "Bonferroni-cutoff=%f CUDA_DEVICE=%d\n",
               params.individuals, params.snps, params.cases, params.controls,
               static_cast<double>(params.bonferroni_cutoff), params.cuda_device);

  if (!program.select_device(params.cuda_device, message)) {
    print_line(report, "Error setting CUDA DEVICE");
    return fail(program, out, err, exit_failure,
                "cannot select device " + std::to_string(params.cuda_device) +
                    " (argument 7, CUDA_DEVICE): " + message);
  }

  std::fprintf(report, "Univariate cutoff is %e\n",
               static_cast<double>(params.univariate_cutoff));

  file_handle file(std::fopen(params.genotype_path.c_str(), "r"));
  if (!file) {
    const int open_error = errno;
    std::fputs("Cannot Open the File", report);
    return fail(program, out, err, exit_failure,
                "cannot open genotype file '" + params.genotype_path +
                    "': " + std::strerror(open_error));
  }

  matrix_shape shape;
  shape.individuals = params.individuals;
  shape.snps = params.snps;
  shape.cases = static_cast<uint64_t>(params.cases);
  shape.controls = static_cast<uint64_t>(params.controls);
  source_status source_check = source_status::ok;
  std::vector<std::string> notes;
  std::unique_ptr<genotype_source> source = open_genotype_source(
      file.get(), params.genotype_path, shape, options.autosome, source_check, message, notes);
  std::fflush(report);
  for (const std::string& note : notes) {
    std::fprintf(err, "%s: %s\n", program.name, note.c_str());
    log.line("note: " + note);
  }
  if (!source) {
    return fail(program, out, err,
                source_check == source_status::wrong_counts ? exit_usage : exit_failure, message);
  }
  const bool is_fileset = named_fileset || source->is_fileset();

  std::fprintf(report, "Totaljobs is %" PRIu64 "\n", params.total_jobs);
  std::fprintf(report, "Size of the data = %" PRIu64 "\n", params.data_size);
  std::fprintf(report, "Pair_cutoff = %e\n", params.pair_cutoff);
  std::fflush(report);

  const uint64_t tested_pairs = tested_pair_count(shape.snps);
  if (log.is_open()) {
    char cutoff[64];
    std::snprintf(cutoff, sizeof cutoff, "%e", params.pair_cutoff);
    log.line("pairs tested: " + std::to_string(tested_pairs));
    log.line(std::string("pair cutoff: ") + cutoff);
    log.line(options.top > 0 ? "pairs reported: the " + std::to_string(options.top) +
                                   " best of the scan (--top), whatever their p-value"
             : options.report_p > 0.0 ? "pair cutoff from: --report-p"
                                      : "pair cutoff from: Bonferroni, alpha / all SNP pairs");
  }

  if (params.data_size == 0) {
    // Nothing to load and nothing to test.
    print_line(report, "ERROR: Complete data is not transferred to the Memory.");
    return fail(program, out, err, exit_failure,
                "the matrix is empty (INDIVIDUALS x SNPS = " + std::to_string(params.individuals) +
                    " x " + std::to_string(params.snps) + "): there is nothing to load or test");
  }

  const auto load_start = std::chrono::steady_clock::now();
  // Per-SNP storage comes after the file's checks, which refuse a declared
  // size the file cannot hold before it costs any memory.
  std::vector<float> uni_pvalues(params.snps);
  std::unique_ptr<pair_engine> engine = program.make_engine();
  engine->describe_input({params.genotype_path, is_fileset, options.autosome, params.cuda_device});
  if (!engine->allocate(shape)) {
    if (report != out) print_line(out, "ERROR: Loading the data to the Memory.");
    return out_of_memory(program, progress, report, err);
  }
  notes.clear();
  if (!source->load(engine->sink(), message, notes)) {
    return fail(program, out, err, exit_failure, message);
  }
  for (const std::string& note : notes) {
    std::fprintf(err, "%s: %s\n", program.name, note.c_str());
    log.line("note: " + note);
  }
  source.reset();
  file.reset();
  print_line(report, "SNP Data Transferred to the Memory....\nProcessing");
  log.line("time, load: " + seconds_text(seconds_since(load_start)));
  if (tested_pairs == 0) {
    const std::string why = "no pair can be tested: pairs are of SNPs more than " +
                            std::to_string(min_partner_offset - 1) +
                            " apart in file order, and there are " + std::to_string(shape.snps) +
                            " SNPs";
    std::fprintf(err, "%s: %s\n", program.name, why.c_str());
    log.line("warning: " + why);
  }

  const auto single_start = std::chrono::steady_clock::now();
  std::vector<double> snp_pvalues;
  std::vector<snp_test> snp_tests;
  if (log.is_open()) {
    snp_pvalues.resize(shape.snps);
    snp_tests.resize(shape.snps);
  }
  for (uint64_t snp = 0; snp < shape.snps; ++snp) {
    const snp_genotype_counts counts = engine->snp_counts(snp);
    uni_pvalues[snp] = single_snp_pvalue(counts);
    if (!snp_tests.empty()) {
      snp_test& test = snp_tests[snp];
      test.statistic = single_snp_statistic(counts);
      test.pvalue = chisq_upper_tail(test.statistic, single_snp_degrees_of_freedom);
      uint64_t genotyped = 0;
      for (int code = 0; code < genotype_codes; ++code) {
        genotyped += counts.cases[code] + counts.controls[code];
      }
      test.missing = shape.individuals - genotyped;
      snp_pvalues[snp] = test.pvalue;
    }
  }
  log.line("time, single-SNP tests: " + seconds_text(seconds_since(single_start)));

  std::vector<snp_label> labels;
  if (log.is_open() && !read_snp_labels(params.genotype_path, is_fileset, options.autosome, labels, message)) {
    return fail(program, out, err, exit_failure, message);
  }
  const pair_engine& loaded = *engine;
  const pairs_table_format table_format(
      labels, snp_pvalues,
      [&loaded](uint64_t first, uint64_t second) { return loaded.pair_table(first, second); },
      options.int_p);
  const report_hit_format report_format(uni_pvalues.data());

  const int threads = choose_threads(program, options.threads, shape.snps, err);
  log.line("threads: " + std::to_string(threads) +
           (options.threads > 0 ? " (--threads)" : " (OMP_NUM_THREADS, or every core)"));
  // What stops the scan before it begins stops it before the report's
  // header, which would make a report look begun.
  const scan_status ready = engine->check_scan();
  if (ready.out_of_memory) {
    if (report != out) print_line(out, "ERROR: Loading the data to the Memory.");
    return out_of_memory(program, progress, report, err);
  }
  if (!ready.ok) return fail(program, out, err, exit_failure, ready.message);
  write_report_header(report);
  if (pairs_file && !later_part) std::fputs(pairs_table_header(), pairs_file.get());
  scan_request request;
  request.pair_cutoff = params.pair_cutoff;
  request.uni_pvalues = uni_pvalues.data();
  request.progress = err;
  request.progress_in_place = isatty(fileno(err)) != 0;
  request.track_snps = log.is_open() && options.parts == 1;
  request.top = options.top;
  if (options.parts > 1) {
    const anchor_range part = anchor_parts(shape.snps, options.parts)[options.part - 1];
    request.anchor_begin = part.begin;
    request.anchor_end = part.end;
    log.line("anchors of this part: " + std::to_string(part.begin) + " to " +
             std::to_string(part.end) + " (" +
             std::to_string(pairs_of_anchors(shape.snps, part.begin, part.end)) + " pairs)");
  }
  request.progress_log = log.file();
  const auto scan_start = std::chrono::steady_clock::now();
  progress.scan_begun = true;
  report_tail tail(request, shape.snps, pairs_file ? pairs_file.get() : hits_out,
                   pairs_file ? static_cast<const hit_format&>(table_format) : report_format);
  const scan_status scanned = engine->scan(tail);
  const bool complete = tail.finish();
  if (scanned.out_of_memory) {
    if (report != out) print_line(out, "ERROR: Memory ran out during the scan; the report is incomplete.");
    return out_of_memory(program, progress, report, err);
  }
  if (!scanned.ok) return fail(program, out, err, exit_failure, scanned.message);
  if (!complete) {
    return fail(program, out, err, exit_failure, "the pair scan ended before its last anchor");
  }
  if (log.is_open()) {
    log.line("time, pair scan: " + seconds_text(seconds_since(scan_start)));
    log.line("hits: " + std::to_string(tail.hits()));
    if (options.int_p > 0.0) {
      log.line("pairs.tsv: only the hits with an interaction p-value below " +
               std::to_string(options.int_p) + " (--int-p)");
    }
    // A part of a job array writes its pairs table alone: each SNP's best
    // pair, lambda and the QQ table are of the whole scan.
    if (options.parts == 1) {
      if (tail.bests().empty() && tested_pairs > 0) {
        log.line("warning: the engine found no best pair of any SNP; the BEST_ columns of " +
                 options.out_prefix + ".snps.tsv are NA");
      }
      if (!tail.histogram().empty()) {
        const double lambda = tail.histogram().lambda();
        char text[32];
        std::snprintf(text, sizeof text, "%.4f", lambda);
        log.line(std::string("lambda: ") + text);
        std::fprintf(err, "%s: inflation factor lambda = %s (median pair chi-square / 7.3441)\n",
                     program.name, text);
        if (lambda > inflated_lambda) {
          const std::string warning =
              std::string("lambda ") + text +
              " is above 1.10: the scan is inflated. Pairs of SNPs with main effects, population "
              "stratification or relatedness raise the whole distribution; check the single-SNP "
              "results, ancestry (principal components) and kinship before reading the hits";
          std::fprintf(err, "%s: warning: %s\n", program.name, warning.c_str());
          log.line("warning: " + warning);
        }
        const std::string qq_path = options.out_prefix + ".qq.tsv";
        file_handle qq_file(std::fopen(qq_path.c_str(), "w"));
        const std::string qq = tail.histogram().qq_table();
        if (!qq_file || std::fwrite(qq.data(), 1, qq.size(), qq_file.get()) != qq.size()) {
          return fail(program, out, err, exit_failure,
                      "cannot write '" + qq_path + "': " + std::strerror(errno));
        }
      } else {
        log.line("lambda: NA");
      }
      const std::string snps_path = options.out_prefix + ".snps.tsv";
      file_handle snps_file(std::fopen(snps_path.c_str(), "w"));
      if (!snps_file ||
          !write_snps_table(snps_file.get(), labels, snp_tests, tail.bests(), tail.hits_per_snp())) {
        return fail(program, out, err, exit_failure,
                    "cannot write '" + snps_path + "': " + std::strerror(errno));
      }
    }
    if (std::fflush(pairs_file.get()) != 0 || std::ferror(pairs_file.get())) {
      return fail(program, out, err, exit_failure,
                  "cannot write '" + options.out_prefix + ".pairs.tsv': " + std::strerror(errno));
    }
    log.line("time, total: " + seconds_text(seconds_since(run_start)));
    log.done();
    if (!log.close()) {
      return fail(program, out, err, exit_failure,
                  "cannot write the log '" + options.out_prefix + ".log'");
    }
  }
  return finish(program, out, err, exit_success);
}

}  // namespace

int run_pairscan(int argc, const char* const* argv, const program_info& program,
                 std::FILE* out, std::FILE* err) {
  run_progress progress;
  // Memory can run out anywhere: in the loaders' buffers, in the engine's
  // store, in vectors longer than the library allows. Each ends the run
  // with its message, never an abort.
  try {
    return run(argc, argv, program, out, err, progress);
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  return out_of_memory(program, progress, out, err);
}

}  // namespace pairscan
