/*
 * Runs the application on GTK and WebKitGTK with a single main window. run_gtk_application claims
 * the single-instance lock, builds GtkApp and its window, and lets the builder install plug-ins.
 * It then loads the app origin and runs the GTK loop; afterwards it releases the lock and may
 * relaunch. Pages come from the embedded table through a custom URI scheme, the page calls native
 * code through one script message handler with replies, and native events reach the page as
 * evaluated scripts. Work from other threads reaches GTK only through on_main, and the window's
 * destroyed flag guards every queued task.
 */
#include "framework/gtk_app.hpp"
#include "framework/termination.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>

#include "framework/assets.hpp"
#include "framework/bridge_script.hpp"
#include "framework/desktop_entry.hpp"
#include "framework/embedded.hpp"
#include "framework/log.hpp"
#include "framework/nesting.hpp"
#include "framework/opener.hpp"
#include "framework/relaunch.hpp"
#include "framework/single_instance.hpp"

namespace fw {

bool is_app_url(std::string_view url) {
  // The origin must be followed by the end, '/', '?' or '#', so a longer host that merely begins
  // with the origin text is not an app URL.
  if (!url.starts_with(kAppOrigin)) return false;
  auto rest = url.substr(kAppOrigin.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

korvane::Result<PageCall> read_page_call(std::string_view text) {
  // Too-deep nesting gets its own message. Anything that is not an object with a string "cmd" is
  // rejected, and "args" that is missing or not an object becomes an empty object.
  auto [msg, too_deep, complete] = parse_within(text, kMaxCommandNesting);
  if (too_deep) return korvane::fail("the command nests its values " + nesting_limit_text());
  if (!complete || !msg.is_object() || !msg.contains("cmd") || !msg["cmd"].is_string())
    return korvane::fail("invalid invoke message");
  PageCall call{msg["cmd"].get<std::string>(), json::object()};
  if (msg.contains("args") && msg["args"].is_object()) call.args = std::move(msg["args"]);
  return call;
}

namespace {

constexpr std::string_view kTarget = "korvane_app_lib::framework::window";

// Runs a function on the GTK main thread (at once when already there).
void on_main(std::function<void()> fn) {
  // The function moves to the heap because the source takes a plain pointer. G_SOURCE_REMOVE makes
  // it run once, and the destroy notifier deletes it when the source no longer needs it.
  auto* heap = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

// Each window operation is queued to the main thread and checks destroyed again there, because the
// window can be destroyed between queuing and running. destroyed is atomic because other threads
// read it.
class GtkMainWindow : public Window {
 public:
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  std::atomic<bool> destroyed{false};

  std::string label() const override { return "main"; }
  void show() override {
    on_main([this] {
      if (!destroyed) gtk_widget_show(window);
    });
  }
  void unminimize() override {
    on_main([this] {
      if (!destroyed) gtk_window_deiconify(GTK_WINDOW(window));
    });
  }
  void set_focus() override {
    on_main([this] {
      if (!destroyed) gtk_window_present(GTK_WINDOW(window));
    });
  }
  // Fails only when the window is already known to be destroyed; otherwise the destroy is queued
  // and its outcome arrives through on_destroy.
  korvane::Result<void> destroy() override {
    if (destroyed) return korvane::fail("window \"main\" is already destroyed");
    on_main([this] {
      if (!destroyed) gtk_widget_destroy(window);
    });
    return {};
  }
  void on_window_event(std::function<void(WindowEvent&)> h) override {
    std::lock_guard lk(mu_);
    handler_ = std::move(h);
  }
  void deliver(WindowEvent& ev) {
    // The handler is copied under the lock and called outside it, so a handler can replace itself
    // without deadlocking.
    std::function<void(WindowEvent&)> h;
    {
      std::lock_guard lk(mu_);
      h = handler_;
    }
    if (h) h(ev);
  }

 private:
  std::mutex mu_;
  std::function<void(WindowEvent&)> handler_;
};

class GtkApp : public App {
 public:
  std::shared_ptr<GtkMainWindow> main = std::make_shared<GtkMainWindow>();
  std::unique_ptr<single_instance::Primary> primary;
  std::optional<assets::AssetTable> table;
  std::atomic<int> exit_code{0};

  std::shared_ptr<Window> get_window(const std::string& label) override {
    // Once destroyed, the main window is no longer found.
    if (label == "main" && !main->destroyed) return main;
    return nullptr;
  }
  void exit(int code) override {
    // The code is stored before the quit is queued, so the value read after gtk_main returns is
    // the new one.
    exit_code = code;
    on_main([] { gtk_main_quit(); });
  }
  // The program starts again once the event loop has ended (see run_gtk_application), so
  // that the loop's end by the shutdown's window destroy restarts it as well.
  void restart() override {
    relaunch_at_end = true;
    exit(0);
  }
  std::atomic<bool> relaunch_at_end{false};

 protected:
  korvane::Result<void> emit_to_page(const std::string& event, const json& payload) override {
    json call = {{"event", event}, {"payload", payload}};
    // JSON with every non-ASCII character escaped is a valid script expression.
    std::string script = "window.__KORVANE_DELIVER__ && window.__KORVANE_DELIVER__(" +
                         call.dump(-1, ' ', true, json::error_handler_t::replace) + ");";
    // Events that come while the main thread has not yet run the earlier ones join them:
    // one hand-over to the main loop carries them all, in order.
    bool first = false;
    {
      std::lock_guard lk(held_mu_);
      // Only the call that finds the queue empty posts a task; later calls just append, and the
      // task drains everything present when it runs, in order. Example: three events before the
      // main loop turns produce one task that evaluates three scripts.
      first = held_scripts_.empty();
      held_scripts_.push_back(std::move(script));
    }
    if (!first) return {};
    // The task holds a shared pointer, so the app lives until the task runs.
    auto self = std::static_pointer_cast<GtkApp>(shared_from_this());
    on_main([self] {
      std::vector<std::string> scripts;
      {
        std::lock_guard lk(self->held_mu_);
        scripts.swap(self->held_scripts_);
      }
      auto& w = self->main;
      // Scripts taken while the window is gone or has no view are dropped.
      if (!w || w->destroyed || !w->view) return;
      for (const auto& script : scripts)
        webkit_web_view_evaluate_javascript(w->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    });
    return {};
  }

 private:
  std::mutex held_mu_;
  std::vector<std::string> held_scripts_;
};

// ---------------------------------------------------------------------------------------
// The asset scheme

void finish_not_found(WebKitURISchemeRequest* request, const std::string& message) {
  // Every failure, including a resolve or decompression error, reaches WebKit as
  // G_IO_ERROR_NOT_FOUND with the message as its text.
  GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, message.c_str());
  webkit_uri_scheme_request_finish_error(request, err);
  g_error_free(err);
}

void serve_asset(WebKitURISchemeRequest* request, gpointer user) {
  auto* app = static_cast<GtkApp*>(user);
  std::string uri = webkit_uri_scheme_request_get_uri(request);
  std::string prefix = std::string(kAppOrigin);
  if (!is_app_url(uri) || !app->table) {
    finish_not_found(request, "not found: " + uri);
    return;
  }
  // The path keeps any query and fragment; assets::answer strips them.
  auto path = uri.substr(prefix.size());
  auto response = assets::answer(*app->table, app->context().csp, path);
  if (!response) {
    finish_not_found(request, response.error());
    return;
  }
  // The body moves to the heap and the GBytes frees it, so WebKit reads the bytes without another
  // copy.
  auto* body = new std::string(std::move(response->body));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* r = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(r, 200, nullptr);
  webkit_uri_scheme_response_set_content_type(r, response->mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", response->mime.c_str());
  if (response->csp) soup_message_headers_append(headers, "Content-Security-Policy", response->csp->c_str());
  webkit_uri_scheme_response_set_http_headers(r, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, r);
  // Each of these three objects was created here with one reference, released once the request is
  // finished.
  g_object_unref(r);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// ---------------------------------------------------------------------------------------
// Navigation: the app's own pages only; web links go to the system browser.

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  // Other decisions, such as responses, return FALSE and get WebKit's default handling.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  WebKitURIRequest* req = webkit_navigation_action_get_request(action);
  std::string uri = webkit_uri_request_get_uri(req);
  // Only in-place navigation may load app pages, about:blank or about:srcdoc; a new-window request
  // is always ignored, whatever its target.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      (is_app_url(uri) || uri == "about:blank" || uri == "about:srcdoc")) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  bool web_link = uri.rfind("https://", 0) == 0 || uri.rfind("http://", 0) == 0 || uri.rfind("mailto:", 0) == 0;
  // A web link opens in the system browser only when the user caused it: a new-window request, a
  // clicked link or a user gesture. A scripted move to the web is refused and logged, with query
  // and fragment cut from the logged URI.
  bool by_user = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ||
                 webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED ||
                 webkit_navigation_action_is_user_gesture(action);
  if (web_link && by_user) {
    if (auto r = opener::open_external(uri); !r) klog::warn(kTarget, "Failed to open link: {}", r.error());
  } else if (!is_app_url(uri)) {
    klog::warn(kTarget, "Navigation refused: {}", uri.substr(0, uri.find_first_of("?#")));
  }
  return TRUE;
}

// ---------------------------------------------------------------------------------------
// The bridge: one script message with a reply per invoke.

std::string origin_of(const std::string& uri) {
  auto p = uri.find("://");
  if (p == std::string::npos) return "null";
  return uri.substr(0, uri.find_first_of("/?#", p + 3));
}

struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
};

// Consumes the PendingReply: it returns the JSON text to the page, drops the reply and context
// references taken in on_script_message, and frees the struct. It must therefore run once per
// message, on the main thread.
void send_reply(PendingReply* p, const korvane::Result<json>& result) {
  json r = result ? json{{"ok", *result}} : json{{"err", result.error()}};
  auto text = r.dump(-1, ' ', false, json::error_handler_t::replace);
  JSCValue* v = jsc_value_new_string(p->context, text.c_str());
  webkit_script_message_reply_return_value(p->reply, v);
  g_object_unref(v);
  webkit_script_message_reply_unref(p->reply);
  g_object_unref(p->context);
  delete p;
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer user) {
  auto* app = static_cast<GtkApp*>(user);
  // References to the reply and its JavaScript context are held until send_reply, which may run
  // after this handler returns.
  auto* pending = new PendingReply{webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))};
  korvane::Result<PageCall> read = korvane::fail("invalid invoke message");
  // The script posts a JSON string; any other value is answered with an error.
  if (jsc_value_is_string(value)) {
    gchar* text = jsc_value_to_string(value);
    read = read_page_call(text ? text : "");
    g_free(text);
  }
  if (!read) {
    send_reply(pending, korvane::fail(read.error()));
    return TRUE;
  }
  Invoke call;
  call.command = std::move(read->command);
  call.args = std::move(read->args);
  call.window_label = "main";
  // The origin comes from the view's current URI, not from the message. App pages get kAppOrigin
  // and local_origin; any other page gets the scheme and host of its URI.
  const gchar* page = app->main->view ? webkit_web_view_get_uri(app->main->view) : nullptr;
  std::string page_uri = page ? page : "";
  call.local_origin = is_app_url(page_uri);
  call.origin = call.local_origin ? std::string(kAppOrigin) : origin_of(page_uri);
  // Whatever thread dispatch answers on, the reply is sent from the main thread.
  call.reply = [pending](korvane::Result<json> result) {
    on_main([pending, result = std::move(result)] { send_reply(pending, result); });
  };
  auto self = app->shared_from_this();
  self->dispatch(std::move(call));
  // TRUE tells WebKit the message is answered, now or later, through the reply object.
  return TRUE;
}

// ---------------------------------------------------------------------------------------
// The window

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer p) {
  auto* w = static_cast<GtkMainWindow*>(p);
  WindowEvent ev{WindowEventKind::CloseRequested};
  w->deliver(ev);
  // TRUE keeps the window open when a handler prevented the close.
  return ev.close_prevented ? TRUE : FALSE;
}

void on_destroy(GtkWidget*, gpointer p) {
  auto* w = static_cast<GtkMainWindow*>(p);
  // destroyed is set before the event, so queued tasks and get_window already treat the window as
  // gone; view is cleared afterwards, so later emit tasks skip it.
  w->destroyed = true;
  WindowEvent ev{WindowEventKind::Destroyed};
  w->deliver(ev);
  w->view = nullptr;
  // The last (only) window is gone: the application ends.
  gtk_main_quit();
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer p) {
  WindowEvent ev{WindowEventKind::Focused};
  static_cast<GtkMainWindow*>(p)->deliver(ev);
  // FALSE lets GTK go on with its own handling of the event.
  return FALSE;
}

gboolean on_configure(GtkWidget*, GdkEvent*, gpointer p) {
  WindowEvent ev{WindowEventKind::Resized};
  static_cast<GtkMainWindow*>(p)->deliver(ev);
  return FALSE;
}

GdkPixbuf* load_icon() {
  auto png = embedded::assets().icon_png;
  if (png.empty()) return nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!loader) return nullptr;
  GdkPixbuf* pix = nullptr;
  if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    pix = gdk_pixbuf_loader_get_pixbuf(loader);
    // The pixbuf belongs to the loader, so it gets its own reference before the loader is
    // released; the caller owns the result.
    if (pix) g_object_ref(pix);
  }
  g_object_unref(loader);
  return pix;
}

int window_int(const json& w, const char* key, int fallback) {
  // A missing key or a value of another type gives the fallback, so "width": "800" yields the
  // default.
  return w.contains(key) && w[key].is_number_integer() ? w[key].get<int>() : fallback;
}
bool window_bool(const json& w, const char* key, bool fallback) {
  return w.contains(key) && w[key].is_boolean() ? w[key].get<bool>() : fallback;
}

// What the window manager may offer on the frame: a window that must not be maximized or
// minimized loses those functions (GTK has no per-button switch; the WM reads the hints).
void on_realize_functions(GtkWidget* widget, gpointer p) {
  auto mask = static_cast<GdkWMFunction>(GPOINTER_TO_UINT(p));
  // With GDK_FUNC_ALL set, the other bits name the functions to remove, and a zero mask leaves the
  // window manager's defaults. This runs on realize because only then does the widget have a
  // GdkWindow.
  if (mask) gdk_window_set_functions(gtk_widget_get_window(widget), static_cast<GdkWMFunction>(GDK_FUNC_ALL | mask));
}

// The browser-style zoom keys: Ctrl + "+"/"=" in, Ctrl + "-" out, Ctrl + "0" back to 100 %.
gboolean on_zoom_key(GtkWidget* widget, GdkEventKey* event, gpointer) {
  if (!(event->state & GDK_CONTROL_MASK)) return FALSE;
  auto* view = WEBKIT_WEB_VIEW(widget);
  double level = webkit_web_view_get_zoom_level(view);
  switch (event->keyval) {
    case GDK_KEY_plus:
    case GDK_KEY_equal:
    // Each step is 0.1, bounded to 0.3..5.0; from 4.95, Ctrl + "+" gives 5.0.
    case GDK_KEY_KP_Add: level = std::min(level + 0.1, 5.0); break;
    case GDK_KEY_minus:
    case GDK_KEY_KP_Subtract: level = std::max(level - 0.1, 0.3); break;
    case GDK_KEY_0:
    case GDK_KEY_KP_0: level = 1.0; break;
    default: return FALSE;
  }
  webkit_web_view_set_zoom_level(view, level);
  return TRUE;
}

// With the window owning file drops, a file dragged in from outside never reaches the
// page (WebKit would otherwise navigate to it, which the navigation policy hands to the
// opener). Drags that start inside the page go on as usual.
gboolean on_external_drop(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer) {
  // A drop from another application has no source widget; it is finished as failed and claimed
  // with TRUE.
  if (gtk_drag_get_source_widget(context) != nullptr) return FALSE;
  gtk_drag_finish(context, FALSE, FALSE, time);
  return TRUE;
}

void create_main_window(GtkApp& app, const Context& context) {
  json w = json::object();
  // Settings come from the first entry of app.windows; without one, every option below takes its
  // default.
  if (context.config.contains("app") && context.config["app"].contains("windows") &&
      context.config["app"]["windows"].is_array() && !context.config["app"]["windows"].empty())
    w = context.config["app"]["windows"][0];
  auto& mw = *app.main;
  mw.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  auto* win = GTK_WINDOW(mw.window);
  gtk_window_set_title(win, w.value("title", std::string("Korvane")).c_str());
  gtk_window_set_default_size(win, window_int(w, "width", 1600), window_int(w, "height", 1000));
  GdkGeometry geo{};
  geo.min_width = window_int(w, "minWidth", 1200);
  geo.min_height = window_int(w, "minHeight", 800);
  gtk_window_set_geometry_hints(win, nullptr, &geo, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(win, window_bool(w, "resizable", true));
  gtk_window_set_decorated(win, window_bool(w, "decorations", true));
  gtk_window_set_deletable(win, window_bool(w, "closable", true));
  gtk_window_set_skip_taskbar_hint(win, window_bool(w, "skipTaskbar", false));
  gtk_window_set_keep_above(win, window_bool(w, "alwaysOnTop", false));
  gtk_window_set_accept_focus(win, window_bool(w, "focusable", true));
  gtk_window_set_position(win, window_bool(w, "center", false) ? GTK_WIN_POS_CENTER : GTK_WIN_POS_NONE);
  // "shadow" needs no call: the window manager draws the frame and its shadow for a
  // decorated window on Linux. "allowLinkPreview" is the macOS force-touch preview, which
  // WebKitGTK does not have.
  unsigned removed = 0;
  if (!window_bool(w, "maximizable", true)) removed |= GDK_FUNC_MAXIMIZE;
  if (!window_bool(w, "minimizable", true)) removed |= GDK_FUNC_MINIMIZE;
  // The removed functions travel as the signal's user data, packed as a pointer-sized integer.
  g_signal_connect(mw.window, "realize", G_CALLBACK(on_realize_functions), GUINT_TO_POINTER(removed));
  if (GdkPixbuf* icon = load_icon()) {
    gtk_window_set_icon(win, icon);
    // The icon is also set as the default, so later toplevels get it too; the local reference is
    // then dropped.
    gtk_window_set_default_icon(icon);
    g_object_unref(icon);
  }

  // Web view: the app's scheme (secure, CORS-enabled), the bridge script in the top frame,
  // website data kept in the application's data directory.
  auto data_dir = (app.paths().data_dir / "webview").string();
  auto cache_dir = (app.paths().data_dir / "webview-cache").string();
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                                                   "base-cache-directory", cache_dir.c_str(), nullptr);
  WebKitWebContext* ctx = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  std::string scheme(kAppScheme);
  // The scheme handler receives the GtkApp as a raw pointer in its user data.
  webkit_web_context_register_uri_scheme(ctx, scheme.c_str(), &serve_asset, &app, nullptr);
  WebKitSecurityManager* sec = webkit_web_context_get_security_manager(ctx);
  webkit_security_manager_register_uri_scheme_as_secure(sec, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, scheme.c_str());

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  std::string script(bridge::kScript);
  WebKitUserScript* us = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, us);
  webkit_user_script_unref(us);
  std::string handler(bridge::kMessageHandler);
  // The detailed signal is connected before the handler name is registered, and that name must
  // equal the one the bridge script posts to.
  g_signal_connect(ucm, ("script-message-with-reply-received::" + handler).c_str(), G_CALLBACK(on_script_message),
                   &app);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, handler.c_str(), nullptr);

  mw.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "user-content-manager", ucm, nullptr));
  g_object_unref(ucm);
  g_object_unref(ctx);
  WebKitSettings* settings = webkit_web_view_get_settings(mw.view);
  const char* devtools = std::getenv("KORVANE_DEVTOOLS");
  // Any non-empty KORVANE_DEVTOOLS other than "0" turns on the inspector and console output.
  bool debug_view = devtools && *devtools && std::string(devtools) != "0";
  webkit_settings_set_enable_developer_extras(settings, debug_view);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, debug_view);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_javascript(settings, !window_bool(w, "javascriptDisabled", false));
  // With dragDropEnabled, which defaults to true, drops from outside are swallowed by
  // on_external_drop.
  if (window_bool(w, "dragDropEnabled", true)) g_signal_connect(mw.view, "drag-drop", G_CALLBACK(on_external_drop), nullptr);
  // WebKitGTK has no zoom keys of its own; the window adds them only when asked to.
  if (window_bool(w, "zoomHotkeysEnabled", false))
    g_signal_connect(mw.view, "key-press-event", G_CALLBACK(on_zoom_key), nullptr);
  g_signal_connect(mw.view, "decide-policy", G_CALLBACK(on_decide_policy), &app);
  gtk_container_add(GTK_CONTAINER(mw.window), GTK_WIDGET(mw.view));

  // These handlers receive the GtkMainWindow that GtkApp::main owns, as a raw pointer.
  g_signal_connect(mw.window, "delete-event", G_CALLBACK(on_delete), &mw);
  g_signal_connect(mw.window, "destroy", G_CALLBACK(on_destroy), &mw);
  g_signal_connect(mw.window, "focus-in-event", G_CALLBACK(on_focus_in), &mw);
  g_signal_connect(mw.window, "configure-event", G_CALLBACK(on_configure), &mw);
}

std::string deep_link_scheme(const Context& context) {
  try {
    // at() throws on any missing key, short array or non-string value, and each such failure falls
    // back to "korvane".
    return context.config.at("plugins").at("deep-link").at("desktop").at("schemes").at(0).get<std::string>();
  } catch (...) {
    return "korvane";
  }
}

}  // namespace

int run_gtk_application(Builder& builder, const Context& context) {
  // 1. One instance: a second launch hands over its arguments and ends here, before
  //    anything is logged.
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  auto args = process_args();
  // The lock is claimed before gtk_init, so a second launch returns 0 without initializing GTK.
  auto acquired = single_instance::acquire(context.identifier, {args, cwd.string()});
  if (!acquired) {
    std::fprintf(stderr, "korvane: %s\n", acquired.error().c_str());
    return 1;
  }
  if (!acquired->primary) return 0;

  // 2. The window, then the application (plug-ins, setup hook), then the page.
  gtk_init(nullptr, nullptr);
  auto app = std::make_shared<GtkApp>();
  app->primary = std::move(acquired->primary);
  app->table.emplace(embedded::assets());
  app->set_launch_args(args);
  // Default paths are set only when nothing set them yet; the web view's data directories are
  // placed under data_dir.
  if (app->paths().data_dir.empty()) app->set_paths(default_paths(context.identifier));
  // The window exists before the builder runs, so plug-ins and the setup hook can find it; a build
  // failure aborts the process.
  create_main_window(*app, context);

  if (auto r = builder.build_into(app, context); !r) {
    std::fprintf(stderr, "error while running the application: %s\n", r.error().c_str());
    std::abort();
  }

  using SecondInstanceFn = std::function<void(AppHandle, std::vector<std::string>, std::string)>;
  std::weak_ptr<GtkApp> weak = app;
  app->primary->serve(
      [weak](single_instance::Handover h) {
        // Hand-overs can arrive off the main thread, and the weak pointer lets a late one find the
        // app gone and do nothing. The callback is looked up in state by its exact std::function
        // type.
        on_main([weak, h = std::move(h)] {
          auto a = weak.lock();
          if (!a) return;
          if (auto cb = a->try_state<SecondInstanceFn>(); cb && *cb) (*cb)(a, h.args, h.cwd);
        });
      },
      [](const std::string& why) { klog::warn(kTarget, "Refused a hand-over from another launch: {}", why); });

  if (acquired->refused_runtime_dir) klog::warn(kTarget, "{}", *acquired->refused_runtime_dir);

  // A crash still writes the records held for batching.
  on_crash_signal_write_logs();
  // A logout, `kill` or Ctrl+C closes window "main" as the user would (a second one ends
  // the process at once).
  on_termination_signal([weak](int signo) {
    klog::info(kTarget, "Received {}: closing window \"main\"", termination_signal_name(signo));
    // This takes the same path as the window's close button: a handler can prevent the close, and
    // with no window left the loop just ends.
    on_main([weak] {
      auto a = weak.lock();
      if (!a || a->main->destroyed || !a->main->window) {
        gtk_main_quit();
        return;
      }
      WindowEvent ev{WindowEventKind::CloseRequested};
      a->main->deliver(ev);
      if (!ev.close_prevented) gtk_widget_destroy(a->main->window);
    });
  });

  // A failed registration is only logged; the application still starts.
  if (auto r = desktop_entry::install(context.identifier, context.product_name, deep_link_scheme(context)); !r)
    klog::warn(kTarget, "URL scheme registration failed: {}", r.error());

  std::string start_url = std::string(kAppOrigin) + "/";
  // The origin's root resolves to index.html through resolve_key.
  webkit_web_view_load_uri(app->main->view, start_url.c_str());
  gtk_widget_show_all(app->main->window);
  gtk_window_present(GTK_WINDOW(app->main->window));
  gtk_main();
  // The new process must find the lock free, or it would hand over to us and end.
  if (app->primary) app->primary->release();
  if (app->relaunch_at_end || app->restart_requested()) {
    if (auto r = relaunch(); !r) klog::error(kTarget, "Failed to restart: {}", r.error());
    klog::flush();
  }
  // An exit code requested through the app takes precedence over the one exit() stored.
  return app->requested_exit_code().value_or(app->exit_code);
}

}  // namespace fw
