/*
 * Restarts the running program: it resolves the executable's path once, reads the process's
 * arguments from /proc, drops deep-link arguments, and spawns the program again with the current
 * environment.
 */
#include "framework/relaunch.hpp"

#include <spawn.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string_view>

extern char** environ;

namespace fw {

bool is_deep_link(std::string_view arg) {
  constexpr std::string_view kScheme = "korvane://";
  if (arg.size() < kScheme.size()) return false;
  for (std::size_t i = 0; i < kScheme.size(); ++i) {
    char c = arg[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kScheme[i]) return false;
  }
  return true;
}

const std::filesystem::path& executable_path() {
  static const std::filesystem::path path = [] {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : p;
  }();
  return path;
}

std::vector<std::string> process_args() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  auto all = ss.str();
  std::vector<std::string> out;
  std::size_t start = 0;
  // Splits on NUL bytes; the trailing NUL ends the loop, so "a\0b\0" yields {"a", "b"} and an
  // empty file yields nothing.
  while (start < all.size()) {
    auto end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    out.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

korvane::Result<void> relaunch() {
  const auto& exe = executable_path();
  if (exe.empty()) return korvane::fail("the path of the running program is unknown");
  auto args = process_args();
  std::vector<std::string> keep;
  for (std::size_t i = 0; i < args.size(); ++i)
    if (i == 0 || !is_deep_link(args[i])) keep.push_back(args[i]);
  if (keep.empty()) keep.push_back(exe.string());
  std::vector<char*> argv;
  // These pointers point into keep, which must stay alive until posix_spawn returns.
  for (auto& a : keep) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv.data(), environ);
  if (rc != 0) return korvane::fail("cannot start " + exe.string() + ": " + std::strerror(rc));
  return {};
}

}  // namespace fw
