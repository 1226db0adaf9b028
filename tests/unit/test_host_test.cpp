// The test host end to end: commands in, replies out, logs on stderr and in both files.
#include <gtest/gtest.h>

#include <cstdio>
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
