// The zip step of an upload (archive of one 20 MB file, deflate level 6)
// against `gzip -6` of the same file, both from file to file, in one run.
// Prints MB/s of source bytes: median, min and max over several rounds.
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "solvane/runtime/runtime.hpp"
#include "solvane/upload/archive.hpp"

namespace {

using Clock = std::chrono::steady_clock;
// With five rounds, the median is the third of the sorted figures.
constexpr int kRounds = 5;
// 20 MiB is 20,971,520 bytes, which counts as 20.97 MB in the rates.
constexpr std::size_t kSize = 20 * 1024 * 1024;

// Text like a record export: numbers with some noise, compressible about 3:1.
std::string sample_data() {
  // A fixed seed, so the source file is the same on every run.
  std::mt19937 rng(7);
  std::normal_distribution<double> eeg(0, 40);
  std::string out;
  out.reserve(kSize + 64);
  // Each line holds a millisecond timestamp advancing by 4, two normal samples to three decimals
  // and a value from 0 to 3.
  for (std::uint64_t t = 0; out.size() < kSize; ++t) {
    out +=
        fmt::format("{},{:.3f},{:.3f},{}\n", 1700000000000 + t * 4, eeg(rng), eeg(rng), rng() % 4);
  }
  // Cuts the last line short so that the file is exactly kSize bytes.
  out.resize(kSize);
  return out;
}

// Takes the vector by value, so sorting leaves the caller's order alone. The vector must not be
// empty.
std::string spread(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return fmt::format("median {:8.1f}  min {:8.1f}  max {:8.1f}", v[v.size() / 2], v.front(),
                     v.back());
}

}  // namespace

int main() {
  namespace fs = std::filesystem;
  // The process id in the name keeps separate runs from sharing a folder.
  const fs::path folder = fs::temp_directory_path() / fmt::format("zip-step-bench-{}", ::getpid());
  fs::create_directories(folder);
  const fs::path source = folder / "night.csv";
  {
    const std::string data = sample_data();
    std::ofstream(source, std::ios::binary).write(data.data(), static_cast<long>(data.size()));
  }
  ::setenv("TMPDIR", folder.c_str(), 1);
  const std::string gzip_cmd =
      fmt::format("gzip -6 -c '{}' > '{}/night.csv.gz'", source.string(), folder.string());

  // Same result first: both outputs unpack to the source.
  {
    // use_future with get() blocks main until the coroutine has finished on the runtime's
    // executor.
    auto archive =
        asio::co_spawn(solvane::runtime::executor(),
                       solvane::upload::compress_to_zip(source.string()), asio::use_future)
            .get();
    if (!archive) {
      fmt::print("zip_step: {}\n", archive.error());
      return 1;
    }
    // A chain of && commands. It fails when either comparison fails, when gzip fails, or when
    // unzip or gzip is missing.
    const std::string check = fmt::format(
        "unzip -p '{}' | cmp -s - '{}' && {} && gzip -dc '{}/night.csv.gz' | cmp -s - '{}'",
        archive->path(), source.string(), gzip_cmd, folder.string(), source.string());
    if (std::system(check.c_str()) != 0) {
      fmt::print("zip_step: outputs differ from the source (or unzip/gzip missing)\n");
      return 1;
    }
  }

  std::vector<double> ours, gzip;
  const double mb = kSize / 1e6;
  // Each round times our step and then gzip, one after the other, so machine load falls on both.
  // The gzip figure includes starting the shell.
  for (int round = 0; round < kRounds; ++round) {
    auto start = Clock::now();
    auto archive =
        asio::co_spawn(solvane::runtime::executor(),
                       solvane::upload::compress_to_zip(source.string()), asio::use_future)
            .get();
    // For example, 20.97 MB in 0.5 s is 41.9 MB/s.
    ours.push_back(mb / std::chrono::duration<double>(Clock::now() - start).count());
    start = Clock::now();
    if (std::system(gzip_cmd.c_str()) != 0) return 1;
    gzip.push_back(mb / std::chrono::duration<double>(Clock::now() - start).count());
  }
  fmt::print("zip_step ({} rounds, 20 MB text; shared machine, figures are indicative)\n", kRounds);
  fmt::print("  zip step  MB/s  {}\n", spread(ours));
  fmt::print("  gzip -6   MB/s  {}\n", spread(gzip));
  fs::remove_all(folder);
  return 0;
}
