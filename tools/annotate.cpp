// pairscan-annotate: adds the SNP identifiers of a PLINK .bim to a pairscan
// report. Each hit line gains six tab-separated columns: CHR, SNP ID and BP
// of SNP 1, then of SNP 2 (SNP indices count from 0 in .bim order). Every
// other line (the run's status lines and the report's two header lines) is
// copied unchanged.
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

namespace {

struct snp_name {
  std::string chromosome, id, position;
};

[[noreturn]] void fail(const std::string& message) {
  std::cerr << "pairscan-annotate: " << message << "\n";
  std::exit(1);
}

std::vector<snp_name> read_bim(const std::string& path) {
  std::ifstream in(path);
  if (!in) fail("cannot open '" + path + "': " + std::strerror(errno));
  std::vector<snp_name> snps;
  std::string line;
  for (uint64_t number = 1; std::getline(in, line); ++number) {
    std::istringstream fields(line);
    std::string chromosome, id, morgans, position;
    if (!(fields >> chromosome)) continue;  // blank line
    if (!(fields >> id >> morgans >> position)) {
      fail("'" + path + "', line " + std::to_string(number) +
           ": a .bim line has at least four fields: chromosome, SNP ID, position in morgans, "
           "base-pair position");
    }
    snps.push_back({chromosome, id, position});
  }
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
  const std::vector<snp_name> snps = read_bim(argv[2]);
  std::ifstream file;
  std::istream* in = &std::cin;
  if (std::string(argv[1]) != "-") {
    file.open(argv[1]);
    if (!file) fail(std::string("cannot open '") + argv[1] + "': " + std::strerror(errno));
    in = &file;
  }
  std::string line;
  for (uint64_t number = 1; std::getline(*in, line); ++number) {
    std::string first_text, second_text;
    if (parse_hit(line, first_text, second_text)) {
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
