/*
 * Drives the cgroup quota parser with made-up control-group texts, so no case depends on the
 * limits of the machine running the tests. Each table row pairs the text of a process's cgroup
 * file with an in-memory set of files and the processor count expected from them. A lookup adapter
 * stands in for the file reader that the parser calls back. One last test asks the real machine
 * instead, and so can check only a lower bound.
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "platform/machine.h"

namespace {

using Files = std::map<std::string, std::string>;

std::optional<unsigned> quotaOf(const std::string& cgroup, const Files& files) {
  return platform::cgroupProcessorQuota(cgroup, [&](const std::string& path) {
    const auto it = files.find(path);
    // A path absent from the map reads as a file that does not exist, so a row lists only the
    // files it needs.
    return it == files.end() ? std::nullopt : std::optional<std::string>(it->second);
  });
}

// Quotas round up: 150000 over 100000 is 1.5 processors and must give 2. With several levels the
// smallest wins: 4 in the child and 3 in the parent give 3.
TEST(CgroupProcessorQuotaTest, ReadsTheTightestQuotaOnTheWayUp) {
  struct Case {
    const char* name;
    std::string cgroup;
    Files files;
    std::optional<unsigned> want;
  };
  const Case cases[] = {
      {"v2 no limit",
       "0::/user.slice/job\n",
       {{"/sys/fs/cgroup/user.slice/job/cpu.max", "max 100000\n"}},
       std::nullopt},
      {"v2 two cpus", "0::/job\n", {{"/sys/fs/cgroup/job/cpu.max", "200000 100000\n"}}, 2u},
      {"v2 rounds up", "0::/job\n", {{"/sys/fs/cgroup/job/cpu.max", "150000 100000\n"}}, 2u},
      {"v2 a sliver is one", "0::/job\n", {{"/sys/fs/cgroup/job/cpu.max", "1000 100000\n"}}, 1u},
      {"v2 parent tighter",
       "0::/a/b\n",
       {{"/sys/fs/cgroup/a/b/cpu.max", "400000 100000"},
        {"/sys/fs/cgroup/a/cpu.max", "300000 100000"}},
       3u},
      {"v2 root of a container", "0::/\n", {{"/sys/fs/cgroup/cpu.max", "100000 50000"}}, 2u},
      {"v2 nonsense ignored",
       "0::/j\n",
       {{"/sys/fs/cgroup/j/cpu.max", "lots 100000"}},
       std::nullopt},
      {"v1 quota",
       "12:pids:/x\n4:cpu,cpuacct:/docker/abc\n",
       {{"/sys/fs/cgroup/cpu,cpuacct/docker/abc/cpu.cfs_quota_us", "250000\n"},
        {"/sys/fs/cgroup/cpu,cpuacct/docker/abc/cpu.cfs_period_us", "100000\n"}},
       3u},
      {"v1 unlimited",
       "4:cpu,cpuacct:/\n",
       {{"/sys/fs/cgroup/cpu/cpu.cfs_quota_us", "-1\n"},
        {"/sys/fs/cgroup/cpu/cpu.cfs_period_us", "100000\n"}},
       std::nullopt},
      {"v1 cpuset is not cpu",
       "3:cpuset:/x\n",
       {{"/sys/fs/cgroup/cpu/x/cpu.cfs_quota_us", "100000"}},
       std::nullopt},
      {"no files", "0::/job\n", {}, std::nullopt},
      {"empty", "", {}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(c.want, quotaOf(c.cgroup, c.files)) << c.name;
}

TEST(UsableProcessorsTest, AtLeastOne) { EXPECT_GE(platform::usableProcessors(), 1u); }

}  // namespace
