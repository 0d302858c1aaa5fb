// Console reporter that also prints the ratio of two benchmarks' times at the end.
#pragma once

#include <stdio.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

namespace lcbench {

// The name a run's time stands under for a program's own ratio lines: a single run's own name, or, with
// repetitions, the median's (the other aggregates and the repetitions stand for nothing); empty to skip it.
inline std::string ratio_key(const benchmark::BenchmarkReporter::Run &r) {
  if (r.run_type == benchmark::BenchmarkReporter::Run::RT_Aggregate)
    return r.aggregate_name == "median" ? r.run_name.str() : std::string();
  return r.repetitions > 1 ? std::string() : r.run_name.str();
}

// A console reporter that keeps each run's time (CPU with `cpu`, else real) under its ratio_key, for the ratio
// lines a program prints once every benchmark ran.
class TimesReporter : public benchmark::ConsoleReporter {
 public:
  explicit TimesReporter(bool cpu = false) : cpu_(cpu) {}
  void ReportRuns(const std::vector<Run> &runs) override {
    for (const Run &r : runs)
      if (const std::string k = ratio_key(r); !k.empty()) times_[k] = cpu_ ? r.GetAdjustedCPUTime() : r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }

 protected:
  // The time kept for that name, or 0 when it did not run.
  double at(const std::string &name) const {
    auto it = times_.find(name);
    return it == times_.end() ? 0.0 : it->second;
  }
  // Prints "<label>: <a's time / (b's time x scale)>" when both ran.
  void ratio(const std::string &a, const std::string &b, const std::string &label, double scale = 1.0) const {
    const double x = at(a), y = at(b);
    if (x > 0 && y > 0) std::printf("%s: %.2f\n", label.c_str(), x / y / scale);
  }

 private:
  bool cpu_;
  std::map<std::string, double> times_;
};

class RatioReporter : public TimesReporter {
 public:
  // Prints "<label>: <numerator time / denominator time>" once both ran.
  RatioReporter(std::string numerator, std::string denominator, std::string label)
      : num_(std::move(numerator)), den_(std::move(denominator)), label_(std::move(label)) {}
  void Finalize() override {
    ConsoleReporter::Finalize();
    if (at(num_) > 0 && at(den_) > 0) std::printf("\n");
    ratio(num_, den_, label_);
  }

 private:
  std::string num_, den_, label_;
};

}  // namespace lcbench
