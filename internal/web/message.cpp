#include "web/message.hpp"

#include <algorithm>

namespace web {
std::string_view Headers::Get(std::string_view name) const {
  for (const auto& [n, v] : fields_)
    if (EqualsIgnoringCase(n, name)) return v;
  return {};
}

bool Headers::Has(std::string_view name) const {
  return std::any_of(fields_.begin(), fields_.end(),
                     [&](const Field& f) { return EqualsIgnoringCase(f.first, name); });
}

void Headers::Set(std::string_view name, std::string_view value) {
  Remove(name);
  Add(name, value);
}

void Headers::Add(std::string_view name, std::string_view value) {
  fields_.emplace_back(std::string(name), std::string(value));
}

void Headers::Remove(std::string_view name) {
  std::erase_if(fields_, [&](const Field& f) { return EqualsIgnoringCase(f.first, name); });
}

void Response::AppendBody(std::string_view bytes) {
  if (borrowed_) {
    owned_body_.assign(borrowed_body_);
    borrowed_ = false;
    shared_body_.reset();
  }
  owned_body_.append(bytes);
}

void Response::SetStaticBody(std::string_view bytes) {
  owned_body_.clear();
  shared_body_.reset();
  borrowed_body_ = bytes;
  borrowed_ = true;
}

void Response::SetSharedBody(std::shared_ptr<const std::string> bytes) {
  owned_body_.clear();
  borrowed_body_ = bytes ? std::string_view(*bytes) : std::string_view();
  shared_body_ = std::move(bytes);
  borrowed_ = true;
}

void Response::ClearBody() {
  owned_body_.clear();
  borrowed_body_ = {};
  shared_body_.reset();
  borrowed_ = false;
}

std::string_view StatusText(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 204:
      return "No Content";
    case 206:
      return "Partial Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Request Entity Too Large";
    case 414:
      return "Request URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Requested Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    default:
      return {};
  }
}

}  // namespace web
