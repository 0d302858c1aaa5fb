# Trace catalogues: each component declares its binary trace points once, in <name>.tracepoints (ids, argument
# layouts, texts); tools/codegen/tracegen.py turns it at build time into the header its writers include and the
# decoders read. The catalogue names its own id form (`form buffer|category|wide`), so nothing here changes with it;
# a decoder that reads another component's catalogue declares the same file on its own target.

set(LC_TRACE_GENERATOR ${CMAKE_SOURCE_DIR}/tools/codegen/tracegen.py CACHE INTERNAL "")

# The arguments both calls below need, checked; sets `catalogue` (absolute), `outdir` and `header` in the caller.
macro(_lc_trace_outputs fn)
  if(NOT T_TARGET OR NOT T_CATALOGUE OR NOT T_HEADER)
    message(FATAL_ERROR "${fn}: TARGET, CATALOGUE and HEADER are needed")
  endif()
  get_filename_component(catalogue ${T_CATALOGUE} ABSOLUTE)
  set(outdir ${CMAKE_CURRENT_BINARY_DIR}/trace_gen/${T_TARGET})
  set(header ${outdir}/${T_HEADER})
endmacro()

# lc_add_trace_catalogue(TARGET <target> CATALOGUE <file.tracepoints> HEADER <name.h>)
# Generates HEADER into the target's build folder and puts it on the include path of the target and of whatever
# links it directly (a white-box twin; a shared library links its objects privately, so its users never see it).
function(lc_add_trace_catalogue)
  cmake_parse_arguments(T "" "TARGET;CATALOGUE;HEADER" "" ${ARGN})
  _lc_trace_outputs(lc_add_trace_catalogue)
  add_custom_command(
    OUTPUT ${header}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${outdir}
    COMMAND /usr/bin/python3 ${LC_TRACE_GENERATOR} --out ${header} ${catalogue}
    DEPENDS ${LC_TRACE_GENERATOR} ${catalogue}
    COMMENT "Generating trace catalogue ${T_HEADER}"
    VERBATIM)
  target_sources(${T_TARGET} PRIVATE ${header})
  target_include_directories(${T_TARGET} PUBLIC ${outdir})
endfunction()

# lc_add_trace_decoder(TARGET <target> CATALOGUE <file.tracepoints> HEADER <name.h> [REFERENCE <target>])
# Generates the decoder table of a family (the catalogue's decoder half, for the engine of tools/tracedump/common)
# into the target's build folder, from the catalogue where it lies. REFERENCE also builds the family's reference
# decoder (one snprintf per row) into that target: tests and benchmarks only, never a deliverable.
function(lc_add_trace_decoder)
  cmake_parse_arguments(T "" "TARGET;CATALOGUE;HEADER;REFERENCE" "" ${ARGN})
  _lc_trace_outputs(lc_add_trace_decoder)
  set(outputs ${header})
  set(args --decoder-out ${header})
  if(T_REFERENCE)
    get_filename_component(stem ${T_HEADER} NAME_WE)
    set(reference ${outdir}/${stem}_reference.cpp)
    list(APPEND outputs ${reference})
    list(APPEND args --reference-out ${reference})
  endif()
  add_custom_command(
    OUTPUT ${outputs}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${outdir}
    COMMAND /usr/bin/python3 ${LC_TRACE_GENERATOR} ${args} ${catalogue}
    DEPENDS ${LC_TRACE_GENERATOR} ${catalogue}
    COMMENT "Generating trace decoder table ${T_HEADER}"
    VERBATIM)
  target_sources(${T_TARGET} PRIVATE ${header})
  target_include_directories(${T_TARGET} PUBLIC ${outdir})
  if(T_REFERENCE)
    target_sources(${T_REFERENCE} PRIVATE ${reference})
    target_include_directories(${T_REFERENCE} PRIVATE ${outdir})
  endif()
endfunction()
