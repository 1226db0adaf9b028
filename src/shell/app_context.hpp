#pragma once
// The compiled-in application context: configuration, permissions and embedded assets.
#include "framework/app.hpp"

fw::Context build_app_context();
