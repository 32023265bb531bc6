/*
 * Draws 2000 identifiers from makeUuid in one process and stops at the first that breaks the
 * upper-case version 4 layout or repeats an earlier one.
 */
#include "platform/foundation/Uuid.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace {

TEST(Uuid, IsUpperCaseVersion4WithRfcVariantAndNeverRepeats) {
  const std::regex format("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 2000; ++i) {
    std::string uuid = foundation::makeUuid();
    ASSERT_TRUE(std::regex_match(uuid, format)) << uuid;
    ASSERT_TRUE(seen.insert(uuid).second) << "repeated " << uuid;
  }
}

}  // namespace
