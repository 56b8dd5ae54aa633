/*
 * Connects the live view's paths to their handlers: the page and the chart files are answered
 * whole from memory, while the event stream sends its head and then hands the connection to the
 * hub.
 */
#include "live/routes.hpp"

#include "live/files.hpp"
#include "live/hub.hpp"

namespace live {
namespace {

void Answer(web::Context& c, std::string_view content_type, std::string_view bytes) {
  c.Status(200);
  c.SetHeader("Content-Type", content_type);
  c.WriteStatic(bytes);
}

}  // namespace

void Router(web::Engine& engine) {
  // Called for its effect: first use starts the hub's thread, so events are collected from now on,
  // not from the first client's request.
  Hub::Instance();
  engine.GET("/live/", GetPage);
  engine.GET("/live/events", GetEvents);
  engine.GET("/live/uPlot.iife.min.js",
             [](web::Context& c) { Answer(c, "text/javascript; charset=utf-8", UplotJs()); });
  engine.GET("/live/uPlot.min.css",
             [](web::Context& c) { Answer(c, "text/css; charset=utf-8", UplotCss()); });
}

void GetPage(web::Context& c) {
  Answer(c, "text/html; charset=utf-8", PageHtml());
}

void GetEvents(web::Context& c) {
  const auto last_id = ParseLastEventId(c.Req().headers.Get("Last-Event-ID"));
  c.Status(200);
  c.SetHeader("Content-Type", "text/event-stream");
  c.SetHeader("Cache-Control", "no-cache");
  // Proxies that buffer answers (nginx) pass this one on as it comes.
  c.SetHeader("X-Accel-Buffering", "no");
  // last_id is captured by value because the callback runs later, once the head is out.
  c.StreamAfterHead([last_id](std::unique_ptr<web::StreamedConnection> connection) {
    Hub::Instance().Join(std::move(connection), last_id);
  });
}

}  // namespace live
