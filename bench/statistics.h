// Summaries of repeated measurements.
#pragma once

#include <cstddef>
#include <vector>

namespace bench {

struct Distribution {
  double median = 0.0;
  double p99 = 0.0;
  double maximum = 0.0;
  size_t samples = 0;
};

// Nearest-rank percentiles of `values`; all zero when there are none.
Distribution Summarize(std::vector<double> values);

}  // namespace bench
