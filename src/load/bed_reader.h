// Reading the SNP records of a PLINK .bed, in order, a block of whole SNPs
// at a time, with pread at their offsets.
//
// Not mapped: a file truncated while it is mapped kills the process with
// SIGBUS, where a read only comes back short, and the loader can say where
// the file ended. The copy out of the page cache is the one cost a mapping
// does not have; blocks small enough to stay in the core's cache until they
// are decoded make it small beside the decoding.
#pragma once

#include <cstdint>
#include <vector>

namespace pairscan {

// Measured with the loader benchmark (2,000 individuals): 128 KiB blocks
// decode as fast as a mapping of the file, 4 MiB ones some 18 % slower, as
// the block no longer stays in the core's L2 cache between the copy and the
// decoding. A block costs one system call.
constexpr uint64_t bed_read_block_bytes = uint64_t{1} << 17;

class bed_reader {
 public:
  // `snps` records of `snp_bytes` bytes each, after the 3-byte header of the
  // file open as `descriptor`, in blocks of as many whole SNPs as fit in
  // `block_bytes` (at least one).
  // From SNP `first` on: the records first ... snps - 1.
  bed_reader(int descriptor, uint64_t snp_bytes, uint64_t snps,
             uint64_t block_bytes = bed_read_block_bytes, uint64_t first = 0);

  uint64_t snps_per_block() const { return snps_per_block_; }

  // Reads the next block, SNPs first ... first + count - 1, into `bytes`
  // (valid until the next call). Call at most ceil(snps / snps_per_block())
  // times (ceil((snps - first) / ...) from `first`). False if the file ends before the block's last byte or cannot be
  // read: `got` bytes of the block arrived and `error` is the read's errno
  // (0 at the end of the file).
  bool next(const uint8_t*& bytes, uint64_t& first, uint64_t& count, uint64_t& got, int& error);

 private:
  int descriptor_;
  uint64_t snp_bytes_;
  uint64_t snps_;
  uint64_t snps_per_block_ = 1;
  uint64_t next_first_ = 0;
  std::vector<uint8_t> block_;
};

}  // namespace pairscan
