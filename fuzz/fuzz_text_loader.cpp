// Arbitrary bytes as a genotype text for a small matrix whose shape the first
// two bytes choose.
#include <cstdint>
#include <cstdio>
#include <string>

#include "engine/literal/literal_engine.h"
#include "load/text_loader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  pairscan::matrix_shape shape;
  shape.cases = data[0] % 9;
  shape.controls = (data[0] / 9) % 9;
  shape.individuals = shape.cases + shape.controls;
  shape.snps = data[1] % 17;
  std::FILE* file = fmemopen(const_cast<uint8_t*>(data + 2), size - 2, "r");
  if (file == nullptr) return 0;
  auto engine = pairscan::make_literal_engine();
  std::string message;
  if (engine->allocate(shape) &&
      pairscan::load_genotype_text(file, "fuzz", shape, engine->sink(), message)) {
    for (uint64_t snp = 0; snp < shape.snps; ++snp) engine->snp_counts(snp);
  }
  std::fclose(file);
  return 0;
}
