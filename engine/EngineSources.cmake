# The engine's sources and the flags of its per-instruction-set files, in one list for the engine
# library and for the fuzz target (a project of its own, built with clang).
#
# SSE2 is the floor of every x86 target; AVX2, AVX-512 and AVX-512 with VBMI and VNNI are chosen
# at run time, so only their own files are compiled for them. The SIMD files get -O3, above all for
# 32-bit x86, where -O2 leaves each 32-byte step of the AVX2 loops a call of its own. A new
# instruction set's file is one line of kernel_files below.
function(qtz_add_engine_sources target)
  set(dir ${CMAKE_CURRENT_FUNCTION_LIST_DIR})
  # Every build computes the same bytes: no fused multiply-add.
  target_compile_options(${target} PRIVATE -ffp-contract=off)
  target_sources(${target} PRIVATE
    ${dir}/BlurKernel.cpp
    ${dir}/FrameDriver.cpp
    ${dir}/ExactDivision.cpp
    ${dir}/KernelPlans.cpp
    ${dir}/FastKernelsScalar.cpp
    ${dir}/InstructionSets.cpp
    ${dir}/FrameSharpener.cpp
    ${dir}/WorkerPool.cpp
    ${dir}/UsableProcessors.cpp)
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64|i[3-6]86|x86)$")
    target_compile_definitions(${target} PUBLIC QTZ_ENGINE_X86)
    set(optimisation -O3)
    if(CMAKE_SIZEOF_VOID_P EQUAL 4)
      # Eight vector registers: scheduling before register allocation, aware of the pressure, keeps
      # the loads of a blur step from all being hoisted ahead of their use, where they would spill.
      list(APPEND optimisation -fschedule-insns -fsched-pressure)
    endif()
    set(kernel_files
      FastKernelsSse2.cpp -msse2
      FastKernelsAvx2.cpp -mavx2
      FastKernelsAvx512.cpp -mavx512bw
      FastKernelsAvx512Vbmi.cpp "-mavx512vbmi -mavx512vnni")
    while(kernel_files)
      list(POP_FRONT kernel_files file flags)
      separate_arguments(flags UNIX_COMMAND "${flags}")
      target_sources(${target} PRIVATE ${dir}/${file})
      set_property(SOURCE ${dir}/${file} PROPERTY COMPILE_OPTIONS ${flags} ${optimisation})
    endwhile()
  endif()
endfunction()
