#include "statistics.h"

#include <algorithm>
#include <cmath>

namespace bench {
namespace {

// The smallest value that at least `fraction` of the sorted values do not exceed.
double NearestRank(const std::vector<double>& sorted, double fraction) {
  const auto rank = static_cast<size_t>(std::ceil(fraction * static_cast<double>(sorted.size())));
  return sorted[std::clamp<size_t>(rank, 1, sorted.size()) - 1];
}

}  // namespace

Distribution Summarize(std::vector<double> values) {
  if (values.empty()) {
    return {};
  }
  std::sort(values.begin(), values.end());
  return {NearestRank(values, 0.5), NearestRank(values, 0.99), values.back(), values.size()};
}

}  // namespace bench
