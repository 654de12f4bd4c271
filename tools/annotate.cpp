// pairscan-annotate: adds the SNP identifiers of a PLINK .bim to a pairscan
// report. Each hit line gains six tab-separated columns: CHR, SNP ID and BP
// of SNP 1, then of SNP 2 (SNP indices count from 0 in .bim order), and the
// two header lines gain their names. The run's status lines are copied
// unchanged; the banner's SNP count must be the .bim's.
//
//   pairscan-annotate REPORT BIM > annotated   (REPORT may be - for standard input)
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "load/plink_fileset.h"

namespace {

[[noreturn]] void fail(const std::string& message) {
  std::cerr << "pairscan-annotate: " << message << "\n";
  std::exit(1);
}

std::vector<pairscan::snp_label> read_bim(const std::string& path) {
  std::vector<pairscan::snp_label> snps;
  std::string message;
  if (!pairscan::read_bim_file(path, snps, message)) fail(message);
  return snps;
}

// An index of a hit line: all digits. One past 2^64 - 1 names no SNP of any
// .bim, and is kept as the largest value so that it is reported as such.
uint64_t parse_index(const std::string& digits) {
  constexpr uint64_t largest = std::numeric_limits<uint64_t>::max();
  uint64_t value = 0;
  for (const char digit : digits) {
    const uint64_t next = static_cast<uint64_t>(digit - '0');
    if (value > (largest - next) / 10) return largest;
    value = value * 10 + next;
  }
  return value;
}

// A hit line: an index, a tab, and five more tab-separated fields.
bool parse_hit(const std::string& line, std::string& first, std::string& second) {
  std::vector<std::string> fields;
  size_t begin = 0;
  for (;;) {
    const size_t tab = line.find('\t', begin);
    fields.push_back(line.substr(begin, tab == std::string::npos ? std::string::npos : tab - begin));
    if (tab == std::string::npos) break;
    begin = tab + 1;
  }
  if (fields.size() != 6) return false;
  for (int i : {0, 2}) {
    if (fields[i].empty() || fields[i].find_first_not_of("0123456789") != std::string::npos) {
      return false;
    }
  }
  first = fields[0];
  second = fields[2];
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: pairscan-annotate REPORT BIM   (REPORT may be - for standard input)\n";
    return 2;
  }
  const std::vector<pairscan::snp_label> snps = read_bim(argv[2]);
  std::ifstream file;
  std::istream* in = &std::cin;
  if (std::string(argv[1]) != "-") {
    file.open(argv[1]);
    if (!file) fail(std::string("cannot open '") + argv[1] + "': " + std::strerror(errno));
    in = &file;
  }
  // The banner says how many SNPs the run had; a .bim of another count is
  // not the one the run read.
  const std::string banner_snps = " SNPs=";
  const std::string first_header = "SNP 1   Uni p-value     SNP 2   Uni p-value";
  const std::string second_header = "#####   ###########     #####   ###########";
  std::string line;
  for (uint64_t number = 1; std::getline(*in, line); ++number) {
    std::string first_text, second_text;
    const size_t snps_at = line.find(banner_snps);
    if (line.rfind("Individuals=", 0) == 0 && snps_at != std::string::npos) {
      const std::string count =
          line.substr(snps_at + banner_snps.size(),
                      line.find(' ', snps_at + banner_snps.size()) - snps_at - banner_snps.size());
      if (count != std::to_string(snps.size())) {
        fail("the report is of a run with " + count + " SNPs, but '" + argv[2] + "' has " +
             std::to_string(snps.size()) + ": it is not the .bim of that fileset");
      }
    } else if (line.rfind(first_header, 0) == 0) {
      line += "\tCHR 1\tSNP ID 1\tBP 1\tCHR 2\tSNP ID 2\tBP 2";
    } else if (line.rfind(second_header, 0) == 0) {
      line += "\t#####\t########\t####\t#####\t########\t####";
    } else if (parse_hit(line, first_text, second_text)) {
      const uint64_t first = parse_index(first_text), second = parse_index(second_text);
      if (first >= snps.size() || second >= snps.size()) {
        const uint64_t named = first >= second ? first : second;
        const std::string& named_text = first >= second ? first_text : second_text;
        fail("report line " + std::to_string(number) + " names SNP " +
             (named < std::numeric_limits<uint64_t>::max() ? std::to_string(named) : named_text) +
             ", but '" + argv[2] + "' has only " + std::to_string(snps.size()) + " SNPs");
      }
      for (const uint64_t snp : {first, second}) {
        line += "\t" + snps[snp].chromosome + "\t" + snps[snp].id + "\t" + snps[snp].position;
      }
    }
    std::cout << line << "\n";
  }
  std::cout.flush();
  if (!std::cout) fail("cannot write the annotated report");
  return 0;
}
