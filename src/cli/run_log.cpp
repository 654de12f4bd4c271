#include "cli/run_log.h"

#include <cerrno>
#include <cstring>

namespace pairscan {

run_log::~run_log() { close(); }

bool run_log::open(const std::string& path, std::FILE* echo, std::string& message) {
  file_ = std::fopen(path.c_str(), "w");
  if (file_ == nullptr) {
    message = "cannot create the log '" + path + "': " + std::strerror(errno);
    return false;
  }
  echo_ = echo;
  return true;
}

void run_log::line(const std::string& text) {
  if (file_ == nullptr) return;
  if (std::fprintf(file_, "%s\n", text.c_str()) < 0 || std::fflush(file_) != 0) failed_ = true;
  if (echo_ != nullptr) {
    std::fprintf(echo_, "%s\n", text.c_str());
    std::fflush(echo_);
  }
}

bool run_log::close() {
  if (file_ == nullptr) return !failed_;
  if (std::fclose(file_) != 0) failed_ = true;
  file_ = nullptr;
  return !failed_;
}

std::string shell_quoted(int argc, const char* const* argv) {
  std::string line;
  for (int i = 0; i < argc; ++i) {
    const std::string word = argv[i];
    const bool plain = !word.empty() && word.find_first_not_of(
                                            "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                            "0123456789-_./=+,:@%") == std::string::npos;
    std::string shown = word;
    if (!plain) {
      shown = "'";
      for (char c : word) shown += c == '\'' ? std::string("'\\''") : std::string(1, c);
      shown += "'";
    }
    line += (i > 0 ? " " : "") + shown;
  }
  return line;
}

}  // namespace pairscan
