/* A decoder plug-in for the front end's tests: prints the command line its entry gets and a count of its calls
 * (state a second call in the process must find), and answers N for a last argument "rc=N". */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int g_calls;

__attribute__((visibility("default"))) int lt_front_test_entry(int argc, char **argv) {
  ++g_calls;
  printf("call %d:", g_calls);
  for (int i = 0; i < argc; ++i) printf(" [%s]", argv[i]);
  printf("%s\n", argv[argc] ? " unterminated" : "");
  fflush(stdout);
  if (argc > 1 && strncmp(argv[argc - 1], "rc=", 3) == 0) return atoi(argv[argc - 1] + 3);
  return 0;
}
