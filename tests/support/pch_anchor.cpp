// The test programs' precompiled header is built with this program (see CMakeLists.txt); it has no code.
