# Host Linux on 32-bit x86 (gcc -m32, Debian's g++-multilib): the instruction set of the 32-bit
# DLL without Wine, so that bench/run.sh can tell Wine's share of the 32-bit build's times from
# the instruction set's.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_C_FLAGS_INIT -m32)
set(CMAKE_CXX_FLAGS_INIT -m32)
set(CMAKE_EXE_LINKER_FLAGS_INIT -m32)
