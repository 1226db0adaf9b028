/*
 * Starts the desktop's opener as a child process through posix_spawnp, which searches PATH and
 * passes the current environment, and reaps that child on a detached thread so that no caller
 * waits for it. open_external checks the target and passes it as the opener's only argument.
 * reveal_in_file_manager asks the session bus's file manager to show the file, or uses "open -R"
 * on macOS. If the file manager cannot be reached, it opens the file's folder through
 * open_external instead.
 */
#include "framework/opener.hpp"

#include <gio/gio.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "common/platform.hpp"
#include "framework/signal_stack.hpp"

extern char** environ;

namespace fw::opener {
namespace {

// cargv points into argv's strings, so it stays valid only while argv does; that covers the spawn
// call.
korvane::Result<void> spawn_detached(const std::vector<std::string>& argv) {
  std::vector<char*> cargv;
  for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  // The agent ignores SIGPIPE, and an ignored signal stays ignored across exec: the
  // opener starts with the default.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &pipe_signal);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  // No file actions are given, so the child inherits every descriptor not marked close-on-exec.
  int rc = posix_spawnp(&pid, cargv[0], nullptr, &attr, cargv.data(), environ);
  posix_spawnattr_destroy(&attr);
  // posix_spawnp returns its error number instead of setting errno, hence strerror(rc).
  if (rc != 0) return korvane::fail("Failed to start " + argv[0] + ": " + std::strerror(rc));
  // Reap it whenever it ends, without holding anyone up.
  thread_with_signal_stack([pid] {
    int status = 0;
    // Retries only when a signal interrupts the wait; the exit status is never looked at.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

}  // namespace

korvane::Result<void> open_external(const std::string& target) {
  if (target.empty()) return korvane::fail("nothing to open");
  // A leading "-" would read as an option of the opener.
  if (target.front() == '-') return korvane::fail("refusing to open " + target);
  return spawn_detached({std::string(platform::kUrlOpener), target});
}

korvane::Result<void> reveal_in_file_manager(const std::string& path) {
  std::error_code ec;
  auto abs = std::filesystem::absolute(path, ec);
  if (ec || !std::filesystem::exists(abs, ec)) return korvane::fail("No such file: " + path);
  // The D-Bus route below is for the other desktops.
  if constexpr (platform::kMacos) return spawn_detached({"open", "-R", abs.string()});
  GError* err = nullptr;
  // ShowItems takes a list of URIs and a startup id, here empty. A path that cannot become a URI
  // is sent as an empty string. A failed call or one past 5000 ms leaves reply null and falls
  // through to the folder.
  if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err)) {
    gchar* uri = g_filename_to_uri(abs.c_str(), nullptr, nullptr);
    GVariantBuilder items;
    g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&items, "s", uri ? uri : "");
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(ass)", &items, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    g_free(uri);
    g_object_unref(bus);
    if (reply) {
      g_variant_unref(reply);
      return {};
    }
  }
  // err is set only when the bus itself could not be reached.
  if (err) g_error_free(err);
  // A directory opens itself; a file opens the folder that holds it.
  auto dir = std::filesystem::is_directory(abs, ec) ? abs : abs.parent_path();
  return open_external(dir.string());
}

}  // namespace fw::opener
