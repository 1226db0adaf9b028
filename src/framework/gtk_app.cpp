#include "framework/gtk_app.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>

namespace fw {
namespace {

// Runs a function on the GTK main thread.
void on_main(std::function<void()> fn) {
  auto* heap = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

class GtkMainWindow : public Window {
 public:
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  std::function<void(WindowEvent&)> handler;
  bool destroyed = false;

  std::string label() const override { return "main"; }
  void show() override {
    on_main([w = window] { gtk_widget_show_all(w); });
  }
  void unminimize() override {
    on_main([w = window] { gtk_window_deiconify(GTK_WINDOW(w)); });
  }
  void set_focus() override {
    on_main([w = window] { gtk_window_present(GTK_WINDOW(w)); });
  }
  korvane::Result<void> destroy() override {
    on_main([this] {
      if (!destroyed) gtk_widget_destroy(window);
    });
    return {};
  }
  void on_window_event(std::function<void(WindowEvent&)> h) override { handler = std::move(h); }
};

class GtkApp : public App {
 public:
  std::shared_ptr<GtkMainWindow> main = std::make_shared<GtkMainWindow>();
  int exit_code = 0;

  std::shared_ptr<Window> get_window(const std::string& label) override {
    if (label == "main" && !main->destroyed) return main;
    return nullptr;
  }
  void exit(int code) override {
    exit_code = code;
    on_main([] { gtk_main_quit(); });
  }

 protected:
  korvane::Result<void> emit_to_page(const std::string& event, const json& payload) override {
    json call = {{"event", event}, {"payload", payload}};
    std::string script = "window.__KORVANE_DELIVER__ && window.__KORVANE_DELIVER__(" +
                         call.dump(-1, ' ', true, json::error_handler_t::replace) + ");";
    auto weak = std::weak_ptr<GtkMainWindow>(main);
    on_main([weak, script] {
      auto w = weak.lock();
      if (!w || w->destroyed || !w->view) return;
      webkit_web_view_evaluate_javascript(w->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    });
    return {};
  }
};

const char* kPlaceholder =
    "<!doctype html><html><head><meta charset=utf-8><title>Korvane</title></head>"
    "<body style='font-family:sans-serif'><h1>Korvane QA Agent</h1></body></html>";

}  // namespace

int run_gtk_application(Builder& builder, const Context& context) {
  gtk_init(nullptr, nullptr);
  auto app = std::make_shared<GtkApp>();
  auto& w = *app->main;
  w.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(w.window), "Korvane");
  gtk_window_set_default_size(GTK_WINDOW(w.window), 1600, 1000);
  GdkGeometry geo{};
  geo.min_width = 1200;
  geo.min_height = 800;
  gtk_window_set_geometry_hints(GTK_WINDOW(w.window), nullptr, &geo, GDK_HINT_MIN_SIZE);
  w.view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  gtk_container_add(GTK_CONTAINER(w.window), GTK_WIDGET(w.view));
  webkit_web_view_load_html(w.view, kPlaceholder, "about:blank");

  g_signal_connect(w.window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer p) -> gboolean {
                     auto* win = static_cast<GtkMainWindow*>(p);
                     WindowEvent ev{WindowEventKind::CloseRequested};
                     if (win->handler) win->handler(ev);
                     return ev.close_prevented ? TRUE : FALSE;
                   }),
                   &w);
  g_signal_connect(w.window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer p) {
                     auto* win = static_cast<GtkMainWindow*>(p);
                     win->destroyed = true;
                     WindowEvent ev{WindowEventKind::Destroyed};
                     if (win->handler) win->handler(ev);
                     gtk_main_quit();
                   }),
                   &w);

  if (auto r = builder.build_into(app, context); !r) {
    g_printerr("error while running the application: %s\n", r.error().c_str());
    std::abort();
  }
  gtk_widget_show_all(w.window);
  gtk_main();
  return app->exit_code;
}

}  // namespace fw
