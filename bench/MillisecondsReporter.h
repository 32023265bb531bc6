#pragma once

// A console reporter that also keeps each benchmark's time per iteration (the mean when there are
// repetitions), so that a benchmark's main can print the ratio of two of them.

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

class MillisecondsReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // With repetitions the mean comes after the single runs and replaces them.
    for (const Run& run : runs) {
      const bool single = run.run_type == Run::RT_Iteration && run.iterations > 0;
      const bool mean = run.run_type == Run::RT_Aggregate && run.aggregate_name == "mean";
      if (!single && !mean) continue;
      milliseconds[run.run_name.function_name] = run.GetAdjustedRealTime() *
                                                 benchmark::GetTimeUnitMultiplier(benchmark::kMillisecond) /
                                                 benchmark::GetTimeUnitMultiplier(run.time_unit);
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // Zero for a benchmark that did not run.
  double of(const std::string& name) const {
    const auto found = milliseconds.find(name);
    return found == milliseconds.end() ? 0 : found->second;
  }

  std::map<std::string, double> milliseconds;
};
