// Stands in for the agent in the updater tests: the same updater and process plug-ins on
// the headless application, with the release endpoint and key given on the command line
// instead of compiled in. It checks, downloads and installs, then restarts into the
// installed file, printing each reply and event as one JSON line.
//
//   korvane-updater-stand-in <running version> <endpoint> <public key> [more args...]
//
// Among the further arguments, "--max-download=N" sets the download limit and
// "--download-only" downloads the release without installing it, then ends. SIGTERM ends
// it as it ends the agent: the updater's unfinished files are removed on the way out.
//
// Exit status: 0 restarted (or downloaded, with --download-only), 2 no update, 3 a
// command failed, 4 the restart failed, 143 ended by SIGTERM.
#include <cstdio>
#include <cstdlib>
#include <future>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "framework/headless_app.hpp"
#include "framework/log.hpp"
#include "framework/plugins.hpp"
#include "framework/relaunch.hpp"
#include "framework/termination.hpp"
#include "updater/updater.hpp"

namespace {

std::mutex g_out;

void print(const fw::json& j) {
  std::lock_guard lk(g_out);
  std::cout << j.dump(-1, ' ', false, fw::json::error_handler_t::replace) << std::endl;
}

class StandIn : public fw::HeadlessApp {
 public:
  using HeadlessApp::HeadlessApp;
  void restart() override {
    auto r = fw::relaunch();
    print({{"restart", r ? fw::json("ok") : fw::json(r.error())}});
    exit(r ? 0 : 4);
  }
};

korvane::Result<fw::json> call(const std::shared_ptr<StandIn>& app, const std::string& cmd) {
  std::promise<korvane::Result<fw::json>> done;
  fw::Invoke in;
  in.command = cmd;
  in.reply = [&done](korvane::Result<fw::json> r) { done.set_value(std::move(r)); };
  app->dispatch(std::move(in));
  auto r = done.get_future().get();
  fw::json line = fw::json::object();
  line["cmd"] = cmd;
  if (r)
    line["ok"] = *r;
  else
    line["err"] = r.error();
  print(line);
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s <version> <endpoint> <public key> [args...]\n", argv[0]);
    return 64;
  }
  fw::Context context;
  context.product_name = "Korvane Updater Stand-in";
  context.version = argv[1];
  context.identifier = "ai.korvane.updater-stand-in";
  context.config = {{"plugins", {{"updater", {{"endpoints", {argv[2]}}, {"pubkey", argv[3]}}}}}};

  fw::plugins::UpdaterOptions updater;
  bool download_only = false;
  for (int i = 4; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.rfind("--max-download=", 0) == 0) updater.max_download_bytes = std::strtoull(a.c_str() + 15, nullptr, 10);
    if (a == "--download-only") download_only = true;
  }

  fw::Builder builder;
  fw::plugins::LogOptions log;
  log.console_is_stderr = true;
  builder.plugin(fw::plugins::updater(updater)).plugin(fw::plugins::process()).plugin(fw::plugins::log(log));
  auto app = std::make_shared<StandIn>(
      [](const std::string& event, const fw::json& payload) { print({{"event", event}, {"payload", payload}}); },
      false);
  if (auto r = builder.build_into(app, context); !r) {
    std::fprintf(stderr, "build failed: %s\n", r.error().c_str());
    return 1;
  }
  fw::on_termination_signal([app](int signo) { app->exit(128 + signo); });

  // The commands run beside the main thread, which waits for the end as the agent's
  // event loop does.
  std::thread([app, download_only] {
    auto update = call(app, "plugin:updater|check");
    int code = 3;
    if (update && update->is_null()) {
      code = 2;
      // An install without a newer release must be refused as well.
      (void)call(app, "plugin:updater|download_and_install");
    } else if (update && download_only) {
      if (call(app, "plugin:updater|download")) code = 0;
    } else if (update && call(app, "plugin:updater|download_and_install")) {
      (void)call(app, "plugin:process|restart");
      return;
    }
    app->exit(code);
  }).detach();
  int code = app->run_until_exit();
  fw::updater::remove_unfinished_downloads();
  klog::flush();
  std::fflush(stdout);
  std::_Exit(code);
}
