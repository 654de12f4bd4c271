#include "load/genotype_loader.h"

#include "load/text_loader.h"

namespace pairscan {

bool load_genotypes(std::FILE* file, const std::string& path,
                    const matrix_shape& shape, genotype_sink& sink,
                    std::string& message) {
  return load_genotype_text(file, path, shape, sink, message);
}

}  // namespace pairscan
