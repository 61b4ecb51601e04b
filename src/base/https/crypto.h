// SHA-256, a secure random source and OpenSSL's one-time set-up.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "base/errors/errors.h"

namespace drovan::https {

// Sets OpenSSL up once without its exit-time clean-up, so that a thread
// still using TLS while the process ends never meets freed library state.
// Every function of this package calls it first; calling it again is cheap.
void InitOpenSSL();

std::array<unsigned char, 32> Sha256(std::string_view data);

// Fills out[0..n) from the cryptographically secure random source.
Error RandomBytes(unsigned char* out, size_t n);

// Lower-case hexadecimal digits of n bytes.
std::string HexLower(const unsigned char* data, size_t n);

}  // namespace drovan::https
