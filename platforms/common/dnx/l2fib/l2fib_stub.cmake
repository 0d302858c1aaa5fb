# Script mode: the C source of a link stub: one placeholder per name of the name list LIST, written to OUT.
include(${CMAKE_CURRENT_LIST_DIR}/../../../../cmake/lc_name_list.cmake)
lc_read_name_list(names ${LIST})
set(text "/* Link stub: names only; the loader binds them to the real library. */\n")
foreach(l IN LISTS names)
  string(APPEND text "char ${l}[8];\n")
endforeach()
file(WRITE ${OUT}.tmp "${text}")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
