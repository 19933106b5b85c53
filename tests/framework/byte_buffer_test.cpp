/*
 * Pins down how the buffer stores integers lowest byte first, copies slices out as strings and
 * throws RuntimeError for access beyond its size, even where offset and count overflow when added.
 */
#include "framework/byte_buffer.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "framework/runtime_error.h"

TEST(ByteBuffer, StartsZeroedAndReadsLittleEndian) {
  ByteBuffer buffer(8);
  EXPECT_EQ(buffer.Size(), 8U);
  EXPECT_EQ(buffer.Left(8), std::string(8, '\0'));

  const uint8_t bytes[] = {0x01, 0x02, 0x03, 0x04, 0xFE, 0xFF, 0x80, 0x7F};
  for (size_t i = 0; i < sizeof bytes; ++i) {
    buffer.SetByte(i, bytes[i]);
  }
  EXPECT_EQ(buffer.Byte(4), 0xFE);
  EXPECT_EQ(buffer.UInt16LE(0), 0x0201);
  EXPECT_EQ(buffer.UInt16LE(4), 0xFFFE);
  EXPECT_EQ(buffer.UInt32LE(0), 0x04030201U);
  // Bytes 4 to 7 are FE FF 80 7F; with the lowest first they read as 0x7F80FFFE.
  EXPECT_EQ(buffer.UInt32LE(4), 0x7F80FFFEU);
  EXPECT_EQ(buffer.Data()[7], 0x7F);
}

TEST(ByteBuffer, WritesLittleEndianAndCopiesSlices) {
  ByteBuffer buffer(6);
  buffer.SetUInt16LE(0, 0xBEEF);
  buffer.SetUInt32LE(2, 0x12345678U);
  EXPECT_EQ(buffer.Left(2), std::string("\xEF\xBE", 2));
  EXPECT_EQ(buffer.Mid(2, 4), std::string("\x78\x56\x34\x12", 4));
  // An empty slice may start exactly at the end, here offset 6 of 6; a start beyond the end throws
  // even for zero bytes.
  EXPECT_EQ(buffer.Mid(6, 0), "");
  EXPECT_EQ(buffer.Left(0), "");
  buffer.Data()[0] = 'A';
  EXPECT_EQ(buffer.Byte(0), 'A');
}

TEST(ByteBuffer, AccessOutsideThrows) {
  ByteBuffer buffer(4);
  EXPECT_THROW(buffer.Byte(4), RuntimeError);
  EXPECT_THROW(buffer.SetByte(4, 0), RuntimeError);
  EXPECT_THROW(buffer.UInt16LE(3), RuntimeError);
  EXPECT_THROW(buffer.SetUInt16LE(3, 0), RuntimeError);
  EXPECT_THROW(buffer.UInt32LE(1), RuntimeError);
  EXPECT_THROW(buffer.SetUInt32LE(1, 0), RuntimeError);
  EXPECT_THROW(buffer.Left(5), RuntimeError);
  EXPECT_THROW(buffer.Mid(5, 0), RuntimeError);
  // An offset and count whose sum wraps around must not pass the check.
  EXPECT_THROW(buffer.Mid(2, SIZE_MAX), RuntimeError);
  // SIZE_MAX - 1 plus 4 bytes wraps around to 2, which would seem to lie inside the 4-byte buffer.
  EXPECT_THROW(buffer.UInt32LE(SIZE_MAX - 1), RuntimeError);

  ByteBuffer empty(0);
  EXPECT_EQ(empty.Left(0), "");
  EXPECT_THROW(empty.Byte(0), RuntimeError);
}
