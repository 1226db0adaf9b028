// Times browser::download::extract_chrome_archive on one archive.
// Usage: korvane_bench_extract <archive.zip> <target-dir>
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "browser/download.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <archive.zip> <target-dir>\n", argv[0]);
    return 2;
  }
  // Every run extracts into an empty directory, and this setup happens before the clock starts.
  std::filesystem::remove_all(argv[2]);
  std::filesystem::create_directories(argv[2]);
  // steady_clock cannot jump with wall-clock changes, and only the extraction call lies between
  // the two reads.
  auto start = std::chrono::steady_clock::now();
  auto r = browser::download::extract_chrome_archive(argv[1], argv[2]);
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // A failed extraction exits with 1, while a wrong argument count exits with 2.
  if (!r) {
    std::fprintf(stderr, "extraction failed: %s\n", r.error().c_str());
    return 1;
  }
  std::printf("korvane extract: %.3f s\n", secs);
  return 0;
}
