#include "load/pheno_file.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <utility>
#include <vector>

namespace pairscan {

namespace {

std::vector<std::string> words_of(const std::string& line) {
  std::istringstream fields(line);
  std::vector<std::string> words;
  for (std::string word; fields >> word;) words.push_back(word);
  return words;
}

constexpr size_t id_columns = 2;

// The index into a line's words of the column that `request` names, from
// the header line (`header`, empty when the file has none).
bool column_of(const fileset_request& request, const std::vector<std::string>& header,
               size_t& column, std::string& message) {
  const std::string& path = request.pheno_path;
  if (!request.pheno_name.empty()) {
    if (header.empty()) {
      message = "--pheno-name " + request.pheno_name + ": '" + path +
                "' has no header line (a first line beginning FID IID) to name its columns; "
                "give --mpheno N for its Nth phenotype column";
      return false;
    }
    for (size_t i = id_columns; i < header.size(); ++i) {
      if (header[i] == request.pheno_name) {
        column = i;
        return true;
      }
    }
    message = "--pheno-name " + request.pheno_name + ": '" + path +
              "' has no column of that name; its header line names";
    for (size_t i = id_columns; i < header.size(); ++i) message += " " + header[i];
    return false;
  }
  column = id_columns + (request.mpheno > 0 ? request.mpheno - 1 : 0);
  if (!header.empty() && column >= header.size()) {
    message = "--mpheno " + std::to_string(request.mpheno) + ": '" + path + "' has " +
              std::to_string(header.size() - id_columns) + " phenotype columns";
    return false;
  }
  return true;
}

}  // namespace

bool read_pheno_file(const fileset_request& request, fam_phenotypes& fam, std::string& message) {
  const std::string& path = request.pheno_path;
  std::ifstream file(path);
  if (!file) {
    message = "--pheno: cannot open '" + path + "': " + std::strerror(errno);
    return false;
  }
  std::map<std::pair<std::string, std::string>, uint64_t> index;
  for (uint64_t i = 0; i < fam.individuals; ++i) {
    index[{fam.family_ids[i], fam.individual_ids[i]}] = i;
  }
  std::vector<std::string> texts(fam.individuals);
  std::vector<uint8_t> given(fam.individuals, 0);
  std::vector<uint64_t> lines(fam.individuals, 0);
  std::string line;
  size_t column = 0;
  bool column_known = false;
  for (uint64_t number = 1; std::getline(file, line); ++number) {
    const std::vector<std::string> words = words_of(line);
    if (words.empty()) continue;
    const bool header =
        number == 1 && words.size() >= id_columns && words[0] == "FID" && words[1] == "IID";
    if (!column_known) {
      if (!column_of(request, header ? words : std::vector<std::string>(), column, message)) {
        return false;
      }
      column_known = true;
      if (header) continue;
    }
    if (words.size() <= column) {
      message = "--pheno: '" + path + "', line " + std::to_string(number) + ": " +
                std::to_string(words.size()) + " fields, too few for phenotype column " +
                std::to_string(column - id_columns + 1) + " after the family and individual IDs";
      return false;
    }
    const auto individual = index.find({words[0], words[1]});
    if (individual == index.end()) continue;
    texts[individual->second] = words[column];
    given[individual->second] = 1;
    lines[individual->second] = number;
  }
  uint64_t bad = 0;
  if (!assign_phenotypes(texts, given, request.zero_one, fam, bad)) {
    message = "--pheno: '" + path + "', line " + std::to_string(lines[bad]) + ": the phenotype '" +
              texts[bad] +
              "' of a quantitative column is not a finite number; write -9 or NA for a "
              "missing value";
    return false;
  }
  return true;
}

}  // namespace pairscan
