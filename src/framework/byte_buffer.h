// A fixed-size, zero-filled byte buffer with little-endian access, handed to C functions as a raw
// pointer. An access outside the buffer throws RuntimeError.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class ByteBuffer {
 public:
  explicit ByteBuffer(size_t size);

  size_t Size() const { return mBytes.size(); }
  uint8_t* Data() { return mBytes.data(); }
  const uint8_t* Data() const { return mBytes.data(); }

  uint8_t Byte(size_t offset) const;
  void SetByte(size_t offset, uint8_t value);
  uint16_t UInt16LE(size_t offset) const;
  void SetUInt16LE(size_t offset, uint16_t value);
  uint32_t UInt32LE(size_t offset) const;
  void SetUInt32LE(size_t offset, uint32_t value);

  // The first `count` bytes, and `count` bytes from `offset`, copied out as a byte string.
  std::string Left(size_t count) const;
  std::string Mid(size_t offset, size_t count) const;

 private:
  void CheckRange(size_t offset, size_t count) const;
  std::vector<uint8_t> mBytes;
};
