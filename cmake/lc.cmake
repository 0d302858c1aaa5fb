# Build helpers shared by every component: the build-wide flags, the recipe of a deliverable (lc_add_library,
# lc_add_objects, lc_add_program), include roots, and the test, fuzz and benchmark registrations.

set(LC_CMAKE_DIR ${CMAKE_CURRENT_LIST_DIR})
include(${CMAKE_CURRENT_LIST_DIR}/lc_trace.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/lc_syslog.cmake)

# ---- Build-wide flags -------------------------------------------------------------------------------------------
# Everything is built hidden and position independent; a deliverable exports only what its EXPORTS list.
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
set(CMAKE_C_VISIBILITY_PRESET hidden)
set(CMAKE_CXX_VISIBILITY_PRESET hidden)
set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)
add_compile_options(-Wall -Wextra)

# lld links a test program in about half the time of the GNU linker (0.7 s against 0.35 s, under ASan 1.7 s against
# 0.8 s), and a run of CI links about 700 programs and libraries.
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=lld LC_HAVE_LLD)
if(NOT LC_HAVE_LLD)
  message(FATAL_ERROR "lld (ld.lld) not found: scripts/setup installs it")
endif()
add_link_options(-fuse-ld=lld)

# Code that is only run, never timed (the test support and test programs, a benchmark's own unit and harness
# outside the bench preset, the trace decoders' reference decoders) compiles at -O0 in the optimised builds: about a
# third less compile time than -O1, and it runs no slower, its time going to the code it drives.
set(LC_RUN_ONLY_OPT $<$<CONFIG:RelWithDebInfo>:-O0>)

set(LC_TSAN_BUILD OFF)
if("thread" IN_LIST LC_SANITIZE)
  set(LC_TSAN_BUILD ON)
endif()
if(LC_FUZZ)
  # Coverage for everything the fuzz targets reach (libraries included); only the targets link libFuzzer's main.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
if(LC_SANITIZE)
  list(JOIN LC_SANITIZE "," _lc_san)
  add_compile_options(-fsanitize=${_lc_san} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${_lc_san})
endif()
# Sanitizer and coverage runtimes are resolved only when a program loads a library, so a library can insist on
# resolving every name at link time only in plain builds.
set(LC_NO_UNDEFINED OFF)
if(NOT LC_SANITIZE AND NOT LC_FUZZ)
  set(LC_NO_UNDEFINED ON)
endif()
# Builds without a sanitizer or fuzzer runtime: only there may a test program replace the allocator
# (tests/support/calloc_fail.c), since the sanitizers own it.
set(LC_PLAIN_BUILD ${LC_NO_UNDEFINED})

# ---- Include roots ----------------------------------------------------------------------------------------------
# lc_include_root(NAME <target> BASE <dir> FILES <glob relative to BASE>... [EXCLUDE <regex>...])
# An interface target whose include directory holds a symbolic link per matching file, at the same relative path:
# consumers write the file's usual path (e.g. "hostos/evm/evm.h") and see nothing else of BASE. The links are
# rebuilt at every configure; the globs are re-checked at every build, so a new header appears by itself.
function(lc_include_root)
  cmake_parse_arguments(R "" "NAME;BASE" "FILES;EXCLUDE" ${ARGN})
  set(root ${CMAKE_BINARY_DIR}/include/${R_NAME})
  set(globs "")
  foreach(g IN LISTS R_FILES)
    list(APPEND globs ${R_BASE}/${g})
  endforeach()
  file(GLOB_RECURSE files CONFIGURE_DEPENDS RELATIVE ${R_BASE} ${globs})
  foreach(re IN LISTS R_EXCLUDE)
    list(FILTER files EXCLUDE REGEX "${re}")
  endforeach()
  list(SORT files)
  file(REMOVE_RECURSE ${root})
  foreach(f IN LISTS files)
    get_filename_component(dir ${root}/${f} DIRECTORY)
    file(MAKE_DIRECTORY ${dir})
    file(CREATE_LINK ${R_BASE}/${f} ${root}/${f} SYMBOLIC)
  endforeach()
  file(MAKE_DIRECTORY ${root})
  add_library(${R_NAME} INTERFACE)
  target_include_directories(${R_NAME} INTERFACE ${root})
endfunction()

# ---- Deliverables -----------------------------------------------------------------------------------------------
# The source folders of a list of sources (for a white-box twin's include path).
function(_lc_source_dirs out)
  set(dirs "")
  foreach(s IN LISTS ARGN)
    if(s MATCHES "^\\$<")
      continue()
    endif()
    get_filename_component(d ${s} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    get_filename_component(d ${d} DIRECTORY)
    list(APPEND dirs ${d})
  endforeach()
  list(REMOVE_DUPLICATES dirs)
  set(${out} ${dirs} PARENT_SCOPE)
endfunction()

# The version script of library <name> from EXPORTS: one version script (*.map) is used as it is; name lists
# (*.exports: one name per line, '#' starts a comment) are added to the global part of the version script given
# with them, or make a version script of their own.
function(_lc_version_script name out)
  set(maps "")
  set(lists "")
  foreach(f IN LISTS ARGN)
    get_filename_component(f ${f} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    if(f MATCHES "\\.exports$")
      list(APPEND lists ${f})
    else()
      list(APPEND maps ${f})
    endif()
  endforeach()
  list(LENGTH maps nmaps)
  if(nmaps GREATER 1)
    message(FATAL_ERROR "${name}: EXPORTS takes one version script (and any number of name lists)")
  endif()
  if(NOT lists)
    set(${out} ${maps} PARENT_SCOPE)
    return()
  endif()
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${name}.map)
  add_custom_command(
    OUTPUT ${script}
    COMMAND ${CMAKE_COMMAND} "-DBASE=${maps}" -DOUT=${script} "-DNAME_LISTS=${lists}"
            -P ${LC_CMAKE_DIR}/lc_exports.cmake
    DEPENDS ${maps} ${lists} ${LC_CMAKE_DIR}/lc_exports.cmake ${LC_CMAKE_DIR}/lc_name_list.cmake
    COMMENT "Composing the ${name} version script"
    VERBATIM)
  add_custom_target(${name}_exports DEPENDS ${script})
  set(${out} ${script} PARENT_SCOPE)
endfunction()

# lc_add_objects(NAME <target> SOURCES <src>... [PUBLIC_INCLUDE <dir>...] [PUBLIC_LIBS <lib>...] [LIBS <lib>...]
#                [DEPENDS <target>...])
# A building block compiled once and folded into several deliverables (lc_add_library / lc_add_program OBJECTS):
# helpers two libraries share, generated codec units. PUBLIC_INCLUDE and PUBLIC_LIBS reach the deliverables'
# own sources; LIBS (compile flags of the block's own) stay with the block.
function(lc_add_objects)
  cmake_parse_arguments(O "NO_PCH" "NAME" "SOURCES;PUBLIC_INCLUDE;PUBLIC_LIBS;LIBS;DEPENDS" ${ARGN})
  add_library(${O_NAME} OBJECT ${O_SOURCES})
  _lc_precompile_std(${O_NAME} "${O_NO_PCH}" ${O_SOURCES})
  target_include_directories(${O_NAME} PUBLIC ${O_PUBLIC_INCLUDE})
  target_link_libraries(${O_NAME} PUBLIC ${O_PUBLIC_LIBS} PRIVATE ${O_LIBS})
  if(O_DEPENDS)
    add_dependencies(${O_NAME} ${O_DEPENDS})
  endif()
endfunction()

# lc_unity_by_folder(TARGET <objects target> SOURCES <src>... [ALONE <src>...])
# A folder's C++ sources compile as one unit (at most eight sources each, in even batches): a source spends most of
# its compile time in headers its neighbours read too. Names at file scope must therefore differ between the sources
# of one folder; ALONE sources still repeat a neighbour's and compile alone. A unit is named after its folder
# (relative to the calling CMakeLists.txt): unity_<folder>_<batch>_cxx.cxx.
function(lc_unity_by_folder)
  cmake_parse_arguments(U "" "TARGET" "SOURCES;ALONE" ${ARGN})
  set(alone "")
  foreach(src IN LISTS U_ALONE)
    get_filename_component(src ${src} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND alone ${src})
  endforeach()
  if(alone)
    set_source_files_properties(${alone} TARGET_DIRECTORY ${U_TARGET} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endif()
  set(folders "")
  foreach(src IN LISTS U_SOURCES)
    get_filename_component(src ${src} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    if(NOT src MATCHES "\\.(cpp|cc)$" OR src IN_LIST alone)
      continue()
    endif()
    get_filename_component(dir ${src} DIRECTORY)
    file(RELATIVE_PATH dir ${CMAKE_CURRENT_SOURCE_DIR} ${dir})
    if(dir STREQUAL "")
      set(dir top)
    endif()
    string(MAKE_C_IDENTIFIER ${dir} key)
    list(APPEND in_${key} ${src})
    list(APPEND folders ${key})
  endforeach()
  list(REMOVE_DUPLICATES folders)
  foreach(key IN LISTS folders)
    # Even batches: a folder of nine sources makes units of five and four, not eight and one.
    list(LENGTH in_${key} n)
    math(EXPR units "(${n} + 7) / 8")
    math(EXPR per "(${n} + ${units} - 1) / ${units}")
    set(i 0)
    foreach(src IN LISTS in_${key})
      math(EXPR batch "${i} / ${per}")
      set_source_files_properties(${src} TARGET_DIRECTORY ${U_TARGET} PROPERTIES UNITY_GROUP ${key}_${batch})
      math(EXPR i "${i} + 1")
    endforeach()
  endforeach()
  set_target_properties(${U_TARGET} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
endfunction()

# lc_precompile(TARGET <target>)
# Most of a source's compile time here goes to the standard headers that every source of the target reads again. With clang (the sanitizer builds) they compile once per target into a
# precompiled header the target's C++ sources start from: about a quarter less compile time for the stand-ins, the
# agents and the fuzz targets. GCC reads its precompiled headers whole, and a header of this size costs GCC about as
# much to load as the sources saved: the plain build goes without.
set(LC_LIB_PCH_HEADERS <algorithm> <array> <atomic> <chrono> <condition_variable> <cstdint> <cstdio> <cstdlib>
  <cstring> <deque> <functional> <map> <memory> <mutex> <optional> <set> <string> <thread> <unordered_map>
  <vector>)
set(LC_PCH OFF)
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  set(LC_PCH ON)
endif()
function(lc_precompile)
  cmake_parse_arguments(P "" "TARGET" "" ${ARGN})
  if(NOT LC_PCH)
    return()
  endif()
  # C++ only (a target may have C sources too); the closing bracket of <header> would end the expression.
  set(headers ${LC_LIB_PCH_HEADERS})
  list(TRANSFORM headers REPLACE ">$" "$<ANGLE-R>")
  list(TRANSFORM headers REPLACE "^(.+)$" "$<$<COMPILE_LANGUAGE:CXX>:\\1>")
  target_precompile_headers(${P_TARGET} PRIVATE ${headers})
endfunction()

# The recipes precompile for every objects target of three C++ sources or more (fewer do not repay the header's own
# compile), unless its sources read few standard headers (NO_PCH: the header would cost them more than it saves).
function(_lc_precompile_std target no_pch)
  set(cxx ${ARGN})
  list(FILTER cxx INCLUDE REGEX "\\.(cpp|cc)$")
  list(LENGTH cxx n)
  if(n GREATER_EQUAL 3 AND NOT no_pch)
    lc_precompile(TARGET ${target})
  endif()
endfunction()

# lc_add_library(NAME <target> [SOURCES <src>...] [OBJECTS <block>...] [EXPORTS <file.map | file.exports>...]
#                [PUBLIC_INCLUDE <dir>...] [PRIVATE_INCLUDE <dir>...] [PUBLIC_LIBS <lib>...] [LIBS <lib>...]
#                [DEPENDS <target>...] [SYMBOLIC] [WHITEBOX])
# A shared-library deliverable. NAME libfoo (or foo) builds libfoo.so. The sources compile once into
# <target>_objects, which the library (and its twin) link with the OBJECTS blocks.
#   EXPORTS         the version script (or name lists, see _lc_version_script); without it the library exports
#                   the names its sources mark with default visibility.
#   PUBLIC_INCLUDE  the deliverable's include/ folder: the only headers a consumer sees (default: include/ beside
#                   this CMakeLists.txt, when it exists). Never the source root.
#   PUBLIC_LIBS     libraries the public headers need; LIBS the rest.
#   SYMBOLIC        the library's own calls bind to its own definitions even when a program that loads it carries
#                   a copy of the same names.
#   WHITEBOX        also <target>_whitebox, a static twin of the same objects whose users (tests, fuzz targets)
#                   also see the private headers (the source folders and PRIVATE_INCLUDE) and the hidden names.
# Every name is resolved at link time (--no-undefined) except where sanitizer or coverage runtimes come later.
function(lc_add_library)
  cmake_parse_arguments(L "SYMBOLIC;WHITEBOX;NO_PCH" "NAME"
                        "SOURCES;OBJECTS;EXPORTS;PUBLIC_INCLUDE;PRIVATE_INCLUDE;PUBLIC_LIBS;LIBS;DEPENDS" ${ARGN})
  set(name ${L_NAME})
  if(NOT L_PUBLIC_INCLUDE AND IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/include)
    set(L_PUBLIC_INCLUDE ${CMAKE_CURRENT_SOURCE_DIR}/include)
  endif()
  set(objects "")
  if(L_SOURCES)
    set(objects ${name}_objects)
    add_library(${objects} OBJECT ${L_SOURCES})
    _lc_precompile_std(${objects} "${L_NO_PCH}" ${L_SOURCES})
    target_include_directories(${objects} PUBLIC ${L_PUBLIC_INCLUDE} PRIVATE ${L_PRIVATE_INCLUDE})
    target_link_libraries(${objects} PUBLIC ${L_PUBLIC_LIBS} PRIVATE ${L_LIBS} ${L_OBJECTS})
    if(L_DEPENDS)
      add_dependencies(${objects} ${L_DEPENDS})
    endif()
  endif()

  add_library(${name} SHARED)
  set_target_properties(${name} PROPERTIES LC_RECIPE ON)
  target_link_libraries(${name} PRIVATE ${objects} ${L_OBJECTS} ${L_LIBS} PUBLIC ${L_PUBLIC_LIBS})
  target_include_directories(${name} INTERFACE ${L_PUBLIC_INCLUDE})
  set_target_properties(${name} PROPERTIES LINKER_LANGUAGE CXX)
  if(name MATCHES "^lib")
    set_target_properties(${name} PROPERTIES PREFIX "")
  endif()
  if(L_EXPORTS)
    _lc_version_script(${name} script ${L_EXPORTS})
    target_link_options(${name} PRIVATE -Wl,--version-script=${script})
    set_target_properties(${name} PROPERTIES LINK_DEPENDS ${script})
    if(TARGET ${name}_exports)
      add_dependencies(${name} ${name}_exports)
    endif()
  endif()
  if(L_DEPENDS)
    add_dependencies(${name} ${L_DEPENDS})
  endif()
  if(L_SYMBOLIC)
    target_link_options(${name} PRIVATE -Wl,-Bsymbolic-functions)
  endif()
  if(LC_NO_UNDEFINED)
    target_link_options(${name} PRIVATE -Wl,--no-undefined)
  endif()

  if(L_WHITEBOX)
    _lc_source_dirs(private_dirs ${L_SOURCES})
    add_library(${name}_whitebox STATIC)
    target_link_libraries(${name}_whitebox PUBLIC ${objects} ${L_OBJECTS} ${L_LIBS} ${L_PUBLIC_LIBS})
    target_include_directories(${name}_whitebox PUBLIC ${private_dirs} ${L_PRIVATE_INCLUDE})
    set_target_properties(${name}_whitebox PROPERTIES LINKER_LANGUAGE CXX)
  endif()
endfunction()

# lc_add_program(NAME <target> MAIN <file> [SOURCES <src>...] [OBJECTS <block>...] [EXPORTS <dynamic list>]
#                [PRIVATE_INCLUDE <dir>...] [LIBS <lib>...] [DEPENDS <target>...] [WHITEBOX])
# A program deliverable: MAIN only hands over to the rest, which compiles once into <target>_objects.
#   EXPORTS   a dynamic list: the names the program offers the libraries it loads.
#   WHITEBOX  also <target>_whitebox, a static twin of everything but MAIN and OBJECTS, for tests (private
#             headers visible).
function(lc_add_program)
  cmake_parse_arguments(P "WHITEBOX;NO_PCH" "NAME;MAIN" "SOURCES;OBJECTS;EXPORTS;PRIVATE_INCLUDE;LIBS;DEPENDS" ${ARGN})
  set(name ${P_NAME})
  set(objects ${name}_objects)
  add_library(${objects} OBJECT ${P_SOURCES})
  _lc_precompile_std(${objects} "${P_NO_PCH}" ${P_SOURCES})
  target_include_directories(${objects} PRIVATE ${P_PRIVATE_INCLUDE})
  target_link_libraries(${objects} PUBLIC ${P_LIBS} PRIVATE ${P_OBJECTS})
  if(P_DEPENDS)
    add_dependencies(${objects} ${P_DEPENDS})
  endif()

  add_executable(${name} ${P_MAIN})
  set_target_properties(${name} PROPERTIES LC_RECIPE ON)
  target_link_libraries(${name} PRIVATE ${objects} ${P_OBJECTS} ${P_LIBS})
  if(P_EXPORTS)
    get_filename_component(list ${P_EXPORTS} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_options(${name} PRIVATE -Wl,--dynamic-list=${list})
    set_target_properties(${name} PROPERTIES LINK_DEPENDS ${list})
  endif()

  if(P_WHITEBOX)
    _lc_source_dirs(private_dirs ${P_SOURCES})
    add_library(${name}_whitebox STATIC)
    target_link_libraries(${name}_whitebox PUBLIC ${objects} ${P_LIBS})
    target_include_directories(${name}_whitebox PUBLIC ${private_dirs} ${P_PRIVATE_INCLUDE})
    set_target_properties(${name}_whitebox PROPERTIES LINKER_LANGUAGE CXX)
  endif()
endfunction()

# lc_check_build_rules(), at the end of the top-level CMakeLists.txt: outside tests/, fuzz/ and bench/, every
# shared library, plug-in and program comes from the recipe, and no target offers the source root as an include
# directory to its users.
function(_lc_targets out dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    _lc_targets(more ${sub})
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

function(lc_check_build_rules)
  _lc_targets(targets ${CMAKE_SOURCE_DIR})
  foreach(t IN LISTS targets)
    get_target_property(dir ${t} SOURCE_DIR)
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${dir})
    if(rel MATCHES "^(tests|fuzz|bench)(/|$)" OR t STREQUAL "lc_test_includes")
      continue()
    endif()
    get_target_property(type ${t} TYPE)
    if(type MATCHES "^(SHARED_LIBRARY|MODULE_LIBRARY|EXECUTABLE)$")
      get_target_property(recipe ${t} LC_RECIPE)
      if(NOT recipe)
        message(SEND_ERROR "${t} (${rel}): declare deliverables with lc_add_library or lc_add_program")
      endif()
    endif()
    get_target_property(dirs ${t} INTERFACE_INCLUDE_DIRECTORIES)
    if(dirs AND (CMAKE_SOURCE_DIR IN_LIST dirs OR "${CMAKE_SOURCE_DIR}/" IN_LIST dirs))
      message(SEND_ERROR "${t} (${rel}): offers the source root as an include directory; give its include/ folder")
    endif()
  endforeach()
endfunction()

# Tests, fuzz targets and benchmarks only: the whole source tree, so they can reach any private header and every
# stand-in. Never linked by a deliverable.
add_library(lc_test_includes INTERFACE)
target_include_directories(lc_test_includes INTERFACE ${CMAKE_SOURCE_DIR})

# ---- Components -------------------------------------------------------------------------------------------------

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

# The program whose precompiled test-framework header test programs reuse; a folder whose tests compile with other
# language flags names its own (tests/codecs), made from the same headers.
set(LC_TEST_PCH lc_test_pch)
set(LC_TEST_PCH_HEADERS <gtest/gtest.h> <gmock/gmock.h> <algorithm> <functional> <map> <memory> <mutex> <set>
  <string> <thread> <vector>)

# How the plain build registers test programs with CTest: one test per case (OFF, the `default` preset: `ctest -R`
# picks single cases) or one per program (ON, what `make test` and CI use: a program starts once for all its cases,
# and a failing case is named in the program's output). The sanitizer builds always run one process per program.
option(LC_TESTS_PER_PROGRAM "Register each test program as one CTest test instead of one per case" OFF)

# lc_add_test(NAME <target> LABEL <label> [TSAN] [NO_UNITY] [PER_CASE] SOURCES ... [LIBS ...])
# A GoogleTest program registered with CTest; the shared test main gives child-process support.
# TSAN marks a threaded suite that `make check` also runs under ThreadSanitizer.
# PER_CASE keeps a program whose cases need a process each to one CTest test per case in the plain build, also
# with LC_TESTS_PER_PROGRAM.
# A program's sources compile as one unit (the framework and fixture headers are read once per program, not once
# per source), so names at file scope, anonymous namespaces included, must differ between its sources; NO_UNITY
# keeps a program whose sources still repeat such names to one unit per source.
# CASE_PREFIX goes between the label and a case's name in the per-case CTest names, for a program that shares its
# suites with another (the PHY library's older build).
function(lc_add_test)
  cmake_parse_arguments(T "TSAN;NO_UNITY;PER_CASE" "NAME;LABEL;CASE_PREFIX" "SOURCES;LIBS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE lc_testsupport ${T_LIBS})
  if(NOT T_NO_UNITY)
    set_target_properties(${T_NAME} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 0)
  endif()
  # The framework's precompiled header (LC_TEST_PCH); it has no C twin, so a program with C sources goes without.
  set(c_sources ${T_SOURCES})
  list(FILTER c_sources INCLUDE REGEX "\\.c$")
  if(NOT c_sources)
    target_precompile_headers(${T_NAME} REUSE_FROM ${LC_TEST_PCH})
  endif()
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
  # cases. So does the plain build with LC_TESTS_PER_PROGRAM: most cases cost less than their program's start-up.
  # Brief output keeps a failing case's name and message (and the totals) and drops the passing cases' lines.
  if(LC_SANITIZE OR (LC_TESTS_PER_PROGRAM AND NOT T_PER_CASE))
    add_test(NAME ${T_LABEL}.${T_NAME} COMMAND ${T_NAME} --gtest_brief=1)
    set_tests_properties(${T_LABEL}.${T_NAME} PROPERTIES LABELS ${label})
    return()
  endif()
  gtest_discover_tests(${T_NAME}
    PROPERTIES LABELS "${label}"
    DISCOVERY_TIMEOUT 60
    TEST_PREFIX "${T_LABEL}.${T_CASE_PREFIX}")
endfunction()

# lc_add_script_test(NAME <name> LABELS <label>... COMMAND <command> [args...])
# A check written as a script (Python, a CMake run) that reads files, symbol tables or a program's output. It is
# registered in the plain build only: a sanitizer build runs the same script over the same inputs and adds nothing
# but time; the compiled code such a check drives is exercised under the sanitizers by the unit tests and fuzz
# replays.
function(lc_add_script_test)
  cmake_parse_arguments(S "" "NAME" "LABELS;COMMAND" ${ARGN})
  if(LC_SANITIZE)
    return()
  endif()
  add_test(NAME ${S_NAME} COMMAND ${S_COMMAND})
  set_tests_properties(${S_NAME} PROPERTIES LABELS "${S_LABELS}")
endfunction()

# lc_add_fuzzer(NAME <target> SOURCES ... CORPUS <dir> [LIBS ...] [NO_PCH])
# With LC_FUZZ the target is a libFuzzer program that CTest runs over every seed and then for LC_FUZZ_SECONDS more
# (new inputs go to a scratch folder of the build tree, never into the seeds) with the leak check on
# (fuzz/run_bounded.sh fails a run in which libFuzzer turned it off); label "fuzz". Elsewhere it is a replay program
# over the seed corpus, built only when asked for: the fuzz build already runs every seed under ASan and UBSan.
# The fuzz-targets target builds them all (and nothing else).
set(LC_FUZZ_SECONDS 5 CACHE STRING "Seconds each fuzz target runs under CTest in the fuzz build")
function(lc_add_fuzzer)
  cmake_parse_arguments(F "NO_PCH" "NAME;CORPUS" "SOURCES;LIBS" ${ARGN})
  # The run-directory set-up is the same for every target: compiled once, not once per target.
  if(NOT TARGET lc_fuzz_run_dir)
    add_library(lc_fuzz_run_dir OBJECT ${CMAKE_SOURCE_DIR}/fuzz/fuzz_run_dir.cpp)
    target_link_libraries(lc_fuzz_run_dir PRIVATE lc_test_includes)
    set_target_properties(lc_fuzz_run_dir PROPERTIES EXCLUDE_FROM_ALL ON)
  endif()
  add_executable(${F_NAME} ${F_SOURCES})
  target_link_libraries(${F_NAME} PRIVATE lc_test_includes lc_fuzz_run_dir ${F_LIBS})
  if(NOT LC_FUZZ)
    target_sources(${F_NAME} PRIVATE ${CMAKE_SOURCE_DIR}/fuzz/replay_main.cpp)
    set_target_properties(${F_NAME} PROPERTIES EXCLUDE_FROM_ALL ON)
    return()
  endif()
  set_property(GLOBAL APPEND PROPERTY LC_FUZZ_TARGETS ${F_NAME})
  target_compile_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
  target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
  # The standard headers precompile once for every target, in a program built with the targets' own flags
  # (lc_precompile); a target whose libraries change the language flags (NO_PCH) reads them itself.
  if(LC_PCH AND NOT F_NO_PCH)
    if(NOT TARGET lc_fuzz_pch)
      add_executable(lc_fuzz_pch ${CMAKE_SOURCE_DIR}/fuzz/pch_anchor.cpp)
      target_link_libraries(lc_fuzz_pch PRIVATE lc_test_includes)
      target_compile_options(lc_fuzz_pch PRIVATE -fsanitize=fuzzer)
      target_link_options(lc_fuzz_pch PRIVATE -fsanitize=fuzzer)
      lc_precompile(TARGET lc_fuzz_pch)
      set_target_properties(lc_fuzz_pch PROPERTIES EXCLUDE_FROM_ALL ON)
    endif()
    target_precompile_headers(${F_NAME} REUSE_FROM lc_fuzz_pch)
  endif()
  set(scratch ${CMAKE_CURRENT_BINARY_DIR}/${F_NAME}.found)
  file(MAKE_DIRECTORY ${scratch})
  add_test(NAME fuzz.${F_NAME}
           COMMAND ${CMAKE_SOURCE_DIR}/fuzz/run_bounded.sh $<TARGET_FILE:${F_NAME}> ${LC_FUZZ_SECONDS} ${scratch}
                   ${F_CORPUS})
  math(EXPR limit "${LC_FUZZ_SECONDS} * 4 + 60")
  set_tests_properties(fuzz.${F_NAME} PROPERTIES LABELS fuzz TIMEOUT ${limit})
endfunction()

# lc_add_benchmark(NAME <target> SOURCES ... [LIBS ...] [SMOKE_ARGS ...])
# CTest runs each benchmark once as a smoke run (label "bench"), with SMOKE_ARGS added (a filter that keeps the
# smoke run cheap); timing is read from the program itself (make bench).
function(lc_add_benchmark)
  cmake_parse_arguments(B "" "NAME" "SOURCES;LIBS;SMOKE_ARGS" ${ARGN})
  # Each program makes its own run directory (bench/support/bench_run_dir.cpp, compiled once for all of them).
  if(NOT TARGET lc_bench_run_dir)
    add_library(lc_bench_run_dir OBJECT ${CMAKE_SOURCE_DIR}/bench/support/bench_run_dir.cpp)
    target_link_libraries(lc_bench_run_dir PRIVATE lc_test_includes hostos)
    target_compile_options(lc_bench_run_dir PRIVATE ${LC_RUN_ONLY_OPT})
    set_target_properties(lc_bench_run_dir PROPERTIES EXCLUDE_FROM_ALL ON)
  endif()
  add_executable(${B_NAME} ${B_SOURCES})
  target_link_libraries(${B_NAME} PRIVATE lc_test_includes lc_bench_run_dir benchmark::benchmark hostos ${B_LIBS})
  # Outside the bench preset a benchmark only runs once, as a smoke run: its own unit compiles as a test program's
  # does (the code it times keeps its library's flags).
  target_compile_options(${B_NAME} PRIVATE ${LC_RUN_ONLY_OPT})
  # `make bench` builds these and what they need, not the test programs.
  if(TARGET bench-programs)
    add_dependencies(bench-programs ${B_NAME})
  endif()
  if(LC_TSAN_BUILD)
    set_target_properties(${B_NAME} PROPERTIES EXCLUDE_FROM_ALL ON)
    return()
  endif()
  add_test(NAME bench.${B_NAME} COMMAND ${B_NAME} --benchmark_min_time=0.001 ${B_SMOKE_ARGS})
  set_tests_properties(bench.${B_NAME} PROPERTIES LABELS bench)
endfunction()
