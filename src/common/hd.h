// Marks a function as callable from host and device code. Under nvcc the
// function is compiled for both; under a plain C++ compiler it is ordinary
// host code. Shared statistics are declared `static` as well so that every
// translation unit (including the per-ISA kernels, built with different
// target flags) keeps its own copy and the linker never swaps one for another.
#pragma once

#if defined(__CUDACC__)
#define HD __host__ __device__
#else
#define HD
#endif

// Unrolls the loop that follows in device code, where an array indexed only
// by constants then lives in registers instead of a stack frame in local
// memory. (__CUDA_ARCH__: the device pass of nvcc only, not its host pass.)
#if defined(__CUDA_ARCH__)
#define HD_UNROLL _Pragma("unroll")
#else
#define HD_UNROLL
#endif
