// Image and directory helpers of the FPD tests, fuzz targets and benchmark: files of the run directory.
#pragma once

#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "hostos/rundir/rundir.h"

namespace optest {

// Entries of a directory of the run directory (0 when it does not exist).
inline size_t dir_entries(const char *platform_dir) {
  char path[1024];
  if (hostos_path(platform_dir, path, sizeof path) != 0) return 0;
  DIR *d = opendir(path);
  if (d == nullptr) return 0;
  size_t n = 0;
  while (dirent *e = readdir(d))
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) n++;
  closedir(d);
  return n;
}

// Writes a file of the run directory (parents made): false when it cannot.
inline bool put_run_file(const std::string &platform_path, const void *data, size_t size) {
  char path[1024];
  if (hostos_path_mkparents(platform_path.c_str(), path, sizeof path) != 0) return false;
  FILE *f = fopen(path, "wb");
  if (f == nullptr) return false;
  const bool ok = size == 0 || fwrite(data, 1, size, f) == size;
  return fclose(f) == 0 && ok;
}

}  // namespace optest
