// The test host end to end: commands in, replies out, logs on stderr and in both files.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

struct HostRun {
  std::string out, err;
  int status = -1;
  fs::path data;
};

// Starts the host on data directories below `data`, its input the read end of the pipe
// `in` (closed here; the write end stays the caller's) and its output in files.
pid_t start_host(const fs::path& data, const int in[2], const fs::path& out, const fs::path& err) {
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::close(in[1]);
    std::freopen(out.c_str(), "w", stdout);
    std::freopen(err.c_str(), "w", stderr);
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", data.c_str(), 1);
    ::execl(KORVANE_TEST_HOST, KORVANE_TEST_HOST, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(in[0]);
  return pid;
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
  auto slurp = [](const fs::path& p) {
    std::ifstream f(p);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  };
  r.out = slurp(out);
  r.err = slurp(err);
  return r;
}

std::string read_file(const fs::path& p) {
  std::ifstream f(p);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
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
  auto data = fs::temp_directory_path() / ("korvane-host-signal-" + std::to_string(::getpid()));
  fs::create_directories(data);
  auto out = data / "out.txt", err = data / "err.txt";
  int in[2];
  ASSERT_EQ(::pipe(in), 0);
  pid_t pid = start_host(data, in, out, err);
  ASSERT_GE(pid, 0);
  const std::string line = "{\"id\":1,\"cmd\":\"get_connection_status\",\"args\":{}}\n";
  ASSERT_EQ(::write(in[1], line.data(), line.size()), static_cast<ssize_t>(line.size()));
  // The reply shows that the host is up and has logged its start.
  for (int i = 0; i < 6000 && read_file(out).find("\"id\":1") == std::string::npos; ++i) ::usleep(10000);
  ASSERT_NE(read_file(out).find("{\"id\":1,\"ok\":\"disconnected\"}"), std::string::npos);
  ::kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ::close(in[1]);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  fs::path logs;
  for (const auto& e : fs::directory_iterator(data))
    if (fs::exists(e.path() / "logs")) logs = e.path() / "logs";
  ASSERT_FALSE(logs.empty());
  const char* expected_in_order[] = {"[INFO][korvane_app_lib] Zombie process monitor started",
                                     "[INFO][korvane_app_lib] Received SIGTERM: closing window \"main\"",
                                     "[INFO][korvane_app_lib] Application shutdown initiated",
                                     "[INFO][korvane_app_lib] Window destroyed successfully, app will terminate"};
  for (const std::string& text : {read_file(err), read_file(logs / "Korvane QA Platform.log"), read_file(logs / "logs.log")}) {
    std::size_t pos = 0;
    for (const char* want : expected_in_order) {
      auto at = text.find(want, pos);
      ASSERT_NE(at, std::string::npos) << want << "\n" << text;
      pos = at;
    }
  }
  fs::remove_all(data);
}

// The page's exit ends the host while its input is still open, with the status asked for,
// and only after the shutdown of a window close.
TEST(TestHost, ExitFromThePageRunsTheShutdownAndEndsWithItsStatus) {
  auto data = fs::temp_directory_path() / ("korvane-host-exit-" + std::to_string(::getpid()));
  fs::create_directories(data);
  auto out = data / "out.txt", err = data / "err.txt";
  int in[2];
  ASSERT_EQ(::pipe(in), 0);
  pid_t pid = start_host(data, in, out, err);
  ASSERT_GE(pid, 0);
  const std::string line = "{\"id\":1,\"cmd\":\"plugin:process|exit\",\"args\":{\"code\":3}}\n";
  ASSERT_EQ(::write(in[1], line.data(), line.size()), static_cast<ssize_t>(line.size()));
  int status = 0;
  pid_t done = 0;
  for (int i = 0; i < 2000 && done == 0; ++i) {
    done = ::waitpid(pid, &status, WNOHANG);
    if (done == 0) ::usleep(10000);
  }
  if (done == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  ::close(in[1]);
  ASSERT_EQ(done, pid) << "the host did not end after the exit";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status;
  const char* expected_in_order[] = {"[INFO][korvane_app_lib] Zombie process monitor started",
                                     "[INFO][korvane_app_lib] Starting cleanup with 15-second timeout...",
                                     "[INFO][korvane_app_lib] Stopping zombie monitor...",
                                     "[INFO][korvane_app_lib::browser::manager] Closing all active browser sessions",
                                     "[INFO][korvane_app_lib] Cleanup completed successfully",
                                     "[INFO][korvane_app_lib] Application shutdown initiated",
                                     "[INFO][korvane_app_lib] Window destroyed successfully, app will terminate"};
  auto text = read_file(err);
  std::size_t pos = 0;
  for (const char* want : expected_in_order) {
    auto at = text.find(want, pos);
    ASSERT_NE(at, std::string::npos) << want << "\n" << text;
    pos = at;
  }
  fs::remove_all(data);
}
