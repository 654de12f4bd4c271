#include "engine/cuda/panel_engine.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "engine/cuda/cuda_plan.h"
#include "engine/pair_record.h"
#include "engine/planes_engine.h"
#include "genotype/genotype_planes.h"
#include "stats/interaction_bound.h"
#include "scan/pair_geometry.h"
#include "scan/statistic_histogram.h"

namespace pairscan {

namespace {

// One device panel: columns of the store in the GPU's layout.
struct panel_slot {
  device_array<uint64_t> words;
  device_array<int32_t> counts;
  uint64_t pitch_capacity = 0;
  bool resident = false;
  // Its panel was copied on the copy stream: launches that read it wait
  // for the slot's event (upload_event).
  bool copied_async = false;
  column_range columns;
  cuda_planes view;

  void release() {
    words.reset();
    counts.reset();
    pitch_capacity = 0;
    resident = false;
    copied_async = false;
  }
};

// The events of the copy stream: a partner slot's last upload (slots 1 and
// 2), and the last copy from each of the two staging buffers of words and
// from the counts' one, after which the host may pack into it again.
constexpr int upload_event(int slot) { return slot - 1; }
constexpr int words_staged_event(int buffer) { return 2 + buffer; }
constexpr int counts_staged_event = 4;
static_assert(counts_staged_event < event_count, "events enough");

// The upload of a partner panel into a slot on the copy stream while the
// launches of the panel pair before it run: a slice of rows at a time, each
// packed into a staging buffer the copies from which have finished.
struct panel_prefetch {
  bool active = false;
  int slot = 0;
  column_range columns;
  panel_layout layout;
  uint64_t next_row = 0;
  uint64_t rows_per_slice = 0;
};

// A launch queued on a stream whose candidates are still to be taken.
struct queued_launch {
  pair_tile tile;
  float threshold = 0.0f;
  int stream = 0;
};

// The device memory of scans by one test of the pairs of one rule, its
// memory plan allocated whole when it is made (so that a shortage shows
// before a scan begins): the panels at their full size, the two candidate
// buffers at the most they may hold, their counters, the tables and --out's
// records (with the interaction test's, a key threshold a SNP). Everything
// is freed with it.
//
// Panels: one of the store's every column when it fits; else an anchor slot
// of half the plan's columns and two partner slots of a quarter each, so
// that the next panel pair's partners are uploaded on the copy stream while
// this pair's launches run (where a quarter is less than a warp's columns,
// one partner slot of half, uploaded between the launches).
class device_scan {
 public:
  // `record_snps`: the SNPs of the matrix whose best keys and histogram the
  // launches may reduce on the device (--out; the interaction test's first
  // pass, whose second takes a key threshold of each); 0 for none.
  device_scan(pair_device& device, const genotype_planes& planes,
              const panel_engine_options& options, const memory_plan& plan, scan_test test,
              const pair_rule& rule, uint64_t record_snps)
      : device_(device),
        planes_(planes),
        options_(options),
        plan_(plan),
        rule_(rule),
        device_rule_(rule),
        kernel_(kernel_for(device, options)),
        found_(device, stream_count) {
    for (int stream = 0; stream < stream_count; ++stream) {
      candidates_[stream] = device_array<candidate>(device, plan.max_candidates);
      room_[stream] = std::min(options.initial_candidates, plan.max_candidates);
    }
    allocate_panels();
    if (test == scan_test::interaction) {
      const std::vector<double> table = nlogn_table(planes.shape().individuals);
      nlogn_ = device_array<double>(device, table.size());
      device.upload(nlogn_.get(), table.data(), table.size() * sizeof(double));
    }
    if (rule.first != nullptr) upload_rule();
    if (record_snps > 0) {
      best_keys_ = device_array<unsigned long long>(device, record_snps);
      histogram_ = device_array<unsigned long long>(device, statistic_histogram::bins + 1);
      if (test == scan_test::interaction) {
        snp_thresholds_ = device_array<float>(device, record_snps);
      }
    }
  }
  ~device_scan() {
    // Nothing may be running on buffers about to be freed; a failure here
    // has already been reported by the call that saw it first.
    try {
      device_.wait_all();
    } catch (const device_failure&) {
    }
  }

  // Runs every launch of `region`: those of each panel pair in turn, two at
  // a time on the two streams. `every_pair`: every pair of a launch comes
  // back (threshold 0). `dense`: most pairs may be candidates (every pair,
  // or a threshold of 0), so a launch has no more pairs than a candidate
  // buffer may hold. Hands each launch's candidates to `take` in launch
  // order, with its panel pair.
  void run(const scan_region& region, bool every_pair, bool dense,
           const std::function<float()>& threshold,
           const std::function<void(const panel_pair&, const pair_tile&,
                                    std::vector<candidate>&)>& take) {
    uint64_t pairs = pairs_per_launch_for(planes_.shape().individuals,
                                          options_.pair_individuals_per_launch,
                                          options_.most_pairs_per_launch);
    if (every_pair || dense) pairs = std::min(pairs, plan_.max_candidates);
    std::vector<candidate> found;
    const std::vector<panel_pair> pairs_of_region =
        plan_panels(rule_, region, plan_.columns, planes_.shape().snps, partner_columns());
    for (size_t index = 0; index < pairs_of_region.size(); ++index) {
      const panel_pair& pair = pairs_of_region[index];
      load_panels(pair);
      // The next pair's partners, while this pair's launches run: a slice
      // after each launch, the rest after the last.
      if (index + 1 < pairs_of_region.size()) prefetch(pairs_of_region[index + 1]);
      launch_cursor cursor(rule_, pair.tile, pairs);
      pair_tile launch;
      queued_launch queued;
      bool have_queued = false;
      int stream = 0;
      while (cursor.next(launch)) {
        const float launch_threshold = every_pair ? 0.0f : threshold();
        start(pair, launch, launch_threshold, stream);
        pump_prefetch(1);
        if (have_queued) {
          take_candidates(pair, queued, found);
          take(pair, queued.tile, found);
        }
        queued = {launch, launch_threshold, stream};
        have_queued = true;
        stream = (stream + 1) % stream_count;
      }
      if (have_queued) {
        take_candidates(pair, queued, found);
        take(pair, queued.tile, found);
      }
      pump_prefetch(~uint64_t{0});
    }
  }

  // Whether --out's records are on the device.
  bool holds_records() const { return best_keys_.get() != nullptr; }
  gpu_kernel kernel() const { return kernel_; }
  // Starts the records on the device from nothing, for a scan that takes
  // them (take_records); a scan that does not leaves them alone.
  void clear_records() {
    zero(best_keys_);
    zero(histogram_);
    records_on_ = true;
  }
  void leave_records() { records_on_ = false; }
  // The launches from now on also hand back the pairs the host's records
  // of the interaction test need (pair_launch::d_snp_thresholds): by the
  // key threshold of each SNP of the matrix, and the histogram's sample.
  void use_thresholds(const std::vector<float>& thresholds, uint64_t sample_every) {
    device_.wait_all();
    device_.upload(snp_thresholds_.get(), thresholds.data(), thresholds.size() * sizeof(float));
    sample_every_ = sample_every;
    thresholds_on_ = true;
  }

  // The best keys reduced on the device into `bests` (fresh, of the
  // matrix's SNPs), once every launch has finished.
  void take_best_keys(best_pairs& bests) {
    device_.wait_all();
    device_.download(bests.keys(), best_keys_.get(),
                     best_keys_.count() * sizeof(unsigned long long), 0);
  }

  // The best keys and histogram reduced on the device into `record`'s
  // (fresh: no best, no count), once every launch has finished.
  void take_records(pair_record& record) {
    device_.wait_all();
    device_.download(record.bests.keys(), best_keys_.get(),
                     best_keys_.count() * sizeof(unsigned long long), 0);
    device_.download(record.histogram.counts(), histogram_.get(),
                     histogram_.count() * sizeof(unsigned long long), 0);
  }

 private:
  // The kernel of the launches, by the options and the device.
  static gpu_kernel kernel_for(pair_device& device, const panel_engine_options& options) {
    switch (options.kernel) {
      case gpu_kernel_choice::cuda_cores:
        return gpu_kernel::cuda_cores;
      case gpu_kernel_choice::tensor_cores:
        if (!device.has_tensor_kernel()) {
          throw device_failure(
              "the GPU has no binary tensor cores for the pair kernel (compute capability 8.0 "
              "and later)");
        }
        return gpu_kernel::tensor_cores;
      case gpu_kernel_choice::automatic:
        break;
    }
    return device.has_tensor_kernel() ? gpu_kernel::tensor_cores : gpu_kernel::cuda_cores;
  }

  // The rule's table on the device, for the kernel to read.
  void upload_rule() {
    const uint64_t anchors = rule_.anchors;
    first_ = device_array<uint64_t>(device_, std::max<uint64_t>(anchors, 1));
    first_sums_ = device_array<uint64_t>(device_, anchors + 1);
    if (anchors > 0) device_.upload(first_.get(), rule_.first, anchors * sizeof(uint64_t));
    device_.upload(first_sums_.get(), rule_.first_sums, (anchors + 1) * sizeof(uint64_t));
    device_rule_.first = first_.get();
    device_rule_.first_sums = first_sums_.get();
  }

  // `record`: the launch adds its pairs to --out's records on the device;
  // a launch run again (grown or halved) has added them already.
  void start(const panel_pair& pair, const pair_tile& tile, float threshold, int stream,
             bool record = true) {
    pair_launch launch;
    launch.kernel = kernel_;
    launch.tile = tile;
    launch.rule = device_rule_;
    launch.grid = grid_of(rule_, tile);
    const panel_slot& partners = slots_[pair.shared ? 0 : partner_slot_];
    launch.anchors = slots_[0].view;
    launch.partners = partners.view;
    // The partners copied beside the launches before: not before the copy.
    if (partners.copied_async) device_.wait_event(stream, upload_event(partner_slot_));
    launch.anchor_origin = pair.anchor_origin;
    launch.partner_origin = pair.partner_origin;
    launch.threshold = threshold;
    launch.d_nlogn = nlogn_.get();
    launch.d_candidates = candidates_[stream].get();
    launch.capacity = room_[stream];
    launch.d_found = found_.get() + stream;
    launch.d_best_keys = record && records_on_ ? best_keys_.get() : nullptr;
    launch.d_histogram = record && records_on_ ? histogram_.get() : nullptr;
    launch.d_snp_thresholds = thresholds_on_ ? snp_thresholds_.get() : nullptr;
    launch.sample_every = sample_every_;
    device_.launch_pairs(launch, stream);
  }

  // The candidates of a queued launch into `out`: when they overflowed the
  // room it had, the room grows to what was found and the launch runs
  // again; past the most its buffer holds, the launch runs in halves.
  void take_candidates(const panel_pair& pair, const queued_launch& queued,
                       std::vector<candidate>& out) {
    out.clear();
    collect(pair, queued, out);
  }
  void collect(const panel_pair& pair, const queued_launch& queued,
               std::vector<candidate>& out) {
    const int stream = queued.stream;
    unsigned long long found = 0;
    device_.download(&found, found_.get() + stream, sizeof found, stream);
    if (found > room_[stream]) {
      if (found > plan_.max_candidates) {
        pair_tile first, second;
        halve(rule_, queued.tile, first, second);
        for (const pair_tile& half : {first, second}) {
          start(pair, half, queued.threshold, stream, false);
          collect(pair, {half, queued.threshold, stream}, out);
        }
        return;
      }
      // At least double, so that a run of dense launches reruns few times.
      room_[stream] = std::min(plan_.max_candidates, std::max<uint64_t>(found, 2 * room_[stream]));
      start(pair, queued.tile, queued.threshold, stream, false);
      collect(pair, queued, out);
      return;
    }
    if (found == 0) return;
    const size_t before = out.size();
    out.resize(before + found);
    device_.download(out.data() + before, candidates_[stream].get(), found * sizeof(candidate),
                     stream);
  }

  void zero(device_array<unsigned long long>& array) {
    const std::vector<unsigned long long> zeros(array.count(), 0);
    device_.wait_all();
    device_.upload(array.get(), zeros.data(), array.count() * sizeof(unsigned long long));
  }

  // The panel slots at the plan's full size: one of the store's columns
  // when they fit (as plan_panels shares one panel then), else an anchor
  // slot of half the columns and two partner slots of a quarter, or one of
  // half where a quarter is less than a warp's columns.
  void allocate_panels() {
    const uint64_t store = planes_.shape().snps;
    shared_mode_ = store <= plan_.columns;
    if (shared_mode_) {
      reserve(slots_[0], layout_of(planes_.view(), store).pitch);
      return;
    }
    const uint64_t quarter = plan_.columns / 4 / warp_snps * warp_snps;
    partner_slots_ = quarter >= warp_snps ? 2 : 1;
    reserve(slots_[0], plan_.columns / 2);
    for (int slot = 1; slot <= partner_slots_; ++slot) reserve(slots_[slot], partner_columns());
  }
  // Columns of a partner panel of a split plan.
  uint64_t partner_columns() const {
    return partner_slots_ == 2 ? plan_.columns / 4 / warp_snps * warp_snps : plan_.columns / 2;
  }
  // The pinned buffers that a panel of `pitch` columns is packed into for
  // its upload: at most staging_bytes a slice, but a whole row of words,
  // and its counts; two of each with two partner slots, one for each copy
  // in flight.
  void reserve_staging(uint64_t pitch) {
    const int buffers = partner_slots_ == 2 ? 2 : 1;
    if (staging_[buffers - 1] != nullptr && staging_pitch_ >= pitch) return;
    pitch = std::max(pitch, staging_pitch_);
    const uint64_t word_rows = layout_of(planes_.view(), pitch).word_rows;
    const uint64_t rows =
        std::min(word_rows, std::max<uint64_t>(1, options_.staging_bytes / (pitch * 8)));
    for (int buffer = 0; buffer < 2; ++buffer) {
      staging_[buffer].reset();
      staging_counts_[buffer].reset();
      staged_[buffer] = false;
    }
    counts_staged_ = false;
    for (int buffer = 0; buffer < buffers; ++buffer) {
      staging_[buffer] = std::make_unique<pinned_array<uint64_t>>(device_, rows * pitch);
      staging_counts_[buffer] =
          std::make_unique<pinned_array<int32_t>>(device_, group_count * plane_count * pitch);
    }
    staging_pitch_ = pitch;
  }
  void reserve(panel_slot& slot, uint64_t pitch) {
    reserve_staging(pitch);
    const panel_layout layout = layout_of(planes_.view(), pitch);
    slot.words = device_array<uint64_t>(device_, layout.word_rows * pitch);
    slot.counts = device_array<int32_t>(device_, group_count * plane_count * pitch);
    slot.pitch_capacity = pitch;
  }

  // The panels `pair` reads on the device; a panel already there stays (or
  // on its way there, on the copy stream).
  void load_panels(const panel_pair& pair) {
    const bool shared = pair.shared;
    if (shared != shared_mode_) {
      device_.wait_all();
      for (panel_slot& slot : slots_) slot.release();
      shared_mode_ = shared;
    }
    load(slots_[0], pair.anchor_panel, shared ? 0 : plan_.columns / 2);
    if (shared) return;
    for (int slot = 1; slot <= partner_slots_; ++slot) {
      if (slots_[slot].resident && slots_[slot].columns == pair.partner_panel) {
        partner_slot_ = slot;
        return;
      }
    }
    // Not uploaded ahead (the first partners of a region): now, into the
    // slot not read last.
    if (partner_slots_ == 2) partner_slot_ = 3 - partner_slot_;
    load(slots_[partner_slot_], pair.partner_panel, partner_columns());
  }
  // `fixed_pitch`: the capacity of a slot of a split plan; 0: as needed.
  void load(panel_slot& slot, const column_range& columns, uint64_t fixed_pitch) {
    if (slot.resident && slot.columns == columns) return;
    // The launches so far may still read the slot, and the copy stream's
    // copies from the staging buffers may still be queued.
    device_.wait_all();
    slot.resident = false;
    slot.copied_async = false;
    const planes_view& v = planes_.view();
    const panel_layout layout = layout_of(v, columns.size());
    const uint64_t capacity = fixed_pitch > 0 ? fixed_pitch : layout.pitch;
    if (slot.pitch_capacity < capacity) {
      slot.release();
      slot.words = device_array<uint64_t>(device_, layout.word_rows * capacity);
      slot.counts = device_array<int32_t>(device_, group_count * plane_count * capacity);
      slot.pitch_capacity = capacity;
    }
    const uint64_t row_bytes = layout.pitch * sizeof(uint64_t);
    reserve_staging(layout.pitch);
    uint64_t* staging = staging_[0]->get();
    const uint64_t rows_per_slice = staging_[0]->count() / layout.pitch;
    for (uint64_t row = 0; row < layout.word_rows; row += rows_per_slice) {
      const uint64_t row_end = std::min(row + rows_per_slice, layout.word_rows);
      pack_panel_rows(v, columns, layout, row, row_end, staging);
      device_.upload(slot.words.get() + row * layout.pitch, staging, (row_end - row) * row_bytes);
    }
    int32_t* counts = staging_counts_[0]->get();
    pack_panel_counts(v, columns, layout, counts);
    device_.upload(slot.counts.get(), counts, layout.counts() * sizeof(int32_t));
    slot.view = panel_view(v, layout, slot.words.get(), slot.counts.get());
    slot.columns = columns;
    slot.resident = true;
  }

  // Starts the upload of `next`'s partner panel into the partner slot this
  // pair does not read, unless a slot holds it already. The slot's last
  // readers are the launches of the pair before this one, whose candidates
  // the host has taken: they have finished.
  void prefetch(const panel_pair& next) {
    if (next.shared || shared_mode_ || partner_slots_ != 2) return;
    for (int slot = 1; slot <= partner_slots_; ++slot) {
      if (slots_[slot].resident && slots_[slot].columns == next.partner_panel) return;
    }
    panel_prefetch& job = prefetch_;
    job.active = true;
    job.slot = 3 - partner_slot_;
    job.columns = next.partner_panel;
    job.layout = layout_of(planes_.view(), next.partner_panel.size());
    job.next_row = 0;
    job.rows_per_slice = staging_[1]->count() / job.layout.pitch;
    panel_slot& slot = slots_[job.slot];
    slot.resident = false;
    slot.copied_async = false;
  }
  // Up to `slices` slices of the upload in flight; its counts and the
  // slot's event after its last.
  void pump_prefetch(uint64_t slices) {
    panel_prefetch& job = prefetch_;
    if (!job.active) return;
    panel_slot& slot = slots_[job.slot];
    const planes_view& v = planes_.view();
    const uint64_t row_bytes = job.layout.pitch * sizeof(uint64_t);
    for (; slices > 0 && job.next_row < job.layout.word_rows; --slices) {
      const uint64_t row = job.next_row;
      const uint64_t row_end = std::min(row + job.rows_per_slice, job.layout.word_rows);
      const int buffer = next_staging_;
      next_staging_ = 1 - next_staging_;
      // The copy from this buffer before has finished.
      if (staged_[buffer]) device_.synchronize_event(words_staged_event(buffer));
      uint64_t* staging = staging_[buffer]->get();
      pack_panel_rows(v, job.columns, job.layout, row, row_end, staging);
      device_.upload_async(slot.words.get() + row * job.layout.pitch, staging,
                           (row_end - row) * row_bytes);
      device_.record_event(words_staged_event(buffer), copy_stream);
      staged_[buffer] = true;
      job.next_row = row_end;
    }
    if (job.next_row < job.layout.word_rows) return;
    // The counts through the second counts buffer (the first is the
    // uploads' between launches), once the copy of the last panel's counts
    // from it has finished.
    if (counts_staged_) device_.synchronize_event(counts_staged_event);
    int32_t* counts = staging_counts_[1]->get();
    pack_panel_counts(v, job.columns, job.layout, counts);
    device_.upload_async(slot.counts.get(), counts, job.layout.counts() * sizeof(int32_t));
    device_.record_event(counts_staged_event, copy_stream);
    counts_staged_ = true;
    device_.record_event(upload_event(job.slot), copy_stream);
    slot.view = panel_view(v, job.layout, slot.words.get(), slot.counts.get());
    slot.columns = job.columns;
    slot.resident = true;
    slot.copied_async = true;
    job.active = false;
  }

  pair_device& device_;
  const genotype_planes& planes_;
  const panel_engine_options& options_;
  memory_plan plan_;
  // The scan's rule, and the same over its table on the device.
  pair_rule rule_;
  pair_rule device_rule_;
  gpu_kernel kernel_;
  device_array<uint64_t> first_;
  device_array<uint64_t> first_sums_;
  device_array<unsigned long long> found_;
  device_array<candidate> candidates_[stream_count];
  // Candidates a launch on each stream may write, within its buffer: a
  // launch that finds more raises it and runs again.
  uint64_t room_[stream_count] = {};
  // The staging buffers, the first also of the uploads between launches;
  // whether a copy on the copy stream has read each, and the next to pack.
  std::unique_ptr<pinned_array<uint64_t>> staging_[2];
  std::unique_ptr<pinned_array<int32_t>> staging_counts_[2];
  bool staged_[2] = {false, false};
  bool counts_staged_ = false;
  int next_staging_ = 0;
  uint64_t staging_pitch_ = 0;
  bool records_on_ = false;
  device_array<double> nlogn_;
  device_array<unsigned long long> best_keys_;
  device_array<unsigned long long> histogram_;
  device_array<float> snp_thresholds_;
  bool thresholds_on_ = false;
  uint64_t sample_every_ = 1;
  // The anchor slot (or the one shared panel) and the partner slots, the
  // one this pair reads, and the upload in flight.
  panel_slot slots_[3];
  int partner_slots_ = 1;
  int partner_slot_ = 1;
  panel_prefetch prefetch_;
  bool shared_mode_ = true;
};

class panel_engine final : public planes_engine {
 public:
  panel_engine(std::unique_ptr<pair_device> device, const panel_engine_options& options)
      : device_(std::move(device)), options_(options) {}

  // Allocates the scan's device memory whole, so that a shortage ends the
  // run before the report's header.
  scan_status check_scan(scan_test test, const pair_rule& rule) override {
    return guarded([&] { device_scan_for(test, rule); });
  }
  scan_status scan(const scan_request& request, tile_sink& sink) override;

 private:
  // The tables of a scan by `test` of the pairs of `rule` on the device:
  // the interaction test's n ln n and a cis rule's first partners.
  uint64_t table_bytes(scan_test test, const pair_rule& rule) const {
    const uint64_t nlogn = test == scan_test::interaction
                               ? (planes_->shape().individuals + 1) * sizeof(double)
                               : 0;
    const uint64_t partners =
        rule.first != nullptr ? (2 * std::max<uint64_t>(rule.anchors, 1) + 1) * sizeof(uint64_t)
                              : 0;
    return nlogn + partners;
  }
  // The share of the device's memory for a scan by `test` of the pairs of
  // `rule`, or a device_failure saying why there is too little. The tables
  // and the `record_bytes` of --out's records on the device come off the
  // budget first.
  memory_plan plan_device_memory(scan_test test, const pair_rule& rule,
                                 uint64_t record_bytes = 0) const {
    const uint64_t table = table_bytes(test, rule) + record_bytes;
    const uint64_t free_bytes = budget();
    const memory_plan plan = plan_within(free_bytes, table);
    if (!plan.feasible) {
      throw device_failure(
          "the GPU has " + memory_text(free_bytes) + " of memory to spare, and a scan of " +
          std::to_string(planes_->shape().individuals) + " individuals needs at least " +
          memory_text(plan.least_bytes + table) + " there (" +
          std::to_string(device_bytes_per_snp(planes_->view())) +
          " bytes per SNP, for two panels of " + std::to_string(warp_snps) +
          " SNPs, and the candidate buffers); free memory on the GPU, choose another with "
          "--device, or run the scan on the CPU with pairscan");
    }
    return plan;
  }
  // The plan for `free_bytes` of device memory less `reserved` bytes.
  memory_plan plan_within(uint64_t free_bytes, uint64_t reserved) const {
    const uint64_t budget = free_bytes > reserved ? free_bytes - reserved : 0;
    return plan_memory(budget, device_bytes_per_snp(planes_->view()), options_.least_candidates,
                       options_.most_candidates);
  }
  // Whether --out's records, `record_bytes`, fit on the device beside the
  // least a scan needs. Where they do not (a device of a few hundred KB)
  // every pair comes back to the host's records instead.
  bool records_fit(scan_test test, const pair_rule& rule, uint64_t record_bytes) const {
    return plan_within(budget(), table_bytes(test, rule) + record_bytes).feasible;
  }
  // This process's share of the device's budget.
  uint64_t budget() const {
    return device_->memory_budget() / static_cast<uint64_t>(std::max(options_.device_sharers, 1));
  }

  // The device memory of a scan by `test` of the pairs of `rule`: the one
  // held since check_scan, or one allocated now (freeing the one held).
  device_scan& device_scan_for(scan_test test, const pair_rule& rule) {
    if (held_ != nullptr && held_test_ == test && held_rule_.snps == rule.snps &&
        held_rule_.anchors == rule.anchors && held_rule_.first == rule.first) {
      return *held_;
    }
    held_.reset();
    held_ = allocate_scan(test, rule);
    held_test_ = test;
    held_rule_ = rule;
    return *held_;
  }
  // The scan's memory by the plan of the budget, with --out's records
  // where they fit beside the least a scan needs; where the
  // device refuses an allocation, again with half the panel columns and
  // candidates, down to the least plan.
  std::unique_ptr<device_scan> allocate_scan(scan_test test, const pair_rule& rule) {
    const uint64_t record_bytes =
        (matrix_snps() + statistic_histogram::bins + 1) * sizeof(uint64_t) +
        (test == scan_test::interaction ? matrix_snps() * sizeof(float) : 0);
    const bool records = records_fit(test, rule, record_bytes);
    memory_plan plan = plan_device_memory(test, rule, records ? record_bytes : 0);
    for (;;) {
      try {
        return std::make_unique<device_scan>(*device_, *planes_, options_, plan, test, rule,
                                             records ? matrix_snps() : 0);
      } catch (const device_out_of_memory& failure) {
        const memory_plan smaller = halved_plan(plan, options_.least_candidates);
        if (!smaller.feasible) {
          throw device_failure(std::string(failure.what()) + ", in the least memory a scan of " +
                               std::to_string(planes_->shape().individuals) +
                               " individuals needs on the GPU (two panels of " +
                               std::to_string(warp_snps) +
                               " SNPs and the candidate buffers); free memory on the GPU, "
                               "choose another with --device, or run the scan on the CPU with "
                               "pairscan");
        }
        plan = smaller;
      }
    }
  }

  // The launches of the request's tiles, whose candidates go to `sink`;
  // with `offered`, every pair that comes back is offered to its records.
  // False where the sink asked the scan to stop.
  bool scan_tiles(const scan_request& request, tile_sink& sink, device_scan& scan,
                  pair_record* offered, bool every_pair);
  // The first pass of --out of the interaction test: each SNP's largest
  // key on the device, and the fit of its pair into `record`'s bests.
  bool seed_interaction_bests(const scan_request& request, tile_sink& sink, device_scan& scan,
                              pair_record& record);
  scan_region region_of(const pair_tile& tile) const {
    scan_region region;
    region.tile = tile;
    region.anchor_local = local(tile.anchor_begin);
    region.partner_local = local(tile.partner_begin);
    return region;
  }

  std::unique_ptr<pair_device> device_;
  panel_engine_options options_;
  // Declared after the device, so that it is freed first.
  std::unique_ptr<device_scan> held_;
  scan_test held_test_ = scan_test::joint;
  pair_rule held_rule_;
};

// With --out, the joint test's bests and histogram are reduced on the
// device, over the whole matrix's SNPs. The interaction test's need the
// host's fits of the pairs that may be best, and of the histogram's sample:
// a first pass finds each SNP's pair of the largest key on the device, whose
// fit bounds the SNP's best from below, and the second hands back, besides
// the candidates, only the pairs whose key reaches the key threshold of
// either SNP's bound, and the sampled pairs. Where the device has no room
// for the records, every pair comes back to the host's.
scan_status panel_engine::scan(const scan_request& request, tile_sink& sink) {
  const scan_status held = check_held(request);
  if (!held.ok) return held;
  return guarded([&] {
    // The memory check_scan allocated, freed when the scan ends.
    device_scan_for(request.test, request.rule);
    const std::unique_ptr<device_scan> held = std::move(held_);
    device_scan& scan = *held;
    scan.leave_records();
    if (!request.track_bests) {
      scan_tiles(request, sink, scan, nullptr, false);
      return;
    }
    pair_record record(request, matrix_snps(), planes_->shape().individuals, *this);
    if (!scan.holds_records()) {
      if (!scan_tiles(request, sink, scan, &record, true)) return;
    } else if (request.test == scan_test::joint) {
      scan.clear_records();
      if (!scan_tiles(request, sink, scan, nullptr, false)) return;
      scan.take_records(record);
    } else {
      if (!seed_interaction_bests(request, sink, scan, record)) return;
      std::vector<float> thresholds(matrix_snps());
      for (uint64_t snp = 0; snp < thresholds.size(); ++snp) {
        thresholds[snp] = record.key_threshold_of(snp);
      }
      scan.use_thresholds(thresholds, record.sample_every());
      if (!scan_tiles(request, sink, scan, &record, false)) return;
    }
    record.merge_into(sink);
  });
}

bool panel_engine::scan_tiles(const scan_request& request, tile_sink& sink, device_scan& scan,
                              pair_record* offered, bool every_pair) {
  const auto threshold = [&request] { return request.current_threshold(); };
  std::vector<candidate> candidates;
  for (uint64_t index = request.tile_begin; index < request.tile_end; ++index) {
    if (sink.stop_requested()) return false;
    const pair_tile& tile = (*request.tiles)[index];
    if (pairs_of_tile(request.rule, tile) > 0) {
      scan.run(region_of(tile), every_pair, every_pair || threshold() <= 0.0f, threshold,
               [&](const panel_pair&, const pair_tile&, std::vector<candidate>& found) {
                 if (offered != nullptr) {
                   for (const candidate& pair : found) {
                     offered->offer(pair.anchor, pair.partner, pair.statistic);
                   }
                 }
                 const float least = threshold();
                 candidates.clear();
                 for (const candidate& pair : found) {
                   if (pair.statistic >= least) candidates.push_back(pair);
                 }
                 if (!candidates.empty()) sink.take(index, candidates);
               });
    }
    sink.tile_done(index);
  }
  return true;
}

bool panel_engine::seed_interaction_bests(const scan_request& request, tile_sink& sink,
                                          device_scan& scan, pair_record& record) {
  // No candidates: the second pass hands them over, tile by tile.
  const auto none = [] { return std::numeric_limits<float>::infinity(); };
  scan.clear_records();
  for (uint64_t index = request.tile_begin; index < request.tile_end; ++index) {
    if (sink.stop_requested()) return false;
    const pair_tile& tile = (*request.tiles)[index];
    if (pairs_of_tile(request.rule, tile) == 0) continue;
    scan.run(region_of(tile), false, false, none,
             [](const panel_pair&, const pair_tile&, std::vector<candidate>&) {});
  }
  scan.leave_records();
  best_pairs largest(matrix_snps());
  scan.take_best_keys(largest);
  for (uint64_t snp = 0; snp < largest.size(); ++snp) {
    if (!largest.has(snp)) continue;
    const uint64_t other = largest.partner(snp);
    // A pair of the largest key of both its SNPs is fitted once.
    if (other < snp && largest.partner(other) == snp) continue;
    record.offer_to_bests(std::min(snp, other), std::max(snp, other));
  }
  return true;
}

}  // namespace

std::unique_ptr<pair_engine> make_panel_engine(std::unique_ptr<pair_device> device,
                                               const panel_engine_options& options) {
  return std::make_unique<panel_engine>(std::move(device), options);
}

}  // namespace pairscan
