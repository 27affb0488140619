# Helpers shared by every folder of the project.

# A static, position-independent library of one folder. Sources whose names end in _fp16.cpp hold the
# half-precision arithmetic and are the only ones built for a processor that has it; everything else
# stays legal on plain ARMv8.0. A library without sources yet is an interface target, so that folders
# which depend on it configure before it has code.
function(cadeno_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_SOURCES)
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    if(ARG_DEPS)
      target_link_libraries(${name} INTERFACE ${ARG_DEPS})
    endif()
    return()
  endif()
  add_library(${name} STATIC ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  if(ARG_DEPS)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  endif()
  cadeno_mark_fp16_sources(${ARG_SOURCES})
endfunction()

function(cadeno_mark_fp16_sources)
  foreach(src IN LISTS ARGN)
    if(src MATCHES "_fp16\\.cpp$")
      set_property(SOURCE ${src} DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
                   APPEND PROPERTY COMPILE_OPTIONS ${CADENO_FP16_FLAGS})
    endif()
  endforeach()
endfunction()

# The emulator command of the run on a processor without half-precision arithmetic. Every test runs
# there too: the fp32 paths must be shown to execute no fp16 instruction, and a build that cannot make
# that run fails at configure time rather than leaving it out quietly.
if(NOT CADENO_QEMU)
  message(FATAL_ERROR "qemu-aarch64 is needed for the test run on a processor without half-precision "
                      "arithmetic (scripts/setup-deps installs qemu-user)")
endif()
set(CADENO_CPU_WITHOUT_FP16 ${CADENO_QEMU} -L ${CADENO_SYSROOT} -cpu cortex-a72)

# Sets the sanitizer options of a registered test: any report fails it. Leak checking needs ptrace,
# which qemu-user does not offer: it is on for the native runs of an ARM64 machine only (EMULATED marks
# a run under qemu-user). An allocation too large to satisfy returns null as it does without the
# sanitizer, so that the code's own handling of allocation failure is what is tested.
function(cadeno_test_environment test)
  cmake_parse_arguments(ARG "EMULATED" "" "" ${ARGN})
  set(env "")
  if(CADENO_SANITIZE)
    set(leaks 0)
    if(CADENO_NATIVE_ARM64 AND NOT ARG_EMULATED)
      set(leaks 1)
    endif()
    list(APPEND env "ASAN_OPTIONS=detect_leaks=${leaks}:abort_on_error=1:halt_on_error=1:allocator_may_return_null=1"
                    "UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1")
  endif()
  if(env)
    set_tests_properties(${test} PROPERTIES ENVIRONMENT "${env}")
  endif()
endfunction()

# A GoogleTest program registered with ctest twice: on the emulator's processor with half-precision
# arithmetic (natively on an ARM64 machine) and, as NAME.cortex-a72, on one without it. BOTH_CPUS is
# accepted for the callers that still name it; every test has both runs.
function(cadeno_add_test name)
  cmake_parse_arguments(ARG "BOTH_CPUS" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest_main GTest::gmock Threads::Threads)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  cadeno_mark_fp16_sources(${ARG_SOURCES})
  # Each registered run gets a working directory of its own: the two runs of one program go in
  # parallel, and a test that writes a file must not race its twin.
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/run/${name})
  file(MAKE_DIRECTORY ${dir})
  add_test(NAME ${name} COMMAND ${name} WORKING_DIRECTORY ${dir})
  cadeno_test_environment(${name})
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/run/${name}.cortex-a72)
  file(MAKE_DIRECTORY ${dir})
  add_test(NAME ${name}.cortex-a72 COMMAND ${CADENO_CPU_WITHOUT_FP16} $<TARGET_FILE:${name}>
           WORKING_DIRECTORY ${dir})
  cadeno_test_environment(${name}.cortex-a72 EMULATED)
endfunction()

# A test script registered twice like cadeno_add_test's programs. The script gets WORKDIR, the emulator
# command (empty for a native run), "--", then ARGS.
function(cadeno_add_script_test name script)
  cmake_parse_arguments(ARG "" "" "ARGS" ${ARGN})
  set(native_emulator ${CMAKE_CROSSCOMPILING_EMULATOR})
  add_test(NAME ${name}
           COMMAND bash ${script} ${CMAKE_CURRENT_BINARY_DIR}/${name} ${native_emulator} -- ${ARG_ARGS})
  if(native_emulator)
    cadeno_test_environment(${name} EMULATED)
  else()
    cadeno_test_environment(${name})
  endif()
  add_test(NAME ${name}.cortex-a72
           COMMAND bash ${script} ${CMAKE_CURRENT_BINARY_DIR}/${name}.cortex-a72 ${CADENO_CPU_WITHOUT_FP16}
                   -- ${ARG_ARGS})
  cadeno_test_environment(${name}.cortex-a72 EMULATED)
endfunction()

# A Google Benchmark program (not run by ctest).
function(cadeno_add_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark Threads::Threads)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  cadeno_mark_fp16_sources(${ARG_SOURCES})
endfunction()

# Adds each listed subfolder that has a CMakeLists.txt.
function(cadeno_add_present_subdirectories)
  foreach(dir IN LISTS ARGN)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()

# One test program per *_test.cpp of the calling folder; support/*.cpp is compiled into each.
function(cadeno_glob_tests)
  cmake_parse_arguments(ARG "BOTH_CPUS" "" "DEPS" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  file(GLOB support CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/support/*.cpp)
  set(both "")
  if(ARG_BOTH_CPUS)
    set(both BOTH_CPUS)
  endif()
  foreach(src IN LISTS tests)
    get_filename_component(stem ${src} NAME_WE)
    cadeno_add_test(${stem} SOURCES ${src} ${support} DEPS ${ARG_DEPS} ${both})
  endforeach()
endfunction()

# One benchmark program per *_bench.cpp of the calling folder.
function(cadeno_glob_benches)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB benches CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_bench.cpp)
  foreach(src IN LISTS benches)
    get_filename_component(stem ${src} NAME_WE)
    cadeno_add_bench(${stem} SOURCES ${src} DEPS ${ARG_DEPS})
  endforeach()
endfunction()
