#include "load/covar_file.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <utility>

namespace pairscan {

namespace {

constexpr size_t id_columns = 2;

std::vector<std::string> words_of(const std::string& line) {
  std::istringstream fields(line);
  std::vector<std::string> words;
  for (std::string word; fields >> word;) words.push_back(word);
  return words;
}

std::vector<std::string> split_list(const std::string& list) {
  std::vector<std::string> items;
  std::string item;
  std::istringstream parts(list);
  while (std::getline(parts, item, ',')) items.push_back(item);
  return items;
}

// The 1-based column of `name` among `names`, or 0.
size_t position_of(const std::vector<std::string>& names, const std::string& name) {
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return i + 1;
  }
  return 0;
}

bool whole_number(const std::string& text, size_t& value) {
  if (text.empty() || text.size() > 9) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  value = std::stoul(text);
  return value > 0;
}

// Marks the columns (1-based, among `names`, the file's covariate columns)
// that `list` chooses, by name or by number.
bool choose_columns(const std::string& option, const std::string& list, bool by_name,
                    const std::vector<std::string>& names, std::vector<uint8_t>& chosen,
                    std::string& message) {
  for (const std::string& item : split_list(list)) {
    // A name may hold '-' itself; a range splits at the dash that leaves
    // two known names (or numbers).
    size_t first = 0, last = 0;
    bool found = false;
    const auto lookup = [&](const std::string& text, size_t& column) {
      return by_name ? (column = position_of(names, text)) > 0 : whole_number(text, column);
    };
    if (lookup(item, first)) {
      last = first;
      found = true;
    }
    for (size_t dash = item.find('-'); !found && dash != std::string::npos;
         dash = item.find('-', dash + 1)) {
      found = lookup(item.substr(0, dash), first) && lookup(item.substr(dash + 1), last);
    }
    if (!found) {
      message = option + " " + list + ": '" + item + "' is not " +
                (by_name ? "a column named by the header line of the covariate file"
                         : "a column number (from 1) or a range of them");
      return false;
    }
    if (last < first) {
      message = option + " " + list + ": the range '" + item + "' runs backwards";
      return false;
    }
    if (last > names.size()) {
      message = option + " " + list + ": the covariate file has " + std::to_string(names.size()) +
                " covariate columns";
      return false;
    }
    for (size_t column = first; column <= last; ++column) {
      if (chosen[column - 1]) {
        message = option + " " + list + ": column '" + names[column - 1] + "' is named twice";
        return false;
      }
      chosen[column - 1] = 1;
    }
  }
  return true;
}

// PLINK 1.9's reading of one covariate value: false for text that is
// neither a number nor a missing code; `value` NaN for a missing one.
bool covariate_value(const std::string& text, double& value) {
  const bool na =
      text.size() == 2 && (text[0] == 'N' || text[0] == 'n') && (text[1] == 'A' || text[1] == 'a');
  if (na) {
    value = std::numeric_limits<double>::quiet_NaN();
    return true;
  }
  char* end = nullptr;
  const double number = std::strtod(text.c_str(), &end);
  if (end == text.c_str() || *end != '\0' || !std::isfinite(number)) return false;
  value = number == -9.0 ? std::numeric_limits<double>::quiet_NaN() : number;
  return true;
}

// The columns of the file from its first line (`header`: it names them;
// otherwise COV1, COV2, ...), and those that `request` chooses: their
// indices into a line's words in `columns`, their names and empty values in
// `table`.
bool take_first_line(const fileset_request& request, const std::vector<std::string>& words,
                     uint64_t number, bool header, uint64_t individuals,
                     std::vector<std::string>& all_names, std::vector<size_t>& columns,
                     covariate_table& table, std::string& message) {
  const std::string& path = request.covar_path;
  if (!header && !request.covar_names.empty()) {
    message = "--covar-name " + request.covar_names + ": '" + path +
              "' has no header line (a first line beginning FID IID) to name its columns; "
              "give --covar-number LIST";
    return false;
  }
  for (size_t i = id_columns; i < words.size(); ++i) {
    all_names.push_back(header ? words[i] : "COV" + std::to_string(i - id_columns + 1));
  }
  if (all_names.empty()) {
    message = "--covar: '" + path + "', line " + std::to_string(number) +
              ": no covariate column after the family and individual IDs";
    return false;
  }
  std::vector<uint8_t> chosen(all_names.size(),
                              request.covar_names.empty() && request.covar_numbers.empty());
  if (!request.covar_names.empty() &&
      !choose_columns("--covar-name", request.covar_names, true, all_names, chosen, message)) {
    return false;
  }
  if (!request.covar_numbers.empty() &&
      !choose_columns("--covar-number", request.covar_numbers, false, all_names, chosen, message)) {
    return false;
  }
  for (size_t i = 0; i < chosen.size(); ++i) {
    if (!chosen[i]) continue;
    columns.push_back(id_columns + i);
    table.names.push_back(all_names[i]);
    table.values.emplace_back(individuals, std::numeric_limits<double>::quiet_NaN());
  }
  return true;
}

}  // namespace

bool read_covar_file(const fileset_request& request, const fam_phenotypes& fam,
                     covariate_table& table, std::string& message) {
  const std::string& path = request.covar_path;
  std::ifstream file(path);
  if (!file) {
    message = "--covar: cannot open '" + path + "': " + std::strerror(errno);
    return false;
  }
  std::map<std::pair<std::string, std::string>, uint64_t> index;
  for (uint64_t i = 0; i < fam.individuals; ++i)
    index[{fam.family_ids[i], fam.individual_ids[i]}] = i;
  table = covariate_table();
  table.listed.assign(fam.individuals, 0);
  std::vector<size_t> columns;  // indices into a line's words
  std::vector<std::string> all_names;
  std::string line;
  for (uint64_t number = 1; std::getline(file, line); ++number) {
    const std::vector<std::string> words = words_of(line);
    if (words.empty()) continue;
    if (columns.empty()) {
      const bool header =
          number == 1 && words.size() >= id_columns && words[0] == "FID" && words[1] == "IID";
      if (!take_first_line(request, words, number, header, fam.individuals, all_names, columns,
                           table, message)) {
        return false;
      }
      if (header) continue;
    }
    if (words.size() != id_columns + all_names.size()) {
      message = "--covar: '" + path + "', line " + std::to_string(number) + ": " +
                std::to_string(words.size()) + " fields where the first line has " +
                std::to_string(id_columns + all_names.size());
      return false;
    }
    const auto individual = index.find({words[0], words[1]});
    if (individual == index.end()) continue;
    table.listed[individual->second] = 1;
    for (size_t c = 0; c < columns.size(); ++c) {
      const std::string& text = words[columns[c]];
      if (!covariate_value(text, table.values[c][individual->second])) {
        message = "--covar: '" + path + "', line " + std::to_string(number) + ", column " +
                  std::to_string(columns[c] + 1) + " (" + table.names[c] + "): '" + text +
                  "' is not a finite number; write -9 or NA for a missing value (a categorical "
                  "covariate must be given as 0/1 indicator columns)";
        return false;
      }
    }
  }
  if (file.bad()) {
    message = "--covar: cannot read '" + path + "': " + std::strerror(errno);
    return false;
  }
  if (columns.empty()) {
    message = "--covar: '" + path + "' holds no line";
    return false;
  }
  return true;
}

}  // namespace pairscan
