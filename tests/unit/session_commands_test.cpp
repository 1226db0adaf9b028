// Session commands without a browser: the error texts of the viewport, screencast and
// close paths, and showing the application through a recording file-manager program.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <sstream>

#include "browser/screencast.hpp"
#include "browser/viewport.hpp"
#include "framework/headless_app.hpp"
#include "framework/log.hpp"
#include "shell/commands.hpp"
#include "shell/session_commands.hpp"
#include "state/state.hpp"

namespace fs = std::filesystem;
using fw::json;

namespace {

// Creates a fresh directory under the system temp folder whose name is the prefix plus a number
// from std::random_device. The destructor removes the directory and everything in it.
struct Scratch {
  fs::path path;
  explicit Scratch(const std::string& prefix) {
    std::random_device rd;
    // The random suffix keeps repeated or parallel runs from sharing one folder.
    // create_directories does not fail when the folder already exists.
    path = fs::temp_directory_path() / (prefix + "-" + std::to_string(rd()));
    fs::create_directories(path);
  }
  ~Scratch() {
    std::error_code ec;
    // The error_code overload reports a failed removal in ec instead of throwing, so the
    // destructor cannot throw; the failure is then ignored.
    fs::remove_all(path, ec);
  }
};

// Reads the whole file as bytes. A missing file gives an empty string, so tests that need to know
// a file is absent check fs::exists instead.
std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

void write_script(const fs::path& p, const std::string& body) {
  // The temporary stream is closed at the end of this statement, so the script is complete before
  // its mode changes and before anything runs it.
  std::ofstream(p) << "#!/bin/sh\n" << body;
  // permissions() replaces all mode bits. Only the owner gets execute, which is enough for a PATH
  // lookup by this same user.
  fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
}

// Records every log line while it lives.
struct Logs {
  // Log records may arrive from run-time threads, so every access to lines takes this mutex.
  std::mutex mu;
  std::vector<std::string> lines;
  // The destructor clears the capture with nulls, so no capture stays registered once this object
  // is gone.
  Logs() { klog::set_capture(&Logs::capture, this); }
  ~Logs() { klog::set_capture(nullptr, nullptr); }
  static void capture(klog::Level level, std::string_view target, std::string_view message, void* user) {
    auto* self = static_cast<Logs*>(user);
    std::lock_guard lk(self->mu);
    // Gives the "[LEVEL][target] message" form, which the tests compare as whole strings.
    self->lines.push_back(fmt::format("[{}][{}] {}", klog::level_name(level), target, message));
  }
  // Matches a whole line exactly, not a substring.
  bool has(const std::string& line) {
    std::lock_guard lk(mu);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
};

// An application with the shared state managed, calling commands through the table.
struct Agent {
  // The callback passed here ignores both of its arguments.
  std::shared_ptr<fw::HeadlessApp> app = std::make_shared<fw::HeadlessApp>([](const std::string&, const json&) {}, false);
  std::shared_ptr<state::AppState> st = state::AppState::new_();
  // Commands find the shared state through the application, so it has to be managed before any
  // call.
  Agent() { app->manage(st); }

  // The reply callback fulfils a promise. The result is "declined" when the dispatcher refuses the
  // name, and "no reply" when nothing arrives within 30 seconds.
  korvane::Result<json> call(const std::string& command, json args) {
    auto done = std::make_shared<std::promise<korvane::Result<json>>>();
    fw::Invoke call;
    call.command = command;
    call.args = std::move(args);
    // The promise is held by a shared_ptr copied into the callback, so a reply that arrives after
    // a timeout still has a live promise to set.
    call.reply = [done](korvane::Result<json> r) { done->set_value(std::move(r)); };
    if (!commands::command_dispatcher(app, call)) return korvane::fail("declined");
    auto fut = done->get_future();
    if (fut.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return korvane::fail("no reply");
    return fut.get();
  }

  // A session as it is between its launch and the end of its DevTools set-up.
  void add_session_without_page(const std::string& id) {
    // block_on waits until the session is stored, so the next command already sees it. A pid of 0
    // and empty path and URL leave it without a page.
    fw::block_on(st->add_test_session(id, state::TestSession::new_(id, state::SessionContext::Discovery, 0, "", "")));
  }
};

}  // namespace

// Checks both the direct viewport function and commands sent through the table, for an id that is
// not known and for a session that has no page yet.
TEST(SessionCommands, UnknownAndPagelessSessionsGiveTheirTexts) {
  Agent agent;
  Logs logs;
  agent.add_session_without_page("no-page");

  browser::viewport::ViewportConfig vp{390, 844, 3.0, true, std::string("UA")};
  auto missing = fw::block_on(browser::viewport::set_viewport(agent.st, "S-none", "mobile", vp));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Test session S-none not found");
  // The info line is written before the lookup fails, so it shows up even for an unknown id. The
  // 390 and 844 of the config show up here as 390x844.
  EXPECT_TRUE(logs.has("[INFO][korvane_app_lib::browser::viewport] Setting viewport for test S-none to device type "
                       "'mobile': 390x844"));
  auto pageless = fw::block_on(browser::viewport::set_viewport(agent.st, "no-page", "mobile", vp));
  ASSERT_FALSE(pageless);
  // The viewport path adds "yet". The screencast commands below report "Page not available"
  // without it.
  EXPECT_EQ(pageless.error(), "Page not available yet");

  struct Case {
    std::string command;
    json args;
    std::string error;
  };
  // Screencast commands say "Session … not found" and force_close_test says "Test session … not
  // found". The "wide" case names a session with no page, yet it still fails on the argument type,
  // so arguments are read before the page is checked.
  const Case cases[] = {
      {"start_screencast", {{"sessionId", "S-none"}}, "Session S-none not found"},
      {"start_screencast", {{"sessionId", "no-page"}, {"maxWidth", 800}}, "Page not available"},
      {"stop_screencast", {{"sessionId", "S-none"}}, "Session S-none not found"},
      {"stop_screencast", {{"sessionId", "no-page"}}, "Page not available"},
      {"force_close_test", {{"testId", "S-none"}}, "Test session S-none not found"},
      {"start_screencast", {{"sessionId", "no-page"}, {"maxWidth", "wide"}},
       "invalid args `maxWidth` for command `start_screencast`: invalid type: string \"wide\", expected i64"},
      {"launch_profile_browser", {{"profileId", "not-a-uuid"}}, "Invalid profile ID format"},
  };
  for (const auto& c : cases) {
    auto r = agent.call(c.command, c.args);
    // ASSERT stops the loop at the first command that succeeds and prints the failing command and
    // its arguments.
    ASSERT_FALSE(r) << c.command << " " << c.args.dump();
    EXPECT_EQ(r.error(), c.error) << c.command << " " << c.args.dump();
  }
  EXPECT_TRUE(logs.has("[INFO][korvane_app_lib] Command: force_close_test - S-none"));
  EXPECT_TRUE(logs.has("[INFO][korvane_app_lib] Command: start_screencast - no-page"));
  EXPECT_TRUE(logs.has("[INFO][korvane_app_lib] Command: stop_screencast - S-none"));
  // None of the failed starts leaves a screencast listener running.
  EXPECT_EQ(browser::screencast::running_listeners(), 0u);
}

// The selected profile is not checked against any real profile. Omitting profileId clears it. A
// second Agent, which has its own state, starts with nothing selected.
TEST(SessionCommands, SelectedProfileIsKeptInMemoryOnly) {
  Agent agent;
  EXPECT_EQ(*agent.call("get_selected_browser_profile", json::object()), json(nullptr));
  EXPECT_EQ(*agent.call("set_selected_browser_profile", {{"profileId", "no-such-profile"}}), json(nullptr));
  EXPECT_EQ(*agent.call("get_selected_browser_profile", json::object()), json("no-such-profile"));
  EXPECT_EQ(*agent.call("set_selected_browser_profile", json::object()), json(nullptr));
  EXPECT_EQ(*agent.call("get_selected_browser_profile", json::object()), json(nullptr));
  Agent restarted;
  EXPECT_EQ(*restarted.call("get_selected_browser_profile", json::object()), json(nullptr));
}

TEST(SessionCommands, ActiveSessionsListEverySessionAsRunning) {
  Agent agent;
  // With no sessions the reply is an empty JSON array, not null.
  EXPECT_EQ(*agent.call("get_active_sessions", json::object()), json::array());
  agent.add_session_without_page("A");
  agent.add_session_without_page("B");
  auto list = agent.call("get_active_sessions", json::object());
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  // started_at is in whole seconds since the epoch. It is compared to the current time within five
  // seconds.
  auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  for (const auto& s : *list) {
    EXPECT_EQ(s["status"], "running");
    // The Discovery context is reported as the lowercase string "discovery".
    EXPECT_EQ(s["context"], "discovery");
    EXPECT_LE(std::abs(s["started_at"].get<std::int64_t>() - now.count()), 5);
  }
}

// ---- the payload of one frame ----

TEST(ScreencastPayload, KeysInOrderAndDataUnchanged) {
  nlohmann::json frame = {{"data", "/9j/4AAQSkZJRg=="},
                          {"sessionId", 7},
                          {"metadata",
                           {{"offsetTop", 0},
                            {"pageScaleFactor", 1.5},
                            {"deviceWidth", 390},
                            {"deviceHeight", 844},
                            {"scrollOffsetX", 0},
                            {"scrollOffsetY", 120.5},
                            {"timestamp", 1.0}}}};
  // Takes the session id and a millisecond timestamp from the caller and not from the frame.
  auto p = browser::screencast::frame_payload("S-1", frame, 1700000000123);
  ASSERT_TRUE(p);
  // Key order is session_id, data, metadata, timestamp. Metadata keys become snake_case and every
  // metric becomes a float (390 gives 390.0). The frame's own sessionId and metadata timestamp are
  // dropped, and data is copied through unchanged.
  EXPECT_EQ(p->dump(),
            R"({"session_id":"S-1","data":"/9j/4AAQSkZJRg==","metadata":{"offset_top":0.0,"page_scale_factor":1.5,)"
            R"("device_width":390.0,"device_height":844.0,"scroll_offset_x":0.0,"scroll_offset_y":120.5},)"
            R"("timestamp":1700000000123})");
  nlohmann::json no_data = {{"sessionId", 1}, {"metadata", nlohmann::json::object()}};
  // A frame without "data" gives no payload.
  EXPECT_FALSE(browser::screencast::frame_payload("S-1", no_data, 0));
}

// ---- showing the application in the file manager ----

namespace reveal = commands::reveal;

// On macOS the executable three levels up is the bundle: korvane, then MacOS, then Contents, then
// "Korvane QA.app". The plan is a single "open -R" on that bundle.
TEST(RevealPlan, MacosShowsTheBundleAndLinuxTheExecutable) {
  auto mac = reveal::plan("/Applications/Korvane QA.app/Contents/MacOS/korvane", true);
  ASSERT_TRUE(mac);
  ASSERT_EQ(mac->size(), 1u);
  EXPECT_EQ((*mac)[0], (reveal::Invocation{"open", {"-R", "/Applications/Korvane QA.app"}}));

  // Each of these paths lacks three parent directories above the file, so no bundle can be found.
  for (const char* shallow : {"/korvane", "/opt/korvane", "korvane", "a/korvane"}) {
    auto r = reveal::plan(shallow, true);
    ASSERT_FALSE(r) << shallow;
    EXPECT_EQ(r.error(), "Failed to determine app bundle path");
  }
  // Three parents of a relative path: "a/b/c/x" -> "a".
  EXPECT_EQ((*reveal::plan("a/b/c/x", true))[0].args[1], "a");

  // The Linux plan has two steps: a gdbus call, then xdg-open on the containing folder. In the
  // file URI, a space becomes %20 and an apostrophe becomes %27, and the URI is wrapped in a
  // one-element array literal.
  auto linux_plan = reveal::plan("/opt/Korvane QA/bin/korvane's", false);
  ASSERT_TRUE(linux_plan);
  ASSERT_EQ(linux_plan->size(), 2u);
  EXPECT_EQ((*linux_plan)[0].program, "gdbus");
  EXPECT_EQ((*linux_plan)[0].args[10], "['file:///opt/Korvane%20QA/bin/korvane%27s']");
  EXPECT_EQ((*linux_plan)[1], (reveal::Invocation{"xdg-open", {"/opt/Korvane QA/bin"}}));
}

// Replaces PATH with one directory of shims for the scope of the object.
struct ShimPath {
  Scratch dir{"korvane-reveal-shims"};
  // An unset PATH is saved as "", so the destructor sets PATH to empty instead of unsetting it.
  std::string old = std::getenv("PATH") ? std::getenv("PATH") : "";
  // PATH holds only the shim folder, so any program that was not shimmed cannot be found at all.
  ShimPath() { ::setenv("PATH", dir.path.c_str(), 1); }
  ~ShimPath() { ::setenv("PATH", old.c_str(), 1); }
  fs::path record(const std::string& program) const { return dir.path / (program + ".args"); }
  // A shim that writes each argument on a line of its record and then runs `then`.
  void shim(const std::string& program, const std::string& then) {
    // The record is overwritten on each run and exists only once the shim has run. An absent
    // record therefore proves the program was never started.
    write_script(dir.path / program,
                 "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + record(program).string() + "'\n" + then);
  }
};

TEST(Reveal, RunsTheFileManagerAndFallsBackToTheFolder) {
  Logs logs;
  const fs::path exe = "/opt/korvane/bin/korvane_qa_agent";
  {
    ShimPath path;
    // An output of "()" with exit 0 counts as success, so the folder opener must not run.
    path.shim("gdbus", "echo '()'\nexit 0\n");
    path.shim("xdg-open", "exit 0\n");
    ASSERT_TRUE(fw::block_on(reveal::reveal(exe, false)));
    // The record ends in an empty line because the last argument passed to gdbus is an empty
    // string.
    EXPECT_EQ(slurp(path.record("gdbus")),
              "call\n--session\n--timeout\n10\n--dest\norg.freedesktop.FileManager1\n--object-path\n"
              "/org/freedesktop/FileManager1\n--method\norg.freedesktop.FileManager1.ShowItems\n"
              "['file:///opt/korvane/bin/korvane_qa_agent']\n\n");
    EXPECT_FALSE(fs::exists(path.record("xdg-open")));
    // The success text mentions Finder on the Linux path as well.
    EXPECT_TRUE(logs.has("[INFO][korvane_app_lib] Successfully revealed app in Finder"));
  }
  {
    ShimPath path;  // no session bus: the folder is opened instead
    // A gdbus failure with a nonzero exit falls back to opening the executable's folder.
    path.shim("gdbus", "echo 'Error: Cannot autolaunch D-Bus without X11 $DISPLAY' >&2\nexit 1\n");
    path.shim("xdg-open", "exit 0\n");
    ASSERT_TRUE(fw::block_on(reveal::reveal(exe, false)));
    EXPECT_EQ(slurp(path.record("xdg-open")), "/opt/korvane/bin\n");
  }
  {
    // When gdbus cannot be started at all, the folder is opened as well.
    ShimPath path;  // no gdbus at all
    path.shim("xdg-open", "exit 0\n");
    ASSERT_TRUE(fw::block_on(reveal::reveal(exe, false)));
    EXPECT_EQ(slurp(path.record("xdg-open")), "/opt/korvane/bin\n");
  }
  {
    ShimPath path;  // macOS: "open -R" on the bundle
    path.shim("open", "exit 0\n");
    ASSERT_TRUE(fw::block_on(reveal::reveal("/Applications/K.app/Contents/MacOS/k", true)));
    EXPECT_EQ(slurp(path.record("open")), "-R\n/Applications/K.app\n");
  }
}

// When nothing can be started, the error carries the OS text. When a program runs and fails, its
// stderr is appended, decoded lossily and ended with a line feed. Every error is also logged at
// ERROR with the same text.
TEST(Reveal, EachFailureText) {
  const fs::path exe = "/opt/korvane/bin/korvane_qa_agent";
  struct Case {
    const char* what;
    std::string gdbus;     // shim body, empty: not on PATH
    std::string xdg_open;  // shim body, empty: not on PATH
    bool macos;
    std::string error;
  };
  // Even when both programs run and fail, only the folder opener's stderr is reported, never the
  // bus output. "Nothing can be started" and "opener missing" give the same spawn text, which
  // names "open" even on Linux. The invalid byte becomes the three-byte replacement character.
  const Case cases[] = {
      {"nothing can be started", "", "", false, "Failed to execute open command: No such file or directory (os error 2)"},
      {"both fail: the folder opener's output", "echo bus >&2\nexit 1\n", "echo 'no handler' >&2\nexit 4\n", false,
       "Failed to reveal app in Finder: no handler\n"},
      {"output without a final line feed", "exit 1\n", "printf 'line one\\nline two' >&2\nexit 2\n", false,
       "Failed to reveal app in Finder: line one\nline two\n"},
      {"invalid UTF-8 is replaced", "exit 1\n", "printf 'bad \\377 byte\\n' >&2\nexit 1\n", false,
       "Failed to reveal app in Finder: bad \xEF\xBF\xBD byte\n"},
      {"ended by a signal", "exit 1\n", "echo killed >&2\nkill -9 $$\n", false, "Failed to reveal app in Finder: killed\n"},
      {"opener missing after a failed bus call", "exit 1\n", "", false,
       "Failed to execute open command: No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    Logs logs;
    // Each case gets new capture and shim objects, so neither records nor shims carry over between
    // cases.
    ShimPath path;
    if (!c.gdbus.empty()) path.shim("gdbus", c.gdbus);
    if (!c.xdg_open.empty()) path.shim("xdg-open", c.xdg_open);
    auto r = fw::block_on(reveal::reveal(exe, c.macos));
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error(), c.error) << c.what;
    EXPECT_TRUE(logs.has("[ERROR][korvane_app_lib] " + c.error)) << c.what;
  }
  {
    ShimPath path;
    path.shim("open", "echo 'The file does not exist.' >&2\nexit 1\n");
    auto failed = fw::block_on(reveal::reveal("/Applications/K.app/Contents/MacOS/k", true));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "Failed to reveal app in Finder: The file does not exist.\n");
    // The open shim overwrites its record on each run. The unchanged record therefore shows the
    // shallow path failed before starting anything.
    auto shallow = fw::block_on(reveal::reveal("/tmp/k", true));
    ASSERT_FALSE(shallow);
    EXPECT_EQ(shallow.error(), "Failed to determine app bundle path");
    EXPECT_EQ(slurp(path.record("open")), "-R\n/Applications/K.app\n");  // the shallow path ran nothing
  }
}

// The command itself, in the test host: the file manager is asked to show the host's
// own executable.
TEST(Reveal, TestHostShowsItsOwnExecutable) {
  // Runs the built test host as a child process and sends one JSON command on its stdin.
  Scratch data("korvane-reveal-host");
  // This gdbus shim prints nothing and exits with the status of its last command.
  write_script(data.path / "gdbus",
               "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + (data.path / "gdbus.args").string() + "'\n");
  auto in = data.path / "in.txt", out = data.path / "out.txt";
  std::ofstream(in) << "{\"id\":1,\"cmd\":\"reveal_app_in_finder\",\"args\":{}}\n";
  // The scratch folder comes first on PATH, so the host finds the shim before any real gdbus. The
  // XDG data and runtime locations point at the scratch folder, and timeout limits the run to 60
  // seconds.
  std::string cmd = "PATH='" + data.path.string() + ":/usr/bin:/bin' XDG_DATA_HOME='" + data.path.string() +
                    "' XDG_RUNTIME_DIR='" + data.path.string() + "' timeout 60 '" + KORVANE_TEST_HOST + "' <'" +
                    in.string() + "' >'" + out.string() + "' 2>/dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  // The reply line with "ok":null shows the command succeeded even though the bus call printed
  // nothing.
  EXPECT_NE(slurp(out).find("{\"id\":1,\"ok\":null}"), std::string::npos) << slurp(out);
  auto args = slurp(data.path / "gdbus.args");
  // The expected URI is built from the canonical path, with symlinks resolved, of the host
  // executable.
  EXPECT_NE(args.find("['" + reveal::file_uri(fs::canonical(KORVANE_TEST_HOST)) + "']\n"), std::string::npos) << args;
}
