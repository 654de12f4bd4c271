/*
 * Builds inputs for the scanner's tests, runs whole programs or single engines on them, and turns
 * the results into text or sorted lists that can be compared. A simulated matrix goes through fill
 * into an engine, or through planes_of into bare planes. A filled engine is then scanned either
 * through the report code, which writes to an anonymous temporary file that is read back, or
 * straight into a collecting sink. Random data come from a seed given by the caller, so a failing
 * case can be repeated.
 */
#include "support/test_support.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "engine/literal/literal_engine.h"
#include "stats/single_snp.h"

namespace pairscan_test {

// Rewinding first lets the same stream be read after it was written, since C stdio needs a
// reposition between the two. The stream stays open, and the caller closes it.
std::string read_all(std::FILE* file) {
  std::string text;
  std::rewind(file);
  char block[4096];
  size_t got;
  while ((got = std::fread(block, 1, sizeof block, file)) > 0) text.append(block, got);
  return text;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Empty fields are kept, so a column's index stays right: "a\t\tb" gives three fields, the second
// empty. An empty line gives a row of one empty field, and a final newline adds no row.
std::vector<std::vector<std::string>> tsv_rows(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::vector<std::string> fields;
    size_t begin = 0;
    for (size_t tab; (tab = line.find('\t', begin)) != std::string::npos; begin = tab + 1) {
      fields.push_back(line.substr(begin, tab - begin));
    }
    // What follows the last tab, or the whole line if it has none.
    fields.push_back(line.substr(begin));
    rows.push_back(fields);
  }
  return rows;
}

// An empty TMPDIR counts as unset, as otherwise the paths built from it would start at the root
// directory.
std::string temp_directory() {
  const char* dir = std::getenv("TMPDIR");
  return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

// The process id keeps test programs running at the same time apart. Two filesets of the same name
// within one process share a prefix, and the first destroyed removes the files of both.
temp_fileset::temp_fileset(const std::string& name)
    : prefix_(temp_directory() + "/pairscan-" + name + "-" + std::to_string(getpid())) {}

// Finds the files by listing the directory, so a test need not say what it wrote. TMPDIR must be
// the same as at construction, because its length is used to cut the prefix.
temp_fileset::~temp_fileset() {
  const std::string directory = temp_directory();
  // For "/tmp/pairscan-x-42" this is "pairscan-x-42.". The closing dot keeps process 42 from
  // removing the files of process 421, and means that only names of the form prefix.something are
  // removed.
  const std::string base = prefix_.substr(directory.size() + 1) + ".";
  if (DIR* listing = opendir(directory.c_str())) {
    while (const dirent* entry = readdir(listing)) {
      if (std::strncmp(entry->d_name, base.c_str(), base.size()) == 0) {
        std::remove((directory + "/" + entry->d_name).c_str());
      }
    }
    closedir(listing);
  }
}

temp_file::temp_file(const std::string& contents) {
  std::string pattern = temp_directory() + "/pairscan-test-XXXXXX";
  // mkstemp writes the name it chose over the X's in place, so the pattern is the path from here
  // on.
  const int fd = mkstemp(&pattern[0]);
  if (fd < 0) throw std::runtime_error("cannot create a temporary file");
  path_ = pattern;
  size_t written = 0;
  // write may take fewer bytes than it was given, so the loop goes on from where it stopped.
  while (written < contents.size()) {
    const ssize_t n = write(fd, contents.data() + written, contents.size() - written);
    if (n <= 0) throw std::runtime_error("cannot write a temporary file");
    written += static_cast<size_t>(n);
  }
  close(fd);
}

temp_file::~temp_file() { std::remove(path_.c_str()); }

run_result run_program(const std::vector<std::string>& args,
                       std::unique_ptr<pairscan::pair_engine> (*make_engine)(), const char* name) {
  // The factory ignores the input description, so the test's engine is used whatever the input is.
  const pairscan::program_info program{
      name, [make_engine](const pairscan::input_description&) { return make_engine(); },
      pairscan::select_host_device};
  return run_assembled(args, program);
}

run_result run_assembled(const std::vector<std::string>& args,
                         const pairscan::program_info& program) {
  // Laid out as main receives it: the name first and a null pointer last, which the count passed
  // below leaves out. The pointers lead into the strings of args, which outlive the call.
  std::vector<const char*> argv{program.name};
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  argv.push_back(nullptr);
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  run_result result;
  result.status = pairscan::run_pairscan(static_cast<int>(argv.size()) - 1,
                                         argv.data(), program, out, err);
  result.out = read_all(out);
  result.err = read_all(err);
  std::fclose(out);
  std::fclose(err);
  return result;
}

run_result run_literal(const std::vector<std::string>& args) {
  return run_program(args, pairscan::make_literal_engine);
}

const char* const failing_engine_message =
    "CUDA error in the pair kernel: an illegal memory access was encountered";

namespace {

// Loads and answers counts as the literal engine does, but fails each scan after reporting its
// first tile as done, so callers are tested with a scan that breaks off partway. It hands over no
// candidates.
class failing_engine final : public engine_wrapper {
 public:
  failing_engine() : engine_wrapper(pairscan::make_literal_engine()) {}
  pairscan::scan_status scan(const pairscan::scan_request& request,
                             pairscan::tile_sink& sink) override {
    // An empty range has no tile to report, and then only the failure is returned.
    if (request.tile_end > request.tile_begin) sink.tile_done(request.tile_begin);
    return pairscan::scan_status::failure(failing_engine_message);
  }
};

}  // namespace

std::unique_ptr<pairscan::pair_engine> make_failing_engine() {
  return std::make_unique<failing_engine>();
}

std::string matrix_text(const std::vector<std::vector<int>>& rows) {
  std::string text;
  for (const auto& row : rows) {
    for (size_t i = 0; i < row.size(); ++i) {
      if (i > 0) text += ' ';
      text += std::to_string(row[i]);
    }
    text += '\n';
  }
  return text;
}

// Rows are individuals, cases first, and each code is 0, 1 or 2, the sum of two draws at the SNP's
// own frequency between 0.05 and 0.5. The order of the draws is part of the result: changing it
// changes the data of every seed.
simulated_matrix simulate(uint64_t cases, uint64_t controls, uint64_t snps,
                          double missing_rate, uint64_t seed,
                          const std::vector<std::pair<uint64_t, uint64_t>>& planted) {
  simulated_matrix m;
  m.shape.cases = cases;
  m.shape.controls = controls;
  m.shape.individuals = cases + controls;
  m.shape.snps = snps;
  m.codes.resize(m.shape.individuals * snps);
  std::mt19937_64 random(seed);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  std::vector<double> frequency(snps);
  for (double& f : frequency) f = 0.05 + 0.45 * uniform(random);
  for (uint64_t row = 0; row < m.shape.individuals; ++row) {
    uint8_t* codes = &m.codes[row * snps];
    for (uint64_t snp = 0; snp < snps; ++snp) {
      codes[snp] = static_cast<uint8_t>((uniform(random) < frequency[snp]) +
                                        (uniform(random) < frequency[snp]));
    }
    if (row < cases) {
      for (const auto& pair : planted) {
        // About half the cases get opposite codes at the two SNPs, (0,2), (1,1) or (2,0), which
        // ties the pair together in cases only. A later pair that shares a SNP overwrites the
        // earlier one's code.
        if (uniform(random) < 0.5) {
          const uint8_t g = static_cast<uint8_t>(random() % 3);
          codes[pair.first] = g;
          codes[pair.second] = static_cast<uint8_t>(2 - g);
        }
      }
    }
    // Missing codes come last, so they can also hide planted ones. A number is drawn even at rate
    // 0, so the same seed gives the same genotypes at any rate, with only the missing ones
    // differing.
    for (uint64_t snp = 0; snp < snps; ++snp) {
      if (uniform(random) < missing_rate) codes[snp] = pairscan::missing_genotype;
    }
  }
  return m;
}

// Group sizes are chosen around the 64-bit word: 37 and 29 leave a word partly filled, 64 and 128
// fill theirs exactly, and a group may be empty.
const std::vector<data_shape>& engine_shapes() {
  static const std::vector<data_shape> shapes = {
      {"odd_groups", 37, 29, 300, 0.02},  {"whole_words", 64, 128, 260, 0.0},
      {"no_cases", 0, 130, 250, 0.05},    {"no_controls", 130, 0, 250, 0.05},
      {"mixed", 300, 213, 330, 0.01},     {"heavy_missing", 513, 511, 240, 0.3},
      {"tiny", 5, 3, 205, 0.0},           {"one_pair", 20, 20, 102, 0.1},
      // More words with missing genotypes in an anchor than the CPU kernels
      // list on the stack: their chunked path.
      {"many_missing_words", 16500, 300, 103, 0.2},
      // Groups of 16 and 17 words: one carry-save tree of sixteen words, and
      // one with a word left over.
      {"sixteen_words", 1000, 1030, 112, 0.01},
  };
  return shapes;
}

// For 300 SNPs these are (3,299), (100,201) and (150,293). The second pair stays within the matrix
// only from 152 SNPs on, where it is (50,151).
std::vector<std::pair<uint64_t, uint64_t>> planted_for(uint64_t snps) {
  return {{3, snps - 1}, {snps / 3, snps / 3 + 101}, {snps / 2, snps - 7}};
}

// finish_load must follow the last row.
std::unique_ptr<pairscan::genotype_planes> planes_of(const simulated_matrix& m) {
  auto planes = pairscan::genotype_planes::try_make(m.shape);
  if (!planes) throw std::runtime_error("allocation failed");
  for (uint64_t row = 0; row < m.shape.individuals; ++row) {
    planes->store_individual(row, &m.codes[row * m.shape.snps]);
  }
  planes->finish_load();
  return planes;
}

// Allocation comes first, as it gives the engine the shape the rows are stored in.
void fill(pairscan::pair_engine& engine, const simulated_matrix& m) {
  if (!engine.allocate(m.shape)) throw std::runtime_error("allocation failed");
  for (uint64_t row = 0; row < m.shape.individuals; ++row) {
    engine.sink().store_individual(row, &m.codes[row * m.shape.snps]);
  }
  engine.sink().finish_load();
}

// The engine must already be filled, since the single-SNP p-values are computed from its counts.
// The settings point into uni and the table callback refers to the engine, so both have to outlive
// the report.
std::string scan_report(pairscan::pair_engine& engine, const simulated_matrix& m,
                        double pair_cutoff, pairscan::scan_test test, uint64_t top,
                        const pairscan::pair_rule* rule) {
  std::vector<float> uni(m.shape.snps);
  for (uint64_t snp = 0; snp < m.shape.snps; ++snp) {
    uni[snp] = pairscan::single_snp_pvalue(engine.snp_counts(snp));
  }
  pairscan::report_settings settings;
  settings.pair_cutoff = pair_cutoff;
  settings.uni_pvalues = uni.data();
  settings.test = test;
  settings.top = top;
  settings.individuals = m.shape.individuals;
  settings.pair_table = [&engine](uint64_t first, uint64_t second) {
    return engine.pair_table(first, second);
  };
  std::FILE* out = std::tmpfile();
  pairscan::report_tail report(settings, rule ? *rule : pairscan::file_order_rule(m.shape.snps),
                               out);
  const pairscan::scan_status status = pairscan::scan_report(engine, report);
  // finish runs only after a scan that succeeded, and before the text is read back.
  if (!status.ok || !report.finish()) throw std::runtime_error("scan failed: " + status.message);
  std::fflush(out);
  std::string text = read_all(out);
  std::fclose(out);
  return text;
}

pairscan::best_pairs scan_bests(pairscan::pair_engine& engine, const simulated_matrix& m,
                                pairscan::scan_test test, const pairscan::pair_rule* rule,
                                pairscan::statistic_histogram* histogram) {
  // The same p-value for every SNP, as this scan is run for its bests and histogram; the report's
  // text is discarded with its file.
  std::vector<float> uni(m.shape.snps, 0.5f);
  pairscan::report_settings settings;
  settings.pair_cutoff = 1e-6;
  settings.uni_pvalues = uni.data();
  settings.track_bests = true;
  settings.test = test;
  settings.individuals = m.shape.individuals;
  settings.pair_table = [&engine](uint64_t first, uint64_t second) {
    return engine.pair_table(first, second);
  };
  std::FILE* out = std::tmpfile();
  pairscan::report_tail report(settings, rule ? *rule : pairscan::file_order_rule(m.shape.snps),
                               out);
  const pairscan::scan_status status = pairscan::scan_report(engine, report);
  const bool finished = status.ok && report.finish();
  std::fclose(out);
  if (!finished) throw std::runtime_error("scan failed: " + status.message);
  if (histogram) *histogram = report.histogram();
  return report.bests();
}

// The methods that change the sink take the lock, so an engine may call them from several threads.
// sorted and bests_text take none, and are for use once the scan has returned.
void collecting_sink::take(uint64_t, std::vector<pairscan::candidate>& candidates) {
  const std::lock_guard<std::mutex> lock(mutex_);
  all.insert(all.end(), candidates.begin(), candidates.end());
}

void collecting_sink::tile_done(uint64_t) {
  const std::lock_guard<std::mutex> lock(mutex_);
  ++tiles_done;
}

void collecting_sink::merge_bests_and_histogram(
    const pairscan::best_pairs& part, const pairscan::statistic_histogram& part_histogram) {
  const std::lock_guard<std::mutex> lock(mutex_);
  bests.merge(part);
  histogram.merge(part_histogram);
}

// Ordering by anchor, partner and statistic removes the order of arrival, so the results of
// engines that deliver differently can be compared directly.
std::vector<std::tuple<uint64_t, uint64_t, float>> collecting_sink::sorted() const {
  std::vector<std::tuple<uint64_t, uint64_t, float>> out;
  for (const pairscan::candidate& c : all) out.emplace_back(c.anchor, c.partner, c.statistic);
  std::sort(out.begin(), out.end());
  return out;
}

// A SNP without a best partner gets no line.
std::string collecting_sink::bests_text() const {
  std::string text = std::to_string(histogram.total()) + "\n" + histogram.qq_table();
  for (uint64_t snp = 0; snp < bests.size(); ++snp) {
    if (bests.has(snp)) {
      text += std::to_string(snp) + " " + std::to_string(bests.partner(snp)) + " " +
              std::to_string(bests.statistic(snp)) + "\n";
    }
  }
  return text;
}

pairscan::scan_status scan_tiles(pairscan::pair_engine& engine, const pairscan::pair_rule& rule,
                                 const std::vector<pairscan::pair_tile>& tiles, uint64_t begin,
                                 uint64_t end, float threshold, collecting_sink& sink) {
  // The threshold stays the same throughout the scan. The request holds only its address, which is
  // valid until scan returns.
  const std::atomic<float> fixed{threshold};
  pairscan::scan_request request;
  request.rule = rule;
  request.tiles = &tiles;
  request.tile_begin = begin;
  request.tile_end = end;
  request.threshold = &fixed;
  // Bests are tracked only if the caller gave the sink's bests a size beforehand.
  request.track_bests = !sink.bests.empty();
  return engine.scan(request, sink);
}

// Positions never decrease within a chromosome, which tested relies on. The table is built from
// the same labels, so its answers can be checked against tested.
cis_fixture::cis_fixture(uint64_t snps, uint64_t seed, uint64_t distance_bp)
    : distance(distance_bp), labels(snps) {
  std::mt19937_64 random(seed);
  int chromosome = 1;
  int64_t position = 0;
  for (uint64_t snp = 0; snp < snps; ++snp) {
    // A new chromosome every few hundred SNPs; steps from 0 to several
    // times the distance.
    if (snp > 0 && random() % 300 == 0) {
      ++chromosome;
      position = 0;
    }
    // A quarter of the steps are forced to 0, giving SNPs at the same position; the others run
    // from 0 to three times the distance, so neighbours fall on both sides of the limit.
    const uint64_t step = random() % 4 == 0 ? 0 : random() % (3 * distance + 1);
    position += static_cast<int64_t>(step);
    labels[snp] = {std::to_string(chromosome), std::to_string(position),
                   "rs" + std::to_string(snp), "A", "G"};
  }
  std::string message;
  if (!pairscan::cis_partner_table(labels, distance, table, message)) {
    throw std::runtime_error(message);
  }
}

// Expects a before b in file order. Pairs on different chromosomes are always tested, others from
// the distance itself on: with 1000, positions 5000 and 6000 are tested, 5000 and 5999 are not.
bool cis_fixture::tested(uint64_t a, uint64_t b) const {
  if (labels[a].chromosome != labels[b].chromosome) return true;
  // The cast keeps the comparison signed; against an unsigned distance, a negative difference
  // would turn into a huge one and pass.
  return std::stoll(labels[b].position) - std::stoll(labels[a].position) >=
         static_cast<int64_t>(distance);
}

}  // namespace pairscan_test
