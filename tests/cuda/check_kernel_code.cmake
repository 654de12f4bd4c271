# The GPU kernels' code against what would make the statistic inexact.
# Compiles src/engine/cuda/cuda_kernels.cu with the build's flags for each
# architecture and fails on a fused multiply-add in single or double
# precision (fma.rn.f32, fma.rn.f64, mad.f32: the interaction bound is in
# double), a flush to zero (.ftz) or an approximate operation (.approx) in
# the PTX, on a kernel of the statistic without the correctly rounded
# division (div.rn.f32), and on a kernel with a stack frame (its state
# belongs in registers). Each kernel is checked on its own: the literal,
# the tiled CUDA-core and the tensor-core kernel must each be there (and
# the quantitative trait's cell and covariate kernels, of integers only), the
# tensor-core kernel with its binary mma (mma...b1.b1.s32.and.popc) for
# compute_80 and later and only its trap before. With cuobjdump, the PTX
# embedded in the program itself is read as well.
#
#   cmake -DNVCC=... -DSOURCE=... -DINCLUDE_DIR=... -DFLAGS="a|b" \
#         -DARCHITECTURES="75|80|90" -DWORK_DIR=... [-DCUOBJDUMP=... -DPROGRAM=...] -P this
cmake_policy(VERSION 3.20)
string(REPLACE "|" ";" flags "${FLAGS}")
string(REPLACE "|" ";" architectures "${ARCHITECTURES}")
set(failures "")
file(MAKE_DIRECTORY "${WORK_DIR}")

set(inexact_patterns "fma\\.[a-z.]*f(32|64)" "mad\\.[a-z.]*f(32|64)" "\\.ftz" "\\.approx")
set(kernels literal_pair_kernel tiled_pair_kernel tensor_pair_kernel)
# Kernels of integer sums only, which must be there too (without a division).
set(integer_kernels quant_cell_kernel covariate_kernel)
set(binary_mma "mma.sync.aligned.m16n8k256.row.col.s32.b1.b1.s32.and.popc")

# Appends to `failures` an inexact operation of the PTX text `ptx` from
# `where`.
function(check_inexact ptx where)
  foreach(pattern ${inexact_patterns})
    if(ptx MATCHES "${pattern}")
      string(REGEX MATCHALL "[^\n]*${pattern}[^\n]*" lines "${ptx}")
      list(GET lines 0 first)
      string(STRIP "${first}" first)
      list(LENGTH lines count)
      set(failures "${failures}\n${where}: ${count} instruction(s) like '${first}'")
    endif()
  endforeach()
  set(failures "${failures}" PARENT_SCOPE)
endfunction()

# Appends to `failures` what is wrong with the PTX text `ptx` (of target
# sm_`target`) from `where`: anywhere in it an inexact operation; in each
# kernel's entry an inexact operation, the division, the tensor-core
# kernel's mma or trap; and a kernel missing.
function(check_ptx ptx where target)
  check_inexact("${ptx}" "${where}")
  set(rest "${ptx}")
  set(seen "")
  while(TRUE)
    string(FIND "${rest}" ".entry " start)
    if(start EQUAL -1)
      break()
    endif()
    # An entry's text runs to the next entry or the module's end (with the
    # functions defined after it, of which the kernels have none: they are
    # inlined).
    math(EXPR start "${start} + 7")
    string(SUBSTRING "${rest}" ${start} -1 rest)
    string(FIND "${rest}" ".entry " stop)
    if(stop EQUAL -1)
      set(body "${rest}")
      set(rest "")
    else()
      string(SUBSTRING "${rest}" 0 ${stop} body)
      string(SUBSTRING "${rest}" ${stop} -1 rest)
    endif()
    # The entry's (mangled) name, up to its parameters.
    string(FIND "${body}" "(" parameters)
    string(SUBSTRING "${body}" 0 ${parameters} name)
    foreach(kernel ${kernels})
      if(NOT name MATCHES "${kernel}")
        continue()
      endif()
      list(APPEND seen ${kernel})
      check_inexact("${body}" "${where}, ${kernel}")
      string(FIND "${body}" "${binary_mma}" mma)
      if(kernel STREQUAL "tensor_pair_kernel" AND target LESS 80)
        # Before sm_80 (no .and for single-bit mma) the kernel is a trap
        # that the host never launches.
        if(NOT mma EQUAL -1 OR NOT body MATCHES "trap;")
          set(failures "${failures}\n${where}, ${kernel}: not the trap of an architecture before sm_80")
        endif()
        continue()
      endif()
      if(NOT body MATCHES "div\\.rn\\.f32")
        set(failures "${failures}\n${where}, ${kernel}: no div.rn.f32, the correctly rounded division")
      endif()
      if(kernel STREQUAL "tensor_pair_kernel" AND mma EQUAL -1)
        set(failures "${failures}\n${where}, ${kernel}: no ${binary_mma}")
      endif()
    endforeach()
  endwhile()
  foreach(kernel ${kernels})
    if(NOT kernel IN_LIST seen)
      set(failures "${failures}\n${where}: no ${kernel}")
    endif()
  endforeach()
  foreach(kernel ${integer_kernels})
    if(NOT ptx MATCHES "\\.entry [^\n]*${kernel}")
      set(failures "${failures}\n${where}: no ${kernel}")
    endif()
  endforeach()
  set(failures "${failures}" PARENT_SCOPE)
endfunction()

foreach(arch ${architectures})
  set(ptx_file "${WORK_DIR}/cuda_kernels_${arch}.ptx")
  execute_process(
    COMMAND "${NVCC}" ${flags} -std=c++17 "-I${INCLUDE_DIR}" -arch=compute_${arch} -ptx "${SOURCE}"
            -o "${ptx_file}"
    RESULT_VARIABLE status ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "nvcc -ptx for compute_${arch} failed:\n${errors}")
  endif()
  file(READ "${ptx_file}" ptx)
  check_ptx("${ptx}" "PTX for compute_${arch}" ${arch})

  execute_process(
    COMMAND "${NVCC}" ${flags} -std=c++17 "-I${INCLUDE_DIR}" -arch=sm_${arch} -Xptxas -v -cubin
            "${SOURCE}" -o "${WORK_DIR}/cuda_kernels_${arch}.cubin"
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE report)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "nvcc -cubin for sm_${arch} failed:\n${report}")
  endif()
  string(REGEX MATCHALL "[0-9]+ bytes stack frame" frames "${output}${report}")
  if(NOT frames)
    set(failures "${failures}\nsm_${arch}: ptxas -v reported no stack frames:\n${report}")
  endif()
  foreach(frame ${frames})
    if(NOT frame STREQUAL "0 bytes stack frame")
      set(failures "${failures}\nsm_${arch}: a kernel with ${frame}")
    endif()
  endforeach()
  message(STATUS "compute_${arch} / sm_${arch}: ${frames}")
endforeach()

if(CUOBJDUMP AND PROGRAM)
  execute_process(COMMAND "${CUOBJDUMP}" -ptx "${PROGRAM}" RESULT_VARIABLE status
                  OUTPUT_VARIABLE ptx ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "cuobjdump -ptx ${PROGRAM} failed:\n${errors}")
  endif()
  # The program's PTX, a module per architecture and translation unit:
  # each by its target, the kernels in the modules that have entries.
  check_inexact("${ptx}" "PTX embedded in ${PROGRAM}")
  set(rest "${ptx}")
  set(modules 0)
  set(kernel_modules 0)
  while(TRUE)
    string(FIND "${rest}" "Fatbin ptx code:" start)
    if(start EQUAL -1)
      break()
    endif()
    math(EXPR start "${start} + 16")
    string(SUBSTRING "${rest}" ${start} -1 rest)
    string(FIND "${rest}" "Fatbin " stop)
    if(stop EQUAL -1)
      set(module "${rest}")
    else()
      string(SUBSTRING "${rest}" 0 ${stop} module)
    endif()
    math(EXPR modules "${modules} + 1")
    string(REGEX MATCH "\\.target sm_([0-9]+)" target_line "${module}")
    set(target "${CMAKE_MATCH_1}")
    string(FIND "${module}" ".entry " entry)
    if(target AND NOT entry EQUAL -1)
      math(EXPR kernel_modules "${kernel_modules} + 1")
      check_ptx("${module}" "PTX for sm_${target} embedded in ${PROGRAM}" ${target})
    endif()
  endwhile()
  if(kernel_modules EQUAL 0)
    set(failures "${failures}\nPTX embedded in ${PROGRAM}: no module with the kernels")
  endif()
  message(STATUS "PTX embedded in ${PROGRAM}: ${modules} modules, ${kernel_modules} with kernels")
endif()

if(failures)
  message(FATAL_ERROR "The kernels' code is not exact:${failures}")
endif()
