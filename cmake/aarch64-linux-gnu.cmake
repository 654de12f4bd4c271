# Cross-compiling for aarch64 (NVIDIA Grace, AWS Graviton) with Debian's
# g++-aarch64-linux-gnu and arm64 libraries from Debian's packages; the
# programs and tests run under qemu-user. scripts/ci-aarch64.sh uses it.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

# Linked statically: OpenMP's threads hang under qemu-user (7.2) when the
# program loads the cross libraries at run time, and run when they are linked
# in (scripts/ci-aarch64.sh names the static OpenMP and GSL libraries).
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64)
