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

# Sets the sanitizer options of a registered test: any report fails it. Leak checking needs ptrace,
# which qemu-user does not offer, so it is off there. An allocation too large to satisfy returns null as
# it does without the sanitizer, so that the code's own handling of allocation failure is what is tested.
function(cadeno_test_environment test)
  set(env "")
  if(CADENO_SANITIZE)
    list(APPEND env "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:halt_on_error=1:allocator_may_return_null=1"
                    "UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1")
  endif()
  if(env)
    set_tests_properties(${test} PROPERTIES ENVIRONMENT "${env}")
  endif()
endfunction()

# A GoogleTest program registered with ctest. The default run uses the emulator's processor with
# half-precision arithmetic; BOTH_CPUS registers a second run on a processor without it, so that every
# fp32 path is shown to execute no fp16 instruction.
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
  if(ARG_BOTH_CPUS)
    if(CADENO_QEMU)
      set(dir ${CMAKE_CURRENT_BINARY_DIR}/run/${name}.cortex-a72)
      file(MAKE_DIRECTORY ${dir})
      add_test(NAME ${name}.cortex-a72
               COMMAND ${CADENO_QEMU} -L ${CADENO_SYSROOT} -cpu cortex-a72 $<TARGET_FILE:${name}>
               WORKING_DIRECTORY ${dir})
      cadeno_test_environment(${name}.cortex-a72)
    else()
      message(STATUS "${name}: no qemu-aarch64, the run without half-precision arithmetic is left out")
    endif()
  endif()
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
