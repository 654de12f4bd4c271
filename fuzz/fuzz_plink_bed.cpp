// Arbitrary bytes as a PLINK fileset: .fam text, a NUL, .bim text, a NUL,
// then the .bed bytes. Whatever passes the checks is decoded into the fast
// engine's planes and the literal engine's byte matrix, which must agree.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "genotype/genotype_planes.h"
#include "genotype/byte_matrix.h"
#include "load/plink_bed.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t fam_end = input.find('\0');
  if (fam_end == std::string::npos) return 0;
  const size_t bim_end = input.find('\0', fam_end + 1);
  if (bim_end == std::string::npos) return 0;
  const std::string fam_text = input.substr(0, fam_end);
  const std::string bim_text = input.substr(fam_end + 1, bim_end - fam_end - 1);
  const std::string bed = input.substr(bim_end + 1);

  pairscan::fam_phenotypes fam;
  std::string message;
  if (!pairscan::parse_fam(fam_text, "fuzz.fam", fam, message)) return 0;
  std::vector<pairscan::snp_label> bim;
  if (!pairscan::parse_bim(bim_text, "fuzz.bim", bim, message)) return 0;
  const uint64_t snps = bim.size();
  if (!pairscan::check_bed_header(reinterpret_cast<const uint8_t*>(bed.data()), bed.size(),
                                  "fuzz.bed", message) ||
      !pairscan::check_bed_size(bed.size(), snps, fam.individuals, "fuzz.bed", message)) {
    return 0;
  }
  if (fam.individuals * snps > 4096) return 0;
  const pairscan::matrix_shape shape{fam.cases + fam.controls, snps, fam.cases, fam.controls};
  const pairscan::bed_groups groups = pairscan::make_bed_groups(fam);
  const auto store = pairscan::genotype_planes::try_make(shape);
  if (!store) return 0;
  pairscan::genotype_planes& planes = *store;
  pairscan::byte_matrix matrix;
  if (!matrix.allocate(shape)) return 0;
  // The loader reads by file descriptor: the bytes go into a memory file.
  const int descriptor = memfd_create("fuzz.bed", 0);
  if (descriptor < 0) return 0;
  if (write(descriptor, bed.data(), bed.size()) != static_cast<ssize_t>(bed.size())) std::abort();
  std::FILE* file = fdopen(descriptor, "r");
  if (file == nullptr) std::abort();
  for (pairscan::genotype_sink* sink :
       {static_cast<pairscan::genotype_sink*>(&planes), static_cast<pairscan::genotype_sink*>(&matrix)}) {
    if (!pairscan::load_bed_snps(file, "fuzz.bed", snps, groups, *sink, message)) std::abort();
  }
  std::fclose(file);
  for (uint64_t individual = 0; individual < shape.individuals; ++individual) {
    for (uint64_t snp = 0; snp < snps; ++snp) {
      if (planes.code(individual, snp) != matrix.data()[individual * snps + snp]) std::abort();
    }
  }
  return 0;
}
