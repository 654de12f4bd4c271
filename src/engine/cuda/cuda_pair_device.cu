// The pair_device of the CUDA runtime, on the device selected for the run.
#include <cuda_runtime.h>

#include <new>
#include <string>

#include "engine/cuda/cuda_check.h"
#include "engine/cuda/cuda_kernels.h"
#include "engine/cuda/pair_device.h"

namespace pairscan {

namespace {

// Left free for the runtime, the driver and other users of the GPU: 256 MiB
// and a thirty-second of the device's memory (the runtime also rounds each
// allocation up to its pages).
constexpr uint64_t reserved_bytes = uint64_t{256} << 20;
constexpr uint64_t reserved_share = 32;

// The device current when the engine is made (the run's, selected before)
// is bound again on whichever thread calls: the runtime's current device is
// per thread, and a scan may run on a thread of its own.
class cuda_pair_device final : public pair_device {
 public:
  cuda_pair_device() {
    if (cudaGetDevice(&device_) != cudaSuccess) {
      cudaGetLastError();
      device_ = -1;
    }
  }
  ~cuda_pair_device() override {
    bind_quietly();
    for (cudaEvent_t event : events_) {
      if (event != nullptr) cudaEventDestroy(event);
    }
    for (cudaStream_t stream : streams_) {
      if (stream != nullptr) cudaStreamDestroy(stream);
    }
  }

  uint64_t memory_budget() override {
    bind();
    size_t free_bytes = 0, total_bytes = 0;
    check(cudaMemGetInfo(&free_bytes, &total_bytes), "cudaMemGetInfo");
    const uint64_t reserve = reserved_bytes + total_bytes / reserved_share;
    return free_bytes > reserve ? free_bytes - reserve : 0;
  }
  bool has_tensor_kernel() override {
    bind();
    return tensor_kernel_runs_here();
  }
  void* allocate(uint64_t bytes) override {
    bind();
    void* buffer = nullptr;
    check(cudaMalloc(&buffer, bytes), "cudaMalloc of " + memory_text(bytes));
    return buffer;
  }
  void release(void* d_buffer) noexcept override {
    // A failure to free is not worth a word at the end of a scan whose
    // results are already checked.
    if (d_buffer == nullptr) return;
    bind_quietly();
    cudaFree(d_buffer);
  }
  void* allocate_pinned(uint64_t bytes) override {
    bind();
    void* buffer = nullptr;
    if (cudaHostAlloc(&buffer, bytes, cudaHostAllocDefault) != cudaSuccess) {
      cudaGetLastError();
      throw std::bad_alloc();
    }
    return buffer;
  }
  void release_pinned(void* buffer) noexcept override {
    if (buffer == nullptr) return;
    bind_quietly();
    cudaFreeHost(buffer);
  }
  void upload(void* d_destination, const void* source, uint64_t bytes) override {
    bind();
    check(cudaMemcpy(d_destination, source, bytes, cudaMemcpyHostToDevice),
          "a copy of " + memory_text(bytes) + " to the GPU");
  }
  void upload_async(void* d_destination, const void* source, uint64_t bytes) override {
    bind();
    check(cudaMemcpyAsync(d_destination, source, bytes, cudaMemcpyHostToDevice,
                          stream_of(copy_stream)),
          "a copy of " + memory_text(bytes) + " to the GPU");
  }
  void record_event(int event, int stream) override {
    bind();
    check(cudaEventRecord(event_of(event), stream_of(stream)), "cudaEventRecord");
  }
  void wait_event(int stream, int event) override {
    bind();
    check(cudaStreamWaitEvent(stream_of(stream), event_of(event), 0), "cudaStreamWaitEvent");
  }
  void synchronize_event(int event) override {
    bind();
    // A fault of the work before the event shows here.
    check(cudaEventSynchronize(event_of(event)), "a copy to the GPU");
  }
  void launch_pairs(const pair_launch& launch, int stream) override {
    bind();
    cudaStream_t s = stream_of(stream);
    check(cudaMemsetAsync(launch.d_found, 0, sizeof(unsigned long long), s), "cudaMemsetAsync");
    check(static_cast<cudaError_t>(launch_pair_kernel(launch, s)),
          "the launch of the pair kernel");
  }
  void launch_quant_cells(const quant_launch& launch, int stream) override {
    bind();
    check(static_cast<cudaError_t>(launch_quant_cell_kernel(launch, stream_of(stream))),
          "the launch of the quantitative trait's cell kernel");
  }
  void launch_covariate_products(const covariate_launch& launch, int stream) override {
    bind();
    check(static_cast<cudaError_t>(launch_covariate_kernel(launch, stream_of(stream))),
          "the launch of the covariate sums' kernel");
  }
  void download(void* destination, const void* d_source, uint64_t bytes, int stream) override {
    bind();
    cudaStream_t s = stream_of(stream);
    check(cudaMemcpyAsync(destination, d_source, bytes, cudaMemcpyDeviceToHost, s),
          "a copy from the GPU");
    // A fault of the kernel before the copy shows here.
    check(cudaStreamSynchronize(s), "the pair kernel");
  }
  void wait_all() override {
    bind();
    check(cudaDeviceSynchronize(), "the pair kernel");
  }

 private:
  void bind() {
    if (device_ >= 0) check(cudaSetDevice(device_), "cudaSetDevice");
  }
  void bind_quietly() noexcept {
    if (device_ >= 0 && cudaSetDevice(device_) != cudaSuccess) cudaGetLastError();
  }

  // Created at first use, on the device selected by then. An event never
  // recorded is complete: a wait for it waits for nothing.
  cudaStream_t stream_of(int stream) {
    if (streams_[stream] == nullptr) check(cudaStreamCreate(&streams_[stream]), "cudaStreamCreate");
    return streams_[stream];
  }
  cudaEvent_t event_of(int event) {
    if (events_[event] == nullptr) {
      check(cudaEventCreateWithFlags(&events_[event], cudaEventDisableTiming),
            "cudaEventCreateWithFlags");
    }
    return events_[event];
  }

  int device_ = -1;
  cudaStream_t streams_[stream_count + 1] = {};
  cudaEvent_t events_[event_count] = {};
};

}  // namespace

std::unique_ptr<pair_device> make_cuda_pair_device() {
  return std::make_unique<cuda_pair_device>();
}

}  // namespace pairscan
