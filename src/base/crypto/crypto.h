// SHA-256 (OpenSSL's libcrypto) and the secure random source (the kernel's).
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "base/errors/errors.h"

namespace drovan::crypto {

// Sets libcrypto up once without its exit-time clean-up, so that a thread
// still using it while the process ends never meets freed library state.
// Every function of this package calls it first; calling it again is cheap.
void InitLibcrypto();

std::array<unsigned char, 32> Sha256(std::string_view data);

// Fills out[0..n) from the cryptographically secure random source.
Error RandomBytes(unsigned char* out, size_t n);

// Lower-case hexadecimal digits of n bytes.
std::string HexLower(const unsigned char* data, size_t n);

}  // namespace drovan::crypto
