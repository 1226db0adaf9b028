// Chrome lookup, download figures, archive names and profile records.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "browser/chrome_path.hpp"
#include "browser/download.hpp"
#include "browser/profiles.hpp"
#include "framework/headless_app.hpp"
#include "framework/log.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using browser::download::progress_figures;

namespace {

// 2^20 bytes; the speed column counts MiB per second, so 5 MiB written in 2.5 s gives 2.0.
constexpr std::uint64_t MiB = 1048576;

// Each row traces progress_figures: percentage is written over total times 100 (0 with no total),
// speed is MiB over elapsed seconds (0 when no time passed), and eta is the remaining bytes at
// that speed in whole seconds, 0 when the total or the speed is 0.
TEST(DownloadProgress, Figures) {
  struct Case {
    std::uint64_t written, total;
    std::chrono::nanoseconds elapsed;
    double percentage, speed;
    std::uint64_t eta;
  };
  const Case cases[] = {
      {5 * MiB, 10 * MiB, 2500ms, 50.0, 2.0, 2},         // 2.5 s left, truncated
      {10 * MiB, 10 * MiB, 1s, 100.0, 10.0, 0},          // complete
      {3 * MiB, 0, 1s, 0.0, 3.0, 0},                     // no declared length
      {1 * MiB, 4 * MiB, 0ns, 25.0, 0.0, 0},             // no time has passed
      {1, 1ull << 62, 1s, 100.0 / double(1ull << 62), 1.0 / MiB, 1ull << 62},
  };
  for (const auto& c : cases) {
    auto p = progress_figures(c.written, c.total, c.elapsed);
    EXPECT_DOUBLE_EQ(p.percentage, c.percentage) << c.written;
    EXPECT_DOUBLE_EQ(p.speedMbps, c.speed) << c.written;
    EXPECT_EQ(p.etaSeconds, c.eta) << c.written;
    // Byte counts pass through unchanged beside the derived figures.
    EXPECT_EQ(p.downloadedBytes, c.written);
    EXPECT_EQ(p.totalBytes, c.total);
  }
  // The payload keeps its declaration order.
  EXPECT_EQ(browser::download::to_json(progress_figures(5 * MiB, 10 * MiB, 2500ms)).dump(),
            R"({"percentage":50.0,"downloadedBytes":5242880,"totalBytes":10485760,"speedMbps":2.0,"etaSeconds":2})");
}

// progress_due(elapsed since the last report, written, total) is due once 500 whole milliseconds
// have passed, or when a nonzero total has been reached.
TEST(DownloadProgress, Cadence) {
  using browser::download::progress_due;
  EXPECT_FALSE(progress_due(499999999ns, 10, 100));  // 499 whole milliseconds
  EXPECT_TRUE(progress_due(500ms, 10, 100));
  EXPECT_TRUE(progress_due(1ms, 100, 100));  // the declared length reached
  EXPECT_FALSE(progress_due(1ms, 100, 0));   // no length: only the 500 ms rule
}

// rfc3339_utc omits a zero fraction and otherwise trims it to 3, 6 or 9 digits: 120 ms stays
// ".120" rather than ".12", 123456 µs keeps six digits, and 1 ns needs all nine.
TEST(DownloadMetadata, Rfc3339Fraction) {
  using std::chrono::system_clock;
  auto at = [](std::int64_t ns) { return system_clock::time_point(std::chrono::nanoseconds(ns)); };
  const std::int64_t base = 1735689600LL * 1'000'000'000;  // 2025-01-01T00:00:00Z
  EXPECT_EQ(browser::download::rfc3339_utc(at(base)), "2025-01-01T00:00:00+00:00");
  EXPECT_EQ(browser::download::rfc3339_utc(at(base + 120'000'000)), "2025-01-01T00:00:00.120+00:00");
  EXPECT_EQ(browser::download::rfc3339_utc(at(base + 123'456'000)), "2025-01-01T00:00:00.123456+00:00");
  EXPECT_EQ(browser::download::rfc3339_utc(at(base + 1)), "2025-01-01T00:00:00.000000001+00:00");
}

TEST(DownloadLocation, UrlAndOrigin) {
  // The URL joins base, version and platform, and the archive name repeats the platform.
  EXPECT_EQ(browser::download::download_url(browser::download::kDefaultDownloadBaseUrl, "142.0.7444.59", "mac-x64"),
            "https://storage.googleapis.com/chrome-for-testing-public/142.0.7444.59/mac-x64/chrome-mac-x64.zip");
  struct Case {
    const char* value;
    std::string expected;
  };
  // An override is kept only if it is an https origin; one trailing slash is stripped, while a
  // path, user info, plain http or an unparseable value all fall back to the default.
  const std::string def(browser::download::kDefaultDownloadBaseUrl);
  const Case cases[] = {
      {nullptr, def},
      {"https://127.0.0.1:8443", "https://127.0.0.1:8443"},
      {"https://mirror.example/", "https://mirror.example"},
      {"http://mirror.example", def},               // TLS only
      {"https://mirror.example/path", def},         // origin only
      {"https://user@mirror.example", def},
      {"not a url", def},
  };
  // The variable is process-wide, so each case sets or clears it before the call and it is cleared
  // after the loop for later tests.
  for (const auto& c : cases) {
    if (c.value)
      ::setenv("CHROME_DOWNLOAD_BASE_URL", c.value, 1);
    else
      ::unsetenv("CHROME_DOWNLOAD_BASE_URL");
    EXPECT_EQ(browser::download::get_download_base_url(), c.expected) << (c.value ? c.value : "(unset)");
  }
  ::unsetenv("CHROME_DOWNLOAD_BASE_URL");
}

// enclosed_name normalises the stored entry name lexically: "." steps vanish and ".." may cancel
// an earlier directory, but any name that climbs above the start, is absolute or holds a NUL gives
// nullopt.
TEST(ArchiveNames, EnclosedName) {
  using browser::download::enclosed_name;
  struct Case {
    std::string stored;
    std::optional<std::string> expected;
  };
  // The NUL row builds its string with an explicit length of 3, since a plain literal would stop
  // at the NUL.
  const Case cases[] = {
      {"chrome-linux64/chrome", "chrome-linux64/chrome"},
      {"chrome-linux64/", "chrome-linux64/"},
      {"a/../b", "b"},        // steps back out of a directory entered before
      {"./a/./b", "a/b"},
      {"../evil", std::nullopt},
      {"a/../../evil", std::nullopt},
      {"/etc/passwd", std::nullopt},
      {std::string("a\0b", 3), std::nullopt},
      {"a/..", "."},
  };
  for (const auto& c : cases) {
    auto got = enclosed_name(c.stored);
    if (!c.expected) {
      EXPECT_FALSE(got) << c.stored;
    } else {
      ASSERT_TRUE(got) << c.stored;
      EXPECT_EQ(got->string(), *c.expected) << c.stored;
    }
  }
}

// ---- lookup ----

struct Captured {
  std::mutex mu;
  std::vector<std::pair<klog::Level, std::string>> lines;
  // Only the chrome_path module's records are kept, so logging from other code cannot satisfy
  // has().
  static void sink(klog::Level l, std::string_view target, std::string_view msg, void* user) {
    if (target != "korvane_app_lib::browser::chrome_path") return;
    auto* self = static_cast<Captured*>(user);
    std::lock_guard lk(self->mu);
    self->lines.emplace_back(l, std::string(msg));
  }
  // Matches level and whole message exactly, so the indentation and markers in the expected lines
  // matter.
  bool has(klog::Level l, const std::string& msg) {
    std::lock_guard lk(mu);
    for (auto& [lv, m] : lines)
      if (lv == l && m == msg) return true;
    return false;
  }
};

class ChromeLookup : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pid and test name keep concurrent runs and separate tests out of each other's
    // directories; remove_all clears leftovers from an aborted run.
    dir_ = fs::temp_directory_path() / ("korvane-lookup-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    app_ = std::make_shared<fw::HeadlessApp>([](const std::string&, const fw::json&) {}, false);
    fw::Paths p;
    p.data_dir = dir_;
    // The lookup resolves chrome-binaries under data_dir, so every file the tests write sits
    // inside the temporary directory.
    app_->set_paths(p);
    klog::set_capture(&Captured::sink, &log_);
  }
  // Capture is detached before the directory goes, so the Captured object is never called after
  // the fixture ends.
  void TearDown() override {
    klog::set_capture(nullptr, nullptr);
    fs::remove_all(dir_);
  }
  fs::path install() const { return dir_ / "chrome-binaries"; }
  void write_meta(const std::string& text) {
    fs::create_directories(install());
    // The temporary stream truncates, so each call replaces the metadata whole.
    std::ofstream(install() / "chrome-info.json") << text;
  }
  // Builds a record with all four fields the reader requires, pointing at the given executable.
  std::string meta_for(const fs::path& exe) {
    return R"({"platform":"linux64","buildId":"142","executablePath":")" + exe.string() +
           R"(","downloadedAt":"2025-01-01T00:00:00+00:00"})";
  }
  fs::path make_exe(mode_t mode) {
    fs::create_directories(install() / "chrome-linux64");
    auto exe = install() / "chrome-linux64" / "chrome";
    // The file is written first and its mode set afterwards, since the stream creates it with the
    // default mode.
    std::ofstream(exe) << "#!/bin/sh\n";
    ::chmod(exe.c_str(), mode);
    return exe;
  }

  fs::path dir_;
  std::shared_ptr<fw::HeadlessApp> app_;
  Captured log_;
};

// Three stages share one directory: no directory, an empty directory, then unreadable bytes; each
// returns the same not-installed error but logs a different diagnostic line.
TEST_F(ChromeLookup, NotInstalledListsTheSearchedMetadataPath) {
  auto r = browser::chrome_path::get_chrome_path(app_);
  ASSERT_FALSE(r);
  const std::string meta = (install() / "chrome-info.json").string();
  EXPECT_EQ(r.error(), "Chrome for Testing is not installed or metadata file is missing.\n\nSearched locations:\n" +
                           meta +
                           "\n\nTroubleshooting:\n1. Go to Settings → Browser Setup\n2. Click 'Download Chrome for "
                           "Testing'\n3. Wait for download to complete\n4. If problem persists, check app permissions "
                           "in System Settings");
  EXPECT_TRUE(log_.has(klog::Level::Error, "Chrome for Testing not found. Diagnostic information:"));
  EXPECT_TRUE(log_.has(klog::Level::Error, "  ❌ Directory does not exist: " + install().string()));

  fs::create_directories(install());
  EXPECT_FALSE(browser::chrome_path::get_chrome_path(app_));
  EXPECT_TRUE(log_.has(klog::Level::Error, "  ❌ chrome-info.json not found in: " + install().string()));

  // Bytes that are not valid UTF-8 make the read itself fail, and the reader's error text appears
  // in the log.
  write_meta("\xff\xfe not utf-8");
  auto bad = browser::chrome_path::get_chrome_path(app_);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("Chrome for Testing is not installed")) << bad.error();
  EXPECT_TRUE(log_.has(klog::Level::Error, "  ❌ Cannot read chrome-info.json at " + meta +
                                               " (error: stream did not contain valid UTF-8)"));
}

TEST_F(ChromeLookup, CorruptedMetadataNamesTheReaderError) {
  const std::string meta = (install() / "chrome-info.json").string();
  // Rows fail in turn on a missing field, a repeated key, a number where a string is needed,
  // trailing text, and an array form with three of four elements.
  const std::string texts[] = {
      R"({"platform":"linux64","buildId":"1","executablePath":"/x"})",                               // missing
      R"({"platform":"a","platform":"b","buildId":"1","executablePath":"/x","downloadedAt":"t"})",   // duplicate
      R"({"platform":"linux64","buildId":1,"executablePath":"/x","downloadedAt":"t"})",              // number
      R"({"platform":"linux64","buildId":"1","executablePath":"/x","downloadedAt":"t"} x)",          // trailing
      R"(["linux64","1","/x"])",                                                                     // short array
  };
  for (const auto& text : texts) {
    write_meta(text);
    auto r = browser::chrome_path::get_chrome_path(app_);
    ASSERT_FALSE(r) << text;
    EXPECT_TRUE(r.error().starts_with("Chrome metadata file is corrupted at " + meta + ". Error: ")) << r.error();
    EXPECT_TRUE(r.error().ends_with("\nPlease re-download Chrome from Settings → Browser Setup.")) << r.error();
    EXPECT_TRUE(log_.has(klog::Level::Error, "Corrupted metadata file content: " + text)) << text;
  }
  // The array form is read by position, so a short array names the struct and its expected element
  // count.
  write_meta(R"(["linux64","1","/x"])");
  EXPECT_NE(browser::chrome_path::get_chrome_path(app_).error().find("struct ChromeMetadata with 4 elements"),
            std::string::npos);
}

// The steps reuse one executable path and rewrite the file or metadata in turn, so their order
// matters.
TEST_F(ChromeLookup, ExecutableChecks) {
  // Missing executable, with the parent's listing in the log.
  auto exe = make_exe(0755);
  fs::remove(exe);
  std::ofstream(exe.parent_path() / "other") << "x";
  write_meta(meta_for(exe));
  auto missing = browser::chrome_path::get_chrome_path(app_);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("Chrome executable not found at: " + exe.string() + "\n\n"));
  EXPECT_TRUE(log_.has(klog::Level::Error, "Parent directory exists: " + exe.parent_path().string()));
  EXPECT_TRUE(log_.has(klog::Level::Error, "  - " + (exe.parent_path() / "other").string()));

  // Not executable: the mode word with its file-type bits.
  make_exe(0644);
  auto noexec = browser::chrome_path::get_chrome_path(app_);
  ASSERT_FALSE(noexec);
  EXPECT_TRUE(noexec.error().starts_with("Chrome is not executable: " + exe.string() + "\nCurrent permissions: 100644\n"))
      << noexec.error();
  EXPECT_TRUE(log_.has(klog::Level::Error, "Chrome is not executable: " + exe.string() + " (permissions: 100644)"));

  // Group execute bit alone is enough; a symbolic link is followed.
  make_exe(0610);
  auto link = install() / "chrome-link";
  fs::create_symlink(exe, link);
  write_meta(meta_for(link));
  auto ok = browser::chrome_path::get_chrome_path(app_);
  ASSERT_TRUE(ok) << ok.error();
  // The returned path is the link as written in the metadata, not its resolved target.
  EXPECT_EQ(*ok, link.string());

  // A dangling link counts as missing; an empty path logs no parent lines.
  fs::remove(exe);
  EXPECT_TRUE(browser::chrome_path::get_chrome_path(app_).error().starts_with("Chrome executable not found at: "));
  write_meta(R"({"platform":"linux64","buildId":"1","executablePath":"","downloadedAt":"t"})");
  EXPECT_TRUE(browser::chrome_path::get_chrome_path(app_).error().starts_with("Chrome executable not found at: \n"));
}

// ---- profiles ----

TEST(ProfileRecords, MetadataFormAndReading) {
  // write_metadata pretty-prints with two-space indents, escapes the quotes, and writes null for
  // absent optionals.
  browser::profiles::ProfileMetadata m{"Shop \"1\"", std::nullopt, 1700000000, std::nullopt};
  EXPECT_EQ(*browser::profiles::write_metadata(m),
            "{\n  \"name\": \"Shop \\\"1\\\"\",\n  \"description\": null,\n  \"created_at\": 1700000000,\n"
            "  \"last_used\": null\n}");
  // The array form is read by position: name, description, created_at, last_used.
  auto arr = browser::profiles::read_metadata(R"(["n", "d", 5, 7])");
  ASSERT_TRUE(arr) << arr.error();
  EXPECT_EQ(arr->description, "d");
  EXPECT_EQ(arr->last_used, 7);
  // Unknown keys are ignored and absent optionals stay empty; name and created_at are required,
  // created_at must be an integer, repeated keys fail, and last_used cannot be a string.
  auto few = browser::profiles::read_metadata(R"({"name": "n", "created_at": 5, "extra": true})");
  ASSERT_TRUE(few);
  EXPECT_FALSE(few->description);
  EXPECT_FALSE(browser::profiles::read_metadata(R"({"name": "n"})"));
  EXPECT_FALSE(browser::profiles::read_metadata(R"({"name": "n", "created_at": 5.5})"));
  EXPECT_FALSE(browser::profiles::read_metadata(R"({"name": "n", "name": "m", "created_at": 5})"));
  EXPECT_FALSE(browser::profiles::read_metadata(R"({"name": "n", "created_at": 5, "last_used": "x"})"));
}

// Hyphenated, uppercase, plain 32-digit, braced and urn-prefixed forms pass; empty, dotted,
// path-carrying, short, wrongly separated or non-hex inputs fail.
TEST(ProfileRecords, UuidForms) {
  const std::string ok[] = {"67e55044-10b1-426f-9247-bb680e5fe0c8", "67E55044-10B1-426F-9247-BB680E5FE0C8",
                            "67e5504410b1426f9247bb680e5fe0c8", "{67e55044-10b1-426f-9247-bb680e5fe0c8}",
                            "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8"};
  const std::string bad[] = {"", "..", "../67e55044-10b1-426f-9247-bb680e5fe0c8",
                             "67e55044-10b1-426f-9247-bb680e5fe0c", "67e55044-10b1-426f-9247/bb680e5fe0c8",
                             "67e55044_10b1_426f_9247_bb680e5fe0c8", "g7e5504410b1426f9247bb680e5fe0c8"};
  for (const auto& s : ok) EXPECT_TRUE(browser::profiles::is_uuid(s)) << s;
  for (const auto& s : bad) EXPECT_FALSE(browser::profiles::is_uuid(s)) << s;
}

TEST(ProfileRecords, SortOrder) {
  using P = browser::profiles::BrowserProfile;
  // Fourth field is the creation value and fifth the optional last-used value.
  std::vector<P> v{{"a", "", {}, 50, {}}, {"b", "", {}, 1, 100}, {"c", "", {}, 300, {}},
                   {"d", "", {}, 1, 200}, {"e", "", {}, 50, {}}};
  browser::profiles::sort_profiles(v);
  std::string order;
  for (auto& p : v) order += p.id;
  // Traced: d (last used 200) and b (100) come first, newest use first; the rest follow by
  // creation value descending: c (300), then a and e (both 50).
  EXPECT_EQ(order, "dbcae");  // ties (a, e) keep their order
}

}  // namespace
