// pairscan-literal-report: the report of a run on a text matrix, made from
// the plain literal parts alone: the byte matrix, the host form of one
// kernel launch per anchor and the literal selection of each anchor's
// slots, with the lines formatted here. It shares no code with the
// programs' report tail (threshold, exact selection, ordered output, hit
// lines), so that a fault there cannot hide in the expected report too.
//
//   pairscan-literal-report GENOTYPE_FILE INDIVIDUALS SNPS CASES CONTROLS BONFERRONI_CUTOFF CUDA_DEVICE
#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/arguments.h"
#include "engine/literal/literal_engine.h"
#include "genotype/byte_matrix.h"
#include "load/text_loader.h"
#include "scan/pair_geometry.h"
#include "scan/selection.h"
#include "stats/single_snp.h"

int main(int argc, char** argv) {
  pairscan::run_parameters params;
  std::string message;
  if (pairscan::parse_arguments(argc, argv, params, message) != pairscan::argument_status::ok) {
    std::fprintf(stderr, "pairscan-literal-report: %s\n",
                 message.empty() ? pairscan::usage_line("pairscan-literal-report").c_str()
                                 : message.c_str());
    return 2;
  }
  std::printf("Individuals=%" PRIu32 " SNPs=%" PRIu32
              " cases=%d controls=%d Bonferroni-cutoff=%f CUDA_DEVICE=%d\n",
              params.individuals, params.snps, params.cases, params.controls,
              static_cast<double>(params.bonferroni_cutoff), params.cuda_device);
  std::printf("Univariate cutoff is %e\n", static_cast<double>(params.univariate_cutoff));
  std::FILE* file = std::fopen(params.genotype_path.c_str(), "r");
  if (file == nullptr) {
    std::fprintf(stderr, "pairscan-literal-report: cannot open '%s'\n",
                 params.genotype_path.c_str());
    return 1;
  }
  std::printf("Totaljobs is %" PRIu64 "\n", params.total_jobs);
  std::printf("Size of the data = %" PRIu64 "\n", params.data_size);
  std::printf("Pair_cutoff = %e\n", params.pair_cutoff);
  const pairscan::matrix_shape shape{params.individuals, params.snps,
                                     static_cast<uint64_t>(params.cases),
                                     static_cast<uint64_t>(params.controls)};
  pairscan::byte_matrix matrix;
  if (!matrix.allocate(shape) ||
      !pairscan::load_genotype_text(file, params.genotype_path, shape, matrix, message)) {
    std::fprintf(stderr, "pairscan-literal-report: %s\n", message.c_str());
    return 1;
  }
  std::fclose(file);
  std::puts("SNP Data Transferred to the Memory....\nProcessing");
  std::vector<float> uni_pvalues(shape.snps);
  for (uint64_t snp = 0; snp < shape.snps; ++snp) {
    uni_pvalues[snp] = pairscan::single_snp_pvalue(matrix.snp_counts(snp));
  }
  std::fputs("SNP 1   Uni p-value     SNP 2   Uni p-value     Chi-Square      P-value\n"
             "#####   ###########     #####   ###########     ########        ########\n",
             stdout);
  std::vector<float> pair_chisq(shape.snps);
  std::vector<uint64_t> pair_offset(shape.snps);
  for (uint64_t anchor = 0; anchor < pairscan::anchor_count(shape.snps); ++anchor) {
    const uint64_t span = shape.snps - anchor;
    pairscan::literal_pair_launch(matrix.data(), shape.snps, shape.cases, shape.controls, span,
                                  anchor, pair_chisq.data(), pair_offset.data());
    std::vector<pairscan::reported_pair> reported;
    pairscan::literal_select(anchor, span, pair_chisq.data(), pair_offset.data(),
                             params.pair_cutoff, reported);
    for (const pairscan::reported_pair& pair : reported) {
      std::printf("%" PRIu64 "\t%e\t%" PRIu64 "\t%e\t%e\t%e\n", pair.anchor,
                  static_cast<double>(uni_pvalues[pair.anchor]), pair.partner,
                  static_cast<double>(uni_pvalues[pair.partner]),
                  static_cast<double>(pair.statistic), pair.pvalue);
    }
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}
