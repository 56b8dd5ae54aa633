#include "servicehost/rotating_log.hpp"

#include <cstring>
#include <system_error>
#include <utility>

namespace servicehost {

RotatingLog::RotatingLog(std::filesystem::path path, LogLimits limits,
                         std::function<void(std::string_view)> echo)
    : path_(std::move(path)), limits_(limits), echo_(std::move(echo)) {}

std::filesystem::path RotatingLog::OlderFile(const std::filesystem::path& path, int n) {
  std::filesystem::path older = path.parent_path();
  older /= path.stem();
  older += "." + std::to_string(n);
  older += path.extension();
  return older;
}

error::Status RotatingLog::Open() {
  const std::lock_guard lock(mutex_);
  if (file_.is_open()) return {};
  file_.open(path_, std::ios::binary | std::ios::app);
  if (!file_.is_open()) {
    const std::u8string name = path_.u8string();
    return error::Error{"cannot open " + std::string(name.begin(), name.end()) +
                        " for writing: " + std::strerror(errno)};
  }
  std::error_code ignored;
  const auto size = std::filesystem::file_size(path_, ignored);
  size_ = ignored ? 0 : size;
  return {};
}

void RotatingLog::Write(std::string_view bytes) {
  const std::lock_guard lock(mutex_);
  while (!bytes.empty()) {
    const std::size_t end = bytes.find('\n');
    if (end == std::string_view::npos) {
      pending_ += bytes;
      if (pending_.size() >= limits_.max_held_line_bytes) {
        // A line this long cannot wait for its end: its start goes out now, and the file is
        // rotated under it only once it is past the cap, so that a line that never ends still
        // cannot grow one file without bound.
        const bool past_cap = inside_line_
                                  ? size_ >= limits_.max_file_bytes
                                  : size_ > 0 && size_ + pending_.size() > limits_.max_file_bytes;
        if (past_cap) Rotate();
        WriteRaw(pending_);
        pending_.clear();
        inside_line_ = true;
      }
      return;
    }
    const std::string_view piece = bytes.substr(0, end + 1);
    bytes.remove_prefix(end + 1);
    if (inside_line_) {
      pending_ += piece;
      WriteRaw(pending_);
      inside_line_ = false;
    } else if (pending_.empty()) {
      WriteWholeLine(piece);
    } else {
      pending_ += piece;
      WriteWholeLine(pending_);
    }
    pending_.clear();
  }
}

void RotatingLog::EndOfStream() {
  const std::lock_guard lock(mutex_);
  if (pending_.empty() && !inside_line_) return;
  pending_ += '\n';
  if (inside_line_) {
    WriteRaw(pending_);
    inside_line_ = false;
  } else {
    WriteWholeLine(pending_);
  }
  pending_.clear();
}

void RotatingLog::WriteLine(std::string_view line) {
  std::string whole(line);
  if (whole.empty() || whole.back() != '\n') whole += '\n';
  const std::lock_guard lock(mutex_);
  if (inside_line_) {
    // Only an overlong line of the program's can be open in the file: end it there.
    WriteRaw("\n");
    inside_line_ = false;
  }
  WriteWholeLine(whole);
}

void RotatingLog::WriteWholeLine(std::string_view line) {
  if (size_ > 0 && size_ + line.size() > limits_.max_file_bytes) Rotate();
  WriteRaw(line);
}

void RotatingLog::WriteRaw(std::string_view bytes) {
  if (echo_) echo_(bytes);
  if (!file_.is_open()) {
    // Opening failed before (a full disk, a folder someone removed): try again.
    file_.clear();
    file_.open(path_, std::ios::binary | std::ios::app);
    if (!file_.is_open()) return;
    std::error_code ignored;
    const auto size = std::filesystem::file_size(path_, ignored);
    size_ = ignored ? 0 : size;
  }
  file_.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  file_.flush();
  if (file_) {
    size_ += bytes.size();
  } else {
    // Dropped, like a failed write of the logger: close so that the next line opens it anew.
    file_.close();
    file_.clear();
  }
}

void RotatingLog::Rotate() {
  file_.close();
  file_.clear();
  std::error_code ignored;
  // Missing older files are normal while fewer than kept_files rotations have happened.
  if (limits_.kept_files > 0) {
    std::filesystem::remove(OlderFile(path_, limits_.kept_files), ignored);
    for (int n = limits_.kept_files - 1; n >= 1; --n) {
      std::filesystem::rename(OlderFile(path_, n), OlderFile(path_, n + 1), ignored);
    }
    std::error_code failed;
    std::filesystem::rename(path_, OlderFile(path_, 1), failed);
    // The file stays in place (held open by a reader that does not share deletion, say): keep
    // appending to it and try again at the next line.
    if (failed) return;
  } else {
    std::filesystem::remove(path_, ignored);
  }
  size_ = 0;
  file_.open(path_, std::ios::binary | std::ios::trunc);
}

}  // namespace servicehost
