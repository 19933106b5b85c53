/*
 * Reads and writes numbers and byte strings at any offset of a vector whose size is set at
 * construction. Each accessor passes its whole range to CheckRange before touching a byte, so a
 * refused write changes nothing.
 */
#include "framework/byte_buffer.h"

#include <cerrno>

#include "framework/runtime_error.h"

ByteBuffer::ByteBuffer(size_t size) : mBytes(size, 0) {}

void ByteBuffer::CheckRange(size_t offset, size_t count) const {
  // Written so that no sum can wrap around.
  if (offset > mBytes.size() || count > mBytes.size() - offset) {
    throw RuntimeError(ERANGE, "ByteBuffer access of " + std::to_string(count) + " bytes at offset " +
                                   std::to_string(offset) + " is outside its " +
                                   std::to_string(mBytes.size()) + " bytes");
  }
}

uint8_t ByteBuffer::Byte(size_t offset) const {
  CheckRange(offset, 1);
  return mBytes[offset];
}

void ByteBuffer::SetByte(size_t offset, uint8_t value) {
  CheckRange(offset, 1);
  mBytes[offset] = value;
}

uint16_t ByteBuffer::UInt16LE(size_t offset) const {
  CheckRange(offset, 2);
  // The low byte comes first: 0x34, 0x12 reads as 0x1234.
  return static_cast<uint16_t>(mBytes[offset] | (mBytes[offset + 1] << 8));
}

void ByteBuffer::SetUInt16LE(size_t offset, uint16_t value) {
  CheckRange(offset, 2);
  mBytes[offset] = static_cast<uint8_t>(value);
  mBytes[offset + 1] = static_cast<uint8_t>(value >> 8);
}

uint32_t ByteBuffer::UInt32LE(size_t offset) const {
  CheckRange(offset, 4);
  uint32_t value = 0;
  // Runs from 3 down to 0, so the highest byte is shifted furthest.
  for (size_t i = 4; i-- > 0;) {
    value = (value << 8) | mBytes[offset + i];
  }
  return value;
}

void ByteBuffer::SetUInt32LE(size_t offset, uint32_t value) {
  CheckRange(offset, 4);
  for (size_t i = 0; i < 4; ++i) {
    mBytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
  }
}

std::string ByteBuffer::Left(size_t count) const {
  return Mid(0, count);
}

std::string ByteBuffer::Mid(size_t offset, size_t count) const {
  CheckRange(offset, count);
  const auto* first = reinterpret_cast<const char*>(mBytes.data()) + offset;
  // The explicit count keeps zero bytes inside the string.
  return std::string(first, count);
}
