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

// Whole CPUs that a quota allows, rounded up; nullopt when it allows no time
// at all or is malformed, since such a limit cannot be what is meant.
std::optional<unsigned> cpusOf(Quota limit) {
  if (limit.quota <= 0 || limit.period <= 0) return std::nullopt;
  std::int64_t cpus = (limit.quota + limit.period - 1) / limit.period;
  return static_cast<unsigned>(std::clamp<std::int64_t>(cpus, 1, 1 << 20));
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
std::string unescapeMountField(std::string_view field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && field.size() - i > 3) {
      std::string_view digits = field.substr(i + 1, 3);
      if (std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '7'; })) {
        out.push_back(static_cast<char>((digits[0] - '0') * 64 + (digits[1] - '0') * 8 + (digits[2] - '0')));
        i += 3;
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

}  // namespace

std::optional<unsigned> cgroupCpuLimit(const fs::path& root) {
  std::optional<std::string> cgroups = readFile(root / "proc/self/cgroup");
  std::optional<std::string> mounts = readFile(root / "proc/self/mountinfo");
  if (!cgroups || !mounts) return std::nullopt;

  // "0::/path" for v2; "4:cpu,cpuacct:/path" for the v1 CPU controller.
  std::optional<std::string> unifiedCgroup;
  std::optional<std::string> cpuCgroup;
  std::istringstream cgroupLines(*cgroups);
  for (std::string line; std::getline(cgroupLines, line);) {
    std::size_t first = line.find(':');
    std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    std::string_view controllers = std::string_view(line).substr(first + 1, second - first - 1);
    std::string path = line.substr(second + 1);
    if (line.compare(0, first, "0") == 0 && controllers.empty()) unifiedCgroup = path;
    if (hasOption(controllers, "cpu")) cpuCgroup = path;
  }

  // mountinfo: "id parent major:minor root mount-point options [optional...]
  // - fstype source super-options".
  std::vector<Hierarchy> unified;
  std::vector<Hierarchy> cpu;
  std::istringstream mountLines(*mounts);
  for (std::string line; std::getline(mountLines, line);) {
    std::vector<std::string_view> fields = splitFields(line);
    auto dash = std::find(fields.begin(), fields.end(), "-");
    if (fields.size() < 5 || dash == fields.end() || fields.end() - dash < 4) continue;
    std::string_view type = dash[1];
    std::string_view superOptions = dash[3];
    if (type == "cgroup2" && unifiedCgroup) {
      unified.push_back({unescapeMountField(fields[3]), unescapeMountField(fields[4]), *unifiedCgroup});
    } else if (type == "cgroup" && cpuCgroup && hasOption(superOptions, "cpu")) {
      cpu.push_back({unescapeMountField(fields[3]), unescapeMountField(fields[4]), *cpuCgroup});
    }
  }

  std::optional<unsigned> smallest;
  auto take = [&smallest](std::optional<unsigned> limit) {
    if (limit) smallest = smallest ? std::min(*smallest, *limit) : *limit;
  };
  for (const Hierarchy& hierarchy : unified) {
    fs::path mount = root / fs::path(hierarchy.mountPoint).relative_path();
    take(smallestUpTo(cgroupDirectory(root, hierarchy), mount, readCpuMax));
  }
  for (const Hierarchy& hierarchy : cpu) {
    fs::path mount = root / fs::path(hierarchy.mountPoint).relative_path();
    take(smallestUpTo(cgroupDirectory(root, hierarchy), mount, readCfsQuota));
  }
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
