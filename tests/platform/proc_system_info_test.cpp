/*
 * Checks the parsers of the kernel's text for memory, mounts and a process's resident size on
 * fixed strings, then the reader on the running machine. The fixed strings pin down exact results
 * and tell a figure of zero from no answer. The live test checks only bounds and relations, since
 * its figures vary.
 */
#include "platform/linux/proc_system_info.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "support/temp_dir.h"

namespace {

TEST(ProcSystemInfoTest, Meminfo) {
  const std::string full =
      "MemTotal:        8388608 kB\nMemFree:          123456 kB\nMemAvailable:    4194304 kB\nBuffers: 1 kB\n";
  auto m = platform::parse_meminfo(full);
  ASSERT_TRUE(m);
  // The kernel's kB is 1024 bytes: 8388608 * 1024 is 8 << 30.
  EXPECT_EQ(m->total_bytes, 8ull << 30);
  EXPECT_EQ(m->available_bytes, 4ull << 30);
  EXPECT_FALSE(platform::parse_meminfo("MemTotal: 1 kB\nMemFree: 1 kB\n"));  // no MemAvailable
  EXPECT_FALSE(platform::parse_meminfo("MemTotal: x kB\nMemAvailable: 1 kB\n"));
  EXPECT_FALSE(platform::parse_meminfo(""));
}

TEST(ProcSystemInfoTest, MountPointsUndoTheKernelsEscapes) {
  // An escape is a backslash and three octal digits, \040 for a space. The odd mount has only two
  // digits, so its text stays as it is; the last line has no second field and is dropped.
  const std::string mounts =
      "/dev/sda1 / ext4 rw,relatime 0 0\n"
      "proc /proc proc rw 0 0\n"
      "/dev/sdb1 /media/me/My\\040Disk vfat rw 0 0\n"
      "/dev/sdc1 /mnt/tab\\011and\\012line\\134slash ext4 rw 0 0\n"
      "/dev/sdd1 /mnt/odd\\04 ext4 rw 0 0\n"
      "garbage\n";
  EXPECT_EQ(platform::parse_mount_points(mounts),
            (std::vector<std::string>{"/", "/proc", "/media/me/My Disk", "/mnt/tab\tand\nline\\slash", "/mnt/odd\\04"}));
}

TEST(ProcSystemInfoTest, ResidentMemory) {
  EXPECT_EQ(platform::parse_resident_bytes("Name:\tllama-server\nVmPeak:\t 9 kB\nVmRSS:\t  2048 kB\n"), 2u << 20);
  // A zombie has no VmRSS line, which counts as 0 bytes; empty text is no answer.
  EXPECT_EQ(platform::parse_resident_bytes("Name:\tzombie\nState:\tZ (zombie)\n"), 0u);
  EXPECT_FALSE(platform::parse_resident_bytes(""));
}

// The real reader on this machine: figures a running system always has.
TEST(ProcSystemInfoTest, ReadsThisMachine) {
  auto info = platform::proc_system_info();
  auto memory = info->memory();
  ASSERT_TRUE(memory);
  EXPECT_GT(memory->total_bytes, 0u);
  EXPECT_LE(memory->available_bytes, memory->total_bytes);
  auto points = info->mount_points();
  ASSERT_TRUE(points);
  EXPECT_NE(std::find(points->begin(), points->end(), "/"), points->end());
  auto root = info->volume_space("/");
  ASSERT_TRUE(root);
  EXPECT_GT(root->total_bytes, 0u);
  // value_or(0) makes a failed read fail this check too.
  EXPECT_GT(info->resident_bytes(::getpid()).value_or(0), 0u);
  EXPECT_FALSE(info->resident_bytes(0));
  EXPECT_FALSE(info->volume_space("/no/such/mount/point"));
}

}  // namespace
