/*
 * Downloads the pinned Chrome for Testing build and installs it under "chrome-binaries" in the
 * application data directory. download_chrome_rust claims a process-wide running flag and streams
 * the HTTP body into "chrome-temp.zip", doing each disk write on a blocking thread and emitting
 * throttled progress events. It then fsyncs the archive, unpacks it into a staging directory and
 * checks that the executable is there. install_tree swaps the staged entries in, rolling back if a
 * move fails, and create_chrome_metadata writes "chrome-info.json"; the download command then sets
 * "chrome_ever_installed" in the store. check_chrome_installed tries the lookup's candidate
 * directories in order and verifies the executable that each metadata file names.
 */
#include "browser/download.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <boost/url/parse.hpp>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <set>

#include "browser/chrome_path.hpp"
#include "browser/files.hpp"
#include "common/platform.hpp"
#include "framework/log.hpp"
#include "net/http_client.hpp"
#include "state/config.hpp"

namespace browser::download {
namespace {

namespace fs = std::filesystem;
// Log target for every message written by this file.
constexpr std::string_view kTarget = "korvane_app_lib::browser::download";

// Names inside the installation directory used while a new tree is swapped in.
constexpr std::string_view kStagingDir = ".chrome-staging";
// Entries replaced during a swap wait here until the swap completes, so they can be moved back if
// a later move fails. install_tree empties it at the start and at the end.
constexpr std::string_view kPreviousDir = ".chrome-previous";

// stat follows symlinks, so a dangling link counts as missing. Any stat failure, such as
// permission denied, also reads as absent.
bool path_exists(const fs::path& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0;
}

// The executable's path below the archive's top directory ("chrome" here).
std::string_view executable_within_base() {
  // Only the first path component is dropped: "top/sub/exe" gives "sub/exe", and a value with no
  // slash is returned whole.
  std::string_view full = platform::kChromeExecutableInArchive;
  auto slash = full.find('/');
  return slash == std::string_view::npos ? full : full.substr(slash + 1);
}

// Handles archives that unpack into a "chrome-<platform>" folder and archives that unpack flat.
// With target T and platform p, the result is T/chrome-p/<exe> when T/chrome-p exists as any kind
// of entry, else T/<exe>.
fs::path expected_executable(const fs::path& target, std::string_view platform_name) {
  fs::path top = target / ("chrome-" + std::string(platform_name));
  fs::path base = path_exists(top) ? top : target;
  return base / std::string(executable_within_base());
}

// Moves every top-level entry of `staging` into `install`, replacing entries of the same
// name, then removes what was replaced. On a failed move the entries already replaced are
// put back, so the old tree stays whole.
korvane::Result<void> install_tree(const fs::path& staging, const fs::path& install) {
  std::error_code ec;
  const fs::path previous = install / std::string(kPreviousDir);
  // Clears a set-aside directory left by an earlier interrupted swap so that renames into it
  // cannot collide. Its error is not checked, because the directory_iterator below overwrites ec.
  fs::remove_all(previous, ec);
  // Names are collected before anything moves, so the loop below never iterates a directory it is
  // emptying.
  std::vector<std::string> names;
  for (fs::directory_iterator it(staging, ec), end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename().string());
  // An unreadable staging directory fails here, before anything in the installation has moved.
  if (ec) return korvane::fail(files::error_text(ec));

  // Records each completed swap in order, so roll_back can undo them newest first.
  std::vector<std::pair<std::string, bool>> moved;  // name, whether an old entry was set aside
  // For each completed swap, the new entry goes back to staging and any set-aside old entry
  // returns from previous. Errors are ignored here, so the rollback is best effort.
  auto roll_back = [&] {
    std::error_code rec;
    for (auto it = moved.rbegin(); it != moved.rend(); ++it) {
      fs::rename(install / it->first, staging / it->first, rec);
      if (it->second) fs::rename(previous / it->first, install / it->first, rec);
    }
  };
  for (const auto& name : names) {
    const fs::path dest = install / name;
    // symlink_status does not follow links, so a symlink at dest, even a dangling one, is set
    // aside rather than overwritten. Any status other than not_found, including an error, counts
    // as an old entry.
    bool had_old = fs::symlink_status(dest, ec).type() != fs::file_type::not_found;
    // Cleared so that a status-query error cannot be mistaken for a failure of the rename below.
    ec.clear();
    if (had_old) {
      // previous is created only when something actually has to be set aside.
      fs::create_directories(previous, ec);
      if (!ec) fs::rename(dest, previous / name, ec);
      // The current entry was not touched, so only the earlier swaps are undone.
      if (ec) {
        auto text = files::error_text(ec);
        roll_back();
        return korvane::fail(text);
      }
    }
    // If the new entry cannot be moved in, the old entry just set aside goes back first, and then
    // the earlier swaps are undone.
    fs::rename(staging / name, dest, ec);
    if (ec) {
      auto text = files::error_text(ec);
      if (had_old) {
        std::error_code rec;
        fs::rename(previous / name, dest, rec);
      }
      roll_back();
      return korvane::fail(text);
    }
    // An entry is recorded only after both of its renames have succeeded.
    moved.emplace_back(name, had_old);
  }
  // By now staging should be empty and previous holds only replaced entries. Removal errors are
  // not reported, because the new tree is already in place.
  fs::remove_all(staging, ec);
  fs::remove_all(previous, ec);
  return {};
}

// One download at a time: two would share the temporary archive and the staging tree.
std::atomic<bool> g_download_running{false};

// RAII claim on g_download_running. compare_exchange lets only one caller turn false into true.
// Only the owner clears the flag, so a refused second call cannot release the first call's claim.
struct RunningFlag {
  bool owned = false;
  RunningFlag() {
    bool expected = false;
    owned = g_download_running.compare_exchange_strong(expected, true);
  }
  ~RunningFlag() {
    if (owned) g_download_running.store(false);
  }
};

}  // namespace

// ---------------------------------------------------------------------------------------
// Records and figures

fw::json to_json(const DownloadProgress& p) {
  fw::json j = fw::json::object();
  j["percentage"] = p.percentage;
  j["downloadedBytes"] = p.downloadedBytes;
  j["totalBytes"] = p.totalBytes;
  j["speedMbps"] = p.speedMbps;
  j["etaSeconds"] = p.etaSeconds;
  return j;
}

// Speed is bytes / 1048576 / seconds. Example: 10485760 of 52428800 bytes after 2 s gives speed 5,
// percentage 20 and an ETA of (50 − 10) / 5 = 8 s. With total 0, percentage and ETA stay 0. With
// zero elapsed time, only the percentage is filled in.
DownloadProgress progress_figures(std::uint64_t written, std::uint64_t total, std::chrono::nanoseconds elapsed) {
  DownloadProgress p;
  p.downloadedBytes = written;
  p.totalBytes = total;
  const double w = static_cast<double>(written);
  const double t = static_cast<double>(total);
  const double secs = static_cast<double>(elapsed.count()) / 1e9;
  if (secs > 0) {
    p.speedMbps = w / secs / 1048576.0;
    if (total != 0) {
      p.percentage = w / t * 100.0;
      if (p.speedMbps != 0) {
        double eta = ((t - w) / 1048576.0) / p.speedMbps;
        // Casting an out-of-range double to an integer is undefined behavior. So NaN and
        // non-positive values become 0, and anything at or above 2^64 saturates to the uint64
        // maximum.
        if (!(eta > 0))  // negative or NaN
          p.etaSeconds = 0;
        else if (eta >= 18446744073709551616.0)
          p.etaSeconds = std::numeric_limits<std::uint64_t>::max();
        else
          p.etaSeconds = static_cast<std::uint64_t>(eta);
      }
    }
  } else if (total != 0) {
    p.percentage = w / t * 100.0;
  }
  return p;
}

// duration_cast truncates, so 499.9 ms counts as 499 and no event is due. Since written grows
// before each check, written == total never matches when total is 0, and unknown-length downloads
// get time-based events only.
bool progress_due(std::chrono::nanoseconds since_last, std::uint64_t written, std::uint64_t total) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(since_last).count() >= 500 || written == total;
}

std::string get_download_base_url() {
  const char* v = std::getenv("CHROME_DOWNLOAD_BASE_URL");
  // An unset, empty or non-UTF-8 value falls back silently. A value that fails the origin check
  // below falls back with a warning.
  if (!v || !*v || !files::valid_utf8(v)) return std::string(kDefaultDownloadBaseUrl);
  std::string text(v);
  while (!text.empty() && text.back() == '/') text.pop_back();
  auto u = boost::urls::parse_absolute_uri(text);
  bool ok = u && u->scheme_id() == boost::urls::scheme::https && u->has_authority() && !u->has_userinfo() &&
            !u->encoded_host().empty() && u->encoded_path().empty() && !u->has_query() && !u->has_fragment();
  if (!ok) {
    klog::warn(kTarget, "Ignoring CHROME_DOWNLOAD_BASE_URL (not an https origin): {}", text);
    return std::string(kDefaultDownloadBaseUrl);
  }
  return text;
}

std::string download_url(std::string_view base, std::string_view build_id, std::string_view platform_name) {
  // No escaping is applied: the build id and platform go into the path exactly as given.
  return fmt::format("{}/chrome-for-testing-public/{}/{}/chrome-{}.zip", base, build_id, platform_name,
                     platform_name);
}

std::string rfc3339_utc(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  // For times before 1970 the remainder is negative, so one second is borrowed. Example: −1.5 s
  // gives secs −1 and frac −500000000, which become secs −2 and frac 500000000, printed as
  // 1969-12-31T23:59:58.500+00:00.
  auto ns = duration_cast<nanoseconds>(t.time_since_epoch()).count();
  std::int64_t secs = ns / 1'000'000'000;
  std::int64_t frac = ns % 1'000'000'000;
  if (frac < 0) {
    frac += 1'000'000'000;
    --secs;
  }
  std::time_t tt = static_cast<std::time_t>(secs);
  std::tm tm{};
  // gmtime_r is the reentrant form, so concurrent calls do not share a static tm.
  gmtime_r(&tt, &tm);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                                tm.tm_hour, tm.tm_min, tm.tm_sec);
  if (frac != 0) {
    // Uses the shortest exact width: 500000000 gives ".500", 123456000 gives ".123456", and 1
    // gives ".000000001".
    if (frac % 1'000'000 == 0)
      out += fmt::format(".{:03}", frac / 1'000'000);
    else if (frac % 1000 == 0)
      out += fmt::format(".{:06}", frac / 1000);
    else
      out += fmt::format(".{:09}", frac);
  }
  return out + "+00:00";
}

korvane::Result<std::string> find_chrome_executable(const fs::path& target, std::string_view platform_name) {
  // Only existence is checked here. lossy_utf8 replaces bytes that are not UTF-8 with U+FFFD so
  // the path can go into JSON metadata.
  fs::path exe = expected_executable(target, platform_name);
  if (!path_exists(exe))
    return korvane::fail(fmt::format("Chrome executable not found at expected location: {}", exe.string()));
  return files::lossy_utf8(exe.native());
}

korvane::Result<void> create_chrome_metadata(const fs::path& target, std::string_view platform_name,
                                             std::string_view build_id, std::string_view executable_path) {
  // Sorted keys: nlohmann::json keeps its members in ascending order.
  nlohmann::json meta = nlohmann::json::object();
  meta["platform"] = std::string(platform_name);
  meta["buildId"] = std::string(build_id);
  meta["executablePath"] = std::string(executable_path);
  meta["downloadedAt"] = rfc3339_utc(std::chrono::system_clock::now());
  // Serializes with no indentation. error_handler_t::replace substitutes U+FFFD for invalid UTF-8
  // in any string instead of throwing.
  const std::string text = meta.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  const fs::path file = target / "chrome-info.json";
  // The write goes straight to the final file name through files::write_file.
  if (auto w = files::write_file(file, text); !w) return korvane::fail("Failed to write metadata file: " + w.error());
  klog::info(kTarget, "Metadata file created at: {}", file.string());
  return {};
}

korvane::Result<void> mark_chrome_installed(const fw::AppHandle& app) {
  fw::Store* store = nullptr;
  try {
    // store() can throw; the exception becomes an error text instead of escaping.
    store = &app->store("store.json");
  } catch (const std::exception& e) {
    return korvane::fail(std::string("Failed to access store: ") + e.what());
  }
  // This is the only place shown that writes the flag, and it only ever writes true.
  store->set("chrome_ever_installed", fw::json(true));
  if (auto s = store->save(); !s) return korvane::fail("Failed to save store: " + s.error());
  klog::info(kTarget, "Chrome marked as installed in persistent store");
  return {};
}

korvane::Result<bool> get_chrome_ever_installed(const fw::AppHandle& app) {
  fw::Store* store = nullptr;
  try {
    store = &app->store("store.json");
  } catch (const std::exception& e) {
    return korvane::fail(std::string("Failed to access store: ") + e.what());
  }
  auto v = store->get("chrome_ever_installed");
  // A missing key or a non-boolean value reads as false, not as an error.
  const bool answer = v && v->is_boolean() && v->get<bool>();
  klog::debug(kTarget, "Chrome ever installed: {}", answer);
  return answer;
}

korvane::Result<bool> check_chrome_installed(const fw::AppHandle& app) {
  klog::info(kTarget, "Checking if Chrome for Testing is installed");
  klog::debug(kTarget, "Production mode: checking app data directory");
  auto data_dir = chrome_path::app_data_dir(app);
  if (!data_dir) return korvane::fail(data_dir.error());
  // A candidate that cannot be read, does not parse, names a missing executable or lacks an
  // execute bit is logged and skipped. Only a missing data directory is an error; the first
  // candidate that passes every check yields true.
  for (const auto& dir : chrome_path::candidate_dirs(*data_dir)) {
    const fs::path meta_path = dir / "chrome-info.json";
    klog::debug(kTarget, "Checking: {}", meta_path.string());
    if (!path_exists(meta_path)) continue;
    auto text = files::read_utf8_file(meta_path);
    if (!text) {
      klog::warn(kTarget, "Failed to read metadata at {}: {}", meta_path.string(), text.error());
      continue;
    }
    auto meta = korvane::strict_json::read_text<ChromeMetadata>(*text);
    if (!meta) {
      klog::warn(kTarget, "Failed to parse metadata at {}: {}", meta_path.string(), meta.error());
      continue;
    }
    const fs::path exe(meta->executablePath);
    if (!path_exists(exe)) {
      klog::warn(kTarget, "Chrome executable not found at: {}", meta->executablePath);
      continue;
    }
    struct stat st{};
    if (::stat(exe.c_str(), &st) != 0) {
      klog::warn(kTarget, "Failed to check permissions for: {}", meta->executablePath);
      continue;
    }
    // 0111 is the union of the owner, group and other execute bits. Any one of them passes; this
    // does not check that the current user may execute the file.
    if ((st.st_mode & 0111) == 0) {
      klog::warn(kTarget, "Chrome is not executable: {}", meta->executablePath);
      continue;
    }
    klog::info(kTarget, "✓ Chrome for Testing found and verified at: {}", meta->executablePath);
    return true;
  }
  klog::info(kTarget, "Chrome for Testing not found");
  return false;
}

// ---------------------------------------------------------------------------------------
// The download

fw::awaitable<korvane::Result<std::string>> download_chrome_rust(fw::AppHandle app) {
  klog::info(kTarget, "Starting Chrome download process");
  // Held across every co_await, so the flag is released on each return path, including early
  // failures.
  RunningFlag running;
  if (!running.owned) co_return korvane::fail("A Chrome download is already in progress");

  auto data_dir = chrome_path::app_data_dir(app);
  if (!data_dir) co_return korvane::fail(data_dir.error());
  // Every file this download touches lives under this directory: the archive, staging, the
  // set-aside entries and the metadata.
  const fs::path install = *data_dir / "chrome-binaries";
  std::error_code ec;
  fs::create_directories(install, ec);
  if (ec) co_return korvane::fail("Failed to create chrome-binaries directory: " + files::error_text(ec));
  klog::info(kTarget, "Downloading Chrome to: {}", install.string());

  const std::string build_id = config::get_chrome_build_id();
  const std::string platform_name(platform::kChromePlatform);
  const std::string url = download_url(get_download_base_url(), build_id, platform_name);
  klog::info(kTarget, "Downloading Chrome from: {}", url);

  net::HttpClientOptions options;
  options.timeout = config::DOWNLOAD_TIMEOUT;
  auto client = net::HttpClient::create(options);
  if (!client) co_return korvane::fail("Failed to create HTTP client: " + client.error());

  auto request = client->get(url);
  auto response = co_await std::move(request);
  if (!response) co_return korvane::fail("Failed to initiate download: " + response.error());
  auto& body = **response;
  if (!body.success())
    co_return korvane::fail(fmt::format("Download failed with status: {}. Please check if Chrome {} is available for {}",
                                        body.status_text(), build_id, platform_name));

  // A missing Content-Length becomes 0, which progress_figures treats as unknown.
  const std::uint64_t total = body.content_length().value_or(0);
  klog::info(kTarget, "Download size: {} bytes", total);

  const fs::path archive = install / "chrome-temp.zip";
  // O_TRUNC overwrites an archive left by an earlier run. O_CLOEXEC keeps the descriptor out of
  // any spawned child.
  UniqueFd out(::open(archive.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!out.valid()) co_return korvane::fail("Failed to create temporary file: " + files::os_error_text(errno));

  const auto start = fw::Clock::now();
  auto last_event = start;
  std::uint64_t written = 0;
  // An empty chunk marks the end of the body. Each non-empty chunk is written on a blocking thread
  // so that disk I/O does not stall the event loop.
  for (;;) {
    auto next = body.read_chunk();
    auto chunk = co_await std::move(next);
    if (!chunk) co_return korvane::fail("Failed to read chunk: " + chunk.error());
    if (chunk->empty()) break;
    const int fd = out.get();
    const std::string_view data = *chunk;
    // g++ 12 mishandles temporaries inside co_await: bind the work and its awaitable first.
    auto work = [fd, data] { return write_all(fd, data.data(), data.size()); };
    // The lambda captures only the descriptor and a view into chunk. chunk lives until this
    // write's co_await completes, so the view stays valid.
    auto task = fw::spawn_blocking(std::move(work));
    auto w = co_await std::move(task);
    if (!w) co_return korvane::fail("Failed to write chunk: " + w.error());
    written += data.size();
    const auto now = fw::Clock::now();
    if (progress_due(now - last_event, written, total)) {
      // The emit result is discarded: progress events are best effort and never fail the download.
      auto payload = to_json(progress_figures(written, total, now - start));
      (void)app->emit("chrome-download-progress", payload);
      last_event = now;
    }
  }
  {
    // fsync makes sure the archive has reached the disk before extraction reads it. The close
    // result is checked as well, because close can report a deferred write error.
    const int fd = out.get();
    auto work = [fd]() -> korvane::Result<void> {
      if (::fsync(fd) != 0) return korvane::fail(files::os_error_text(errno));
      return {};
    };
    auto task = fw::spawn_blocking(std::move(work));
    auto flushed = co_await std::move(task);
    if (!flushed) co_return korvane::fail("Failed to flush file: " + flushed.error());
    if (auto c = out.close(); !c) co_return korvane::fail("Failed to flush file: " + c.error());
  }

  klog::info(kTarget, "Download completed, extracting archive...");
  // The new tree is unpacked beside the installed one and replaces it only once it is
  // complete and holds the executable, so a failure leaves a working browser working.
  const fs::path staging = install / std::string(kStagingDir);
  // Runs on a blocking thread. It clears a stale staging tree from an earlier attempt, extracts
  // the archive, and removes a partial tree on failure so the next run starts clean.
  auto extract_work = [archive, staging]() -> korvane::Result<void> {
    std::error_code e;
    fs::remove_all(staging, e);
    fs::create_directories(staging, e);
    if (e) return korvane::fail("Failed to create directory: " + files::error_text(e));
    auto r = extract_chrome_archive(archive, staging);
    if (!r) fs::remove_all(staging, e);
    return r;
  };
  auto extract_task = fw::spawn_blocking(std::move(extract_work));
  auto extracted = co_await std::move(extract_task);
  if (!extracted) co_return korvane::fail(extracted.error());

  // A failure to remove the archive discards staging and leaves the installed tree untouched.
  fs::remove(archive, ec);
  if (ec) {
    fs::remove_all(staging, ec);
    co_return korvane::fail("Failed to remove temporary file: " + files::error_text(ec));
  }

  // The executable is verified inside staging, so an incomplete archive never replaces the working
  // installation. The error names the installed location: staging/chrome-p/x is reported as
  // install/chrome-p/x.
  const fs::path staged_exe = expected_executable(staging, platform_name);
  if (!path_exists(staged_exe)) {
    fs::remove_all(staging, ec);
    co_return korvane::fail(fmt::format("Chrome executable not found at expected location: {}",
                                        (install / staged_exe.lexically_relative(staging)).string()));
  }
  // The renames run on a blocking thread. On failure install_tree has already restored the old
  // entries, and staging is removed here.
  auto install_work = [staging, install] { return install_tree(staging, install); };
  auto install_task = fw::spawn_blocking(std::move(install_work));
  auto installed = co_await std::move(install_task);
  if (!installed) {
    fs::remove_all(staging, ec);
    co_return korvane::fail("Failed to install extracted files: " + installed.error());
  }

  // Looked up again inside the installation, so the metadata records the installed path and not
  // the staging path.
  auto exe = find_chrome_executable(install, platform_name);
  if (!exe) co_return korvane::fail(exe.error());
  // Metadata is written only once the new tree is in place, so the path it stores names an
  // executable that exists.
  if (auto m = create_chrome_metadata(install, platform_name, build_id, *exe); !m) co_return korvane::fail(m.error());

  (void)app->emit("chrome-download-complete", fw::json(nullptr));
  // The completion event above is emitted only after the metadata is written.
  co_return fmt::format("Chrome {} downloaded successfully to {}", build_id, install.string());
}

// ---------------------------------------------------------------------------------------
// Commands

namespace cmd {

fw::awaitable<korvane::Result<fw::json>> download_chrome_runtime(fw::AppHandle app, commands::CommandArgs) {
  // The store flag is set only after a successful download. A store failure turns this command
  // into an error even though the files are installed.
  auto done = co_await download_chrome_rust(app);
  if (!done) co_return korvane::fail(done.error());
  if (auto m = browser::download::mark_chrome_installed(app); !m) co_return korvane::fail(m.error());
  klog::info(kTarget, "Chrome download completed successfully");
  co_return fw::json(*done);
}

fw::awaitable<korvane::Result<fw::json>> check_chrome_installed(fw::AppHandle app, commands::CommandArgs) {
  // The installation check reads files and calls stat, so it runs on a blocking thread. The store
  // read in get_chrome_ever_installed below runs inline.
  auto work = [app] { return browser::download::check_chrome_installed(app); };
  auto task = fw::spawn_blocking(std::move(work));
  auto r = co_await std::move(task);
  if (!r) co_return korvane::fail(r.error());
  co_return fw::json(*r);
}

fw::awaitable<korvane::Result<fw::json>> get_chrome_ever_installed(fw::AppHandle app, commands::CommandArgs) {
  auto r = browser::download::get_chrome_ever_installed(app);
  if (!r) co_return korvane::fail(r.error());
  co_return fw::json(*r);
}

fw::awaitable<korvane::Result<fw::json>> mark_chrome_installed(fw::AppHandle app, commands::CommandArgs) {
  auto r = browser::download::mark_chrome_installed(app);
  if (!r) co_return korvane::fail(r.error());
  co_return fw::json(nullptr);
}

}  // namespace cmd

}  // namespace browser::download
