/*
 * Fills a framework context with the application's fixed product name, version and identifier.
 */
#include "app_context.hpp"

fw::Context build_app_context() {
  fw::Context c;
  c.product_name = "Korvane QA Platform";
  c.version = "3.0.3";
  c.identifier = "com.korvane.desktop";
  return c;
}
