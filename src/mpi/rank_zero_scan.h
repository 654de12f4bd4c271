// What rank 0's engines of a shared scan (the case/control one and the
// quantitative trait's) do alike: hear whether every rank loaded its share,
// have every rank scan its piece while rank 0 scans its own, merge the
// candidates of every piece into the driver's sink, and gather the ranks'
// bests and histograms.
#pragma once

#include <functional>
#include <string>

#include "engine/engine.h"
#include "mpi/mpi_job.h"

namespace pairscan {

// What every other rank needs to load its share of the matrix of `shape`
// from `input`; with `quantitative`, the trait, covariates and cutoff of
// its engine too.
load_command load_command_of(const input_description& input, const matrix_shape& shape,
                             bool quantitative);

// Waits for every other rank's report of its load: the first failure,
// naming its rank, or empty when every rank is ready.
std::string wait_for_loads(const mpi_world& world);

// Rank 0's scan of its own piece (the request points at it).
using own_scan = std::function<scan_status(const scan_request& request, tile_sink& sink)>;
// Keeps the table that came with another rank's candidate.
using table_keeper = std::function<void(const candidate& pair, const interaction_table& table)>;

// Sends `command` to every other rank, scans piece 0 of `partition` by
// `scan_own` on a thread of its own, and hands every piece's candidates to
// `sink` (their tables to `keep_table`, if any come) until every tile is
// done or a rank fails, whose failure it returns, naming the rank.
scan_status scan_every_piece(const mpi_world& world, const tile_partition& partition,
                             const scan_request& request, const scan_command& command,
                             tile_sink& sink, const own_scan& scan_own,
                             const table_keeper& keep_table);

// Merges every other rank's histogram (of a scan by `test`) into the
// sink's, and with `bests` its bests of each of `snps` SNPs too.
void gather_bests(const mpi_world& world, uint64_t snps, scan_test test, bool bests,
                  tile_sink& sink);

}  // namespace pairscan
