#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "platform/foundation/Uuid.h"

namespace {

// A worker still hashing while the process exits must not find libcrypto's state freed under it.
TEST(CryptoLibraryTest, HashingGoesOnSafelyWhileTheProcessExits) {
  EXPECT_EXIT(
      {
        (void)foundation::makeUuid();  // the foundation library is loaded and set up
        std::atomic<int> hashes{0};
        std::thread([&hashes] {
          unsigned char digest[EVP_MAX_MD_SIZE];
          unsigned int size = 0;
          const char text[] = "cached picture";
          for (;;) {
            EVP_Digest(text, sizeof text, digest, &size, EVP_sha256(), nullptr);
            hashes.fetch_add(1);
          }
        }).detach();
        while (hashes.load() < 100) std::this_thread::yield();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
