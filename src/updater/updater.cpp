// The updater plug-in: asks the release server for the manifest of this platform, offers
// a newer version, downloads it beside the installed program, checks its minisign
// signature against the configured key and only then renames it over the program. The
// old program stays in place on every failure. The page restarts through the process
// plug-in afterwards.
#include "updater/updater.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>

#include "common/platform.hpp"
#include "framework/file_writes.hpp"
#include "framework/http_fetch.hpp"
#include "framework/log.hpp"
#include "framework/plugins.hpp"
#include "framework/relaunch.hpp"
#include "net/http_client.hpp"
#include "updater/minisign.hpp"

namespace fw::updater {
namespace {

constexpr std::string_view kTarget = "korvane_app_lib::framework::updater";
constexpr const char* kProgressEvent = "updater:progress";
// Progress events are sent per this many bytes (and at the end), not per network read.
constexpr std::size_t kProgressStep = 256 * 1024;


}  // namespace

namespace {

using json = fw::json;

struct UpdaterState {
  std::mutex mu;
  std::optional<Release> pending;       // the newer release the last check found
  std::filesystem::path staged;         // its verified download beside the program
  std::string staged_version;
  bool busy = false;                    // a download or install is running
};

// Marks the updater busy for one download or install; refuses a second at the same time.
class BusyGuard {
 public:
  explicit BusyGuard(std::shared_ptr<UpdaterState> s) : s_(std::move(s)) {
    std::lock_guard lk(s_->mu);
    if (s_->busy) return;
    s_->busy = owned_ = true;
  }
  ~BusyGuard() {
    if (!owned_) return;
    std::lock_guard lk(s_->mu);
    s_->busy = false;
  }
  bool owned() const { return owned_; }

 private:
  std::shared_ptr<UpdaterState> s_;
  bool owned_ = false;
};

const json* updater_settings(const AppHandle& app) {
  const auto& cfg = app->context().config;
  if (!cfg.is_object() || !cfg.contains("plugins") || !cfg["plugins"].is_object()) return nullptr;
  const auto& plugins = cfg["plugins"];
  if (!plugins.contains("updater") || !plugins["updater"].is_object()) return nullptr;
  return &plugins["updater"];
}

korvane::Result<minisign::PublicKey> configured_key(const AppHandle& app) {
  const json* s = updater_settings(app);
  if (!s || !s->contains("pubkey") || !(*s)["pubkey"].is_string())
    return korvane::fail("the updater has no public key configured");
  auto key = minisign::parse_public_key((*s)["pubkey"].get<std::string>());
  if (!key) return korvane::fail("the updater's public key is unusable: " + key.error());
  return key;
}

// One endpoint: the release it offers, none (204, or not newer), or why it failed.
awaitable<korvane::Result<std::optional<Release>>> ask_endpoint(const std::string& url, const std::string& current) {
  http::Request req;
  req.url = url;
  req.headers.emplace_back("Accept", "application/json");
  req.connect_timeout = std::chrono::seconds(10);
  req.total_timeout = std::chrono::seconds(30);
  req.max_body = 1u << 20;
  // Whoever could turn the manifest's address into plain http would decide which release
  // is offered: as for the download, every hop stays on https once the endpoint is.
  const bool over_tls = url.rfind("https://", 0) == 0;
  req.admit = [over_tls](const std::string& hop) -> korvane::Result<void> {
    if (over_tls && hop.rfind("https://", 0) != 0)
      return korvane::fail("error sending request for url (" + hop + "): redirect from https to http refused");
    return {};
  };
  auto res = co_await http::fetch(std::move(req));
  if (!res) co_return korvane::fail("Could not reach the release server: " + res.error());
  if (res->status == 204) co_return std::optional<Release>();
  if (res->status < 200 || res->status > 299)
    co_return korvane::fail("The release server answered " + std::to_string(res->status) +
                            (res->status_text.empty() ? "" : " " + res->status_text) + " for " + url);
  auto release = read_manifest(res->body, platform_key());
  if (!release) co_return korvane::fail("Invalid release manifest from " + url + ": " + release.error());
  if (!version_newer(release->version, current)) co_return std::optional<Release>();
  co_return std::optional<Release>(std::move(*release));
}

awaitable<korvane::Result<json>> check(AppHandle app, std::shared_ptr<UpdaterState> state) {
  const json* s = updater_settings(app);
  std::vector<std::string> endpoints;
  if (s && s->contains("endpoints") && (*s)["endpoints"].is_array())
    for (const auto& e : (*s)["endpoints"])
      if (e.is_string()) endpoints.push_back(expand_endpoint(e.get<std::string>()));
  if (endpoints.empty()) co_return korvane::fail("The updater has no release endpoint configured");
  const std::string current = app->context().version;
  std::string last_error;
  for (const auto& url : endpoints) {
    klog::info(kTarget, "Checking for updates at {}", url);
    auto r = co_await ask_endpoint(url, current);
    if (!r) {
      klog::warn(kTarget, "Update check failed: {}", r.error());
      last_error = r.error();
      continue;
    }
    std::lock_guard lk(state->mu);
    if (!*r) {
      state->pending.reset();
      co_return json(nullptr);
    }
    const Release& rel = **r;
    klog::info(kTarget, "Release {} is available (running {})", rel.version, current);
    state->pending = rel;
    co_return json{{"version", rel.version}, {"currentVersion", current}, {"date", rel.date}, {"body", rel.notes}};
  }
  // A server that cannot be asked is a failed check, never "no update".
  co_return korvane::fail(last_error);
}

// The files beside the program that hold a download not (yet) installed: removed when
// the download fails, when it is replaced or installed, and at the latest at shutdown.
std::mutex g_partial_mu;
std::set<std::filesystem::path> g_partial;

void track_partial(const std::filesystem::path& p) {
  std::lock_guard lk(g_partial_mu);
  g_partial.insert(p);
}
void untrack_partial(const std::filesystem::path& p) {
  std::lock_guard lk(g_partial_mu);
  g_partial.erase(p);
}

void remove_quietly(const std::filesystem::path& p) {
  std::error_code ec;
  std::filesystem::remove(p, ec);
  untrack_partial(p);
}

// The download's file while it is written: removed on every way out (an error, a refusal,
// the download's task ending under it) unless it is handed on.
class PartialFile {
 public:
  PartialFile(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) { track_partial(path_); }
  PartialFile(const PartialFile&) = delete;
  PartialFile& operator=(const PartialFile&) = delete;
  ~PartialFile() {
    close();
    if (!path_.empty()) remove_quietly(path_);
  }
  int fd() const { return fd_; }
  const std::filesystem::path& path() const { return path_; }
  int close() {
    int rc = fd_ >= 0 ? ::close(fd_) : 0;
    fd_ = -1;
    return rc;
  }
  // The verified file stays (still tracked until it is installed).
  std::filesystem::path keep() { return std::exchange(path_, {}); }

 private:
  int fd_;
  std::filesystem::path path_;
};

std::string partial_prefix(const std::filesystem::path& program) { return "." + program.filename().string() + ".update-"; }

// A new file beside the program, for the download (same directory: the final rename
// stays on one file system and so is atomic).
korvane::Result<std::pair<int, std::filesystem::path>> create_staging_file(const std::filesystem::path& program) {
  auto f = create_exclusive_file(program.parent_path(), partial_prefix(program));
  if (f.fd >= 0) return std::pair{f.fd, f.path};
  if (f.err == EEXIST) return korvane::fail("Cannot write the update beside " + program.string() + ": no free file name");
  return korvane::fail("Cannot write the update beside " + program.string() + ": " + os_error(f.err));
}

// Streams the release into a file beside the program and checks its signature. On any
// failure the file is removed and the error says why; on success its path is returned.
awaitable<korvane::Result<std::filesystem::path>> download_verified(AppHandle app, Release rel,
                                                                    std::filesystem::path program,
                                                                    std::uint64_t max_bytes) {
  // Everything that can refuse the release without the network comes first.
  auto key = configured_key(app);
  if (!key) co_return korvane::fail("Update refused: " + key.error());
  if (rel.signature.empty()) co_return korvane::fail("Update refused: the release " + rel.version + " carries no signature");
  auto sig = minisign::parse_signature(rel.signature);
  if (!sig) co_return korvane::fail("Update refused: the release's signature is malformed: " + sig.error());
  if (sig->key_id != key->key_id)
    co_return korvane::fail("Update refused: the release is signed with key " + minisign::key_id_text(sig->key_id) +
                            ", not with the configured key " + minisign::key_id_text(key->key_id));
  if (program.empty()) co_return korvane::fail("Cannot install the update: the path of the running program is unknown");
  struct stat old_stat {};
  if (::stat(program.c_str(), &old_stat) != 0)
    co_return korvane::fail("Cannot install the update over " + program.string() + ": " + os_error(errno));

  auto staged = create_staging_file(program);
  if (!staged) co_return korvane::fail(staged.error());
  PartialFile file(staged->first, staged->second);
  const std::string cannot_write = "Cannot write the update beside " + program.string() + ": ";

  net::HttpClientOptions options;
  options.timeout = std::chrono::minutes(30);
  auto client = net::HttpClient::create(options);
  if (!client) co_return korvane::fail("The update download failed: " + client.error());
  klog::info(kTarget, "Downloading release {} from {}", rel.version, rel.url);
  auto res = co_await client->get(rel.url);
  if (!res) co_return korvane::fail("The update download failed: " + res.error());
  if (!(*res)->success())
    co_return korvane::fail("The update download failed: the server answered " + (*res)->status_text());
  // A release server cannot fill the disk: the body ends at its declared length, and no
  // release may be larger than the limit.
  auto length = (*res)->content_length();
  if (length && *length > max_bytes)
    co_return korvane::fail("The update download failed: the server announced " + std::to_string(*length) +
                            " bytes, more than the " + std::to_string(max_bytes) + " bytes an update may have");
  (void)app->emit(kProgressEvent, json{{"event", "Started"},
                                       {"data", {{"contentLength", length ? json(*length) : json(nullptr)}}}});
  std::uint64_t received = 0;
  std::size_t unreported = 0;
  for (;;) {
    auto chunk = co_await (*res)->read_chunk();
    if (!chunk) co_return korvane::fail("The update download failed: " + chunk.error());
    if (!chunk->empty()) {
      received += chunk->size();
      if (length && received > *length)
        co_return korvane::fail("The update download failed: the server sent more than the " +
                                std::to_string(*length) + " bytes it announced");
      if (received > max_bytes)
        co_return korvane::fail("The update download failed: the release is larger than the " +
                                std::to_string(max_bytes) + " bytes an update may have");
      if (int err = write_all(file.fd(), *chunk)) co_return korvane::fail(cannot_write + os_error(err));
      unreported += chunk->size();
    }
    if (unreported > 0 && (unreported >= kProgressStep || chunk->empty())) {
      (void)app->emit(kProgressEvent, json{{"event", "Progress"}, {"data", {{"chunkLength", unreported}}}});
      unreported = 0;
    }
    if (chunk->empty()) break;
  }
  if (::fsync(file.fd()) != 0) co_return korvane::fail(cannot_write + os_error(errno));
  // The new program gets the old one's permission bits (never set-id bits).
  if (::fchmod(file.fd(), old_stat.st_mode & 0777) != 0) co_return korvane::fail(cannot_write + os_error(errno));
  if (file.close() != 0) co_return korvane::fail(cannot_write + os_error(errno));
  (void)app->emit(kProgressEvent, json{{"event", "Finished"}});

  auto verify = [k = *key, s = *sig, p = file.path()] { return minisign::verify_file(k, s, p); };
  auto verified = co_await spawn_blocking(std::move(verify));
  if (!verified) {
    klog::error(kTarget, "Release {} refused: {}", rel.version, verified.error());
    co_return korvane::fail("Update refused: " + verified.error() + "; nothing was installed");
  }
  co_return file.keep();
}

// Puts the verified file in the program's place (one rename: the program is either the
// old or the new one, never a mixture).
korvane::Result<void> replace_program(const std::filesystem::path& staged, const std::filesystem::path& program) {
  if (::rename(staged.c_str(), program.c_str()) != 0) {
    int err = errno;
    remove_quietly(staged);
    return korvane::fail("Cannot replace " + program.string() + " with the update: " + os_error(err));
  }
  untrack_partial(staged);
  int dir = ::open(program.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    (void)::fsync(dir);
    ::close(dir);
  }
  return {};
}

awaitable<korvane::Result<json>> download(AppHandle app, std::shared_ptr<UpdaterState> state, std::uint64_t max_bytes) {
  BusyGuard busy(state);
  if (!busy.owned()) co_return korvane::fail("An update is already being downloaded or installed");
  std::optional<Release> rel;
  {
    std::lock_guard lk(state->mu);
    rel = state->pending;
  }
  if (!rel) co_return korvane::fail("No update is available to install; check for updates first");
  auto staged = co_await download_verified(app, *rel, executable_path(), max_bytes);
  if (!staged) co_return korvane::fail(staged.error());
  std::lock_guard lk(state->mu);
  if (!state->staged.empty()) remove_quietly(state->staged);
  state->staged = *staged;
  state->staged_version = rel->version;
  co_return json(nullptr);
}

awaitable<korvane::Result<json>> install(AppHandle app, std::shared_ptr<UpdaterState> state) {
  BusyGuard busy(state);
  if (!busy.owned()) co_return korvane::fail("An update is already being downloaded or installed");
  std::filesystem::path staged;
  std::string version;
  {
    std::lock_guard lk(state->mu);
    staged = std::exchange(state->staged, {});
    version = state->staged_version;
  }
  if (staged.empty()) co_return korvane::fail("No downloaded update to install; download it first");
  const auto& program = executable_path();
  if (auto r = replace_program(staged, program); !r) {
    klog::error(kTarget, "Installing release {} failed: {}", version, r.error());
    co_return korvane::fail(r.error());
  }
  klog::info(kTarget, "Release {} installed at {}", version, program.string());
  std::lock_guard lk(state->mu);
  state->pending.reset();
  co_return json(nullptr);
}

awaitable<korvane::Result<json>> download_and_install(AppHandle app, std::shared_ptr<UpdaterState> state,
                                                      std::uint64_t max_bytes) {
  auto got = co_await download(app, state, max_bytes);
  if (!got) co_return got;
  co_return co_await install(app, state);
}

// Files of downloads that an earlier run left behind (it ended during a download, or
// before it installed one). A file whose process still runs is another instance's
// download in progress and stays.
void sweep_partial_downloads(const std::filesystem::path& program) {
  if (program.empty()) return;
  for (const auto& f : remove_files_of_ended_processes(program.parent_path(), partial_prefix(program)))
    klog::info(kTarget, "Removed the unfinished update download {}", f.string());
}

}  // namespace

void remove_unfinished_downloads() {
  std::set<std::filesystem::path> files;
  {
    std::lock_guard lk(g_partial_mu);
    files.swap(g_partial);
  }
  for (const auto& f : files) {
    std::error_code ec;
    std::filesystem::remove(f, ec);
  }
}

}  // namespace fw::updater

namespace fw::plugins {

Plugin updater(UpdaterOptions options) {
  Plugin p;
  p.name = "updater";
  auto state = std::make_shared<updater::UpdaterState>();
  const std::uint64_t max_bytes = options.max_download_bytes;
  p.setup = [](AppHandle) { updater::sweep_partial_downloads(executable_path()); };
  p.commands["check"] = [state](AppHandle app, json) { return updater::check(std::move(app), state); };
  p.commands["download"] = [state, max_bytes](AppHandle app, json) {
    return updater::download(std::move(app), state, max_bytes);
  };
  p.commands["install"] = [state](AppHandle app, json) { return updater::install(std::move(app), state); };
  p.commands["download_and_install"] = [state, max_bytes](AppHandle app, json) {
    return updater::download_and_install(std::move(app), state, max_bytes);
  };
  return p;
}

}  // namespace fw::plugins
