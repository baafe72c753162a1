#pragma once

// How many CPUs the process may really keep busy, so that the server runs no
// more event loops than that. A container usually sees every core of its host
// but may use only a share of them: the affinity mask says which cores it may
// run on, the cgroup CPU quota how much time it gets on them.

#include <filesystem>
#include <optional>
#include <string_view>

namespace lexavane {

// The CPUs of the calling thread's affinity mask, lowered to the cgroup CPU
// quota when one applies; at least 1.
unsigned usableCpus();

// The cgroup CPU quota of the calling process in whole CPUs, rounded up and
// at least 1, or nullopt when neither cgroup v2 (`cpu.max`) nor v1
// (`cpu.cfs_quota_us` / `cpu.cfs_period_us`) limits it. The quotas of the
// process's own cgroup and of every ancestor up to the mount count; the
// smallest wins. Every path read is taken under `root` ("/" on a live system),
// so that tests can lay out a system's files in a directory of their own.
//
// Example: cpu.max "150000 100000" (1.5 CPUs of time per period) gives 2.
std::optional<unsigned> cgroupCpuLimit(const std::filesystem::path& root);

}  // namespace lexavane
