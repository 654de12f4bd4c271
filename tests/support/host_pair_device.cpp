#include "support/host_pair_device.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "engine/cuda/cuda_plan.h"
#include "engine/cuda/tiled_pairs.h"
#include "scan/statistic_histogram.h"

namespace pairscan {

namespace {

bool is_call(int64_t failing, uint64_t call) {
  return failing >= 0 && static_cast<uint64_t>(failing) == call;
}

// The tiled kernel's executor on the host: a phase runs for every thread of
// the block, in a scrambled order (a block's warps run in any), before the
// next phase starts, as the block's barriers allow; the copies are plain,
// and each reads within the live allocation of its panel.
class host_executor {
 public:
  host_executor(host_pair_device::allocation anchors, host_pair_device::allocation partners)
      : states_(tile_threads), anchors_(anchors), partners_(partners) {}

  template <class Phase>
  void each(Phase phase) {
    // An odd step visits every thread of a power-of-two block once.
    static_assert((tile_threads & (tile_threads - 1)) == 0, "a power-of-two block");
    constexpr int step = 97;
    for (int visit = 0; visit < tile_threads; ++visit) {
      const int thread = (visit * step) % tile_threads;
      phase(thread, states_[thread]);
    }
  }
  void copy(uint64_t& to, const uint64_t* from) const {
    const char* begin = reinterpret_cast<const char*>(from);
    const auto inside = [&](const host_pair_device::allocation& panel) {
      return begin >= panel.begin && begin + sizeof(uint64_t) <= panel.end;
    };
    if (!inside(anchors_) && !inside(partners_)) {
      throw std::logic_error("a copy from outside the launch's panels");
    }
    to = *from;
  }
  void commit() {}
  void wait_for_prior() {}
  void wait_for_all() {}
  void barrier() {}

  tile_shared shared;

 private:
  std::vector<tile_thread> states_;
  host_pair_device::allocation anchors_;
  host_pair_device::allocation partners_;
};

}  // namespace

host_pair_device::~host_pair_device() {
  for (const auto& allocation : live_) std::free(const_cast<char*>(allocation.first));
}

uint64_t host_pair_device::memory_budget() {
  if (settings_.budget_fails) throw device_failure("the device cannot say how much memory it has");
  return settings_.budget;
}

void* host_pair_device::allocate(uint64_t bytes) {
  if (bytes == 0) throw std::logic_error("an allocation of 0 bytes");
  const uint64_t call = record_.allocations++;
  if (is_call(settings_.failing_allocation, call) ||
      record_.bytes_in_use + bytes > settings_.memory_limit) {
    throw device_failure("the device ran out of memory: an allocation of " +
                         std::to_string(bytes) + " bytes failed");
  }
  char* buffer = static_cast<char*>(std::malloc(bytes));
  if (buffer == nullptr) throw std::bad_alloc();
  // Device memory starts with whatever was there.
  std::memset(buffer, 0xA5, bytes);
  live_[buffer] = bytes;
  record_.bytes_in_use += bytes;
  if (record_.bytes_in_use > record_.peak_bytes) record_.peak_bytes = record_.bytes_in_use;
  return buffer;
}

void host_pair_device::release(void* d_buffer) noexcept {
  if (d_buffer == nullptr) return;
  const auto found = live_.find(static_cast<const char*>(d_buffer));
  if (found == live_.end()) {
    ++record_.bad_releases;
    return;
  }
  record_.bytes_in_use -= found->second;
  live_.erase(found);
  std::free(d_buffer);
}

void host_pair_device::check_inside(const void* address, uint64_t bytes, const char* what) const {
  const char* begin = static_cast<const char*>(address);
  auto next = live_.upper_bound(begin);
  if (bytes == 0 || address == nullptr || next == live_.begin()) {
    throw std::logic_error(std::string(what) + " outside the device's memory");
  }
  --next;
  if (begin + bytes > next->first + next->second) {
    throw std::logic_error(std::string(what) + " beyond the end of its buffer");
  }
}

void host_pair_device::upload(void* d_destination, const void* source, uint64_t bytes) {
  check_inside(d_destination, bytes, "an upload");
  if (is_call(settings_.failing_upload, record_.uploads++)) {
    throw device_failure("a copy to the device failed");
  }
  record_.uploaded_bytes += bytes;
  std::memcpy(d_destination, source, bytes);
}

void host_pair_device::launch_pairs(const pair_launch& launch, int stream) {
  if (stream < 0 || stream >= stream_count) throw std::logic_error("no such stream");
  const uint64_t call = record_.launches++;
  if (is_call(settings_.host_memory_at_launch, call)) throw std::bad_alloc();
  if (is_call(settings_.failing_launch, call)) throw device_failure("a launch of the pair kernel failed");
  const pair_tile& tile = launch.tile;
  const launch_grid grid = launch.grid;
  if (grid.y == 0 || grid.y > max_grid_y || grid.x == 0 || grid.x > 0x7fffffffu) {
    throw std::logic_error("a launch's grid is out of bounds");
  }
  const launch_grid expected = grid_of(launch.rule, tile);
  if (grid.x != expected.x || grid.y != expected.y) {
    throw std::logic_error("a launch's grid is not that of its tile");
  }
  check_inside(launch.d_found, sizeof(unsigned long long), "the candidate counter");
  if (launch.capacity > 0) {
    check_inside(launch.d_candidates, launch.capacity * sizeof(candidate), "the candidates");
  }
  if (launch.d_nlogn != nullptr) {
    const uint64_t individuals = static_cast<uint64_t>(launch.anchors.group_size[group_cases]) +
                                 static_cast<uint64_t>(launch.anchors.group_size[group_controls]);
    check_inside(launch.d_nlogn, (individuals + 1) * sizeof(double), "the n ln n table");
  }
  if ((launch.d_best_keys == nullptr) != (launch.d_histogram == nullptr)) {
    throw std::logic_error("a launch with only one of the records of --out");
  }
  if (launch.d_best_keys != nullptr) {
    check_inside(launch.d_best_keys, tile.partner_end * sizeof(unsigned long long),
                 "the best keys");
    check_inside(launch.d_histogram, (statistic_histogram::bins + 1) * sizeof(unsigned long long),
                 "the histogram");
  }
  const uint64_t pairs = pairs_of_tile(launch.rule, tile);
  if (pairs > record_.most_pairs) record_.most_pairs = pairs;
  for (uint64_t anchor = tile.anchor_begin; anchor < tile.anchor_end; ++anchor) {
    if (first_partner_in(launch.rule, tile, anchor) >= tile.partner_end) {
      throw std::logic_error("a launch's anchor has no partner");
    }
  }
  if (tile.anchor_end - 1 - launch.anchor_origin >= launch.anchors.pitch) {
    throw std::logic_error("an anchor outside its panel");
  }
  if (tile.partner_end - 1 - launch.partner_origin >= launch.partners.pitch) {
    throw std::logic_error("a partner outside its panel");
  }
  host_executor executor(allocation_of(launch.anchors.words), allocation_of(launch.partners.words));
  *launch.d_found = 0;
  // The blocks of the last anchors first: the order in which the kernel's
  // threads append is any.
  for (uint64_t y = grid.y; y-- > 0;) {
    for (uint64_t x = grid.x; x-- > 0;) {
      tile_block block;
      if (!tile_block_of(launch, x, y, block)) continue;
      run_tile_block(launch, block, executor.shared, executor);
    }
  }
  if (*launch.d_found > launch.capacity) ++record_.overflowed_launches;
}

host_pair_device::allocation host_pair_device::allocation_of(const void* address) const {
  const char* begin = static_cast<const char*>(address);
  auto next = live_.upper_bound(begin);
  if (address == nullptr || next == live_.begin()) {
    throw std::logic_error("a panel outside the device's memory");
  }
  --next;
  if (begin >= next->first + next->second) throw std::logic_error("a panel outside its buffer");
  return {next->first, next->first + next->second};
}

void host_pair_device::download(void* destination, const void* d_source, uint64_t bytes,
                                int stream) {
  if (stream < 0 || stream >= stream_count) throw std::logic_error("no such stream");
  check_inside(d_source, bytes, "a download");
  if (is_call(settings_.failing_download, record_.downloads++)) {
    throw device_failure("a copy from the device failed");
  }
  record_.downloaded_bytes += bytes;
  std::memcpy(destination, d_source, bytes);
}

}  // namespace pairscan
