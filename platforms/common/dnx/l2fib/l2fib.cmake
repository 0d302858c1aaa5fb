# The four L2 libraries link each other in a cycle (bridging: engine, snooping, cross-connect; cross-connect:
# bridging, engine; engine: bridging). Each is linked against link stubs of its peers: a stub carries the peer's
# exported names and its soname and nothing else, so a library records its peers as needed and leaves their names
# to the loader, while every other name must resolve at link time. The stubs are made from the peers' export
# lists, so the cycle links in any build order. The four land in one folder and find each other there ($ORIGIN).

set(L2FIB_LIB_DIR ${CMAKE_BINARY_DIR}/l2fib)
set(L2FIB_STUB_DIR ${CMAKE_BINARY_DIR}/l2fib_link_stubs)
set(L2FIB_COMMON_INCLUDE ${CMAKE_SOURCE_DIR}/platforms/common/dnx/l2fib/common/include)
set(L2FIB_TRACEPOINTS ${CMAKE_SOURCE_DIR}/platforms/common/dnx/l2fib/common/src/l2fib.tracepoints)

# l2fib_link_stub(NAME <library> EXPORTS <name list>): the target <library>_link_stub builds the stub.
function(l2fib_link_stub)
  cmake_parse_arguments(S "" "NAME;EXPORTS" "" ${ARGN})
  get_filename_component(list ${S_EXPORTS} ABSOLUTE)
  set(src ${L2FIB_STUB_DIR}/${S_NAME}_stub.c)
  set(out ${L2FIB_STUB_DIR}/${S_NAME}.so)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DLIST=${list} -DOUT=${src} -P ${CMAKE_SOURCE_DIR}/platforms/common/dnx/l2fib/l2fib_stub.cmake
    COMMAND ${CMAKE_C_COMPILER} -shared -nostdlib -fPIC -o ${out} ${src} -Wl,-soname,${S_NAME}.so
    DEPENDS ${list} ${CMAKE_SOURCE_DIR}/platforms/common/dnx/l2fib/l2fib_stub.cmake ${CMAKE_SOURCE_DIR}/cmake/lc_name_list.cmake
    COMMENT "Link stub of ${S_NAME}"
    VERBATIM)
  add_custom_target(${S_NAME}_link_stub DEPENDS ${out})
endfunction()

# l2fib_add_library(NAME <lib> SOURCES ... EXPORTS <name list> [PEERS <lib>...] [OBJECTS ...] [LIBS ...])
function(l2fib_add_library)
  cmake_parse_arguments(L "" "NAME;EXPORTS" "SOURCES;PEERS;LIBS;SYSLOG;OBJECTS" ${ARGN})
  lc_add_library(NAME ${L_NAME} SOURCES ${L_SOURCES} EXPORTS ${L_EXPORTS}
    PRIVATE_INCLUDE ${CMAKE_CURRENT_SOURCE_DIR} ${L2FIB_COMMON_INCLUDE}
    OBJECTS ${L_OBJECTS} LIBS hostos ${L_LIBS} WHITEBOX)
  lc_add_trace_catalogue(TARGET ${L_NAME}_objects CATALOGUE ${L2FIB_TRACEPOINTS} HEADER l2fib_tp.h)
  if(L_SYSLOG)
    get_filename_component(stem ${L_SYSLOG} NAME_WLE)
    lc_add_syslog_catalogue(TARGET ${L_NAME}_objects CATALOGUE ${L_SYSLOG} HEADER ${stem}_msgs.h)
  endif()
  set_target_properties(${L_NAME} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${L2FIB_LIB_DIR} BUILD_RPATH "$ORIGIN")
  if(L_PEERS)
    target_link_options(${L_NAME} PRIVATE -Wl,--no-as-needed)
    foreach(peer IN LISTS L_PEERS)
      target_link_options(${L_NAME} PRIVATE -Wl,${L2FIB_STUB_DIR}/${peer}.so)
      add_dependencies(${L_NAME} ${peer}_link_stub)
    endforeach()
  endif()
  l2fib_link_stub(NAME ${L_NAME} EXPORTS ${L_EXPORTS})
endfunction()
