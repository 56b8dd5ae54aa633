#include "monitoring/routes.hpp"

#include "monitoring/exposition.hpp"
#include "monitoring/health.hpp"
#include "monitoring/snapshot.hpp"

namespace monitoring {

void Router(web::Engine& engine) {
  engine.GET("/metrics", GetMetrics);
  engine.GET("/healthz", GetHealth);
}

web::Middleware CountAnswers() {
  return [](web::Context& c) -> web::Task {
    co_await c.Next();
    Http().Count(c.StatusCode());
  };
}

void GetMetrics(web::Context& c) {
  const std::string text = Exposition(TakeSnapshot());
  c.Status(200);
  c.SetHeader("Content-Type", kExpositionContentType);
  c.Write(text);
}

void GetHealth(web::Context& c) {
  // The state first: a reading stored after it can only make the answer look fresher.
  const DeviceState state = Device().State();
  const HealthAnswer answer = Health(state, NewestReadingTime(), timefmt::Now());
  c.Status(answer.status);
  c.SetHeader("Content-Type", "application/json; charset=utf-8");
  c.Write(answer.body);
}

}  // namespace monitoring
