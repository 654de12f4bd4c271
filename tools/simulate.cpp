// pairscan-simulate: case/control genotype data with planted interacting SNP
// pairs, written as pairscan's text matrix and, on request, as PLINK text
// (.ped/.map) for comparisons with PLINK, or as a PLINK binary fileset
// (.bed/.bim/.fam) directly.
//
// Genotypes follow Hardy-Weinberg proportions with a minor allele frequency
// drawn per SNP. A planted pair (A, B) interacts: each case is, with
// probability EFFECT, redrawn at both SNPs until exactly one of the two is
// heterozygous. Near a frequency of 0.5 neither SNP then shows much of an
// effect on its own, while the 2 x 9 table of the pair does.
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct planted_pair {
  uint64_t first = 0;
  uint64_t second = 0;
};

struct options {
  uint64_t individuals = 0;
  uint64_t snps = 0;
  uint64_t cases = 0;
  double maf_min = 0.05;
  double maf_max = 0.5;
  double missing_rate = 0.0;
  long missing_code = 9;
  double effect = 0.3;
  uint64_t seed = 1;
  std::vector<planted_pair> planted;
  std::string out;
  bool plink = false;
  bool bed = false;
};

const char* const usage_text =
    "usage: pairscan-simulate --individuals N --snps M --cases C --out PREFIX\n"
    "         [--seed S] [--maf-min F] [--maf-max F] [--missing-rate R]\n"
    "         [--missing-code V] [--plant A:B]... [--effect E] [--plink] [--bed]\n"
    "Writes PREFIX.txt (one individual per line, cases first); with --plink,\n"
    "PREFIX.ped and PREFIX.map (sex 0: PLINK needs --allow-no-sex); with --bed,\n"
    "PREFIX.bed, PREFIX.bim and PREFIX.fam. SNPs A and B of --plant count from 0.\n";

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "pairscan-simulate: %s\n", message.c_str());
  std::exit(2);
}

uint64_t parse_unsigned(const char* name, const char* text) {
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = std::strtoull(text, &end, 10);
  if (*text == '\0' || *text == '-' || *end != '\0' || errno == ERANGE) {
    fail(std::string(name) + " must be a whole number, not '" + text + "'");
  }
  return value;
}

double parse_real(const char* name, const char* text, double low, double high) {
  char* end = nullptr;
  const double value = std::strtod(text, &end);
  if (*text == '\0' || *end != '\0' || !(value >= low && value <= high)) {
    fail(std::string(name) + " must be a number from " + std::to_string(low) +
         " to " + std::to_string(high) + ", not '" + text + "'");
  }
  return value;
}

options parse(int argc, char** argv) {
  options opt;
  bool have_individuals = false, have_snps = false, have_cases = false;
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (flag == "--help") {
      std::fputs(usage_text, stdout);
      std::exit(0);
    }
    if (flag == "--bed") {
      opt.bed = true;
      continue;
    }
    if (flag == "--plink") {
      opt.plink = true;
      continue;
    }
    if (i + 1 >= argc) fail(flag + " needs a value\n" + usage_text);
    const char* value = argv[++i];
    if (flag == "--individuals") {
      opt.individuals = parse_unsigned("--individuals", value);
      have_individuals = true;
    } else if (flag == "--snps") {
      opt.snps = parse_unsigned("--snps", value);
      have_snps = true;
    } else if (flag == "--cases") {
      opt.cases = parse_unsigned("--cases", value);
      have_cases = true;
    } else if (flag == "--seed") {
      opt.seed = parse_unsigned("--seed", value);
    } else if (flag == "--maf-min") {
      opt.maf_min = parse_real("--maf-min", value, 0.0, 0.5);
    } else if (flag == "--maf-max") {
      opt.maf_max = parse_real("--maf-max", value, 0.0, 0.5);
    } else if (flag == "--missing-rate") {
      opt.missing_rate = parse_real("--missing-rate", value, 0.0, 1.0);
    } else if (flag == "--missing-code") {
      char* end = nullptr;
      opt.missing_code = std::strtol(value, &end, 10);
      if (*value == '\0' || *end != '\0' ||
          (opt.missing_code >= 0 && opt.missing_code <= 2)) {
        fail(std::string("--missing-code must be a whole number other than 0, 1 and 2, not '") +
             value + "'");
      }
    } else if (flag == "--effect") {
      opt.effect = parse_real("--effect", value, 0.0, 1.0);
    } else if (flag == "--plant") {
      const char* colon = std::strchr(value, ':');
      if (colon == nullptr) fail(std::string("--plant takes A:B, not '") + value + "'");
      planted_pair pair;
      pair.first = parse_unsigned("--plant", std::string(value, colon).c_str());
      pair.second = parse_unsigned("--plant", colon + 1);
      opt.planted.push_back(pair);
    } else if (flag == "--out") {
      opt.out = value;
    } else {
      fail("unknown option '" + flag + "'\n" + usage_text);
    }
  }
  if (!have_individuals || !have_snps || !have_cases || opt.out.empty()) {
    fail(std::string("--individuals, --snps, --cases and --out are required\n") + usage_text);
  }
  if (opt.cases > opt.individuals) fail("--cases cannot exceed --individuals");
  if (opt.maf_min > opt.maf_max) fail("--maf-min cannot exceed --maf-max");
  for (const planted_pair& pair : opt.planted) {
    if (pair.first >= opt.snps || pair.second >= opt.snps || pair.first == pair.second) {
      fail("--plant " + std::to_string(pair.first) + ":" + std::to_string(pair.second) +
           " must name two different SNPs below --snps");
    }
  }
  return opt;
}

// xoshiro256** seeded through splitmix64: fast and the same on every machine.
class random_source {
 public:
  explicit random_source(uint64_t seed) {
    for (uint64_t& word : state_) {
      seed += 0x9e3779b97f4a7c15ULL;
      uint64_t z = seed;
      z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
      z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
      word = z ^ (z >> 31);
    }
  }
  uint64_t next() {
    const uint64_t result = rotl(state_[1] * 5, 7) * 9;
    const uint64_t t = state_[1] << 17;
    state_[2] ^= state_[0];
    state_[3] ^= state_[1];
    state_[1] ^= state_[2];
    state_[0] ^= state_[3];
    state_[2] ^= t;
    state_[3] = rotl(state_[3], 45);
    return result;
  }
  // Uniform in [0, 1).
  double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }

 private:
  static uint64_t rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
  uint64_t state_[4];
};

std::FILE* open_output(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) fail("cannot write '" + path + "': " + std::strerror(errno));
  return file;
}

void close_output(std::FILE* file, const std::string& path) {
  if (std::fclose(file) != 0) fail("cannot write '" + path + "': " + std::strerror(errno));
}

}  // namespace

int main(int argc, char** argv) {
  const options opt = parse(argc, argv);
  random_source random(opt.seed);

  std::vector<double> maf(opt.snps);
  for (double& frequency : maf) {
    frequency = opt.maf_min + (opt.maf_max - opt.maf_min) * random.uniform();
  }

  const std::string matrix_path = opt.out + ".txt";
  std::FILE* matrix = open_output(matrix_path);
  std::FILE* ped = nullptr;
  const std::string ped_path = opt.out + ".ped";
  if (opt.plink) ped = open_output(ped_path);

  // The .bed is SNP-major, so it is built whole, two bits a genotype, and
  // written at the end: 00 homozygous A1 (genotype 2, two A1 alleles), 10
  // heterozygous, 11 homozygous A2, 01 missing.
  constexpr uint8_t bed_codes[3] = {3, 2, 0};
  constexpr uint8_t bed_missing = 1;
  const uint64_t bed_snp_bytes = (opt.individuals + 3) / 4;
  std::vector<uint8_t> bed;
  if (opt.bed) bed.assign(opt.snps * bed_snp_bytes, 0);

  const std::string missing_text = std::to_string(opt.missing_code);
  std::vector<int> genotypes(opt.snps);
  std::string line;
  std::string ped_line;
  for (uint64_t individual = 0; individual < opt.individuals; ++individual) {
    const bool is_case = individual < opt.cases;
    for (uint64_t snp = 0; snp < opt.snps; ++snp) {
      const double p = maf[snp];
      const int alleles = (random.uniform() < p) + (random.uniform() < p);
      genotypes[snp] = alleles;
    }
    if (is_case) {
      for (const planted_pair& pair : opt.planted) {
        if (random.uniform() >= opt.effect) continue;
        int first = 0, second = 0;
        do {
          const double p = maf[pair.first], q = maf[pair.second];
          first = (random.uniform() < p) + (random.uniform() < p);
          second = (random.uniform() < q) + (random.uniform() < q);
        } while ((first == 1) == (second == 1));
        genotypes[pair.first] = first;
        genotypes[pair.second] = second;
      }
    }
    line.clear();
    ped_line.clear();
    if (ped != nullptr) {
      ped_line = "F" + std::to_string(individual) + " I" + std::to_string(individual) +
                 " 0 0 0 " + (is_case ? "2" : "1");
    }
    for (uint64_t snp = 0; snp < opt.snps; ++snp) {
      const bool missing = opt.missing_rate > 0.0 && random.uniform() < opt.missing_rate;
      if (snp > 0) line += ' ';
      if (missing) {
        line += missing_text;
      } else {
        line += static_cast<char>('0' + genotypes[snp]);
      }
      if (ped != nullptr) {
        static const char* const ped_genotype[] = {" C C", " A C", " A A"};
        ped_line += missing ? " 0 0" : ped_genotype[genotypes[snp]];
      }
      if (opt.bed) {
        const uint8_t code = missing ? bed_missing : bed_codes[genotypes[snp]];
        bed[snp * bed_snp_bytes + individual / 4] |=
            static_cast<uint8_t>(code << (2 * (individual % 4)));
      }
    }
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), matrix);
    if (ped != nullptr) {
      ped_line += '\n';
      std::fwrite(ped_line.data(), 1, ped_line.size(), ped);
    }
  }
  close_output(matrix, matrix_path);
  if (ped != nullptr) {
    close_output(ped, ped_path);
    const std::string map_path = opt.out + ".map";
    std::FILE* map = open_output(map_path);
    for (uint64_t snp = 0; snp < opt.snps; ++snp) {
      std::fprintf(map, "1\trs%" PRIu64 "\t0\t%" PRIu64 "\n", snp + 1, (snp + 1) * 1000);
    }
    close_output(map, map_path);
  }
  if (opt.bed) {
    const std::string bed_path = opt.out + ".bed";
    std::FILE* bed_file = open_output(bed_path);
    const uint8_t header[3] = {0x6c, 0x1b, 0x01};  // a SNP-major .bed
    if (std::fwrite(header, 1, sizeof header, bed_file) != sizeof header ||
        std::fwrite(bed.data(), 1, bed.size(), bed_file) != bed.size()) {
      fail("cannot write '" + bed_path + "': " + std::strerror(errno));
    }
    close_output(bed_file, bed_path);
    const std::string bim_path = opt.out + ".bim";
    std::FILE* bim = open_output(bim_path);
    for (uint64_t snp = 0; snp < opt.snps; ++snp) {
      std::fprintf(bim, "1\trs%" PRIu64 "\t0\t%" PRIu64 "\tA\tC\n", snp + 1, (snp + 1) * 1000);
    }
    close_output(bim, bim_path);
    const std::string fam_path = opt.out + ".fam";
    std::FILE* fam = open_output(fam_path);
    for (uint64_t individual = 0; individual < opt.individuals; ++individual) {
      std::fprintf(fam, "F%" PRIu64 " I%" PRIu64 " 0 0 0 %d\n", individual, individual,
                   individual < opt.cases ? 2 : 1);
    }
    close_output(fam, fam_path);
  }
  std::fprintf(stderr,
               "pairscan-simulate: %" PRIu64 " individuals (%" PRIu64 " cases) x %" PRIu64
               " SNPs, seed %" PRIu64 ", written to %s\n",
               opt.individuals, opt.cases, opt.snps, opt.seed, matrix_path.c_str());
  return 0;
}
