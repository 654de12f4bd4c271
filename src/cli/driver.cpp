#include "cli/driver.h"

#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "cli/arguments.h"
#include "load/genotype_loader.h"
#include "scan/report.h"
#include "scan/report_tail.h"
#include "stats/single_snp.h"

namespace pairscan {

namespace {

struct file_closer {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using file_handle = std::unique_ptr<std::FILE, file_closer>;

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

// A run that cannot go on: the reason on standard error, under the
// program's name, after what standard output already holds.
int fail(const program_info& program, std::FILE* out, std::FILE* err, int status,
         const std::string& message) {
  std::fflush(out);
  std::fprintf(err, "%s: %s\n", program.name, message.c_str());
  return finish(program, out, err, status);
}

}  // namespace

int run_pairscan(int argc, const char* const* argv, const program_info& program,
                 std::FILE* out, std::FILE* err) {
  run_parameters params;
  std::string message;
  switch (parse_arguments(argc, argv, params, message)) {
    case argument_status::ok:
      break;
    case argument_status::too_few:
      std::fprintf(err, "%s\n", usage_line(program.name).c_str());
      return exit_usage;
    case argument_status::invalid:
      return fail(program, out, err, exit_usage, message);
  }

  // The banner prints the counts as signed 32-bit values.
  std::fprintf(out,
               "Individuals=%d SNPs=%d cases=%d controls=%d "
               "Bonferroni-cutoff=%f CUDA_DEVICE=%d\n",
               static_cast<int32_t>(params.individuals),
               static_cast<int32_t>(params.snps), params.cases, params.controls,
               static_cast<double>(params.bonferroni_cutoff),
               params.cuda_device);

  if (!program.select_device(params.cuda_device, message)) {
    print_line(out, "Error setting CUDA DEVICE");
    return fail(program, out, err, exit_failure, message);
  }

  std::vector<float> uni_pvalues;
  try {
    uni_pvalues.resize(params.snps);
  } catch (const std::bad_alloc&) {
    print_line(out, "ERROR: Loading the data to the Memory.");
    return finish(program, out, err, exit_failure);
  }

  std::fprintf(out, "Univariate cutoff is %e\n",
               static_cast<double>(params.univariate_cutoff));

  file_handle file(std::fopen(params.genotype_path.c_str(), "r"));
  if (!file) {
    const int open_error = errno;
    std::fputs("Cannot Open the File", out);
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
      file.get(), params.genotype_path, shape, source_check, message, notes);
  std::fflush(out);
  for (const std::string& note : notes) std::fprintf(err, "%s: %s\n", program.name, note.c_str());
  if (!source) {
    return fail(program, out, err,
                source_check == source_status::wrong_counts ? exit_usage : exit_failure, message);
  }

  std::fprintf(out, "Totaljobs is %" PRIu64 "\n", params.total_jobs);
  std::fprintf(out, "Size of the data = %" PRIu64 "\n", params.data_size);
  std::fprintf(out, "Pair_cutoff = %e\n", params.pair_cutoff);
  std::fflush(out);

  if (params.data_size == 0) {
    // Nothing to load and nothing to test.
    print_line(out, "ERROR: Complete data is not transferred to the Memory.");
    return finish(program, out, err, exit_failure);
  }

  std::unique_ptr<pair_engine> engine = program.make_engine();
  if (!engine->allocate(shape)) {
    print_line(out, "ERROR: Loading the data to the Memory.");
    return finish(program, out, err, exit_failure);
  }
  if (!source->load(engine->sink(), message)) {
    return fail(program, out, err, exit_failure, message);
  }
  source.reset();
  file.reset();
  print_line(out, "SNP Data Transferred to the Memory....\nProcessing");

  for (uint64_t snp = 0; snp < shape.snps; ++snp) {
    uni_pvalues[snp] = single_snp_pvalue(engine->snp_counts(snp));
  }

  write_report_header(out);
  scan_request request;
  request.pair_cutoff = params.pair_cutoff;
  request.uni_pvalues = uni_pvalues.data();
  request.progress = isatty(fileno(err)) != 0 ? err : nullptr;
  report_tail report(request, shape.snps, out);
  const scan_status scanned = engine->scan(report);
  const bool complete = report.finish();
  if (!scanned.ok) return fail(program, out, err, exit_failure, scanned.message);
  if (!complete) {
    return fail(program, out, err, exit_failure, "the pair scan ended before its last anchor");
  }
  return finish(program, out, err, exit_success);
}

}  // namespace pairscan
