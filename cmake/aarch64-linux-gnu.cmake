# Toolchain for 64-bit ARM Linux.
#
# On an x86-64 machine this cross-compiles with Debian's aarch64 toolchain (g++-aarch64-linux-gnu) and
# runs the resulting programs (tests, benchmarks, tools) under qemu-user with the aarch64 runtime as
# the sysroot; arm64 libraries come from Debian's multiarch packages. On an ARM64 machine it builds
# natively and runs programs directly.

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

cmake_host_system_information(RESULT _cadeno_host_arch QUERY OS_PLATFORM)
if(_cadeno_host_arch MATCHES "^(aarch64|arm64)$")
  set(CADENO_NATIVE_ARM64 ON)
  # Programs run directly; qemu-user, when installed, serves only the second test run on a processor
  # without half-precision arithmetic.
  set(CADENO_SYSROOT / CACHE PATH "runtime used by qemu-user")
  find_program(CADENO_QEMU qemu-aarch64)
else()
  set(CADENO_NATIVE_ARM64 OFF)
  set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
  set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
  set(CADENO_SYSROOT /usr/aarch64-linux-gnu CACHE PATH "aarch64 runtime used by qemu-user")
  find_program(CADENO_QEMU qemu-aarch64 REQUIRED)
  # The default processor for every program that ctest runs: it has half-precision arithmetic.
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CADENO_QEMU} -L ${CADENO_SYSROOT} -cpu max)
  # Multiarch: arm64 packages install into /usr/lib/aarch64-linux-gnu and /usr/include.
  set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
  set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
  set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
  set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
  set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
  set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
endif()
