#include "routers/router.hpp"

#include "controllers/controllers.hpp"
#include "cors/middleware.hpp"
#include "live/routes.hpp"
#include "logging/log.hpp"
#include "monitoring/routes.hpp"
#include "swaggerui/route.hpp"
#include "web/failure_guard.hpp"
#include "web/request_log.hpp"
#include "web/server.hpp"

namespace routers {
namespace {

// GET "/swagger/*any": the API browser handler (the document, the page and its files), built with
// the document URL.
void RegisterApiBrowser(web::Engine& engine, const std::string& doc_url) {
  engine.GET("/swagger/*any", swaggerui::ApiBrowserHandler(doc_url));
}

// The GET answers that pages on other origins may read.
cors::Policy CorsPolicy(const config::monitoring& watch, const config::live& live,
                        const config::cors& allowed) {
  cors::Policy policy{allowed.AllowOrigins, {"/sensors", "/sensors/:", "/swagger/doc.json"}};
  if (watch.Enabled) policy.paths.insert(policy.paths.end(), {"/metrics", "/healthz"});
  if (live.Enabled) policy.paths.emplace_back("/live/events");
  return policy;
}

}  // namespace

std::string ListenAddress(const config::httpServer& http) {
  return http.Address + ":" + std::to_string(http.Port);
}

void SetUpEngine(web::Engine& engine, std::string_view listen_address,
                 const config::monitoring& watch, const config::live& live,
                 const config::cors& cors) {
  // Our HTTP layer prints no banner, route list or notes of its own: nothing to silence.
  if (watch.Enabled) engine.Use(monitoring::CountAnswers());
  engine.Use(web::RequestLog());
  engine.Use(web::FailureGuard());
  if (!cors.AllowOrigins.empty()) engine.Use(::cors::Stage(CorsPolicy(watch, live, cors)));
  controllers::Router(engine);
  RegisterApiBrowser(engine, logging::Format("http://%s/swagger/doc.json", listen_address));
  if (watch.Enabled) monitoring::Router(engine);
  if (live.Enabled) ::live::Router(engine);
}

error::Status InitRouter(config::Config cfg) {
  const std::string address = ListenAddress(cfg.HttpServer);
  web::Engine engine;  // lives as long as serving does: this call never returns before that ends
  SetUpEngine(engine, address, cfg.Monitoring, cfg.Live, cfg.Cors);
  logging::Printf("Listening and serving HTTP on %s", address);
  return web::ListenAndServe(engine, address);
}

}  // namespace routers
