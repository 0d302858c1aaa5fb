# Build helpers shared by every component.
include(${CMAKE_CURRENT_LIST_DIR}/lc_trace.cmake)

# add_subdirectory() for each listed folder (relative to BASE) that has a CMakeLists.txt.
function(lc_add_subdirs base)
  foreach(dir IN LISTS ARGN)
    if(EXISTS ${base}/${dir}/CMakeLists.txt)
      add_subdirectory(${base}/${dir})
    endif()
  endforeach()
endfunction()

# add_subdirectory() for every immediate child folder of the current source dir that has a CMakeLists.txt.
function(lc_add_child_dirs)
  cmake_parse_arguments(C "" "" "EXCLUDE" ${ARGN})
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(child IN_LIST C_EXCLUDE)
      continue()
    endif()
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# lc_add_test(NAME <target> LABEL <label> [TSAN] SOURCES ... [LIBS ...])
# A GoogleTest program registered with CTest; the shared test main gives child-process support.
# TSAN marks a threaded suite that `make check` also runs under ThreadSanitizer.
function(lc_add_test)
  cmake_parse_arguments(T "TSAN" "NAME;LABEL" "SOURCES;LIBS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE lc_testsupport ${T_LIBS})
  # The ThreadSanitizer build runs the threaded suites only; the others stay defined (callers may add to them)
  # but are neither built nor registered there.
  if(LC_TSAN_BUILD AND NOT T_TSAN)
    set_target_properties(${T_NAME} PROPERTIES EXCLUDE_FROM_ALL ON)
    return()
  endif()
  if(T_TSAN)
    set_property(GLOBAL APPEND PROPERTY LC_TSAN_TARGETS ${T_NAME})
  endif()
  set(label ${T_LABEL})
  if(LC_TSAN_BUILD)
    set(label tsan)  # one label only: gtest_discover_tests flattens lists
  endif()
  # Sanitizer builds run each program once, not one process per case: a sanitized start-up costs more than most
  # cases, and the default build already reports case by case.
  if(LC_SANITIZE)
    add_test(NAME ${T_LABEL}.${T_NAME} COMMAND ${T_NAME})
    set_tests_properties(${T_LABEL}.${T_NAME} PROPERTIES LABELS ${label})
    return()
  endif()
  gtest_discover_tests(${T_NAME}
    PROPERTIES LABELS "${label}"
    DISCOVERY_TIMEOUT 60
    TEST_PREFIX "${T_LABEL}.")
endfunction()

# lc_add_fuzzer(NAME <target> SOURCES ... CORPUS <dir> [LIBS ...])
# With LC_FUZZ the target is a libFuzzer program; otherwise it is a replay program that CTest runs over the
# seed corpus (label "fuzz"), so every build checks the seeds.
function(lc_add_fuzzer)
  cmake_parse_arguments(F "" "NAME;CORPUS" "SOURCES;LIBS" ${ARGN})
  add_executable(${F_NAME} ${F_SOURCES})
  target_link_libraries(${F_NAME} PRIVATE ${F_LIBS})
  if(LC_TSAN_BUILD)
    set_target_properties(${F_NAME} PROPERTIES EXCLUDE_FROM_ALL ON)
    return()
  endif()
  if(LC_FUZZ)
    target_compile_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
    target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
  else()
    target_sources(${F_NAME} PRIVATE ${CMAKE_SOURCE_DIR}/fuzz/replay_main.cpp)
  endif()
  add_test(NAME fuzz.${F_NAME} COMMAND ${F_NAME} ${F_CORPUS})
  set_tests_properties(fuzz.${F_NAME} PROPERTIES LABELS fuzz)
endfunction()

# lc_add_benchmark(NAME <target> SOURCES ... [LIBS ...])
# CTest runs each benchmark once as a smoke run (label "bench"); timing is read from the program itself.
function(lc_add_benchmark)
  cmake_parse_arguments(B "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${B_NAME} ${B_SOURCES})
  target_link_libraries(${B_NAME} PRIVATE benchmark::benchmark ${B_LIBS})
  if(LC_TSAN_BUILD)
    set_target_properties(${B_NAME} PROPERTIES EXCLUDE_FROM_ALL ON)
    return()
  endif()
  add_test(NAME bench.${B_NAME} COMMAND ${B_NAME} --benchmark_min_time=0.001)
  set_tests_properties(bench.${B_NAME} PROPERTIES LABELS bench)
endfunction()
