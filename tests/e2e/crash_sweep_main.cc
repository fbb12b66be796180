// crash_sweep [--shard K --of S] [--errors-every M] [--call N] [--keep DIR] [--table]
//
// Sweeps the file calls N of a full run with N % S == K (all by default):
// a crash at each, and each error the host can give there (at every M-th
// call only, with --errors-every). Prints every break found and the
// figures; --table prints the figures as a table of calls, faults and
// breaks by kind of call; --call sweeps call N alone and --keep copies each
// case's tree into DIR after the fault and after the next run, to look into
// a break. Exit code 0 when nothing broke, 1 otherwise.

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "e2e/crash_sweep.h"

int main(int argc, char** argv) {
  tk::sweep::SweepRange range;
  bool table = false;
  for (int i = 1; i < argc; ++i) {
    std::string argument = argv[i];
    auto next = [&]() -> unsigned {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "crash_sweep: %s needs a number\n", argument.c_str());
        std::exit(2);
      }
      return static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
    };
    if (argument == "--shard") {
      range.shard = next();
    } else if (argument == "--of") {
      range.shards = next();
    } else if (argument == "--errors-every") {
      range.error_stride = next();
    } else if (argument == "--call") {
      range.only_call = next();
    } else if (argument == "--keep") {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "crash_sweep: --keep needs a directory\n");
        return 2;
      }
      range.keep_directory = argv[++i];
    } else if (argument == "--table") {
      table = true;
    } else {
      std::fprintf(stderr,
                   "usage: crash_sweep [--shard K --of S] [--errors-every M] [--call N] "
                   "[--keep DIR] [--table]\n");
      return 2;
    }
  }
  if (range.shards == 0 || range.shard >= range.shards) {
    std::fprintf(stderr, "crash_sweep: --shard must be below --of\n");
    return 2;
  }

  tk::sweep::SweepFigures figures = tk::sweep::RunSweep(range);
  for (const tk::sweep::Break& broken : figures.breaks)
    std::printf("BREAK call %llu (%s), %s: %s\n", static_cast<unsigned long long>(broken.call),
                broken.where.c_str(), broken.fault.c_str(), broken.what.c_str());

  // Breaks are counted once per case (call and fault), however many
  // problems the case showed.
  std::map<std::string, unsigned long long> broken_cases;
  for (const tk::sweep::Break& broken : figures.breaks)
    broken_cases.emplace(std::to_string(broken.call) + " " + broken.fault, 0);
  std::map<std::string, unsigned long long> broken_by_method;
  {
    std::map<std::string, std::string> seen;
    for (const tk::sweep::Break& broken : figures.breaks) {
      std::string key = std::to_string(broken.call) + " " + broken.fault;
      if (seen.emplace(key, broken.where).second)
        ++broken_by_method[broken.where.substr(0, broken.where.find(' '))];
    }
  }
  const unsigned long long faults =
      figures.crashes + figures.power_cuts + figures.errors + figures.short_transfers;
  if (table) {
    std::printf("%-18s %10s %10s\n", "call", "faults", "breaks");
    for (const auto& [method, count] : figures.faults_by_method)
      std::printf("%-18s %10llu %10llu\n", method.c_str(), static_cast<unsigned long long>(count),
                  broken_by_method[method]);
    std::printf("%-18s %10llu %10llu\n", "all", faults,
                static_cast<unsigned long long>(broken_cases.size()));
  }
  std::printf("calls in the roll-forward run %llu, cuts leaving one message twice %llu, most "
              "twice after one cut %llu\n",
              static_cast<unsigned long long>(figures.calls_in_roll_forward),
              static_cast<unsigned long long>(figures.cuts_with_one_twice),
              static_cast<unsigned long long>(figures.most_twice_in_a_cut));
  std::printf(
      "calls in the run %llu, calls swept %llu, faults injected %llu (crashes %llu, power cuts "
      "%llu, errors %llu, short transfers %llu), breaks %llu\n",
      static_cast<unsigned long long>(figures.calls_in_run),
      static_cast<unsigned long long>(figures.calls_swept), faults,
      static_cast<unsigned long long>(figures.crashes),
      static_cast<unsigned long long>(figures.power_cuts),
      static_cast<unsigned long long>(figures.errors),
      static_cast<unsigned long long>(figures.short_transfers),
      static_cast<unsigned long long>(broken_cases.size()));
  return figures.breaks.empty() ? 0 : 1;
}
