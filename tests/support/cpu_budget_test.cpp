/*
 * Checks cgroupCpuLimit() against made-up file trees and usableCpus() against the machine the test
 * runs on. A Case lists the files of one system, by paths relative to a root, and the limit
 * expected from them. The parameterized test has FakeRoot write them to disk, passes that
 * directory where a real system has "/", and compares the result. The trees hold the process's
 * cgroup in proc/self/cgroup, the mounts in proc/self/mountinfo and the quotas below the mount
 * points, so a case works only when the three agree.
 */
#include "support/cpu_budget.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

namespace lexavane {
namespace {

namespace fs = std::filesystem;

// A system's files laid out under a directory of its own, removed afterwards.
class FakeRoot {
 public:
  // The process id keeps test processes running at the same time apart, and the counter keeps
  // roots within one process apart. The directory comes into being only with the first file, so an
  // empty map leaves a root that does not exist.
  explicit FakeRoot(const std::map<std::string, std::string>& files)
      : dir_(fs::temp_directory_path() /
             ("lexavane-cpu-" + std::to_string(::getpid()) + "-" + std::to_string(next_++))) {
    for (const auto& [path, text] : files) {
      // Keys must be relative: joining an absolute path would replace dir_ and write to the real
      // file system.
      fs::path file = dir_ / path;
      fs::create_directories(file.parent_path());
      // The temporary stream closes at the end of this statement, so the text is flushed before
      // the code under test opens the file.
      std::ofstream(file) << text;
    }
  }
  // For a root that was never created, remove_all finds nothing and returns zero instead of
  // throwing.
  ~FakeRoot() { fs::remove_all(dir_); }
  // A copy would share dir_, and whichever object went first would delete the other's files.
  FakeRoot(const FakeRoot&) = delete;
  FakeRoot& operator=(const FakeRoot&) = delete;

  const fs::path& path() const { return dir_; }

 private:
  static inline int next_ = 0;
  fs::path dir_;
};

// mountinfo lines of the usual mounts.
constexpr const char* kUnifiedMount = "30 24 0:26 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw,nsdelegate\n";
// The optional field shared:9 stands before the lone hyphen, while the other mount lines here have
// none. The file system type therefore cannot be found by counting fields from the start, only
// from the hyphen.
constexpr const char* kCpuMountV1 =
    "33 30 0:29 / /sys/fs/cgroup/cpu,cpuacct rw,nosuid shared:9 - cgroup cgroup rw,cpu,cpuacct\n";

struct Case {
  const char* name;
  std::map<std::string, std::string> files;
  // Quota divided by period, rounded up to whole CPUs: 150000/100000 is 1.5 and gives 2,
  // 20000/100000 is 0.2 and gives 1. Empty means that no limit applies.
  std::optional<unsigned> cpus;
};

// GoogleTest finds this by argument-dependent lookup and shows the case's name in a failure, where
// it would otherwise dump the bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class CgroupCpuLimit : public testing::TestWithParam<Case> {};

TEST_P(CgroupCpuLimit, ReadsTheQuotaOfTheProcessesCgroup) {
  FakeRoot root(GetParam().files);
  // Both sides are optionals, so a missing limit and a wrong number fail alike.
  EXPECT_EQ(cgroupCpuLimit(root.path()), GetParam().cpus);
}

// A mount of another type, put ahead of the cgroup mount in some cases so that it has to be passed
// over. It is a std::string because two const char pointers cannot be joined with +.
const std::string kRootMount = std::string("22 1 0:21 / / rw - overlay overlay rw\n");

// Several cases carry a figure that a wrong reading would return. In V2SmallestOfTheChainWins the
// parent allows 800000/100000 = 8 and the child 400000/200000 = 2, so the periods count too. In
// V1ContainerMountRoot, stopping at the mount's root would give 2.5, hence 3, instead of the job's
// 1. In V1CpuAloneNotCpuset the cpuset directory would give 1. Case names become test names, so
// they must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Layouts, CgroupCpuLimit,
    testing::Values(
        Case{"V2FractionRoundsUp",
             {{"proc/self/cgroup", "0::/system.slice/lexavane.service\n"},
              {"proc/self/mountinfo", kRootMount + kUnifiedMount},
              {"sys/fs/cgroup/system.slice/lexavane.service/cpu.max", "150000 100000\n"}},
             2},
        Case{"V2LessThanOneCpuIsOne",
             {{"proc/self/cgroup", "0::/a\n"},
              {"proc/self/mountinfo", kUnifiedMount},
              {"sys/fs/cgroup/a/cpu.max", "20000 100000\n"}},
             1},
        Case{"V2NoLimit",
             {{"proc/self/cgroup", "0::/a\n"},
              {"proc/self/mountinfo", kUnifiedMount},
              {"sys/fs/cgroup/a/cpu.max", "max 100000\n"}},
             std::nullopt},
        // A limit set on a parent slice holds for everything below it.
        Case{"V2AncestorLimitApplies",
             {{"proc/self/cgroup", "0::/parent/child\n"},
              {"proc/self/mountinfo", kUnifiedMount},
              {"sys/fs/cgroup/parent/cpu.max", "300000 100000\n"},
              {"sys/fs/cgroup/parent/child/cpu.max", "max 100000\n"}},
             3},
        Case{"V2SmallestOfTheChainWins",
             {{"proc/self/cgroup", "0::/parent/child\n"},
              {"proc/self/mountinfo", kUnifiedMount},
              {"sys/fs/cgroup/parent/cpu.max", "800000 100000\n"},
              {"sys/fs/cgroup/parent/child/cpu.max", "400000 200000\n"}},
             2},
        // In a container's cgroup namespace the process sits at "/" of a
        // mount that shows its own cgroup.
        Case{"V2ContainerNamespace",
             {{"proc/self/cgroup", "0::/\n"},
              {"proc/self/mountinfo", kRootMount + kUnifiedMount},
              {"sys/fs/cgroup/cpu.max", "400000 100000\n"}},
             4},
        // Without a cgroup namespace a container's mount shows only its own
        // cgroup, and the mount's root names it: the process's cgroup
        // "/docker/abc/job" is the mount's "job".
        Case{"V1ContainerMountRoot",
             {{"proc/self/cgroup", "12:memory:/docker/abc/job\n4:cpu,cpuacct:/docker/abc/job\n0::/docker/abc/job\n"},
              {"proc/self/mountinfo",
               "33 30 0:29 /docker/abc /sys/fs/cgroup/cpu,cpuacct ro,nosuid - cgroup cgroup rw,cpu,cpuacct\n"},
              {"sys/fs/cgroup/cpu,cpuacct/cpu.cfs_quota_us", "250000\n"},
              {"sys/fs/cgroup/cpu,cpuacct/cpu.cfs_period_us", "100000\n"},
              {"sys/fs/cgroup/cpu,cpuacct/job/cpu.cfs_quota_us", "100000\n"},
              {"sys/fs/cgroup/cpu,cpuacct/job/cpu.cfs_period_us", "100000\n"}},
             1},
        Case{"V1NestedCgroup",
             {{"proc/self/cgroup", "4:cpu,cpuacct:/user.slice/job\n"},
              {"proc/self/mountinfo", kCpuMountV1},
              {"sys/fs/cgroup/cpu,cpuacct/user.slice/job/cpu.cfs_quota_us", "-1\n"},
              {"sys/fs/cgroup/cpu,cpuacct/user.slice/job/cpu.cfs_period_us", "100000\n"},
              {"sys/fs/cgroup/cpu,cpuacct/user.slice/cpu.cfs_quota_us", "50000\n"},
              {"sys/fs/cgroup/cpu,cpuacct/user.slice/cpu.cfs_period_us", "100000\n"}},
             1},
        Case{"V1NoLimit",
             {{"proc/self/cgroup", "4:cpu,cpuacct:/\n"},
              {"proc/self/mountinfo", kCpuMountV1},
              {"sys/fs/cgroup/cpu,cpuacct/cpu.cfs_quota_us", "-1\n"},
              {"sys/fs/cgroup/cpu,cpuacct/cpu.cfs_period_us", "100000\n"}},
             std::nullopt},
        // Hybrid mode: the unified hierarchy holds no CPU controller, so it
        // has no cpu.max, and the v1 CPU controller decides.
        Case{"HybridTakesTheV1Controller",
             {{"proc/self/cgroup", "4:cpu,cpuacct:/job\n0::/job\n"},
              {"proc/self/mountinfo",
               std::string(kCpuMountV1) +
                   "31 30 0:27 / /sys/fs/cgroup/unified rw,nosuid - cgroup2 cgroup2 rw,nsdelegate\n"},
              {"sys/fs/cgroup/unified/job/cgroup.procs", "1\n"},
              {"sys/fs/cgroup/cpu,cpuacct/job/cpu.cfs_quota_us", "600000\n"},
              {"sys/fs/cgroup/cpu,cpuacct/job/cpu.cfs_period_us", "100000\n"}},
             6},
        // The v1 CPU controller mounted alone, not joined with cpuacct; a
        // cpuset mount must not be taken for it.
        Case{"V1CpuAloneNotCpuset",
             {{"proc/self/cgroup", "5:cpuset:/job\n4:cpu:/job\n"},
              {"proc/self/mountinfo",
               "34 30 0:30 / /sys/fs/cgroup/cpuset rw - cgroup cgroup rw,cpuset\n"
               "33 30 0:29 / /sys/fs/cgroup/cpu rw - cgroup cgroup rw,cpu\n"},
              {"sys/fs/cgroup/cpuset/job/cpu.cfs_quota_us", "100000\n"},
              {"sys/fs/cgroup/cpuset/job/cpu.cfs_period_us", "100000\n"},
              {"sys/fs/cgroup/cpu/job/cpu.cfs_quota_us", "200000\n"},
              {"sys/fs/cgroup/cpu/job/cpu.cfs_period_us", "100000\n"}},
             2},
        Case{"MountPointWithEscapedSpace",
             {{"proc/self/cgroup", "0::/a\n"},
              {"proc/self/mountinfo", "30 24 0:26 / /my\\040cgroups rw - cgroup2 cgroup2 rw\n"},
              {"my cgroups/a/cpu.max", "200000 100000\n"}},
             2},
        // Malformed or meaningless figures are no limit rather than a guess.
        Case{"MalformedCpuMax",
             {{"proc/self/cgroup", "0::/a\n"},
              {"proc/self/mountinfo", kUnifiedMount},
              {"sys/fs/cgroup/a/cpu.max", "15oooo 100000\n"}},
             std::nullopt},
        Case{"ZeroPeriod",
             {{"proc/self/cgroup", "0::/a\n"},
              {"proc/self/mountinfo", kUnifiedMount},
              {"sys/fs/cgroup/a/cpu.max", "100000 0\n"}},
             std::nullopt},
        Case{"NoCgroupFiles", {}, std::nullopt}),
    [](const testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

TEST(UsableCpus, StaysWithinTheAffinityMaskAndAtLeastOne) {
  cpu_set_t set;
  CPU_ZERO(&set);
  // Zero asks for the calling thread's own mask. A failed call would leave the set empty and the
  // upper bound below at zero, so the test stops here.
  ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  unsigned cpus = usableCpus();
  EXPECT_GE(cpus, 1u);
  // Only an upper bound, because a cgroup quota on the test machine may lower the result further.
  EXPECT_LE(cpus, static_cast<unsigned>(CPU_COUNT(&set)));
}

}  // namespace
}  // namespace lexavane
