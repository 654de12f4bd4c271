#include "cli/command_line.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <sstream>

namespace pairscan {

namespace {

// The named options, set up once per parse.
struct named_options {
  std::string bfile;
  std::string bed;
  std::string matrix;
  uint32_t cases = 0;
  uint32_t controls = 0;
  uint32_t snps = 0;
  double alpha = 0.05;
  int32_t device = 0;
  std::string out;
  int threads = 0;
  double report_p = 0.0;
  uint64_t top = 0;
  double int_p = 0.0;
  double screen_p = 0.0;
  double cis_kb = -1.0;
  bool autosome = false;
  std::string keep;
  std::string remove;
  std::string extract;
  std::string exclude;
  std::string chromosomes;
  double mind = -1.0;
  double geno = -1.0;
  double maf = -1.0;
  double hwe = -1.0;
  std::string pheno;
  std::string pheno_name;
  uint64_t mpheno = 0;
  std::string covar;
  std::string covar_name;
  std::string covar_number;
  bool zero_one = false;
  bool allow_no_sex = false;
  std::vector<uint64_t> parallel;
  std::string test = "joint";
};

// The checks of numeric options' text, each with its message in words. A
// check runs before CLI11 converts the text, so that every numeric option's
// mistake reads "--threads must be a whole number of at least 1, not '0'".
// The message starts with "must"; parse_named() puts the option's name in
// front of it.

// The whole text as a number, or false.
bool read_number(const std::string& text, double& value) {
  const char* begin = text.c_str();
  char* end = nullptr;
  value = std::strtod(begin, &end);
  return end != begin && *end == '\0' && !text.empty();
}

bool read_whole_number(const std::string& text, uint64_t& value) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos ||
      text.size() > 19) {
    return false;
  }
  value = std::stoull(text);
  return true;
}

CLI::Validator whole_number_at_least(uint64_t least,
                                     uint64_t most = std::numeric_limits<uint64_t>::max() / 10) {
  const std::string rule = "must be a whole number of at least " + std::to_string(least);
  const std::string range =
      "must be a whole number from " + std::to_string(least) + " to " + std::to_string(most);
  return CLI::Validator(
      [least, most, rule, range](std::string& text) {
        uint64_t value = 0;
        if (!read_whole_number(text, value) || value < least) return rule + ", not '" + text + "'";
        return value <= most ? std::string() : range + ", not '" + text + "'";
      },
      "");
}

CLI::Validator whole_number() {
  return CLI::Validator(
      [](std::string& text) {
        uint64_t value = 0;
        return read_whole_number(text, value) && value <= std::numeric_limits<uint32_t>::max()
                   ? std::string()
                   : "must be a whole number from 0 to 4294967295, not '" + text + "'";
      },
      "");
}

CLI::Validator integer() {
  return CLI::Validator(
      [](std::string& text) {
        const char* begin = text.c_str();
        char* end = nullptr;
        errno = 0;
        const long value = std::strtol(begin, &end, 10);
        return end != begin && *end == '\0' && errno == 0 &&
                       value >= std::numeric_limits<int32_t>::min() &&
                       value <= std::numeric_limits<int32_t>::max()
                   ? std::string()
                   : "must be a whole number, such as 0, not '" + text + "'";
      },
      "");
}

CLI::Validator positive_number(const char* example) {
  return CLI::Validator(
      [example](std::string& text) {
        double value = 0.0;
        return read_number(text, value) && value > 0.0 && std::isfinite(value)
                   ? std::string()
                   : std::string("must be a number above 0, such as ") + example + ", not '" +
                         text + "'";
      },
      "");
}

// From 0 to 1, both included (a rate or a p-value threshold).
CLI::Validator fraction(const char* example) {
  return CLI::Validator(
      [example](std::string& text) {
        double value = 0.0;
        return read_number(text, value) && value >= 0.0 && value <= 1.0
                   ? std::string()
                   : std::string("must be a number from 0 to 1, such as ") + example + ", not '" +
                         text + "'";
      },
      "");
}

// --maf as PLINK 1.9 takes it: above 0, at most 0.5.
CLI::Validator minor_allele_frequency_check() {
  return CLI::Validator(
      [](std::string& text) {
        double value = 0.0;
        return read_number(text, value) && value > 0.0 && value <= 0.5
                   ? std::string()
                   : "must be a number above 0 and at most 0.5, such as 0.01, not '" + text + "'";
      },
      "");
}

// --hwe as PLINK 1.9 takes it: from 0, below 1.
CLI::Validator hwe_threshold_check() {
  return CLI::Validator(
      [](std::string& text) {
        double value = 0.0;
        return read_number(text, value) && value >= 0.0 && value < 1.0
                   ? std::string()
                   : "must be a number from 0 to below 1, such as 1e-6, not '" + text + "'";
      },
      "");
}

CLI::Validator kilobases() {
  return CLI::Validator(
      [](std::string& text) {
        double value = 0.0;
        return read_number(text, value) && std::isfinite(value) && value >= 0.0
                   ? std::string()
                   : "must be a distance in kilobases of at least 0, such as 1000, not '" +
                         text + "'";
      },
      "");
}

CLI::Validator finite_number(const char* example) {
  return CLI::Validator(
      [example](std::string& text) {
        double value = 0.0;
        return read_number(text, value) && std::isfinite(value)
                   ? std::string()
                   : std::string("must be a number, such as ") + example + ", not '" + text + "'";
      },
      "");
}

// The groups of --help, in its order.
constexpr const char* input_group = "Input (one of)";
constexpr const char* samples_and_snps_group = "Samples and SNPs";
constexpr const char* phenotypes_group = "Phenotypes";
constexpr const char* tests_group = "Tests";
constexpr const char* outputs_group = "Outputs";
constexpr const char* running_group = "Running";

// The input and its counts; the named form alone.
void add_input_options(CLI::App& app, named_options& named) {
  auto* bfile = app.add_option("--bfile", named.bfile,
                               "PLINK fileset PREFIX: PREFIX.bed, PREFIX.bim, PREFIX.fam")
                    ->group(input_group);
  auto* bed = app.add_option("--bed", named.bed, "a PLINK .bed, with its .bim and .fam beside it")
                  ->group(input_group);
  auto* matrix = app.add_option("--matrix", named.matrix,
                                "the genotype matrix as text (with --cases, --controls, --snps)")
                     ->type_name("FILE")
                     ->group(input_group);
  bfile->excludes(bed)->excludes(matrix);
  bed->excludes(matrix);
  auto* cases = app.add_option("--cases", named.cases, "cases in the matrix (its first rows)")
                    ->check(whole_number())
                    ->group(input_group);
  auto* controls = app.add_option("--controls", named.controls, "controls in the matrix")
                       ->check(whole_number())
                       ->group(input_group);
  auto* snps = app.add_option("--snps", named.snps, "SNPs (values per individual)")
                   ->check(whole_number())
                   ->group(input_group);
  // What --matrix needs is checked after the parse, in a fixed order.
  for (CLI::Option* count : {cases, controls, snps}) count->needs(matrix);
}

// --geno F, PLINK's SNP missingness filter; a file where F should be is the
// text matrix of the option's old meaning, and the message names the new.
CLI::Validator missingness_or_old_matrix() {
  return CLI::Validator(
      [](std::string& text) {
        double value = 0.0;
        if (read_number(text, value) && value >= 0.0 && value <= 1.0) return std::string();
        return "must be a number from 0 to 1, such as 0.05 (PLINK's SNP missingness filter), "
               "not '" +
               text + "'; the genotype text matrix is --matrix FILE";
      },
      "");
}

// Which individuals and SNPs take part, as PLINK 1.9's options choose them.
void add_sample_and_snp_options(CLI::App& app, named_options& named) {
  const char* group = samples_and_snps_group;
  app.add_flag("--autosome", named.autosome,
               "leave a fileset's SNPs on X, Y, XY and MT out, before indexing")
      ->group(group);
  app.add_option("--keep", named.keep, "only the individuals listed (FID IID per line)")
      ->type_name("FILE")
      ->group(group);
  app.add_option("--remove", named.remove, "leave out the individuals listed (FID IID per line)")
      ->type_name("FILE")
      ->group(group);
  app.add_option("--extract", named.extract, "only the SNPs listed (one ID per line)")
      ->type_name("FILE")
      ->group(group);
  app.add_option("--exclude", named.exclude, "leave out the SNPs listed (one ID per line)")
      ->type_name("FILE")
      ->group(group);
  app.add_option("--chr", named.chromosomes,
                 "only the SNPs on these chromosomes, in PLINK's syntax: 1-4,22,X")
      ->type_name("LIST")
      ->group(group);
  app.add_option("--mind", named.mind, "leave out individuals missing more than F of their calls")
      ->check(fraction("0.1"))
      ->type_name("F")
      ->group(group);
  app.add_option("--geno", named.geno, "leave out SNPs missing more than F of their calls")
      ->check(missingness_or_old_matrix())
      ->type_name("F")
      ->group(group);
  app.add_option("--maf", named.maf, "leave out SNPs of minor allele frequency below F")
      ->check(minor_allele_frequency_check())
      ->type_name("F")
      ->group(group);
  app.add_option("--hwe", named.hwe,
                 "leave out SNPs whose Hardy-Weinberg exact test p-value (in the controls) is "
                 "below P")
      ->check(hwe_threshold_check())
      ->type_name("P")
      ->group(group);
}

// Where a fileset's phenotypes come from and how they are read.
void add_phenotype_options(CLI::App& app, named_options& named) {
  auto* pheno = app.add_option("--pheno", named.pheno,
                               "phenotypes from FILE (FID IID, then columns) in place of the "
                               ".fam's sixth column")
                    ->type_name("FILE")
                    ->group(phenotypes_group);
  auto* name = app.add_option("--pheno-name", named.pheno_name, "the column of --pheno headed NAME")
                   ->type_name("NAME")
                   ->group(phenotypes_group);
  auto* column =
      app.add_option("--mpheno", named.mpheno, "the Nth phenotype column of --pheno (default 1)")
          ->check(whole_number_at_least(1))
          ->type_name("N")
          ->group(phenotypes_group);
  name->needs(pheno)->excludes(column);
  column->needs(pheno);
  auto* covar = app.add_option("--covar", named.covar,
                               "covariates from FILE (FID IID, then columns): a quantitative "
                               "trait's tests are adjusted for them, a case/control scan's "
                               "screened pairs refitted with them")
                    ->type_name("FILE")
                    ->group(phenotypes_group);
  auto* covar_name =
      app.add_option("--covar-name", named.covar_name,
                     "the columns of --covar by header name: a comma list, with ranges such as "
                     "PC1-PC10 (default: every column)")
          ->type_name("LIST")
          ->group(phenotypes_group);
  auto* covar_number =
      app.add_option("--covar-number", named.covar_number,
                     "the columns of --covar by number after FID IID, from 1: a comma list, with "
                     "ranges such as 1-10")
          ->type_name("LIST")
          ->group(phenotypes_group);
  covar_name->needs(covar)->excludes(covar_number);
  covar_number->needs(covar);
  app.add_flag("--1", named.zero_one,
               "phenotypes coded 0 = control, 1 = case (any other value missing), as PLINK's --1")
      ->group(phenotypes_group);
  app.add_flag("--allow-no-sex", named.allow_no_sex,
               "accepted for PLINK's sake and ignored: sex takes no part in the scan")
      ->group(phenotypes_group);
}

// Which pairs are reported. `positional_form`: the cutoff is argument 6.
void add_test_options(CLI::App& app, named_options& named, bool positional_form) {
  app.add_option("--test", named.test,
                 "what judges every pair: joint (the 8-df chi-square of the 2 x 9 table, the "
                 "default) or interaction (the 4-df likelihood-ratio interaction test)")
      ->check(CLI::IsMember({"joint", "interaction"}))
      ->type_name("TEST")
      ->group(tests_group);
  if (!positional_form) {
    app.add_option("--alpha", named.alpha,
                   "family-wise significance level of the pair scan (Bonferroni)")
        ->check(finite_number("0.05"))
        ->capture_default_str()
        ->group(tests_group);
  }
  app.add_option("--cis-kb", named.cis_kb,
                 "a fileset's pairs: those on different chromosomes, and those on one less "
                 "than KB kilobases apart left out (in place of SNPs more than 100 apart in "
                 "file order)")
      ->check(kilobases())
      ->type_name("KB")
      ->group(tests_group);
  app.add_option("--report-p", named.report_p,
                 "report every pair with p < P, in place of the Bonferroni cutoff")
      ->check(positive_number("1e-8"))
      ->type_name("P")
      ->group(tests_group);
  app.add_option("--screen-p", named.screen_p,
                 "a case/control scan with --covar: refit, with the covariates, every pair "
                 "whose unadjusted test has p < P (default: 1000 times the pair cutoff)")
      ->check(positive_number("1e-5"))
      ->type_name("P")
      ->group(tests_group);
  app.add_option("--top", named.top,
                 "report the K best pairs of the whole scan, whatever their p-value")
      ->check(whole_number_at_least(1))
      ->type_name("K")
      ->group(tests_group);
}

// What is written.
void add_output_options(CLI::App& app, named_options& named) {
  app.add_option("--out", named.out,
                 "write PREFIX.pairs.tsv, PREFIX.snps.tsv, PREFIX.qq.tsv and PREFIX.log; "
                 "standard output shows the log")
      ->type_name("PREFIX")
      ->group(outputs_group);
  app.add_option("--int-p", named.int_p,
                 "with --out: keep only the reported pairs whose interaction p-value is below P")
      ->check(positive_number("1e-4"))
      ->type_name("P")
      ->group(outputs_group);
}

// Where and how the scan runs. `positional_form`: the device is argument 7.
void add_running_options(CLI::App& app, const program_build& build, named_options& named,
                         bool positional_form) {
  if (build.gpu && !positional_form) {
    app.add_option("--device", named.device, "CUDA device ordinal")
        ->check(integer())
        ->capture_default_str()
        ->group(running_group);
  }
  app.add_option("--threads", named.threads, "CPU threads (default: OMP_NUM_THREADS, or all)")
      ->check(whole_number_at_least(1, std::numeric_limits<int>::max()))
      ->type_name("N")
      ->group(running_group);
  app.add_option("--parallel", named.parallel,
                 "scan part K of N pair-balanced parts of the anchors (a job array); "
                 "concatenated in order, the parts' outputs are the whole report")
      ->expected(2)
      ->check(CLI::Validator(
          [](std::string& text) {
            uint64_t value = 0;
            return read_whole_number(text, value)
                       ? std::string()
                       : "must be two whole numbers, part K of N parts, not '" + text + "'";
          },
          ""))
      ->type_name("K N")
      ->group(running_group);
}

void add_options(CLI::App& app, const program_build& build, named_options& named,
                 bool positional_form) {
  if (!positional_form) add_input_options(app, named);
  add_sample_and_snp_options(app, named);
  add_phenotype_options(app, named);
  add_test_options(app, named, positional_form);
  add_output_options(app, named);
  add_running_options(app, build, named, positional_form);
  app.set_version_flag("--version", build.version_text);
}

}  // namespace

size_t edit_distance(const std::string& a, const std::string& b) {
  // The optimal string alignment form of Damerau-Levenshtein: insertions,
  // deletions, substitutions and swaps of two neighbours, one edit each.
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      d[i][j] =
          std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] != b[j - 1])});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

size_t suggestion_distance(const std::string& typed, const std::string& known) {
  constexpr size_t short_name = 4;
  return std::min(typed.size(), known.size()) <= short_name ? 1 : 2;
}

namespace {

// "--thread: did you mean --threads?" for each unknown option close to a
// known one (suggestion_distance()).
std::string suggestions(const CLI::App& app, const std::vector<std::string>& unknown) {
  std::string text;
  for (const std::string& word : unknown) {
    const std::string name = word.substr(0, word.find('='));
    if (name.rfind("--", 0) != 0) continue;
    const std::string typed = name.substr(2);
    std::string best;
    size_t best_distance = ~size_t{0};
    for (const CLI::Option* option : app.get_options()) {
      for (const std::string& long_name : option->get_lnames()) {
        const size_t distance = edit_distance(typed, long_name);
        if (distance <= suggestion_distance(typed, long_name) && distance < best_distance) {
          best_distance = distance;
          best = "--" + long_name;
        }
      }
    }
    if (!best.empty()) text += "; " + name + ": did you mean " + best + "?";
  }
  return text;
}

bool starts_with_dashes(const std::string& word) { return word.rfind("--", 0) == 0; }

// Parses `words`; what no option takes is left in `extras`, in order. An
// unknown option is an error, with suggestions.
command_line_status parse_named(CLI::App& app, const std::vector<std::string>& words,
                                std::vector<std::string>& extras, std::string& message) {
  app.allow_extras();
  // CLI11 takes the words last first.
  std::vector<std::string> reversed(words.rbegin(), words.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    message = app.help();
    return command_line_status::help;
  } catch (const CLI::CallForVersion&) {
    message = app.version();
    return command_line_status::version;
  } catch (const CLI::ValidationError& error) {
    // "--threads: must be ..." from the checks above: "--threads must be ...".
    message = error.what();
    const size_t colon = message.find(": must ");
    if (colon != std::string::npos) message.erase(colon, 1);
    return command_line_status::invalid;
  } catch (const CLI::ParseError& error) {
    message = error.what();
    return command_line_status::invalid;
  }
  extras = app.remaining();
  std::vector<std::string> unknown;
  for (const std::string& word : extras) {
    if (starts_with_dashes(word)) unknown.push_back(word);
  }
  if (!unknown.empty()) {
    message = "unknown option";
    if (unknown.size() > 1) message += "s";
    for (size_t i = 0; i < unknown.size(); ++i) message += (i > 0 ? ", " : " ") + unknown[i];
    message += suggestions(app, unknown);
    return command_line_status::invalid;
  }
  return command_line_status::ok;
}

}  // namespace

void apply_report_p(const run_options& options, run_parameters& params) {
  if (options.report_p > 0.0) params.pair_cutoff = options.report_p;
}

namespace {

// Each given option's text, as typed, for the log.
void keep_given_texts(const CLI::App& app, run_options& options) {
  for (const CLI::Option* option : app.get_options()) {
    if (option->count() == 0 || option->get_lnames().empty()) continue;
    std::string text;
    for (const std::string& value : option->results()) text += (text.empty() ? "" : " ") + value;
    options.given["--" + option->get_lnames().front()] = text;
  }
}

// The fileset's phenotypes and filters into `request`, after
// keep_given_texts().
void take_fileset_filters(const named_options& named,
                          const std::map<std::string, std::string>& given,
                          fileset_request& request) {
  const auto threshold = [&given](const char* name, double value) {
    const auto text = given.find(name);
    return text == given.end() ? filter_threshold() : filter_threshold{value, text->second};
  };
  request.keep_path = named.keep;
  request.remove_path = named.remove;
  request.extract_path = named.extract;
  request.exclude_path = named.exclude;
  request.chromosomes = named.chromosomes;
  request.mind = threshold("--mind", named.mind);
  request.geno = threshold("--geno", named.geno);
  request.maf = threshold("--maf", named.maf);
  request.hwe = threshold("--hwe", named.hwe);
  request.pheno_path = named.pheno;
  request.pheno_name = named.pheno_name;
  request.mpheno = named.mpheno;
  request.covar_path = named.covar;
  request.covar_names = named.covar_name;
  request.covar_numbers = named.covar_number;
}

// The named options that both forms take, into `options`; false with a
// message for a combination that cannot run.
bool take_shared_options(const named_options& named, run_options& options, std::string& message) {
  options.out_prefix = named.out;
  options.threads = named.threads;
  options.top = named.top;
  options.int_p = named.int_p;
  options.cis_kb = named.cis_kb;
  options.fileset.autosomes_only = named.autosome;
  options.fileset.zero_one = named.zero_one;
  take_fileset_filters(named, options.given, options.fileset);
  scan_test_of(named.test, options.test);
  if (!named.parallel.empty()) {
    const uint64_t part = named.parallel[0];
    const uint64_t parts = named.parallel[1];
    if (parts < 1 || part < 1 || part > parts) {
      message = "--parallel " + std::to_string(part) + " " + std::to_string(parts) +
                ": K must be from 1 to N (part K of N parts, N at least 1)";
      return false;
    }
    if (named.top > 0) {
      message =
          "--top K chooses the best pairs of the whole scan, which no part of --parallel "
          "sees: run it without --parallel";
      return false;
    }
    options.part = part;
    options.parts = parts;
  }
  if (named.int_p > 0.0 && named.out.empty()) {
    message = "--int-p filters the results table of --out: give --out PREFIX too";
    return false;
  }
  if (named.screen_p > 0.0 && named.covar.empty()) {
    message = "--screen-p screens a case/control scan for its refit with the covariates of "
              "--covar: give --covar FILE too";
    return false;
  }
  options.screen_p = named.screen_p;
  if (named.top > 0 && named.report_p > 0.0) {
    message = "--top and --report-p each choose the pairs to report: give one of them";
    return false;
  }
  if (named.report_p > 0.0 && !std::isfinite(named.report_p)) {
    message = "--report-p must be a finite number, such as 1e-8";
    return false;
  }
  options.report_p = named.report_p;
  return true;
}

// The text matrix of --matrix with its counts into `params`; false with a
// message if a count is missing or too large.
bool take_text_matrix(const named_options& named, const CLI::App& app, run_parameters& params,
                      std::string& message) {
  const auto given = [&app](const char* name) {
    const CLI::Option* option = app.get_option_no_throw(name);
    return option != nullptr && option->count() > 0;
  };
  std::vector<std::string> missing;
  for (const char* count : {"--cases", "--controls", "--snps"}) {
    if (!given(count)) missing.push_back(count);
  }
  if (!missing.empty()) {
    message = "--matrix requires ";
    for (size_t i = 0; i < missing.size(); ++i) {
      message += (i == 0 ? "" : i + 1 == missing.size() ? " and " : ", ") + missing[i];
    }
    return false;
  }
  const uint64_t individuals = uint64_t{named.cases} + named.controls;
  if (individuals > std::numeric_limits<uint32_t>::max() ||
      named.cases > static_cast<uint32_t>(std::numeric_limits<int32_t>::max()) ||
      named.controls > static_cast<uint32_t>(std::numeric_limits<int32_t>::max())) {
    message = "--cases and --controls add up to more individuals than pairscan can hold";
    return false;
  }
  params.genotype_path = named.matrix;
  params.individuals = static_cast<uint32_t>(individuals);
  params.snps = named.snps;
  params.cases = static_cast<int32_t>(named.cases);
  params.controls = static_cast<int32_t>(named.controls);
  return true;
}

// The named form: the input, alpha and the device into `params`.
command_line_status take_named_form(const named_options& named, const CLI::App& app,
                                    const std::vector<std::string>& extras, run_parameters& params,
                                    run_options& options, std::string& message) {
  if (!extras.empty()) {
    message = "'" + extras.front() +
              "' is neither an option nor the value of one (the seven positional arguments "
              "come first, or not at all)";
    return command_line_status::invalid;
  }
  if (named.bfile.empty() && named.bed.empty() && named.matrix.empty()) {
    message =
        "no input: give --bfile PREFIX, --bed FILE, or --matrix FILE with --cases, "
        "--controls and --snps (see --help)";
    return command_line_status::invalid;
  }
  const float alpha = static_cast<float>(named.alpha);
  if (!std::isfinite(named.alpha) || !std::isfinite(alpha)) {
    message = "--alpha " + std::to_string(named.alpha) +
              ": it must be a finite single-precision number, such as 0.05";
    return command_line_status::invalid;
  }
  params.bonferroni_cutoff = alpha;
  params.cuda_device = named.device;
  if (!named.matrix.empty()) {
    if (options.fileset.asks_anything()) {
      message =
          "the phenotype and filter options (--pheno, --keep, --chr, --geno, ...) work on a "
          "PLINK fileset's .fam and .bim, which a text matrix has not: give --bfile PREFIX";
      return command_line_status::invalid;
    }
    if (!take_text_matrix(named, app, params, message)) return command_line_status::invalid;
    derive_run_values(params);
    apply_report_p(options, params);
    return command_line_status::ok;
  }
  params.genotype_path = !named.bed.empty() ? named.bed : named.bfile + ".bed";
  options.counts_from_fileset = true;
  return command_line_status::ok;
}

}  // namespace

command_line_status parse_command_line(int argc, const char* const* argv,
                                       const program_build& build, run_parameters& params,
                                       run_options& options, std::string& message) {
  const bool positional_form =
      argc > 1 && !starts_with_dashes(argv[1]) && std::string(argv[1]) != "-h";
  CLI::App app(
      "Exhaustive case/control SNP pair scan: every pair more than 100 SNPs apart, "
      "2 x 9 chi-square, Bonferroni cutoff.",
      build.name);
  app.footer("Or the seven positional arguments, options after them:\n  " +
             usage_line(build.name).substr(std::string("usage: ").size()));
  named_options named;
  add_options(app, build, named, positional_form);

  std::vector<std::string> words;
  if (positional_form) {
    switch (parse_arguments(argc, argv, params, message)) {
      case argument_status::ok:
        break;
      case argument_status::too_few:
        message = usage_line(build.name);
        return command_line_status::usage;
      case argument_status::invalid:
        return command_line_status::invalid;
    }
    // After the seven come options; any other word is ignored, as it always
    // was, but said.
    for (int i = positional_argument_count + 1; i < argc; ++i) words.push_back(argv[i]);
  } else {
    for (int i = 1; i < argc; ++i) words.push_back(argv[i]);
    if (words.empty()) {
      message = usage_line(build.name);
      return command_line_status::usage;
    }
  }

  std::vector<std::string> extras;
  const command_line_status status = parse_named(app, words, extras, message);
  if (status != command_line_status::ok) return status;
  keep_given_texts(app, options);
  if (!take_shared_options(named, options, message)) return command_line_status::invalid;
  if (!positional_form) return take_named_form(named, app, extras, params, options, message);
  options.ignored = extras;
  apply_report_p(options, params);
  return command_line_status::ok;
}

}  // namespace pairscan
