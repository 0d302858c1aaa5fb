# Script mode: the C source of a link stub: one placeholder per name of the name list LIST (one a line, '#' starts
# a comment), written to OUT.
file(STRINGS ${LIST} lines)
set(text "/* Link stub: names only; the loader binds them to the real library. */\n")
foreach(l IN LISTS lines)
  string(REGEX REPLACE "#.*" "" l "${l}")
  string(STRIP "${l}" l)
  if(NOT l STREQUAL "")
    string(APPEND text "char ${l}[8];\n")
  endif()
endforeach()
file(WRITE ${OUT}.tmp "${text}")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
