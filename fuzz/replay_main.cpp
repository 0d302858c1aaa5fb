// Replays a seed corpus through a libFuzzer entry point without libFuzzer, so ordinary builds check the seeds.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

// Feeds seed files, named directly or found by walking directories, one after another to the
// linked target in a single process, stopping at the first that cannot be opened.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

static int replay(const std::filesystem::path &p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", p.c_str());
    return 1;
  }
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The target's result is dropped, so it can signal failure only by ending the process. An empty
  // seed arrives as null with size 0.
  LLVMFuzzerTestOneInput(bytes.empty() ? nullptr : bytes.data(), bytes.size());
  return 0;
}

int main(int argc, char **argv) {
  size_t n = 0;
  for (int i = 1; i < argc; ++i) {
    std::filesystem::path arg(argv[i]);
    if (std::filesystem::is_directory(arg)) {
      for (const auto &e : std::filesystem::recursive_directory_iterator(arg))
        if (e.is_regular_file()) {
          if (replay(e.path()) != 0) return 1;
          ++n;
        }
    } else {
      if (replay(arg) != 0) return 1;
      ++n;
    }
  }
  // Without this, an empty corpus directory would pass as success.
  if (n == 0) {
    std::fprintf(stderr, "no seed inputs found\n");
    return 1;
  }
  std::printf("replayed %zu inputs\n", n);
  return 0;
}
