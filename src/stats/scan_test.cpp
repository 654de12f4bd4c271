#include "stats/scan_test.h"

namespace pairscan {

const char* scan_test_name(scan_test test) {
  return test == scan_test::joint ? "joint" : "interaction";
}

bool scan_test_of(const std::string& name, scan_test& test) {
  for (const scan_test candidate : {scan_test::joint, scan_test::interaction}) {
    if (name == scan_test_name(candidate)) {
      test = candidate;
      return true;
    }
  }
  return false;
}

double least_degrees_of_freedom(scan_test test) { return test == scan_test::joint ? 8.0 : 1.0; }

}  // namespace pairscan
