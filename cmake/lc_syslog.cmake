# Syslog catalogues: each component declares its syslog messages once, in <name>.syslog (name, mnemonic, id, level,
# limit, format); tools/codegen/sysloggen.py turns it at build time into the header its raisers include, the source
# that defines the records and their getters, and a table test that checks every record against its row.

set(LC_SYSLOG_GENERATOR ${CMAKE_SOURCE_DIR}/tools/codegen/sysloggen.py CACHE INTERNAL "")

# lc_add_syslog_catalogue(TARGET <target> CATALOGUE <file.syslog> HEADER <name.h>)
# Generates HEADER and its source into the target's build folder, compiles the source into the target and puts the
# header on the include path of the target and of whatever links it directly (as lc_add_trace_catalogue does). The
# table test is generated beside them; lc_add_syslog_table_test adds it to a test program.
function(lc_add_syslog_catalogue)
  cmake_parse_arguments(S "" "TARGET;CATALOGUE;HEADER" "" ${ARGN})
  if(NOT S_TARGET OR NOT S_CATALOGUE OR NOT S_HEADER)
    message(FATAL_ERROR "lc_add_syslog_catalogue: TARGET, CATALOGUE and HEADER are needed")
  endif()
  get_filename_component(catalogue ${S_CATALOGUE} ABSOLUTE)
  get_filename_component(stem ${S_HEADER} NAME_WLE)
  set(outdir ${CMAKE_CURRENT_BINARY_DIR}/syslog_gen/${S_TARGET})
  set(header ${outdir}/${S_HEADER})
  set(source ${outdir}/${stem}.cpp)
  set(test ${outdir}/${stem}_table_test.cpp)
  add_custom_command(
    OUTPUT ${header} ${source} ${test}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${outdir}
    COMMAND /usr/bin/python3 ${LC_SYSLOG_GENERATOR} --header ${header} --source ${source} --test ${test} ${catalogue}
    DEPENDS ${LC_SYSLOG_GENERATOR} ${CMAKE_SOURCE_DIR}/tools/codegen/tracegen.py ${catalogue}
    COMMENT "Generating syslog catalogue ${S_HEADER}"
    VERBATIM)
  target_sources(${S_TARGET} PRIVATE ${header} ${source})
  target_include_directories(${S_TARGET} PUBLIC ${outdir})
  set_target_properties(${S_TARGET} PROPERTIES LC_SYSLOG_TABLE_TEST ${test})
endfunction()

# lc_add_syslog_table_test(PROGRAM <test program> FROM <target>)
# Compiles the table test of FROM's catalogue into PROGRAM, which must link FROM (or its white-box twin).
function(lc_add_syslog_table_test)
  cmake_parse_arguments(S "" "PROGRAM;FROM" "" ${ARGN})
  get_target_property(test ${S_FROM} LC_SYSLOG_TABLE_TEST)
  if(NOT test)
    message(FATAL_ERROR "lc_add_syslog_table_test: ${S_FROM} has no syslog catalogue")
  endif()
  target_sources(${S_PROGRAM} PRIVATE ${test})
endfunction()
