/*
 * Covers the two value holders shared between threads and the choice of the address reported for
 * this computer. The threaded tests let several threads write at once and then check for lost
 * entries or mixed values after joining them. The address test replaces the system's interface
 * list with a fixed one and changes only the preferred name between checks.
 */
#include "app/model/Atomic.h"
#include "app/model/ConcurrentDictionary.h"
#include "app/model/NetworkInterfaceUtil.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/net/NetworkInterfaces.h"

namespace {

TEST(ConcurrentDictionaryTest, SetWithoutAValueRemovesTheKey) {
  ConcurrentDictionary<std::string, std::string> properties(std::map<std::string, std::string>{{"friendlyName", "Living Room"}});
  EXPECT_EQ(properties.get("friendlyName"), "Living Room");
  // The value comes first and the key second; both are strings here, so swapped arguments would
  // still compile.
  properties.set("Kitchen", "friendlyName");
  EXPECT_EQ(properties.get("friendlyName"), "Kitchen");
  properties.set(std::nullopt, "friendlyName");
  EXPECT_EQ(properties.get("friendlyName"), std::nullopt);
  EXPECT_FALSE(properties.contains("friendlyName"));
  properties.set("x", "location");
  EXPECT_EQ(properties.remove("location"), "x");
  EXPECT_EQ(properties.remove("location"), std::nullopt);
  EXPECT_TRUE(properties.dictionary().empty());
}

TEST(ConcurrentDictionaryTest, ManyThreadsReadAndWriteSafely) {
  ConcurrentDictionary<std::string, std::string> properties;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) {
        // The thread number in the key keeps each thread to 50 keys of its own, each written ten
        // times.
        auto key = std::to_string(t) + ":" + std::to_string(i % 50);
        properties.set(std::to_string(i), key);
        properties.get(key);
        properties.contains(key);
        // Now and then a copy of the whole dictionary is taken while other threads are writing.
        if (i % 7 == 0) properties.dictionary();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  auto all = properties.dictionary();
  // 8 threads times 50 keys. The last write to "3:49" is at i = 499, since 499 % 50 is 49.
  EXPECT_EQ(all.size(), 400u);
  EXPECT_EQ(all["3:49"], "499");
}

TEST(AtomicTest, ReadsAndWritesWholeValuesFromManyThreads) {
  Atomic<std::string> value(std::string(64, 'a'));
  std::vector<std::thread> threads;
  std::atomic<bool> torn{false};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        // Each write is 64 copies of one letter, so a read that mixes two writes shows a second
        // letter.
        value.setValue(std::string(64, static_cast<char>('a' + t)));
        auto read = value.value();
        if (read.find_first_not_of(read.front()) != std::string::npos) torn = true;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_FALSE(torn);
}

class NetworkInterfaceUtilTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // Both settings are static and would otherwise outlive the test and steer later ones.
    net::NetworkInterfaces::setListProviderForTesting(nullptr);
    net::NetworkInterfaces::setPreferredInterfaceName("");
  }
  static net::InterfaceAddress entry(std::string name, std::string address, int family) {
    net::InterfaceAddress a;
    a.name = std::move(name);
    a.address = std::move(address);
    a.family = family;
    a.isUp = true;
    a.isLoopback = a.name == "lo";
    return a;
  }
};

// The chosen interface's IPv4 address; an IPv6 one only when it has no IPv4 address, and never a
// link-local one (it names no network a user knows).
TEST_F(NetworkInterfaceUtilTest, GivesTheAddressOfTheChosenInterfaceNeverALinkLocalOne) {
  net::NetworkInterfaces::setListProviderForTesting([] {
    // The loopback entry stands first, so taking the first IPv4 address would fail. One link-local
    // entry is in capitals, so the prefix must be recognised in either case.
    return std::vector{entry("lo", "127.0.0.1", AF_INET), entry("wlan0", "192.0.2.7", AF_INET),
                       entry("eth1", "198.51.100.2", AF_INET), entry("wlan0", "fe80::1%wlan0", AF_INET6),
                       entry("wg0", "FE80::9%wg0", AF_INET6), entry("wg1", "2001:db8::5", AF_INET6)};
  });
  EXPECT_EQ(NetworkInterfaceUtil::getWiFiAddress(), "192.0.2.7");
  net::NetworkInterfaces::setPreferredInterfaceName("wg0");
  // This interface has only a link-local address: the result is empty, with no fallback to another
  // interface.
  EXPECT_EQ(NetworkInterfaceUtil::getWiFiAddress(), std::nullopt);
  net::NetworkInterfaces::setPreferredInterfaceName("wg1");
  EXPECT_EQ(NetworkInterfaceUtil::getWiFiAddress(), "2001:db8::5");
  net::NetworkInterfaces::setPreferredInterfaceName("eth1");
  EXPECT_EQ(NetworkInterfaceUtil::getWiFiAddress(), "198.51.100.2");
  net::NetworkInterfaces::setPreferredInterfaceName("en0");
  // A preferred name that is not in the list gives no address either.
  EXPECT_EQ(NetworkInterfaceUtil::getWiFiAddress(), std::nullopt);
}

}  // namespace
