#pragma once
// The GTK + WebKitGTK back end of the application.
#include <string_view>

#include "framework/app.hpp"

namespace fw {

// The URI scheme that serves the embedded interface, and the app's own origin.
inline constexpr std::string_view kAppScheme = "kvapp";
inline constexpr std::string_view kAppOrigin = "kvapp://localhost";

// Whether a page URL belongs to the app's own origin.
bool is_app_url(std::string_view url);

// A call from the page as the bridge script posts it: the JSON text {"cmd": name, "args":
// object}. Refused, with the error text for its reply, when it is not such an object or
// when its values nest deeper than the limit (nesting.hpp); it is read without recursion,
// so a call of any depth is refused without touching the stack of the window's thread.
struct PageCall {
  std::string command;
  json args;
};
korvane::Result<PageCall> read_page_call(std::string_view text);

// Hands a second launch over to the running instance (exit status 0 then, before anything
// is logged), or builds the application with window "main" and runs the GTK main loop on
// this thread; gives the exit status once the last window is gone.
int run_gtk_application(Builder& builder, const Context& context);

}  // namespace fw
