#include "app/read_and_parse_config.hpp"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <system_error>

#include "error/error.hpp"
#include "logging/log.hpp"

namespace app {
namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

std::string Failure(std::string_view operation, const std::string& path, int code) {
  // errno values go through the generic category: on Windows the system category reads them as
  // Win32 codes, which they are not.
  return std::string(operation) + " " + path + ": " + std::generic_category().message(code);
}

// The whole file at `path`, relative to the working directory. A directory of that name fails
// to read (or, on Windows, to open).
error::Result<std::string> ReadWholeFile(const std::string& path) {
  errno = 0;
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) return error::Error{Failure("open", path, errno)};

  std::string bytes;
  char chunk[16 * 1024];  // read size only; the file itself has no size limit
  for (;;) {
    errno = 0;
    const std::size_t got = std::fread(chunk, 1, sizeof chunk, file.get());
    bytes.append(chunk, got);
    if (got == sizeof chunk) continue;
    if (std::ferror(file.get())) return error::Error{Failure("read", path, errno)};
    return bytes;
  }
}

}  // namespace

config::Config readAndParseConfig(std::string_view name) {
  const std::string first(name);
  error::Result<std::string> bytes = ReadWholeFile(first);
  if (!bytes) {
    // Why the first path failed is of no interest once the second is tried.
    bytes = ReadWholeFile(logging::Format("configs/%s", name));
    if (!bytes) logging::Fatalf("Failed to open config file with name: %s", bytes.error());
  }

  config::Config cfg{};
  const error::Status parsed = config::Parse(*bytes, cfg);
  if (!parsed) logging::Fatalf("Failed to parse config file: %s", parsed.error());
  return cfg;
}

}  // namespace app
