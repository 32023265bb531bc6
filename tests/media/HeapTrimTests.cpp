#include "platform/media/HeapTrim.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>

namespace {

struct Policy {
  int arenas = 0;
  int mapped = 0;
  size_t top = 0;
};

// The probe's report in a process of its own, set up as `when` says.
std::optional<Policy> probe(const std::string& when) {
  const std::string command = std::string(BMA_ALLOCATOR_POLICY_PROBE) + " " + when;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return std::nullopt;
  Policy policy;
  const int read = std::fscanf(pipe, "arenas %d mapped %d top %zu", &policy.arenas, &policy.mapped, &policy.top);
  const int status = pclose(pipe);
  if (read != 3 || status != 0) return std::nullopt;
  return policy;
}

// Set first in a program, the policy holds for its threads: they share the allowed arenas, a big
// block is mapped for itself even after a bigger one was freed, and a freed heap top shrinks. Set
// once threads made their arenas, it leaves them all; glibc's defaults give every thread its own.
TEST(AllocatorPolicy, HoldsWhenSetBeforeAnyThread) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's allocator takes glibc's place";
#endif
  struct Case {
    const char* when;
    bool arenasLimited;
    bool mapped;
    bool topKept;
  };
  for (const Case c :
       {Case{"at-start", true, true, false}, Case{"late", false, true, false}, Case{"never", false, false, true}}) {
    SCOPED_TRACE(c.when);
    const auto policy = probe(c.when);
    ASSERT_TRUE(policy) << "the probe gave no report";
    if (c.arenasLimited) {
      EXPECT_LE(policy->arenas, media::kArenas);
    } else {
      EXPECT_GT(policy->arenas, media::kArenas);
    }
    EXPECT_EQ(policy->mapped != 0, c.mapped);
    if (c.topKept) {
      EXPECT_GT(policy->top, size_t(1) << 20);
    } else {
      EXPECT_LT(policy->top, size_t(1) << 20);
    }
  }
}

}  // namespace
