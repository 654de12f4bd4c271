#include "support/host_pair_device.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "engine/cuda/cuda_plan.h"
#include "engine/cuda/tensor_pairs.h"
#include "engine/cuda/tiled_pairs.h"
#include "scan/statistic_histogram.h"
#include "support/binary_mma.h"

namespace pairscan {

namespace {

bool is_call(int64_t failing, uint64_t call) {
  return failing >= 0 && static_cast<uint64_t>(failing) == call;
}

// The block bodies' executor on the host (tiled_pairs.h, tensor_pairs.h),
// for threads of state State sharing Shared. Between two barriers of the
// block, each thread runs its phases in order, but the threads run one
// after another, in a scrambled order (a block's warps may run in any), so
// that a phase that reads what another thread writes in the same interval
// (a barrier missing) reads it unwritten or early. A warp-wide mma splits
// the interval: every thread runs its phases up to it, then each warp's
// instruction runs from its 32 lanes' fragments (an emulation by the PTX
// ISA's layouts, support/binary_mma.h), and the threads go on. A thread's
// copies are asynchronous, as cp.async's: their words are poison until a
// wait of the thread completes their group. Each copy reads within the
// live allocation of its panel.
template <class State, class Shared>
class host_executor {
 public:
  host_executor(host_pair_device::allocation anchors, host_pair_device::allocation partners)
      : states_(tile_threads), groups_(tile_threads), anchors_(anchors), partners_(partners) {}

  template <class Phase>
  void each(Phase phase) {
    step s;
    s.phase = phase;
    s.kind = step_kind::phase;
    pending_.push_back(std::move(s));
  }
  // The products of a warp-wide step: each thread's issues recorded, then
  // run warp by warp.
  template <class Products>
  void warp_mma(Products products) {
    step s;
    s.products = [products](int thread, State& state, mma_recorder& issue) {
      products(thread, state, issue);
    };
    s.kind = step_kind::warp_mma;
    pending_.push_back(std::move(s));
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
  void commit() { pending_.push_back(marker(step_kind::commit)); }
  void wait_for_prior() { pending_.push_back(marker(step_kind::wait_for_prior)); }
  void wait_for_all() { pending_.push_back(marker(step_kind::wait_for_all)); }
  void barrier() { run_interval(); }
  // The block's end: what its threads run after its last barrier.
  void end_block() {
    run_interval();
    for (int thread = 0; thread < tile_threads; ++thread) complete(thread, 0);
  }

  Shared shared;

 private:
  // What one lane issued in a warp-wide step: its fragments as they were
  // then, and where its accumulators are.
  struct issued {
    pairscan_test::mma_fragments fragments;
    int32_t* accumulators;
  };
  struct mma_recorder {
    std::vector<issued>* issues;
    void operator()(const uint32_t (&a)[4], const uint32_t (&b)[2], int32_t (&c)[4]) {
      issued one;
      std::copy(a, a + 4, one.fragments.a);
      std::copy(b, b + 2, one.fragments.b);
      std::copy(c, c + 4, one.fragments.c);
      one.accumulators = c;
      issues->push_back(one);
    }
  };
  enum class step_kind { phase, warp_mma, commit, wait_for_prior, wait_for_all };
  struct step {
    std::function<void(int, State&)> phase;
    std::function<void(int, State&, mma_recorder&)> products;
    step_kind kind;
  };
  static step marker(step_kind kind) {
    step s;
    s.kind = kind;
    return s;
  }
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
  // With a warp-wide step among them, warp by warp (the warps in a
  // scrambled order): the warp's lanes up to the step, the warp's
  // instruction, the lanes on to the next, so that a warp may run ahead of
  // another as far as the barrier, but not of its own lanes.
  void run_interval() {
    // An odd step visits every thread of a power-of-two block once.
    static_assert((tile_threads & (tile_threads - 1)) == 0, "a power-of-two block");
    constexpr int stride = 97;
    offset_ = (offset_ + 61) % tile_threads;
    const bool warp_wide = std::any_of(pending_.begin(), pending_.end(),
                                       [](const step& s) { return s.kind == step_kind::warp_mma; });
    if (!warp_wide) {
      for (int visit = 0; visit < tile_threads; ++visit) {
        run_steps((visit * stride + offset_) % tile_threads, 0, pending_.size());
      }
      pending_.clear();
      return;
    }
    constexpr int lanes = pairscan_test::mma_lanes;
    constexpr int warps = tile_threads / lanes;
    warp_offset_ = (warp_offset_ + 3) % warps;
    for (int warp_visit = 0; warp_visit < warps; ++warp_visit) {
      const int warp = (warp_visit * 5 + warp_offset_) % warps;
      size_t begin = 0;
      while (begin < pending_.size()) {
        size_t end = begin;
        while (end < pending_.size() && pending_[end].kind != step_kind::warp_mma) ++end;
        offset_ = (offset_ + 7) % lanes;
        for (int visit = 0; visit < lanes; ++visit) {
          run_steps(warp * lanes + (visit * 13 + offset_) % lanes, begin, end);
        }
        if (end < pending_.size()) run_warp(warp, pending_[end]);
        begin = end + 1;
      }
    }
    pending_.clear();
  }
  void run_steps(int thread, size_t begin, size_t end) {
    thread_ = thread;
    copy_groups& groups = groups_[thread];
    for (size_t index = begin; index < end; ++index) {
      const step& s = pending_[index];
      switch (s.kind) {
        case step_kind::phase:
          s.phase(thread, states_[thread]);
          break;
        case step_kind::commit:
          groups.committed.push_back(std::move(groups.open));
          groups.open.clear();
          break;
        case step_kind::wait_for_prior:
          complete(thread, 1);
          break;
        case step_kind::wait_for_all:
          complete(thread, 0);
          break;
        case step_kind::warp_mma:
          break;
      }
    }
  }
  // What every lane of `warp` issues in step `s`, then the warp's
  // instructions one after another, as the lanes issued them (all lanes
  // alike: .aligned).
  void run_warp(int warp, const step& s) {
    constexpr int lanes = pairscan_test::mma_lanes;
    std::vector<issued>* issues = issues_;
    for (int lane = 0; lane < lanes; ++lane) issues[lane].clear();
    for (int lane = 0; lane < lanes; ++lane) {
      const int thread = warp * lanes + lane;
      thread_ = thread;
      mma_recorder recorder{&issues[lane]};
      s.products(thread, states_[thread], recorder);
      if (issues[lane].size() != issues[0].size()) {
        throw std::logic_error("the lanes of a warp issue different numbers of mma");
      }
    }
    for (size_t index = 0; index < issues[0].size(); ++index) {
      pairscan_test::mma_fragments fragments[lanes];
      for (int lane = 0; lane < lanes; ++lane) {
        fragments[lane] = issues[lane][index].fragments;
        // An accumulator issued twice in the step adds up in order.
        std::copy(issues[lane][index].accumulators, issues[lane][index].accumulators + 4,
                  fragments[lane].c);
      }
      pairscan_test::emulate_binary_mma(fragments);
      for (int lane = 0; lane < lanes; ++lane) {
        std::copy(fragments[lane].c, fragments[lane].c + 4, issues[lane][index].accumulators);
      }
      ++mma_count;
    }
  }
  // Completes the thread's committed groups but the last `left`.
  void complete(int thread, size_t left) {
    std::vector<std::vector<word_copy>>& committed = groups_[thread].committed;
    while (committed.size() > left) {
      for (const word_copy& c : committed.front()) *c.to = *c.from;
      committed.erase(committed.begin());
    }
  }

 public:
  // Warp-wide instructions run.
  uint64_t mma_count = 0;

 private:
  std::vector<State> states_;
  std::vector<copy_groups> groups_;
  std::vector<step> pending_;
  // Each lane's issues of a warp-wide step, kept for the next.
  std::vector<issued> issues_[pairscan_test::mma_lanes];
  int thread_ = 0;
  int offset_ = 0;
  int warp_offset_ = 0;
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
  pending_.clear();
  throw device_failure(message);
}

uint64_t host_pair_device::memory_budget() {
  check_sticky();
  if (settings_.budget_fails) fail("the device cannot say how much memory it has");
  return settings_.budget;
}

bool host_pair_device::has_tensor_kernel() {
  check_sticky();
  return settings_.tensor_cores;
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

bool host_pair_device::runnable(int stream) const {
  const std::deque<queued>& queue = queues_[stream];
  return !queue.empty() &&
         (queue.front().event < 0 || reached_[queue.front().event] >= queue.front().generation);
}

void host_pair_device::run_head(int stream) {
  queued head = std::move(queues_[stream].front());
  queues_[stream].pop_front();
  if (head.work) head.work();
}

void host_pair_device::run_until(const std::function<bool()>& done, int preferred) {
  while (!done()) {
    if (preferred >= 0 && runnable(preferred)) {
      run_head(preferred);
      continue;
    }
    // Another stream's work, a scrambled choice among those that can run.
    int choices[all_streams];
    int count = 0;
    for (int stream = 0; stream < all_streams; ++stream) {
      if (stream != preferred && runnable(stream)) choices[count++] = stream;
    }
    if (count == 0) {
      throw std::logic_error("the device's work waits for an event that nothing queued records");
    }
    scramble_ = scramble_ * 6364136223846793005ull + 1442695040888963407ull;
    run_head(choices[(scramble_ >> 33) % static_cast<uint64_t>(count)]);
  }
}

void host_pair_device::drain(int stream) {
  run_until([this, stream] { return queues_[stream].empty(); }, stream);
}

void host_pair_device::wait_all() {
  check_sticky();
  // Every stream's work, each stream's in order, the streams interleaved
  // by a scrambled choice.
  run_until([this] {
    for (const auto& queue : queues_) {
      if (!queue.empty()) return false;
    }
    return true;
  });
}

void host_pair_device::record_event(int event, int stream) {
  if (event < 0 || event >= event_count) throw std::logic_error("no such event");
  if (stream < 0 || stream >= all_streams) throw std::logic_error("no such stream");
  check_sticky();
  const uint64_t generation = ++recorded_[event];
  queued record;
  record.work = [this, event, generation] {
    reached_[event] = std::max(reached_[event], generation);
  };
  queues_[stream].push_back(std::move(record));
}

void host_pair_device::wait_event(int stream, int event) {
  if (event < 0 || event >= event_count) throw std::logic_error("no such event");
  if (stream < 0 || stream >= all_streams) throw std::logic_error("no such stream");
  check_sticky();
  if (recorded_[event] == 0) return;
  queued wait;
  wait.event = event;
  wait.generation = recorded_[event];
  queues_[stream].push_back(std::move(wait));
}

void host_pair_device::synchronize_event(int event) {
  if (event < 0 || event >= event_count) throw std::logic_error("no such event");
  check_sticky();
  const uint64_t target = recorded_[event];
  run_until([this, event, target] { return reached_[event] >= target; });
}

namespace {

bool overlaps(const std::vector<host_pair_device::allocation>& a,
              const std::vector<host_pair_device::allocation>& b) {
  for (const auto& x : a) {
    for (const auto& y : b) {
      if (x.begin < y.end && y.begin < x.end) return true;
    }
  }
  return false;
}

}  // namespace

void host_pair_device::check_order(uint64_t order, bool upload,
                                   const std::vector<allocation>& ranges) {
  for (auto it = pending_.begin(); it != pending_.end();) {
    if (it->order == order) {
      it = pending_.erase(it);
      continue;
    }
    // An upload and a launch on the same bytes, run in the opposite order
    // to the host's: on a GPU a race.
    if (it->order < order && it->upload != upload && overlaps(it->ranges, ranges)) {
      ++record_.races;
    }
    ++it;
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

bool host_pair_device::pinned(const void* source, uint64_t bytes) const {
  const char* begin = static_cast<const char*>(source);
  auto found = pinned_.upper_bound(begin);
  return found != pinned_.begin() &&
         begin + bytes <= std::prev(found)->first + std::prev(found)->second;
}

void host_pair_device::upload(void* d_destination, const void* source, uint64_t bytes) {
  check_sticky();
  check_inside(d_destination, bytes, "an upload");
  if (is_call(settings_.failing_upload, record_.uploads++)) fail("a copy to the device failed");
  record_.uploaded_bytes += bytes;
  if (pinned(source, bytes)) record_.pinned_uploaded_bytes += bytes;
  // At once: after every launch queued before it that reads these bytes,
  // or a race.
  const char* to = static_cast<const char*>(d_destination);
  check_order(++order_, true, {{to, to + bytes}});
  std::memcpy(d_destination, source, bytes);
}

void host_pair_device::upload_async(void* d_destination, const void* source, uint64_t bytes) {
  check_sticky();
  check_inside(d_destination, bytes, "an asynchronous upload");
  if (!pinned(source, bytes)) throw std::logic_error("an asynchronous upload from unpinned memory");
  if (is_call(settings_.failing_upload, record_.uploads++)) fail("a copy to the device failed");
  record_.uploaded_bytes += bytes;
  record_.pinned_uploaded_bytes += bytes;
  ++record_.async_uploads;
  if (std::any_of(pending_.begin(), pending_.end(),
                  [](const pending_work& work) { return !work.upload; })) {
    ++record_.overlapped_uploads;
  }
  const char* to = static_cast<const char*>(d_destination);
  const uint64_t order = ++order_;
  pending_.push_back({order, true, {{to, to + bytes}}});
  queued copy;
  copy.work = [this, d_destination, source, bytes, order, to] {
    // The source as it is now, if the host left it alone; a source freed
    // since is poison.
    if (!pinned(source, bytes)) {
      ++record_.uses_after_free;
      std::memset(d_destination, poison_byte, bytes);
    } else {
      std::memcpy(d_destination, source, bytes);
    }
    still_live(d_destination, bytes);
    check_order(order, true, {{to, to + bytes}});
  };
  queues_[copy_stream].push_back(std::move(copy));
}

void host_pair_device::launch_pairs(const pair_launch& launch, int stream) {
  if (stream < 0 || stream >= stream_count) throw std::logic_error("no such stream");
  check_sticky();
  const uint64_t call = record_.launches++;
  if (is_call(settings_.host_memory_at_launch, call)) throw std::bad_alloc();
  if (is_call(settings_.failing_launch, call)) fail("a launch of the pair kernel failed");
  if (launch.kernel == gpu_kernel::tensor_cores && !settings_.tensor_cores) {
    throw std::logic_error("a launch of the tensor-core kernel on a device without it");
  }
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
  if (launch.d_snp_thresholds != nullptr) {
    check_inside(launch.d_snp_thresholds, tile.partner_end * sizeof(float), "the SNPs' thresholds");
    if (launch.sample_every == 0) throw std::logic_error("a launch's sample of no pairs");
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
  const uint64_t order = ++order_;
  pending_.push_back({order, false, reads_of(launch)});
  queued run;
  run.work = [this, launch, order] {
    check_order(order, false, reads_of(launch));
    run_launch(launch);
  };
  queues_[stream].push_back(std::move(run));
}

void host_pair_device::launch_pair_threads(const char* kernel, const pair_block& block,
                                           uint64_t pitch, uint64_t threads,
                                           const std::vector<allocation>& reads, allocation written,
                                           std::function<void(uint64_t thread)> thread_body,
                                           int stream) {
  if (stream < 0 || stream >= stream_count) throw std::logic_error("no such stream");
  check_sticky();
  const uint64_t call = record_.launches++;
  if (is_call(settings_.host_memory_at_launch, call)) throw std::bad_alloc();
  if (is_call(settings_.failing_launch, call)) {
    fail(std::string("a launch of the ") + kernel + " failed");
  }
  if (block.pairs() == 0 || threads == 0) throw std::logic_error("a launch of no pairs");
  if (block.anchor_begin + block.anchors > pitch || block.partner_begin + block.partners > pitch) {
    throw std::logic_error("a launch's SNPs outside its planes");
  }
  for (const allocation& range : reads) {
    if (range.begin != range.end) {
      check_inside(range.begin, static_cast<uint64_t>(range.end - range.begin), kernel);
    }
  }
  const uint64_t written_bytes = static_cast<uint64_t>(written.end - written.begin);
  check_inside(written.begin, written_bytes, "a launch's output");
  if (threads > record_.most_pairs) record_.most_pairs = threads;
  const uint64_t order = ++order_;
  pending_.push_back({order, false, reads});
  queued run;
  run.work = [this, reads, written, written_bytes, order, threads, thread_body] {
    check_order(order, false, reads);
    for (const allocation& range : reads) {
      if (range.begin != range.end) {
        still_live(range.begin, static_cast<uint64_t>(range.end - range.begin));
      }
    }
    if (!still_live(written.begin, written_bytes)) return;
    // The threads in a scrambled order: the kernel's run in any.
    for (uint64_t visit = 0; visit < threads; ++visit) {
      thread_body((visit * 7919 + order) % threads);
    }
  };
  queues_[stream].push_back(std::move(run));
}

void host_pair_device::launch_quant_cells(const quant_launch& launch, int stream) {
  const bool screen = launch.d_records != nullptr;
  std::vector<allocation> reads = reads_of(launch);
  allocation written;
  if (screen) {
    const char* records = reinterpret_cast<const char*>(launch.d_records);
    written = {records, records + launch.block.pairs() * sizeof(quant_screen_record)};
  } else {
    const char* pairs = reinterpret_cast<const char*>(launch.d_pairs);
    reads.push_back({pairs, pairs + launch.count * sizeof(uint32_t)});
    const char* cells = reinterpret_cast<const char*>(launch.d_cells);
    written = {cells, cells + launch.count * sizeof(quant_cells)};
  }
  launch_pair_threads(
      "cell kernel", launch.block, launch.planes.pitch, launch.threads(), reads, written,
      [launch, screen](uint64_t thread) {
        if (!screen && launch.d_pairs[thread] >= launch.block.pairs()) {
          throw std::logic_error("a listed pair outside its block");
        }
        run_quant_cell_thread(launch, thread);
      },
      stream);
}

void host_pair_device::launch_covariate_products(const covariate_launch& launch, int stream) {
  const char* products = reinterpret_cast<const char*>(launch.d_products);
  const allocation written = {
      products, products + launch.block.pairs() * 4 * launch.rows.stride * sizeof(double)};
  launch_pair_threads(
      "covariate kernel", launch.block, launch.rows.pitch, launch.block.pairs(), reads_of(launch),
      written, [launch](uint64_t thread) { run_covariate_thread(launch, thread); }, stream);
}

std::vector<host_pair_device::allocation> host_pair_device::reads_of(
    const covariate_launch& launch) const {
  const covariate_device_rows& rows = launch.rows;
  const char* row_words = reinterpret_cast<const char*>(rows.rows);
  const char* values = reinterpret_cast<const char*>(rows.values);
  return {{row_words, row_words + 2 * rows.row_words * rows.pitch * sizeof(uint64_t)},
          {values, values + rows.row_words * bits_per_word * rows.side * sizeof(int64_t)}};
}

std::vector<host_pair_device::allocation> host_pair_device::reads_of(
    const quant_launch& launch) const {
  const quant_device_planes& planes = launch.planes;
  const auto range = [](const void* begin, uint64_t bytes) {
    const char* first = static_cast<const char*>(begin);
    return allocation{first, first + bytes};
  };
  const uint64_t words = planes.plane_words;
  return {range(planes.words, plane_count * words * planes.pitch * sizeof(uint64_t)),
          range(planes.value_bits, static_cast<uint64_t>(planes.value_planes) * words * 8),
          range(planes.values, words * bits_per_word * sizeof(int64_t)),
          range(planes.totals, planes.pitch * sizeof(quant_snp_totals))};
}

std::vector<host_pair_device::allocation> host_pair_device::reads_of(
    const pair_launch& launch) const {
  const auto words = [](const cuda_planes& panel) {
    return (panel.row_offset[group_controls] + plane_count * panel.group_words[group_controls]) *
           panel.pitch * sizeof(uint64_t);
  };
  const auto range = [](const void* begin, uint64_t bytes) {
    const char* first = static_cast<const char*>(begin);
    return allocation{first, first + bytes};
  };
  const uint64_t count_bytes = group_count * plane_count * sizeof(int32_t);
  return {range(launch.anchors.words, words(launch.anchors)),
          range(launch.partners.words, words(launch.partners)),
          range(launch.anchors.counts, count_bytes * launch.anchors.pitch),
          range(launch.partners.counts, count_bytes * launch.partners.pitch)};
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
  if (launch.d_snp_thresholds != nullptr) still_live(launch.d_snp_thresholds, sizeof(float));
  *launch.d_found = 0;
  const allocation anchors = allocation_of(launch.anchors.words);
  const allocation partners = allocation_of(launch.partners.words);
  if (launch.kernel == gpu_kernel::tensor_cores) {
    auto executor =
        std::make_unique<host_executor<tensor_thread, tensor_shared>>(anchors, partners);
    run_blocks(launch, [&](const tile_block& block) {
      run_tensor_block(launch, block, executor->shared, *executor);
      executor->end_block();
    });
    record_.tensor_launches += 1;
    record_.mma_instructions += executor->mma_count;
  } else {
    auto executor = std::make_unique<host_executor<tile_thread, tile_shared>>(anchors, partners);
    run_blocks(launch, [&](const tile_block& block) {
      run_tile_block(launch, block, executor->shared, *executor);
      executor->end_block();
    });
  }
  if (*launch.d_found > launch.capacity) ++record_.overflowed_launches;
}

void host_pair_device::run_blocks(const pair_launch& launch,
                                  const std::function<void(const tile_block&)>& body) {
  const launch_grid grid = launch.grid;
  // The blocks of the last anchors first: the order in which the kernel's
  // threads append is any.
  for (uint64_t y = grid.y; y-- > 0;) {
    for (uint64_t x = grid.x; x-- > 0;) {
      tile_block block;
      if (!tile_block_of(launch, x, y, block)) continue;
      body(block);
    }
  }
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
  queued copy;
  copy.work = [this, destination, d_source, bytes] {
    still_live(d_source, bytes);
    std::memcpy(destination, d_source, bytes);
  };
  queues_[stream].push_back(std::move(copy));
  drain(stream);
}

}  // namespace pairscan
