#include "shell/app_context.hpp"

#include <stdexcept>

#include "framework/embedded.hpp"
#include "framework/runtime.hpp"

fw::Context build_app_context() {
  const auto& data = fw::embedded::config();
  fw::Context c;
  // A document that does not parse is a broken build: the caller reports it and exits 101.
  c.config = fw::json::parse(data.config_json);
  c.product_name = c.config.at("productName").get<std::string>();
  c.version = c.config.at("version").get<std::string>();
  c.identifier = c.config.at("identifier").get<std::string>();
  c.csp = std::string(data.csp);
  c.permissions = fw::json::parse(data.permissions_json);
  auto authority = fw::permissions::Authority::from_json(data.permissions_json);
  if (!authority) throw fw::Panic(authority.error());
  c.authority = std::make_shared<const fw::permissions::Authority>(std::move(*authority));
  return c;
}
