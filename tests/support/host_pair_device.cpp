#include "support/host_pair_device.h"

#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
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

// The tiled kernel's executor on the host. Between two barriers of the
// block, each thread runs its phases in order, but the threads run one
// after another, in a scrambled order (a block's warps may run in any), so
// that a phase that reads what another thread writes in the same interval
// (a barrier missing) reads it unwritten or early. A thread's copies are
// asynchronous, as cp.async's: their words are poison until a wait of the
// thread completes their group. Each copy reads within the live allocation
// of its panel.
class host_executor {
 public:
  host_executor(host_pair_device::allocation anchors, host_pair_device::allocation partners)
      : states_(tile_threads), groups_(tile_threads), anchors_(anchors), partners_(partners) {}

  template <class Phase>
  void each(Phase phase) {
    pending_.push_back({phase, step_kind::phase});
  }
  void copy(uint64_t& to, const uint64_t* from) {
    const char* begin = reinterpret_cast<const char*>(from);
    const auto inside = [&](const host_pair_device::allocation& panel) {
      return begin >= panel.begin && begin + sizeof(uint64_t) <= panel.end;
    };
    if (!inside(anchors_) && !inside(partners_)) {
      throw std::logic_error("a copy from outside the launch's panels");
    }
    to = ~uint64_t{0};
    groups_[thread_].open.push_back({&to, from});
  }
  void commit() { pending_.push_back({nullptr, step_kind::commit}); }
  void wait_for_prior() { pending_.push_back({nullptr, step_kind::wait_for_prior}); }
  void wait_for_all() { pending_.push_back({nullptr, step_kind::wait_for_all}); }
  void barrier() { run_interval(); }
  // The block's end: what its threads run after its last barrier.
  void end_block() {
    run_interval();
    for (int thread = 0; thread < tile_threads; ++thread) complete(thread, 0);
  }

  tile_shared shared;

 private:
  enum class step_kind { phase, commit, wait_for_prior, wait_for_all };
  struct step {
    std::function<void(int, tile_thread&)> phase;
    step_kind kind;
  };
  struct word_copy {
    uint64_t* to;
    const uint64_t* from;
  };
  // A thread's copies: those not yet committed, and the committed groups.
  struct copy_groups {
    std::vector<word_copy> open;
    std::vector<std::vector<word_copy>> committed;
  };

  // Every thread's steps since the last barrier, one thread at a time.
  void run_interval() {
    // An odd step visits every thread of a power-of-two block once.
    static_assert((tile_threads & (tile_threads - 1)) == 0, "a power-of-two block");
    constexpr int stride = 97;
    offset_ = (offset_ + 61) % tile_threads;
    for (int visit = 0; visit < tile_threads; ++visit) {
      thread_ = (visit * stride + offset_) % tile_threads;
      copy_groups& groups = groups_[thread_];
      for (const step& s : pending_) {
        switch (s.kind) {
          case step_kind::phase:
            s.phase(thread_, states_[thread_]);
            break;
          case step_kind::commit:
            groups.committed.push_back(std::move(groups.open));
            groups.open.clear();
            break;
          case step_kind::wait_for_prior:
            complete(thread_, 1);
            break;
          case step_kind::wait_for_all:
            complete(thread_, 0);
            break;
        }
      }
    }
    pending_.clear();
  }
  // Completes the thread's committed groups but the last `left`.
  void complete(int thread, size_t left) {
    std::vector<std::vector<word_copy>>& committed = groups_[thread].committed;
    while (committed.size() > left) {
      for (const word_copy& c : committed.front()) *c.to = *c.from;
      committed.erase(committed.begin());
    }
  }

  std::vector<tile_thread> states_;
  std::vector<copy_groups> groups_;
  std::vector<step> pending_;
  int thread_ = 0;
  int offset_ = 0;
  host_pair_device::allocation anchors_;
  host_pair_device::allocation partners_;
};

}  // namespace

// What a freed buffer holds: work that reads it after it was freed reads
// this, and (as a double or a float) no statistic looks like it.
constexpr unsigned char poison_byte = 0xFF;

host_pair_device::~host_pair_device() {
  // Work still queued never runs, as on a GPU whose program ends.
  for (const auto& allocation : live_) std::free(const_cast<char*>(allocation.first));
  for (const auto& allocation : freed_) std::free(const_cast<char*>(allocation.first));
  for (const auto& buffer : pinned_) std::free(const_cast<char*>(buffer.first));
}

void host_pair_device::check_sticky() const {
  if (!failure_.empty()) throw device_failure(failure_);
}

void host_pair_device::fail(const std::string& message) {
  failure_ = message;
  for (auto& queue : queues_) queue.clear();
  throw device_failure(message);
}

uint64_t host_pair_device::memory_budget() {
  check_sticky();
  if (settings_.budget_fails) fail("the device cannot say how much memory it has");
  return settings_.budget;
}

void* host_pair_device::allocate(uint64_t bytes) {
  if (bytes == 0) throw std::logic_error("an allocation of 0 bytes");
  check_sticky();
  const uint64_t call = record_.allocations++;
  if (is_call(settings_.failing_allocation, call) ||
      record_.bytes_in_use + bytes > settings_.memory_limit) {
    throw device_out_of_memory("the device ran out of memory: an allocation of " +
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
  std::memset(d_buffer, poison_byte, found->second);
  freed_[found->first] = found->second;
  live_.erase(found);
}

bool host_pair_device::still_live(const void* address, uint64_t bytes) {
  const char* begin = static_cast<const char*>(address);
  auto next = live_.upper_bound(begin);
  if (next != live_.begin() && begin + bytes <= std::prev(next)->first + std::prev(next)->second) {
    return true;
  }
  ++record_.uses_after_free;
  return false;
}

void host_pair_device::drain(int stream) {
  std::deque<std::function<void()>>& queue = queues_[stream];
  while (!queue.empty()) {
    const std::function<void()> work = std::move(queue.front());
    queue.pop_front();
    work();
  }
}

void host_pair_device::wait_all() {
  check_sticky();
  // Both streams' work, each stream's in order, the streams interleaved
  // by a scrambled choice.
  while (!queues_[0].empty() || !queues_[1].empty()) {
    scramble_ = scramble_ * 6364136223846793005ull + 1442695040888963407ull;
    int stream = static_cast<int>(scramble_ >> 63);
    if (queues_[stream].empty()) stream = 1 - stream;
    const std::function<void()> work = std::move(queues_[stream].front());
    queues_[stream].pop_front();
    work();
  }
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

void* host_pair_device::allocate_pinned(uint64_t bytes) {
  if (bytes == 0) throw std::logic_error("a pinned buffer of 0 bytes");
  char* buffer = static_cast<char*>(std::malloc(bytes));
  if (buffer == nullptr) throw std::bad_alloc();
  pinned_[buffer] = bytes;
  record_.pinned_in_use += bytes;
  return buffer;
}

void host_pair_device::release_pinned(void* buffer) noexcept {
  if (buffer == nullptr) return;
  const auto found = pinned_.find(static_cast<const char*>(buffer));
  if (found == pinned_.end()) {
    ++record_.bad_releases;
    return;
  }
  record_.pinned_in_use -= found->second;
  pinned_.erase(found);
  std::free(buffer);
}

void host_pair_device::upload(void* d_destination, const void* source, uint64_t bytes) {
  check_sticky();
  check_inside(d_destination, bytes, "an upload");
  if (is_call(settings_.failing_upload, record_.uploads++)) fail("a copy to the device failed");
  record_.uploaded_bytes += bytes;
  const char* begin = static_cast<const char*>(source);
  auto pinned = pinned_.upper_bound(begin);
  if (pinned != pinned_.begin() &&
      begin + bytes <= std::prev(pinned)->first + std::prev(pinned)->second) {
    record_.pinned_uploaded_bytes += bytes;
  }
  std::memcpy(d_destination, source, bytes);
}

void host_pair_device::launch_pairs(const pair_launch& launch, int stream) {
  if (stream < 0 || stream >= stream_count) throw std::logic_error("no such stream");
  check_sticky();
  const uint64_t call = record_.launches++;
  if (is_call(settings_.host_memory_at_launch, call)) throw std::bad_alloc();
  if (is_call(settings_.failing_launch, call)) fail("a launch of the pair kernel failed");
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
  queues_[stream].push_back([this, launch] { run_launch(launch); });
}

void host_pair_device::run_launch(const pair_launch& launch) {
  // The buffers the launch reads and writes, at its turn.
  const auto words = [](const cuda_planes& panel) {
    return (panel.row_offset[group_controls] + plane_count * panel.group_words[group_controls]) *
           panel.pitch * sizeof(uint64_t);
  };
  still_live(launch.anchors.words, words(launch.anchors));
  still_live(launch.partners.words, words(launch.partners));
  still_live(launch.anchors.counts, group_count * plane_count * launch.anchors.pitch * 4);
  still_live(launch.partners.counts, group_count * plane_count * launch.partners.pitch * 4);
  still_live(launch.d_found, sizeof(unsigned long long));
  if (launch.capacity > 0) still_live(launch.d_candidates, launch.capacity * sizeof(candidate));
  if (launch.d_nlogn != nullptr) still_live(launch.d_nlogn, sizeof(double));
  if (launch.d_best_keys != nullptr) {
    still_live(launch.d_best_keys, sizeof(unsigned long long));
    still_live(launch.d_histogram, sizeof(unsigned long long));
  }
  const launch_grid grid = launch.grid;
  host_executor executor(allocation_of(launch.anchors.words), allocation_of(launch.partners.words));
  *launch.d_found = 0;
  // The blocks of the last anchors first: the order in which the kernel's
  // threads append is any.
  for (uint64_t y = grid.y; y-- > 0;) {
    for (uint64_t x = grid.x; x-- > 0;) {
      tile_block block;
      if (!tile_block_of(launch, x, y, block)) continue;
      run_tile_block(launch, block, executor.shared, executor);
      executor.end_block();
    }
  }
  if (*launch.d_found > launch.capacity) ++record_.overflowed_launches;
}

host_pair_device::allocation host_pair_device::allocation_of(const void* address) const {
  // A panel freed since its launch was queued is still poisoned memory.
  const char* begin = static_cast<const char*>(address);
  for (const auto* buffers : {&live_, &freed_}) {
    auto next = buffers->upper_bound(begin);
    if (address == nullptr || next == buffers->begin()) continue;
    --next;
    if (begin < next->first + next->second) return {next->first, next->first + next->second};
  }
  throw std::logic_error("a panel outside the device's memory");
}

void host_pair_device::download(void* destination, const void* d_source, uint64_t bytes,
                                int stream) {
  if (stream < 0 || stream >= stream_count) throw std::logic_error("no such stream");
  check_sticky();
  check_inside(d_source, bytes, "a download");
  if (is_call(settings_.failing_download, record_.downloads++)) fail("a copy from the device failed");
  record_.downloaded_bytes += bytes;
  queues_[stream].push_back([this, destination, d_source, bytes] {
    still_live(d_source, bytes);
    std::memcpy(destination, d_source, bytes);
  });
  drain(stream);
}

}  // namespace pairscan
