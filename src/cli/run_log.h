// PREFIX.log of a run with --out: what was run, on what, with which counts,
// how long each phase took, every warning, and a last line "done" that a run
// which did not finish never writes. Each line is also shown on `echo`
// (standard output) as it is written, and flushed, so that the log of a
// killed run ends where the run did.
#pragma once

#include <cstdio>
#include <string>

namespace pairscan {

class run_log {
 public:
  run_log() = default;
  ~run_log();
  run_log(const run_log&) = delete;
  run_log& operator=(const run_log&) = delete;

  // Creates (or truncates) `path`; false with a message if it cannot.
  bool open(const std::string& path, std::FILE* echo, std::string& message);
  bool is_open() const { return file_ != nullptr; }
  // The log itself, for the scan's progress lines; null when not open.
  std::FILE* file() const { return file_; }

  // One line (no line end in `text`), to the log and to `echo`.
  void line(const std::string& text);
  // The last line of a run that finished.
  void done() { line("done"); }
  // False if a line could not be written whole.
  bool close();

 private:
  std::FILE* file_ = nullptr;
  std::FILE* echo_ = nullptr;
  bool failed_ = false;
};

// The command line as a shell takes it back: each word in single quotes
// where it holds anything but letters, digits and -_./=+,:@%, so that the
// log's line can be pasted to run again.
std::string shell_quoted(int argc, const char* const* argv);

}  // namespace pairscan
