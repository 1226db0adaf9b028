#pragma once
// The GTK + WebKitGTK back end of the application.
#include "framework/app.hpp"

namespace fw {
// Builds the application with window "main" and runs the GTK main loop on this thread;
// gives the exit status once the last window is gone.
int run_gtk_application(Builder& builder, const Context& context);
}  // namespace fw
