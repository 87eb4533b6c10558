// Reading back the pictures the program writes, and a hash of their pixels
// for golden tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// FNV-1a, 64 bits.
uint64_t fnv1a(const uint8_t* p, size_t n);

// The decoded 8-bit RGB pixels of a PNG or JPEG file (top row first) and its
// size; empty when the file is neither or cannot be decoded.
std::vector<uint8_t> decoded_rgb(const std::string& path, int& width, int& height);
