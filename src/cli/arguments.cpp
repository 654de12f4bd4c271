#include "cli/arguments.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>

namespace pairscan {

namespace {

const char* const argument_names[positional_argument_count] = {
    "GENOTYPE_FILE", "INDIVIDUALS",       "SNPS",       "CASES",
    "CONTROLS",      "BONFERRONI_CUTOFF", "CUDA_DEVICE"};

std::string describe(int position, const char* text) {
  return "argument " + std::to_string(position) + " (" +
         argument_names[position - 1] + ") is '" + text + "'";
}

// A whole decimal number with an optional sign, nothing before or after it,
// within [low, high].
bool parse_whole_number(const char* text, int64_t low, int64_t high,
                        int64_t& value) {
  const char* digits = text;
  if (*digits == '+' || *digits == '-') ++digits;
  if (*digits == '\0') return false;
  for (const char* p = digits; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
  }
  errno = 0;
  char* end = nullptr;
  const long long parsed = std::strtoll(text, &end, 10);
  if (errno == ERANGE || *end != '\0') return false;
  if (parsed < low || parsed > high) return false;
  value = parsed;
  return true;
}

bool parse_count(int position, const char* text, int64_t low, int64_t high,
                 int64_t& value, std::string& message) {
  if (parse_whole_number(text, low, high, value)) return true;
  message = describe(position, text) + "; it must be a whole number from " +
            std::to_string(low) + " to " + std::to_string(high);
  return false;
}

}  // namespace

void derive_run_values(run_parameters& params) {
  const uint64_t snps = params.snps;
  params.univariate_cutoff =
      static_cast<float>(0.05 / static_cast<double>(snps));
  params.data_size = static_cast<uint64_t>(params.individuals) * snps;
  count_pairs_for_cutoff(params, ((snps - 1) * snps) >> 1);
}

void count_pairs_for_cutoff(run_parameters& params, uint64_t pairs) {
  params.total_jobs = pairs;
  params.pair_cutoff = static_cast<double>(
      params.bonferroni_cutoff / static_cast<float>(params.total_jobs));
}

std::string usage_line(const std::string& program_name) {
  std::string line = "usage: " + program_name;
  for (const char* name : argument_names) line += std::string(" ") + name;
  return line;
}

argument_status parse_arguments(int argc, const char* const* argv,
                                run_parameters& params, std::string& message) {
  if (argc < positional_argument_count + 1) return argument_status::too_few;

  constexpr int64_t uint32_max = std::numeric_limits<uint32_t>::max();
  constexpr int64_t int32_min = std::numeric_limits<int32_t>::min();
  constexpr int64_t int32_max = std::numeric_limits<int32_t>::max();
  int64_t individuals = 0, snps = 0, cases = 0, controls = 0, device = 0;
  if (!parse_count(2, argv[2], 0, uint32_max, individuals, message) ||
      !parse_count(3, argv[3], 0, uint32_max, snps, message) ||
      !parse_count(4, argv[4], int32_min, int32_max, cases, message) ||
      !parse_count(5, argv[5], int32_min, int32_max, controls, message)) {
    return argument_status::invalid;
  }

  const char* cutoff_text = argv[6];
  errno = 0;
  char* cutoff_end = nullptr;
  const double cutoff = std::strtod(cutoff_text, &cutoff_end);
  // The cutoff is used in single precision: 1e39 is finite as a double but
  // infinite as a float, and would report every pair.
  if (*cutoff_text == '\0' || *cutoff_end != '\0' ||
      !std::isfinite(static_cast<float>(cutoff))) {
    message = describe(6, cutoff_text) +
              "; it must be a finite number, such as 0.05 or 1e-7";
    return argument_status::invalid;
  }

  if (!parse_count(7, argv[7], int32_min, int32_max, device, message)) {
    return argument_status::invalid;
  }

  if (cases < 0 || controls < 0 || cases + controls != individuals) {
    message = "CASES (" + std::to_string(cases) + ") and CONTROLS (" +
              std::to_string(controls) +
              ") must be at least 0 and add up to INDIVIDUALS (" +
              std::to_string(individuals) + ")";
    return argument_status::invalid;
  }

  params.genotype_path = argv[1];
  params.individuals = static_cast<uint32_t>(individuals);
  params.snps = static_cast<uint32_t>(snps);
  params.cases = static_cast<int32_t>(cases);
  params.controls = static_cast<int32_t>(controls);
  params.bonferroni_cutoff = static_cast<float>(cutoff);
  params.cuda_device = static_cast<int32_t>(device);
  derive_run_values(params);
  return argument_status::ok;
}

}  // namespace pairscan
