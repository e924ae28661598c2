// Runs files through the fuzz target's entry point without libFuzzer, so the
// seeds and every saved crash input replay in an ordinary sanitizer build:
//   mp4_fuzz_replay [--make-seeds OUT_DIR MEDIA_DIR] PATH...
// Each PATH is a file or a directory of files; missing paths are skipped.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "mp4_seeds.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace fs = std::filesystem;

static int replay(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  const std::vector<uint8_t> bytes(std::istreambuf_iterator<char>(in), {});
  LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
  return 1;
}

int main(int argc, char** argv) {
  std::vector<std::string> paths;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--make-seeds") == 0 && i + 2 < argc) {
      mirla::fuzz::write_mp4_seeds(argv[i + 1], argv[i + 2]);
      paths.push_back(argv[i + 1]);
      i += 2;
    } else {
      paths.push_back(argv[i]);
    }
  }
  int count = 0;
  for (const std::string& path : paths) {
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
      for (const auto& entry : fs::directory_iterator(path, ec)) {
        if (entry.is_regular_file()) count += replay(entry.path());
      }
    } else if (fs::is_regular_file(path, ec)) {
      count += replay(path);
    }
  }
  std::printf("replayed %d inputs\n", count);
  return count > 0 ? 0 : 1;
}
