/*
 * Creates a uniquely named directory with mkdtemp and removes it recursively on destruction;
 * ScopedChdir saves the working directory and restores it. Both destructors pass an error_code, so
 * cleanup failures are ignored rather than thrown.
 */
#include "support/temp_dir.h"

#include <stdlib.h>

#include <stdexcept>

namespace mirla::testing {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "mirla-test-XXXXXX").string();
  // mkdtemp replaces the X's in place, so tmpl then holds the created name.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

ScopedChdir::ScopedChdir(const std::filesystem::path& dir) : old_(std::filesystem::current_path()) {
  std::filesystem::current_path(dir);
}

ScopedChdir::~ScopedChdir() {
  std::error_code ec;
  std::filesystem::current_path(old_, ec);
}

}  // namespace mirla::testing
