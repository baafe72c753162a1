#include "support/cpu_budget.hpp"

#include <sched.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace lexavane {

namespace {

namespace fs = std::filesystem;

// A quota of `quota` microseconds of CPU time per `period` microseconds.
struct Quota {
  std::int64_t quota = 0;
  std::int64_t period = 0;
};

std::optional<std::string> readFile(const fs::path& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return std::move(text).str();
}

std::vector<std::string_view> splitFields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t at = 0;
  while (at < line.size()) {
    std::size_t start = line.find_first_not_of(" \t\n", at);
    if (start == std::string_view::npos) break;
    std::size_t end = line.find_first_of(" \t\n", start);
    if (end == std::string_view::npos) end = line.size();
    fields.push_back(line.substr(start, end - start));
    at = end;
  }
  return fields;
}

std::optional<std::int64_t> parseInteger(std::string_view text) {
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Far above any machine's CPUs; a larger quota means no limit in practice,
// and the cap keeps it within `unsigned`.
constexpr std::int64_t kMostCpus = std::int64_t{1} << 20;

// Whole CPUs that a quota allows, rounded up; nullopt when it allows no time
// at all or is malformed, since such a limit cannot be what is meant.
std::optional<unsigned> cpusOf(Quota limit) {
  if (limit.quota <= 0 || limit.period <= 0) return std::nullopt;
  std::int64_t cpus = (limit.quota + limit.period - 1) / limit.period;
  return static_cast<unsigned>(std::clamp<std::int64_t>(cpus, 1, kMostCpus));
}

// cgroup v2: "max 100000" (no limit) or "150000 100000".
std::optional<unsigned> readCpuMax(const fs::path& dir) {
  std::optional<std::string> text = readFile(dir / "cpu.max");
  if (!text) return std::nullopt;
  std::vector<std::string_view> fields = splitFields(*text);
  if (fields.size() != 2 || fields[0] == "max") return std::nullopt;
  std::optional<std::int64_t> quota = parseInteger(fields[0]);
  std::optional<std::int64_t> period = parseInteger(fields[1]);
  if (!quota || !period) return std::nullopt;
  return cpusOf({*quota, *period});
}

// cgroup v1: a quota of -1 means no limit.
std::optional<unsigned> readCfsQuota(const fs::path& dir) {
  std::optional<std::string> quotaText = readFile(dir / "cpu.cfs_quota_us");
  std::optional<std::string> periodText = readFile(dir / "cpu.cfs_period_us");
  if (!quotaText || !periodText) return std::nullopt;
  std::vector<std::string_view> quota = splitFields(*quotaText);
  std::vector<std::string_view> period = splitFields(*periodText);
  if (quota.size() != 1 || period.size() != 1) return std::nullopt;
  std::optional<std::int64_t> quotaValue = parseInteger(quota[0]);
  std::optional<std::int64_t> periodValue = parseInteger(period[0]);
  if (!quotaValue || !periodValue) return std::nullopt;
  return cpusOf({*quotaValue, *periodValue});
}

// Mount points in mountinfo write space, tab, newline and backslash as
// three-digit octal escapes ("\040").
constexpr std::size_t kOctalEscapeDigits = 3;
constexpr int kOctalBase = 8;

std::string unescapeMountField(std::string_view field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && field.size() - i > kOctalEscapeDigits) {
      std::string_view digits = field.substr(i + 1, kOctalEscapeDigits);
      if (std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '7'; })) {
        int value = 0;
        for (char digit : digits) value = value * kOctalBase + (digit - '0');
        out.push_back(static_cast<char>(value));
        i += kOctalEscapeDigits;
        continue;
      }
    }
    out.push_back(field[i]);
  }
  return out;
}

// One cgroup hierarchy as this process sees it: where it is mounted, which
// part of the hierarchy that mount shows, and the process's cgroup in it.
struct Hierarchy {
  std::string mountRoot;
  std::string mountPoint;
  std::string cgroup;
};

bool hasOption(std::string_view options, std::string_view wanted) {
  std::size_t at = 0;
  while (at <= options.size()) {
    std::size_t end = options.find(',', at);
    if (end == std::string_view::npos) end = options.size();
    if (options.substr(at, end - at) == wanted) return true;
    at = end + 1;
  }
  return false;
}

// The directory of the process's cgroup under the mount. A cgroup outside
// what the mount shows (a cgroup namespace's "/.." paths) falls back to the
// mount's own directory, the closest one this process can read.
fs::path cgroupDirectory(const fs::path& root, const Hierarchy& hierarchy) {
  fs::path mount = root / fs::path(hierarchy.mountPoint).relative_path();
  std::string_view cgroup = hierarchy.cgroup;
  std::string_view mountRoot = hierarchy.mountRoot;
  if (mountRoot == "/") mountRoot = "";
  bool inside = cgroup.substr(0, mountRoot.size()) == mountRoot &&
                (cgroup.size() == mountRoot.size() || cgroup[mountRoot.size()] == '/');
  if (!inside || cgroup.find("/..") != std::string_view::npos) return mount;
  fs::path below = fs::path(std::string(cgroup.substr(mountRoot.size()))).relative_path();
  return below.empty() ? mount : mount / below;
}

// The smallest limit found from `dir` up to and including `mount`.
template <typename Read>
std::optional<unsigned> smallestUpTo(fs::path dir, const fs::path& mount, Read read) {
  std::optional<unsigned> smallest;
  for (;;) {
    if (std::optional<unsigned> limit = read(dir)) smallest = smallest ? std::min(*smallest, *limit) : *limit;
    if (dir == mount || !dir.has_relative_path() || dir.parent_path() == dir) break;
    dir = dir.parent_path();
  }
  return smallest;
}

// The process's cgroup paths from /proc/self/cgroup: "0::/path" for v2,
// "4:cpu,cpuacct:/path" for the v1 CPU controller.
struct CgroupPaths {
  std::optional<std::string> unified;
  std::optional<std::string> cpu;
};

CgroupPaths parseCgroups(const std::string& text) {
  CgroupPaths paths;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::size_t first = line.find(':');
    std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    std::string_view controllers = std::string_view(line).substr(first + 1, second - first - 1);
    std::string path = line.substr(second + 1);
    if (line.compare(0, first, "0") == 0 && controllers.empty()) paths.unified = path;
    if (hasOption(controllers, "cpu")) paths.cpu = path;
  }
  return paths;
}

// mountinfo: "id parent major:minor root mount-point options [optional...]
// - fstype source super-options"; the fields after "-" counted from it.
constexpr std::size_t kRootField = 3;
constexpr std::size_t kMountPointField = 4;
constexpr std::ptrdiff_t kTypeAfterDash = 1;
constexpr std::ptrdiff_t kSuperOptionsAfterDash = 3;

// The cgroup v2 hierarchies and the v1 hierarchies with the CPU controller
// that the process's cgroups live in.
struct Hierarchies {
  std::vector<Hierarchy> unified;
  std::vector<Hierarchy> cpu;
};

Hierarchies parseMounts(const std::string& text, const CgroupPaths& paths) {
  Hierarchies found;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string_view> fields = splitFields(line);
    auto dash = std::find(fields.begin(), fields.end(), "-");
    if (fields.size() <= kMountPointField || dash == fields.end() || fields.end() - dash <= kSuperOptionsAfterDash) {
      continue;
    }
    std::string_view type = dash[kTypeAfterDash];
    std::string_view superOptions = dash[kSuperOptionsAfterDash];
    auto hierarchy = [&](const std::string& cgroup) {
      return Hierarchy{unescapeMountField(fields[kRootField]), unescapeMountField(fields[kMountPointField]), cgroup};
    };
    if (type == "cgroup2" && paths.unified) {
      found.unified.push_back(hierarchy(*paths.unified));
    } else if (type == "cgroup" && paths.cpu && hasOption(superOptions, "cpu")) {
      found.cpu.push_back(hierarchy(*paths.cpu));
    }
  }
  return found;
}

}  // namespace

std::optional<unsigned> cgroupCpuLimit(const fs::path& root) {
  std::optional<std::string> cgroups = readFile(root / "proc/self/cgroup");
  std::optional<std::string> mounts = readFile(root / "proc/self/mountinfo");
  if (!cgroups || !mounts) return std::nullopt;
  Hierarchies hierarchies = parseMounts(*mounts, parseCgroups(*cgroups));

  std::optional<unsigned> smallest;
  auto take = [&](const std::vector<Hierarchy>& found, auto read) {
    for (const Hierarchy& hierarchy : found) {
      fs::path mount = root / fs::path(hierarchy.mountPoint).relative_path();
      std::optional<unsigned> limit = smallestUpTo(cgroupDirectory(root, hierarchy), mount, read);
      if (limit) smallest = smallest ? std::min(*smallest, *limit) : *limit;
    }
  };
  take(hierarchies.unified, readCpuMax);
  take(hierarchies.cpu, readCfsQuota);
  return smallest;
}

unsigned usableCpus() {
  unsigned cpus = 0;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) cpus = static_cast<unsigned>(CPU_COUNT(&set));
  if (cpus == 0) cpus = std::thread::hardware_concurrency();
  if (std::optional<unsigned> limit = cgroupCpuLimit("/")) cpus = cpus == 0 ? *limit : std::min(cpus, *limit);
  return std::max(1u, cpus);
}

}  // namespace lexavane
