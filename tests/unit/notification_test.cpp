// The notification plug-in against a private session bus: without a notification service
// a notice fails with its reason and the permission reads as not granted; with one, the
// notice reaches it and the permission is granted.
#include <gtest/gtest.h>
#include <gio/gio.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "framework/headless_app.hpp"
#include "framework/plugins.hpp"

using namespace std::chrono_literals;
using fw::json;

namespace {

// A dbus-daemon of the test's own; ended by its pid.
struct PrivateBus {
  // The first line the daemon prints, without its newline; it stays empty when the daemon cannot
  // be started, and the test then skips.
  std::string address;
  int pid = -1;
  PrivateBus() {
    // The address and the pid both go to standard output, so they are read below as its first and
    // second line.
    FILE* out = ::popen("dbus-daemon --session --fork --print-address=1 --print-pid=1 2>/dev/null", "r");
    if (!out) return;
    char line[512];
    if (std::fgets(line, sizeof line, out)) address = std::string(line).substr(0, std::string(line).find('\n'));
    // atoi gives 0 for a line that is not a number, so the destructor then kills nothing.
    if (std::fgets(line, sizeof line, out)) pid = std::atoi(line);
    ::pclose(out);
  }
  ~PrivateBus() {
    if (pid > 0) ::kill(pid, SIGTERM);
  }
};

// Introspection data for the two methods served; Notify's fourth in-argument (index 3) is the one
// on_call keeps as the title.
constexpr const char* kInterface =
    "<node><interface name='org.freedesktop.Notifications'>"
    "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
    "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
    "<arg type='u' direction='out'/></method>"
    "<method name='GetServerInformation'><arg type='s' direction='out'/><arg type='s' direction='out'/>"
    "<arg type='s' direction='out'/><arg type='s' direction='out'/></method>"
    "</interface></node>";

// A stand-in notification service on the bus, served from a thread of its own.
class FakeNotificationService {
 public:
  // Blocks until the service thread reports whether the connection, registration and name request
  // all succeeded.
  explicit FakeNotificationService(const std::string& address) {
    std::promise<bool> ready;
    auto started = ready.get_future();
    // `ready` lives on the constructor's stack; the thread sets it before the constructor can
    // return, because started.get() waits for it.
    thread_ = std::thread([this, address, &ready] {
      GMainContext* ctx = g_main_context_new();
      // Made the thread default so the connection and its method calls are dispatched by loop_,
      // which runs only on this thread.
      g_main_context_push_thread_default(ctx);
      loop_ = g_main_loop_new(ctx, FALSE);
      GError* err = nullptr;
      // A client connection to a message bus, so GIO authenticates and registers with the bus
      // before returning.
      auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                     G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
      conn_ = g_dbus_connection_new_for_address_sync(address.c_str(), flags, nullptr, nullptr, &err);
      GDBusNodeInfo* info = conn_ ? g_dbus_node_info_new_for_xml(kInterface, &err) : nullptr;
      // Static because the registration keeps a pointer to it after this lambda returns; only
      // method calls are handled.
      static const GDBusInterfaceVTable vtable = {&FakeNotificationService::on_call, nullptr, nullptr, {}};
      bool ok = info && g_dbus_connection_register_object(conn_, "/org/freedesktop/Notifications",
                                                          info->interfaces[0], &vtable, this, nullptr, &err) > 0;
      // The name is requested only after the object is registered, so a caller that finds the name
      // also finds the object.
      GVariant* owned = ok ? g_dbus_connection_call_sync(conn_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                         "org.freedesktop.DBus", "RequestName",
                                                         g_variant_new("(su)", "org.freedesktop.Notifications", 4u),
                                                         nullptr, G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, &err)
                           : nullptr;
      if (owned) g_variant_unref(owned);
      // Each step runs only if the one before succeeded, so err holds at most the first failure.
      if (err) g_error_free(err);
      if (info) g_dbus_node_info_unref(info);
      // Reported before the loop runs; the loop runs even after a failure, so the destructor's
      // quit and join still return.
      ready.set_value(owned != nullptr);
      g_main_loop_run(loop_);
      if (conn_) g_object_unref(conn_);
      g_main_loop_unref(loop_);
      g_main_context_pop_thread_default(ctx);
      g_main_context_unref(ctx);
    });
    ok_ = started.get();
  }
  ~FakeNotificationService() {
    g_main_loop_quit(loop_);
    thread_.join();
  }
  bool ok() const { return ok_; }
  // A copy under the lock, since on_call appends on the service thread.
  std::vector<std::string> titles() {
    std::lock_guard lk(mu_);
    return titles_;
  }

 private:
  // Runs on the service thread. GDBus passes on only methods declared in kInterface, so Notify and
  // GetServerInformation are the only values of `method`.
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant* params, GDBusMethodInvocation* invocation, gpointer user) {
    auto* self = static_cast<FakeNotificationService*>(user);
    if (std::string(method) == "Notify") {
      const gchar* title = nullptr;
      // "&s" borrows the string from params; it is copied into titles_ before params goes away.
      g_variant_get_child(params, 3, "&s", &title);
      {
        std::lock_guard lk(self->mu_);
        self->titles_.emplace_back(title ? title : "");
      }
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 7u));
    } else {
      // GetServerInformation, answered with the four strings its out-arguments declare.
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "fake", "test", "1", "1.2"));
    }
  }
  std::thread thread_;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* conn_ = nullptr;
  bool ok_ = false;
  // Guards titles_, which the service thread writes and the test thread reads.
  std::mutex mu_;
  std::vector<std::string> titles_;
};

class NotificationPlugin : public ::testing::Test {
 protected:
  void SetUp() override {
    app_ = std::make_shared<fw::HeadlessApp>([](const std::string&, const json&) {}, false);
    fw::Context ctx;
    ctx.product_name = "Korvane QA Platform";
    fw::Builder b;
    ASSERT_TRUE(b.build_into(app_, ctx));
    // The test overwrites this process-wide variable; the old value, or its absence, is put back
    // in TearDown.
    const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    saved_ = old ? std::optional<std::string>(old) : std::nullopt;
  }
  void TearDown() override {
    if (saved_)
      ::setenv("DBUS_SESSION_BUS_ADDRESS", saved_->c_str(), 1);
    else
      ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
  // Calls the plug-in's command by its bare name and waits for the result; at() throws for a name
  // the plug-in lacks.
  korvane::Result<json> call(const std::string& command, json args = json::object()) {
    return fw::block_on(plugin_.commands.at(command)(app_, std::move(args)));
  }
  fw::Plugin plugin_ = fw::plugins::notification();
  std::shared_ptr<fw::HeadlessApp> app_;
  std::optional<std::string> saved_;
};

TEST_F(NotificationPlugin, AnswersFromWhetherANotificationServiceIsThere) {
  // No bus at all.
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/korvane-test-bus", 1);
  // The address points at a socket path that does not exist, so no connection can be made.
  auto failed = call("notify", {{"title", "Report ready"}, {"body", "done"}});
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("Failed to show notification: ")) << failed.error();
  // Without a bus the permission reads as not granted and its state as "denied".
  EXPECT_EQ(call("is_permission_granted").value(), json(false));
  EXPECT_EQ(call("permission_state").value(), json("denied"));

  PrivateBus bus;
  if (bus.address.empty()) GTEST_SKIP() << "dbus-daemon is not available";
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address.c_str(), 1);
  // A bus, but nobody there to show notifications.
  EXPECT_FALSE(call("notify", {{"title", "Report ready"}}));
  // The bus answers, but nothing owns the notification name, so the permission is still not
  // granted.
  EXPECT_EQ(call("is_permission_granted").value(), json(false));

  FakeNotificationService service(bus.address);
  ASSERT_TRUE(service.ok());
  EXPECT_EQ(call("is_permission_granted").value(), json(true));
  EXPECT_EQ(call("request_permission").value(), json("granted"));
  auto shown = call("notify", {{"title", "Report ready"}, {"body", "done"}});
  ASSERT_TRUE(shown) << shown.error();
  // Exactly one title: the notice sent before the service existed never reached it.
  EXPECT_EQ(service.titles(), std::vector<std::string>{"Report ready"});
}

}  // namespace
