#include "load/chromosome_codes.h"

#include <cctype>

namespace pairscan {

bool chromosome_number(const std::string& code, int& number) {
  std::string name;
  for (char c : code) name += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (name.rfind("CHR", 0) == 0) name = name.substr(3);
  if (name == "X")
    number = 23;
  else if (name == "Y")
    number = 24;
  else if (name == "XY")
    number = 25;
  else if (name == "MT" || name == "M")
    number = 26;
  else {
    if (name.empty() || name.size() > 2 ||
        name.find_first_not_of("0123456789") != std::string::npos) {
      return false;
    }
    number = std::stoi(name);
  }
  return number <= largest_chromosome;
}

namespace {

const char* const known_codes =
    "PLINK reads 1 to 26, X, Y, XY, MT (or M) and 0, with or without chr";

bool range_of(const std::string& item, chromosome_set& chromosomes, std::string& message) {
  const size_t dash = item.find('-');
  const std::string first_code = item.substr(0, dash);
  const std::string last_code = dash == std::string::npos ? first_code : item.substr(dash + 1);
  int first = 0, last = 0;
  for (const std::string* code : {&first_code, &last_code}) {
    if (!chromosome_number(*code, code == &first_code ? first : last)) {
      message = "--chr: '" + *code + "' is not a chromosome code (" + known_codes + ")";
      return false;
    }
  }
  if (dash != std::string::npos && first >= last) {
    message = "--chr: the range '" + item + "' must go from a chromosome to a later one";
    return false;
  }
  for (int number = first; number <= last; ++number) chromosomes[number] = true;
  return true;
}

}  // namespace

bool parse_chromosome_list(const std::string& list, chromosome_set& chromosomes,
                           std::string& message) {
  chromosomes.fill(false);
  bool named = false;
  size_t begin = 0;
  for (;;) {
    const size_t comma = list.find(',', begin);
    const std::string item = list.substr(begin, comma == std::string::npos ? comma : comma - begin);
    // An empty item between two commas names nothing, as in PLINK 1.9.
    if (!item.empty() && !range_of(item, chromosomes, message)) return false;
    named = named || !item.empty();
    if (comma == std::string::npos) break;
    begin = comma + 1;
  }
  if (!named) {
    message = "--chr '" + list +
              "' names no chromosome; give codes and ranges separated by "
              "commas, such as 1-4,22,X";
  }
  return named;
}

}  // namespace pairscan
