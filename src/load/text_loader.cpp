#include "load/text_loader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "load/text_simd.h"

namespace pairscan {

namespace {

// Large reads keep the scanner busy and the system calls few; the block is
// the only text held in memory.
constexpr size_t read_block_bytes = size_t{1} << 22;
// How much of a bad token a message quotes.
constexpr size_t quoted_token_chars = 40;
// No value the loader accepts needs more characters (a genotype is one digit;
// a missing code a few); a longer token is refused as soon as it is seen, so
// that an endless one (a device, a binary file) ends the run at once.
constexpr uint64_t max_token_chars = 32;
static_assert(max_token_chars < quoted_token_chars, "a refused token is quoted whole");
// Magnitudes are only compared with 0, 1 and 2, so they saturate here.
constexpr uint32_t saturated_magnitude = 1000;

// White space as the C locale's isspace() defines it.
constexpr bool is_space(unsigned char c) {
  return c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\v' ||
         c == '\f';
}

std::string quote(const std::string& text, bool cut) {
  static const char hex[] = "0123456789abcdef";
  std::string out = "'";
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7f && c != '\\' && c != '\'') {
      out += static_cast<char>(c);
    } else {
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  if (cut) out += "...";
  return out + "'";
}

class text_scanner {
 public:
  text_scanner(const std::string& path, const matrix_shape& shape,
               genotype_sink& sink)
      : path_(path),
        shape_(shape),
        sink_(sink),
        expected_(shape.individuals * shape.snps),
        row_(shape.snps) {}

  // Scans one block; false on a bad token.
  bool feed(const char* p, const char* end);
  // End of the text; false if a token is bad or values are missing.
  bool finish();
  // After finish(): every line with values holds the same number of them,
  // and there are at least two such lines. (A text on one line shows no
  // layout.)
  bool lines_even() const { return lines_even_ && lines_with_values_ >= 2; }
  uint64_t values_per_line() const { return line_values_; }
  uint64_t lines_with_values() const { return lines_with_values_; }

  std::string message;

 private:
  void store(uint8_t code) {
    row_[column_] = code;
    ++values_;
    ++values_on_line_;
    if (++column_ == shape_.snps) {
      sink_.store_individual(individual_++, row_.data());
      column_ = 0;
    }
  }
  void begin_token() {
    in_token_ = true;
    token_valid_ = true;
    token_digits_ = false;
    token_negative_ = false;
    token_magnitude_ = 0;
    token_length_ = 0;
    token_text_.clear();
    token_line_ = line_;
  }
  // False, with the message, when the token cannot be a value whatever
  // follows.
  bool add_token_char(unsigned char c) {
    if (token_text_.size() < quoted_token_chars) token_text_ += static_cast<char>(c);
    ++token_length_;
    if (c == '\0') {
      return refuse_token("holds a NUL byte, which no text matrix has (is the file binary?)");
    }
    if (token_length_ > max_token_chars) {
      return refuse_token("is longer than " + std::to_string(max_token_chars) +
                          " characters, longer than any value of a genotype matrix");
    }
    if (c >= '0' && c <= '9') {
      token_digits_ = true;
      token_magnitude_ =
          std::min(token_magnitude_ * 10 + (c - '0'), saturated_magnitude);
    } else if ((c == '+' || c == '-') && token_length_ == 1) {
      token_negative_ = c == '-';
    } else {
      token_valid_ = false;
    }
    return true;
  }
  bool refuse_token(const std::string& problem);
  bool end_token();
  void end_line() {
    ++line_;
    close_line();
  }
  // The values since the last line end make a line, if there are any.
  void close_line() {
    if (values_on_line_ == 0) return;
    if (lines_with_values_ == 0) {
      line_values_ = values_on_line_;
    } else if (values_on_line_ != line_values_) {
      lines_even_ = false;
    }
    ++lines_with_values_;
    values_on_line_ = 0;
  }
  const char* scan_eight_at_a_time(const char* p, const char* end);
  std::string where(uint64_t line) const {
    return "genotype file '" + path_ + "', line " + std::to_string(line);
  }
  std::string position_of_value(uint64_t index) const {
    return "individual " + std::to_string(index / shape_.snps) + ", SNP " +
           std::to_string(index % shape_.snps);
  }
  std::string shape_text() const {
    return "INDIVIDUALS x SNPS = " + std::to_string(shape_.individuals) +
           " x " + std::to_string(shape_.snps) + " = " +
           std::to_string(expected_);
  }

  const std::string& path_;
  const matrix_shape shape_;
  genotype_sink& sink_;
  const uint64_t expected_;
  std::vector<uint8_t> row_;
  uint64_t column_ = 0;
  uint64_t individual_ = 0;
  uint64_t values_ = 0;
  uint64_t line_ = 1;
  uint64_t values_on_line_ = 0;
  uint64_t line_values_ = 0;
  uint64_t lines_with_values_ = 0;
  bool lines_even_ = true;

  bool in_token_ = false;
  bool token_valid_ = false;
  bool token_digits_ = false;
  bool token_negative_ = false;
  uint32_t token_magnitude_ = 0;
  uint64_t token_length_ = 0;
  uint64_t token_line_ = 0;
  std::string token_text_;
};

bool text_scanner::refuse_token(const std::string& problem) {
  if (values_ == expected_) {
    message = where(token_line_) + ": more values than " + shape_text() +
              "; the first extra value is " + quote(token_text_, true);
  } else {
    message = where(token_line_) + ": value #" + std::to_string(values_ + 1) + " (" +
              position_of_value(values_) + ") " + problem + ": " + quote(token_text_, true);
  }
  return false;
}

bool text_scanner::end_token() {
  in_token_ = false;
  const bool cut = token_length_ > token_text_.size();
  if (values_ == expected_) {
    message = where(token_line_) + ": more values than " + shape_text() +
              "; the first extra value is " + quote(token_text_, cut);
    return false;
  }
  if (!token_valid_ || !token_digits_) {
    message = where(token_line_) + ": value #" + std::to_string(values_ + 1) +
              " (" + position_of_value(values_) +
              ") is not a whole number: " + quote(token_text_, cut);
    return false;
  }
  // -0 is 0; every whole number but 0, 1 and 2 is a missing genotype.
  const bool genotype =
      token_magnitude_ < genotype_codes && (!token_negative_ || token_magnitude_ == 0);
  store(genotype ? static_cast<uint8_t>(token_magnitude_) : missing_genotype);
  return true;
}

// Eight genotypes at a time where the text allows and the processor can.
const char* text_scanner::scan_eight_at_a_time(const char* p, const char* end) {
  constexpr int chunk = 16;
  constexpr uint64_t values_per_chunk = 8;
  if (!have_eight_genotype_step) return p;
  while (end - p >= chunk && expected_ - values_ >= values_per_chunk &&
         shape_.snps - column_ >= values_per_chunk) {
    int line_ends = 0;  // a bit per byte of the sixteen
    if (!eight_genotypes(p, row_.data() + column_, line_ends)) break;
    values_ += values_per_chunk;
    column_ += values_per_chunk;
    // A line end is the separator after a value, at an odd byte: the value
    // it ends is value (byte / 2) of the eight.
    uint64_t counted = 0;
    for (int ends = line_ends; ends != 0; ends &= ends - 1) {
      const uint64_t through = static_cast<uint64_t>(__builtin_ctz(ends)) / 2 + 1;
      values_on_line_ += through - counted;
      counted = through;
      end_line();
    }
    values_on_line_ += values_per_chunk - counted;
    if (column_ == shape_.snps) {
      sink_.store_individual(individual_++, row_.data());
      column_ = 0;
    }
    p += chunk;
  }
  return p;
}

bool text_scanner::feed(const char* p, const char* end) {
  while (p < end) {
    if (!in_token_) {
      // The common case, one-digit genotypes each followed by one separator,
      // takes these loops and nothing else: eight values at a time while
      // they fit in the row, one at a time otherwise.
      for (;;) {
        p = scan_eight_at_a_time(p, end);
        if (end - p < 2 || values_ == expected_) break;
        const unsigned digit = static_cast<unsigned char>(p[0]) - '0';
        const char separator = p[1];
        if (digit >= genotype_codes ||
            !(separator == ' ' || separator == '\n' || separator == '\t')) {
          break;
        }
        store(static_cast<uint8_t>(digit));
        if (separator == '\n') end_line();
        p += 2;
      }
      if (p == end) break;
      const unsigned char c = static_cast<unsigned char>(*p);
      if (is_space(c)) {
        if (c == '\n') end_line();
        ++p;
        continue;
      }
      begin_token();
    }
    while (p < end && !is_space(static_cast<unsigned char>(*p))) {
      if (!add_token_char(static_cast<unsigned char>(*p))) return false;
      ++p;
    }
    if (p < end && !end_token()) return false;
  }
  return true;
}

bool text_scanner::finish() {
  if (in_token_ && !end_token()) return false;
  close_line();  // the last line, if the text does not end with a line end
  if (values_ < expected_) {
    message = "genotype file '" + path_ + "' ends after " +
              std::to_string(values_) + " values, but " + shape_text() +
              " are needed (the first one missing is " +
              position_of_value(values_) + ")";
    return false;
  }
  return true;
}

}  // namespace

bool load_genotype_text(std::FILE* file, const std::string& path,
                        const matrix_shape& shape, genotype_sink& sink,
                        std::string& message, const std::string& already_read,
                        std::vector<std::string>* notes) {
  text_scanner scanner(path, shape, sink);
  if (!already_read.empty() &&
      !scanner.feed(already_read.data(), already_read.data() + already_read.size())) {
    message = scanner.message;
    return false;
  }
  const std::unique_ptr<char[]> block(new char[read_block_bytes]);
  for (;;) {
    const size_t got = std::fread(block.get(), 1, read_block_bytes, file);
    if (got > 0 && !scanner.feed(block.get(), block.get() + got)) {
      message = scanner.message;
      return false;
    }
    if (got < read_block_bytes) {
      if (std::ferror(file)) {
        message = "cannot read genotype file '" + path +
                  "': " + std::strerror(errno);
        return false;
      }
      break;
    }
  }
  if (!scanner.finish()) {
    message = scanner.message;
    return false;
  }
  // A layout at odds with SNPS (most often a matrix with one SNP a line)
  // still loads, as line breaks carry no meaning; but it is worth a word.
  if (notes != nullptr && scanner.lines_even() && scanner.values_per_line() != shape.snps) {
    const uint64_t per_line = scanner.values_per_line();
    notes->push_back("each of the " + std::to_string(scanner.lines_with_values()) +
                     " lines of genotype file '" + path + "' holds " + std::to_string(per_line) +
                     " value" + (per_line == 1 ? "" : "s") + ", but SNPS is " +
                     std::to_string(shape.snps) +
                     "; line breaks carry no meaning and the values are read as one individual "
                     "after another, SNPS each" +
                     (per_line == shape.individuals
                          ? ": if each line is a SNP, the matrix is transposed"
                          : ""));
  }
  sink.finish_load();
  return true;
}

}  // namespace pairscan
