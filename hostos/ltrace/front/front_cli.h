// The trace-show front end's command line.
#pragma once

int ltrace_front_main(int argc, char **argv);
