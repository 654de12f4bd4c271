#include "cli/driver.h"

#include <omp.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/arguments.h"
#include "device/device.h"
#include "load/genotype_loader.h"
#include "scan/report.h"
#include "scan/selection.h"
#include "scan/threads.h"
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
// whole has failed.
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

// Sets OpenMP's thread count for the scan; a request the machine cannot
// sensibly serve is cut, and the user told so.
void choose_threads(const program_info& program, uint64_t snps, std::FILE* err) {
  const int requested = omp_get_max_threads();
  const int hardware_threads = omp_get_num_procs();
  const thread_choice choice =
      choose_scan_threads(static_cast<uint64_t>(requested > 0 ? requested : 1),
                          static_cast<uint64_t>(hardware_threads > 0 ? hardware_threads : 1),
                          anchor_count(snps));
  if (choice.cut_to_hardware) {
    std::fprintf(err,
                 "%s: %d threads were asked for (OMP_NUM_THREADS), but this machine has %d "
                 "hardware threads; the scan uses %d (at most %" PRIu64
                 " per hardware thread, and no more than there are anchors)\n",
                 program.name, requested, hardware_threads, choice.threads,
                 threads_per_hardware_thread);
  }
  omp_set_num_threads(choice.threads);
}

int run(int argc, const char* const* argv, const program_info& program, std::FILE* out,
        std::FILE* err, run_progress& progress) {
  run_parameters params;
  std::string message;
  switch (parse_arguments(argc, argv, params, message)) {
    case argument_status::ok:
      break;
    case argument_status::too_few:
      std::fprintf(err, "%s\n", usage_line(program.name).c_str());
      return exit_usage;
    case argument_status::invalid:
      std::fprintf(err, "%s: %s\n", program.name, message.c_str());
      return exit_usage;
  }
  progress.counts_known = true;
  progress.individuals = params.individuals;
  progress.snps = params.snps;

  std::fprintf(out,
               "Individuals=%" PRIu32 " SNPs=%" PRIu32 " cases=%d controls=%d "
               "Bonferroni-cutoff=%f CUDA_DEVICE=%d\n",
               params.individuals, params.snps, params.cases, params.controls,
               static_cast<double>(params.bonferroni_cutoff), params.cuda_device);

  if (!select_device(params.cuda_device, message)) {
    print_line(out, "Error setting CUDA DEVICE");
    std::fflush(out);
    std::fprintf(err, "%s: cannot select device %d (argument 7, CUDA_DEVICE): %s\n",
                 program.name, params.cuda_device, message.c_str());
    return finish(program, out, err, exit_failure);
  }

  std::fprintf(out, "Univariate cutoff is %e\n",
               static_cast<double>(params.univariate_cutoff));

  file_handle file(std::fopen(params.genotype_path.c_str(), "r"));
  if (!file) {
    const int open_error = errno;
    std::fputs("Cannot Open the File", out);
    std::fflush(out);
    std::fprintf(err, "%s: cannot open genotype file '%s': %s\n", program.name,
                 params.genotype_path.c_str(), std::strerror(open_error));
    return finish(program, out, err, exit_failure);
  }

  matrix_shape shape;
  shape.individuals = params.individuals;
  shape.snps = params.snps;
  shape.cases = static_cast<uint64_t>(params.cases);
  shape.controls = static_cast<uint64_t>(params.controls);
  source_status source_check = source_status::ok;
  std::unique_ptr<genotype_source> source =
      open_genotype_source(file.get(), params.genotype_path, shape, err, source_check, message);
  if (!source) {
    std::fflush(out);
    std::fprintf(err, "%s: %s\n", program.name, message.c_str());
    return finish(program, out, err,
                  source_check == source_status::wrong_counts ? exit_usage : exit_failure);
  }

  std::fprintf(out, "Totaljobs is %" PRIu64 "\n", params.total_jobs);
  std::fprintf(out, "Size of the data = %" PRIu64 "\n", params.data_size);
  std::fprintf(out, "Pair_cutoff = %e\n", params.pair_cutoff);
  std::fflush(out);

  if (params.data_size == 0) {
    // Nothing to load and nothing to test.
    print_line(out, "ERROR: Complete data is not transferred to the Memory.");
    std::fflush(out);
    std::fprintf(err,
                 "%s: the matrix is empty (INDIVIDUALS x SNPS = %" PRIu32 " x %" PRIu32
                 "): there is nothing to load or test\n",
                 program.name, params.individuals, params.snps);
    return finish(program, out, err, exit_failure);
  }

  // Per-SNP storage comes after the file's checks, which refuse a declared
  // size the file cannot hold before it costs any memory.
  std::vector<float> uni_pvalues(params.snps);
  std::unique_ptr<pair_engine> engine = program.make_engine();
  if (!engine->allocate(shape)) return out_of_memory(program, progress, out, err);
  if (!source->load(engine->sink(), message)) {
    std::fflush(out);
    std::fprintf(err, "%s: %s\n", program.name, message.c_str());
    return finish(program, out, err, exit_failure);
  }
  source.reset();
  file.reset();
  print_line(out, "SNP Data Transferred to the Memory....\nProcessing");

  for (uint64_t snp = 0; snp < shape.snps; ++snp) {
    uni_pvalues[snp] = single_snp_pvalue(engine->snp_counts(snp));
  }

  choose_threads(program, shape.snps, err);
  write_report_header(out);
  scan_request request;
  request.pair_cutoff = params.pair_cutoff;
  request.uni_pvalues = uni_pvalues.data();
  request.show_progress = isatty(fileno(err)) != 0;
  progress.scan_begun = true;
  engine->scan(request, out);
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
