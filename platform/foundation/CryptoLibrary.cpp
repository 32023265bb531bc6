#include <openssl/crypto.h>

namespace foundation {
namespace {

// libcrypto frees its shared state (the default context, the algorithm tables and their locks) in
// an exit handler of its own, unless told not to by its first initialisation. Worker threads can
// still hash or draw random bytes while the process exits (a download being cached, a request
// being signed), and would then use freed locks. The process's end releases that memory anyway.
// This runs when the library is loaded, before any of our code can use libcrypto.
[[maybe_unused]] const bool kCryptoKeptAtExit = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;

}  // namespace
}  // namespace foundation
