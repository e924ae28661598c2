// Writes the MP4 fuzz target's seed corpus: mp4_seed_maker OUT_DIR [MEDIA_DIR]

#include <cstdio>

#include "mp4_seeds.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s OUT_DIR [MEDIA_DIR]\n", argv[0]);
    return 2;
  }
  const int n = mirla::fuzz::write_mp4_seeds(argv[1], argc > 2 ? argv[2] : "");
  std::printf("%d seeds in %s\n", n, argv[1]);
  return 0;
}
