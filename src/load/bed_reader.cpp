#include "load/bed_reader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "load/plink_bed.h"

namespace pairscan {

bed_reader::bed_reader(int descriptor, uint64_t snp_bytes, uint64_t snps, uint64_t block_bytes,
                       uint64_t first)
    : descriptor_(descriptor), snp_bytes_(snp_bytes), snps_(snps) {
  next_first_ = first;
  const uint64_t records = snps > first ? snps - first : 0;
  snps_per_block_ = snp_bytes > 0 ? std::max<uint64_t>(1, block_bytes / snp_bytes) : records;
  snps_per_block_ = std::max<uint64_t>(1, std::min(snps_per_block_, records));
  block_.resize(snps_per_block_ * snp_bytes);
}

bool bed_reader::next(const uint8_t*& bytes, uint64_t& first, uint64_t& count, uint64_t& got,
                      int& error) {
  first = next_first_;
  count = std::min(snps_per_block_, snps_ - first);
  next_first_ = first + count;
  bytes = block_.data();
  const uint64_t wanted = count * snp_bytes_;
  const uint64_t offset = bed_header_bytes + first * snp_bytes_;
  got = 0;
  error = 0;
  while (got < wanted) {
    const ssize_t n =
        pread(descriptor_, block_.data() + got, wanted - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error = errno;
    if (n <= 0) return false;
    got += static_cast<uint64_t>(n);
  }
  return true;
}

}  // namespace pairscan
