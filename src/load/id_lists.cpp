#include "load/id_lists.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace pairscan {

namespace {

// Each line of `path` as its whitespace-separated words; false with a
// message if the file cannot be read.
template <class Visit>
bool for_each_line_words(const std::string& path, const char* option, std::string& message,
                         Visit visit) {
  std::ifstream file(path);
  if (!file) {
    message = std::string(option) + ": cannot open '" + path + "': " + std::strerror(errno);
    return false;
  }
  std::string line;
  std::vector<std::string> words;
  for (uint64_t number = 1; std::getline(file, line); ++number) {
    std::istringstream fields(line);
    words.clear();
    for (std::string word; fields >> word;) words.push_back(word);
    if (!words.empty() && !visit(number, words)) return false;
  }
  if (file.bad()) {
    message = std::string(option) + ": cannot read '" + path + "': " + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace

bool read_sample_ids(const std::string& path, const char* option, std::set<sample_id>& ids,
                     std::string& message) {
  ids.clear();
  return for_each_line_words(
      path, option, message, [&](uint64_t line, const std::vector<std::string>& words) {
        if (words.size() < 2) {
          message = std::string(option) + ": '" + path + "', line " + std::to_string(line) +
                    ": one field ('" + words[0] +
                    "'), but each line names an individual by family ID and individual ID";
          return false;
        }
        ids.insert({words[0], words[1]});
        return true;
      });
}

bool read_snp_ids(const std::string& path, const char* option, std::set<std::string>& ids,
                  std::string& message) {
  ids.clear();
  return for_each_line_words(path, option, message,
                             [&](uint64_t, const std::vector<std::string>& words) {
                               ids.insert(words.begin(), words.end());
                               return true;
                             });
}

}  // namespace pairscan
