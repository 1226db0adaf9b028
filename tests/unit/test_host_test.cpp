// The test host end to end: commands in, replies out, logs on stderr and in both files.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/nesting.hpp"

namespace fs = std::filesystem;

namespace {

struct HostRun {
  std::string out, err;
  int status = -1;
  fs::path data;
};

std::string read_file(const fs::path& p) {
  std::ifstream f(p);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// A host running on data directories below its own folder, its output in files and its
// input on a pipe whose write end is the test's.
struct RunningHost {
  fs::path data, out, err;
  int input = -1;
  pid_t pid = -1;
};

// Starts the host and sends it one command line.
RunningHost start_host(const std::string& name, const std::string& line) {
  RunningHost h;
  h.data = fs::temp_directory_path() / ("korvane-host-" + name + "-" + std::to_string(::getpid()));
  fs::create_directories(h.data);
  h.out = h.data / "out.txt";
  h.err = h.data / "err.txt";
  int in[2];
  if (::pipe(in) != 0) return h;
  h.pid = ::fork();
  if (h.pid == 0) {
    ::dup2(in[0], 0);
    ::close(in[1]);
    std::freopen(h.out.c_str(), "w", stdout);
    std::freopen(h.err.c_str(), "w", stderr);
    ::setenv("XDG_DATA_HOME", h.data.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", h.data.c_str(), 1);
    ::execl(KORVANE_TEST_HOST, KORVANE_TEST_HOST, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(in[0]);
  h.input = in[1];
  if (h.pid > 0 && ::write(h.input, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    ::kill(h.pid, SIGKILL);
    ::waitpid(h.pid, nullptr, 0);
    h.pid = -1;
  }
  return h;
}

HostRun run_host(const std::string& input) {
  HostRun r;
  r.data = fs::temp_directory_path() / ("korvane-host-test-" + std::to_string(::getpid()) + "-" +
                                        std::to_string(std::rand()));
  fs::create_directories(r.data);
  auto in = r.data / "in.txt", out = r.data / "out.txt", err = r.data / "err.txt";
  std::ofstream(in) << input;
  std::string cmd = "XDG_DATA_HOME='" + r.data.string() + "' XDG_RUNTIME_DIR='" + r.data.string() + "' timeout 60 '" +
                    KORVANE_TEST_HOST + "' <'" + in.string() + "' >'" + out.string() + "' 2>'" + err.string() + "'";
  r.status = std::system(cmd.c_str());
  r.out = read_file(out);
  r.err = read_file(err);
  return r;
}

// Each text stands in `text`, in this order.
void expect_in_order(const std::string& text, std::initializer_list<const char*> wanted) {
  std::size_t pos = 0;
  for (const char* want : wanted) {
    auto at = text.find(want, pos);
    ASSERT_NE(at, std::string::npos) << want << "\n" << text;
    pos = at;
  }
}

}  // namespace

TEST(TestHost, AnswersCommandsAndLogsTheStartSequence) {
  auto r = run_host(
      "{\"id\":1,\"cmd\":\"get_connection_status\",\"args\":{}}\n"
      "{\"id\":2,\"cmd\":\"no_such_command_here\",\"args\":{}}\n"
      "{\"id\":3,\"cmd\":\"set_selected_browser_profile\",\"args\":{\"profileId\":null}}\n"
      "{\"id\":4,\"cmd\":\"get_selected_browser_profile\",\"args\":{\"state\":1,\"app\":2}}\n"
      "not json\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("{\"id\":1,\"ok\":\"disconnected\"}\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("{\"id\":2,\"err\":\"Command no_such_command_here not found\"}"), std::string::npos);
  EXPECT_NE(r.out.find("{\"id\":3,\"ok\":null}"), std::string::npos);
  EXPECT_NE(r.out.find("{\"id\":4,\"ok\":null}"), std::string::npos);
  EXPECT_NE(r.out.find("{\"id\":null,\"err\":"), std::string::npos);

  const char* expected_in_order[] = {"[INFO][korvane_app_lib] Korvane QA Agent starting...",
                                     "[INFO][korvane_app_lib] Version: 3.0.3",
                                     "[INFO][korvane_app_lib] Platform: linux",
                                     "[INFO][korvane_app_lib] Application state initialized",
                                     "[INFO][korvane_app_lib::config] === Korvane QA Agent Configuration ===",
                                     "[INFO][korvane_app_lib] Zombie process monitor started"};
  // The data directory is named after the application's identifier.
  fs::path logs;
  for (const auto& e : fs::directory_iterator(r.data))
    if (fs::exists(e.path() / "logs")) logs = e.path() / "logs";
  ASSERT_FALSE(logs.empty());
  for (const std::string& text : {r.err, read_file(logs / "Korvane QA Platform.log"), read_file(logs / "logs.log")}) {
    std::size_t pos = 0;
    for (const char* line : expected_in_order) {
      auto at = text.find(line, pos);
      ASSERT_NE(at, std::string::npos) << line << "\n" << text;
      pos = at;
    }
  }
  // Nothing but JSON lines on stdout.
  std::istringstream lines(r.out);
  for (std::string l; std::getline(lines, l);) EXPECT_EQ(l.front(), '{') << l;
  fs::remove_all(r.data);
}

// A SIGTERM while commands are still coming runs the usual shutdown, and the last records
// of it are in stderr and in both log files when the host has gone, as with an end of input.
TEST(TestHost, TerminationSignalLosesNoLogLine) {
  auto host = start_host("signal", "{\"id\":1,\"cmd\":\"get_connection_status\",\"args\":{}}\n");
  ASSERT_GE(host.pid, 0);
  // The reply shows that the host is up and has logged its start.
  for (int i = 0; i < 6000 && read_file(host.out).find("\"id\":1") == std::string::npos; ++i) ::usleep(10000);
  ASSERT_NE(read_file(host.out).find("{\"id\":1,\"ok\":\"disconnected\"}"), std::string::npos);
  ::kill(host.pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(::waitpid(host.pid, &status, 0), host.pid);
  ::close(host.input);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  fs::path logs;
  for (const auto& e : fs::directory_iterator(host.data))
    if (fs::exists(e.path() / "logs")) logs = e.path() / "logs";
  ASSERT_FALSE(logs.empty());
  for (const std::string& text :
       {read_file(host.err), read_file(logs / "Korvane QA Platform.log"), read_file(logs / "logs.log")})
    expect_in_order(text, {"[INFO][korvane_app_lib] Zombie process monitor started",
                           "[INFO][korvane_app_lib] Received SIGTERM: closing window \"main\"",
                           "[INFO][korvane_app_lib] Application shutdown initiated",
                           "[INFO][korvane_app_lib] Window destroyed successfully, app will terminate"});
  fs::remove_all(host.data);
}

// The page's exit ends the host while its input is still open, with the status asked for,
// and only after the shutdown of a window close. The first exit or restart decides: a
// later one joins the shutdown under way, which runs once and logs no error.
TEST(TestHost, ExitFromThePageRunsTheShutdownAndEndsWithItsStatus) {
  struct Case {
    const char* name;
    const char* lines;
    int status;
  };
  const Case cases[] = {
      {"exit", "{\"id\":1,\"cmd\":\"plugin:process|exit\",\"args\":{\"code\":3}}\n", 3},
      {"two-exits",
       "{\"id\":1,\"cmd\":\"plugin:process|exit\",\"args\":{\"code\":3}}\n"
       "{\"id\":2,\"cmd\":\"plugin:process|exit\",\"args\":{\"code\":4}}\n",
       3},
      {"exit-restart",
       "{\"id\":1,\"cmd\":\"plugin:process|exit\",\"args\":{\"code\":3}}\n"
       "{\"id\":2,\"cmd\":\"plugin:process|restart\",\"args\":{}}\n",
       3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto host = start_host(c.name, c.lines);
    ASSERT_GE(host.pid, 0);
    int status = 0;
    pid_t done = 0;
    for (int i = 0; i < 2000 && done == 0; ++i) {
      done = ::waitpid(host.pid, &status, WNOHANG);
      if (done == 0) ::usleep(10000);
    }
    if (done == 0) {
      ::kill(host.pid, SIGKILL);
      ::waitpid(host.pid, &status, 0);
    }
    ::close(host.input);
    ASSERT_EQ(done, host.pid) << "the host did not end after the exit";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.status) << status;
    const auto err = read_file(host.err);
    expect_in_order(err, {"[INFO][korvane_app_lib] Zombie process monitor started",
                          "[INFO][korvane_app_lib] Starting cleanup with 15-second timeout...",
                          "[INFO][korvane_app_lib] Stopping zombie monitor...",
                          "[INFO][korvane_app_lib::browser::manager] Closing all active browser sessions",
                          "[INFO][korvane_app_lib] Cleanup completed successfully",
                          "[INFO][korvane_app_lib] Application shutdown initiated",
                          "[INFO][korvane_app_lib] Window destroyed successfully, app will terminate"});
    std::size_t starts = 0;
    for (auto at = err.find("Starting cleanup with 15-second timeout..."); at != std::string::npos;
         at = err.find("Starting cleanup with 15-second timeout...", at + 1))
      ++starts;
    EXPECT_EQ(starts, 1u) << err;
    EXPECT_EQ(err.find("[ERROR]"), std::string::npos) << err;
    fs::remove_all(host.data);
  }
}

// A reader of stdout and stderr that has gone costs those outputs only: the host still
// answers its commands and shuts down as usual, and its log files hold every record, also
// when one of them cannot be opened (which it says on the closed console).
TEST(TestHost, ClosedOutputPipesLoseNoLogRecords) {
  struct Case {
    const char* name;
    bool main_log_unopenable;
  };
  const Case cases[] = {{"closed-pipes", false}, {"closed-pipes-unopenable-log", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto data = fs::temp_directory_path() / ("korvane-host-" + std::string(c.name) + "-" + std::to_string(::getpid()));
    fs::remove_all(data);
    // The data directory is named after the application's identifier.
    const auto logs = data / "ai.korvane.desktop" / "logs";
    fs::create_directories(logs);
    if (c.main_log_unopenable) fs::create_directories(logs / "Korvane QA Platform.log");
    const auto in = data / "in.txt";
    std::ofstream(in) << "{\"id\":1,\"cmd\":\"plugin:log|log\",\"args\":{\"level\":3,\"message\":\"from the page\"}}\n"
                         "{\"id\":2,\"cmd\":\"get_connection_status\",\"args\":{}}\n";
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    ::close(out[0]);  // nobody reads the host's output
    pid_t pid = ::fork();
    if (pid == 0) {
      int input = ::open(in.c_str(), O_RDONLY);
      ::dup2(input, 0);
      ::dup2(out[1], 1);
      ::dup2(out[1], 2);
      ::setenv("XDG_DATA_HOME", data.c_str(), 1);
      ::setenv("XDG_RUNTIME_DIR", data.c_str(), 1);
      ::execl(KORVANE_TEST_HOST, KORVANE_TEST_HOST, static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    ASSERT_GT(pid, 0);
    int status = 0;
    pid_t done = 0;
    for (int i = 0; i < 3000 && done == 0; ++i) {
      done = ::waitpid(pid, &status, WNOHANG);
      if (done == 0) ::usleep(10000);
    }
    if (done == 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
    }
    ASSERT_EQ(done, pid) << "the host did not end after its input";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << (WIFSIGNALED(status) ? "killed by signal " + std::to_string(WTERMSIG(status)) : std::to_string(status));
    std::vector<fs::path> files = {logs / "logs.log"};
    if (!c.main_log_unopenable) files.push_back(logs / "Korvane QA Platform.log");
    for (const auto& file : files) {
      SCOPED_TRACE(file.filename().string());
      expect_in_order(read_file(file), {"[INFO][korvane_app_lib] Korvane QA Agent starting...",
                                        "[INFO][korvane_app_lib] Zombie process monitor started",
                                        "[INFO][webview] from the page",
                                        "[INFO][korvane_app_lib] Starting cleanup with 15-second timeout...",
                                        "[INFO][korvane_app_lib] Window destroyed successfully, app will terminate"});
    }
    fs::remove_all(data);
  }
}

// Outside data has bounds, and the host lives through data beyond them: a store value
// nested to the limit is kept, saved and read back; a command line whose values nest one
// level more, or far more, is answered with an error before anything is built from it,
// under its own id wherever the line has one to read (null only where it has none); a
// store path that is a FIFO reads as no file, and the log says why.
TEST(TestHost, ValuesBeyondTheBoundsAreRefusedAndTheHostGoesOn) {
  const int limit = fw::kMaxValueNesting;
  auto nested = [](int levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  auto store = [](int id, const std::string& command, const std::string& args) {
    return "{\"id\":" + std::to_string(id) + ",\"cmd\":\"plugin:store|" + command + "\",\"args\":{" + args + "}}\n";
  };
  struct Exchange {
    std::string line, answer;
  };
  const std::string too_deep = ",\"err\":\"the command nests its values deeper than 256 levels\"}";
  const std::string deep_value = "\"path\":\"deep.json\",\"key\":\"j\",\"value\":" + nested(100000);
  const Exchange exchanges[] = {
      {store(1, "set", "\"path\":\"deep.json\",\"key\":\"k\",\"value\":" + nested(limit)), "{\"id\":1,\"ok\":null}"},
      {store(2, "set", "\"path\":\"deep.json\",\"key\":\"j\",\"value\":" + nested(limit + 1)), "{\"id\":2" + too_deep},
      {"{\"id\":3,\"cmd\":\"get_connection_status\",\"args\":{}}\n", "{\"id\":3,\"ok\":\"disconnected\"}"},
      {store(3, "set", deep_value), "{\"id\":3" + too_deep},
      // The id after the deep part; an id that is an object, before a part left open.
      {"{\"cmd\":\"plugin:store|set\",\"args\":{" + deep_value + "},\"id\":\"after\"}\n", "{\"id\":\"after\"" + too_deep},
      {"{\"id\":{\"n\":[1]},\"cmd\":\"x\",\"args\":{\"v\":" + std::string(100000, '[') + "\n",
       "{\"id\":{\"n\":[1]}" + too_deep},
      // No id to read: an id that is itself too deep, one the line stops in, a line that is
      // an array.
      {"{\"id\":" + nested(1000) + ",\"cmd\":\"get_connection_status\"}\n", "{\"id\":null" + too_deep},
      {"{\"cmd\":\"x\",\"id\":[1," + std::string(100000, '[') + "\n", "{\"id\":null" + too_deep},
      {nested(100000) + "\n", "{\"id\":null" + too_deep},
      // A line that stops being JSON keeps the id read before that point.
      {"{\"id\":9,\"cmd\":\n", "{\"id\":9,\"err\":\"expected a JSON object with \\\"cmd\\\"\"}"},
      {"{\"id\":[9,\n", "{\"id\":null,\"err\":\"expected a JSON object with \\\"cmd\\\"\"}"},
      // A NUL byte is where a line stops being JSON: the command before it does not run.
      {"{\"id\":10,\"cmd\":\"plugin:store|set\",\"args\":{\"path\":\"deep.json\",\"key\":\"nul\",\"value\":\"set\"}}" +
           std::string(1, '\0') + std::string(300, '[') + "\n",
       "{\"id\":10,\"err\":\"expected a JSON object with \\\"cmd\\\"\"}"},
      {"{\"id\":11,\"cmd\":\"plugin:app|version\"}" + std::string(1, '\0') + "\n",
       "{\"id\":11,\"err\":\"expected a JSON object with \\\"cmd\\\"\"}"},
      {store(4, "save", "\"path\":\"deep.json\""), "{\"id\":4,\"ok\":null}"},
      {store(5, "keys", "\"path\":\"deep.json\""), "{\"id\":5,\"ok\":[\"k\"]}"},
      {store(6, "get", "\"path\":\"deep.json\",\"key\":\"k\""), "{\"id\":6,\"ok\":" + nested(limit) + "}"},
      {store(7, "get", "\"path\":\"fifo.json\",\"key\":\"k\""), "{\"id\":7,\"ok\":null}"},
      {"{\"id\":8,\"cmd\":\"get_connection_status\",\"args\":{}}\n", "{\"id\":8,\"ok\":\"disconnected\"}"},
  };
  auto host = start_host("bounds", "");
  ASSERT_GE(host.pid, 0);
  const fs::path data = host.data / "ai.korvane.desktop";
  fs::create_directories(data);
  ASSERT_EQ(::mkfifo((data / "fifo.json").c_str(), 0600), 0);
  // One exchange at a time: each command's answer, after the ones before, before the next line.
  std::size_t answered = 0;
  for (const auto& x : exchanges) {
    SCOPED_TRACE(x.line.substr(0, 120));
    ASSERT_EQ(::write(host.input, x.line.data(), x.line.size()), static_cast<ssize_t>(x.line.size()));
    const std::string answer = x.answer + "\n";
    for (int i = 0; i < 1000 && read_file(host.out).find(answer, answered) == std::string::npos; ++i) ::usleep(10000);
    const auto at = read_file(host.out).find(answer, answered);
    ASSERT_NE(at, std::string::npos) << read_file(host.out).substr(0, 2000);
    answered = at + answer.size();
  }
  ::close(host.input);
  int status = 0;
  ASSERT_EQ(::waitpid(host.pid, &status, 0), host.pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // The saved file holds the value, and is not many times its size.
  const auto saved = read_file(data / "deep.json");
  EXPECT_EQ(nlohmann::json::parse(saved, nullptr, false), nlohmann::json::parse("{\"k\":" + nested(limit) + "}"));
  EXPECT_LT(saved.size(), 4096u);
  expect_in_order(read_file(host.err),
                  {("[WARN][korvane_app_lib::store] Store file " + (data / "fifo.json").string() +
                    " is not a regular file; started empty")
                       .c_str()});
  fs::remove_all(host.data);
}
