// Console reporter that also prints the ratio of two benchmarks' times at the end.
#pragma once

#include <stdio.h>

#include <map>
#include <string>
#include <utility>

#include <benchmark/benchmark.h>

namespace lcbench {

// The name a run's time stands under for a program's own ratio lines: a single run's own name, or, with
// repetitions, the median's (the other aggregates and the repetitions stand for nothing); empty to skip it.
inline std::string ratio_key(const benchmark::BenchmarkReporter::Run &r) {
  if (r.run_type == benchmark::BenchmarkReporter::Run::RT_Aggregate)
    return r.aggregate_name == "median" ? r.run_name.str() : std::string();
  return r.repetitions > 1 ? std::string() : r.run_name.str();
}

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Prints "<label>: <numerator time / denominator time>" once both ran.
  RatioReporter(std::string numerator, std::string denominator, std::string label)
      : num_(std::move(numerator)), den_(std::move(denominator)), label_(std::move(label)) {}
  void ReportRuns(const std::vector<Run> &runs) override {
    for (const Run &r : runs)
      if (const std::string k = ratio_key(r); !k.empty()) times_[k] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    auto x = times_.find(num_), y = times_.find(den_);
    if (x != times_.end() && y != times_.end() && y->second > 0)
      std::printf("\n%s: %.2f\n", label_.c_str(), x->second / y->second);
  }

 private:
  std::string num_, den_, label_;
  std::map<std::string, double> times_;
};

}  // namespace lcbench
