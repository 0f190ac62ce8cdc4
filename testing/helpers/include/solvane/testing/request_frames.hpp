// Requests as the application frames them, checked from the outside: the
// frame around the payload, and the payload after its msg_id field.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string_view>

#include "solvane/engine/frame.hpp"
#include "solvane/engine/msg_builder.hpp"
#include "solvane/testing/hex.hpp"

namespace solvane::testing {

inline engine::Bytes varint(std::uint64_t v) {
  engine::Bytes out;
  while (v >= 0x80) {
    out.push_back(static_cast<std::uint8_t>(v | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(v));
  return out;
}

// Checks the frame around the payload (family 25: 11-byte header, CRC last)
// and returns the payload.
inline engine::Bytes payload_of(const engine::FrameCommand& cmd, std::uint8_t destination) {
  const engine::Bytes& f = cmd.frame;
  EXPECT_GE(f.size(), 13u);
  EXPECT_EQ(engine::Bytes(f.begin(), f.begin() + 6), hex("51 52 56 58 02 01"));
  const std::size_t n = f[6] | (f[7] << 8);
  EXPECT_EQ(f.size(), 11 + n + 2);
  EXPECT_EQ(f[8], 1);  // from the application
  EXPECT_EQ(f[9], destination);
  const std::uint16_t crc = engine::crc16_modbus(std::span(f).first(f.size() - 2));
  EXPECT_EQ(f[f.size() - 2], crc & 0xFF);
  EXPECT_EQ(f[f.size() - 1], crc >> 8);
  return engine::Bytes(f.begin() + 11, f.end() - 2);
}

// The payload is the msg_id field, then exactly `body`.
inline void expect_payload(const engine::FrameCommand& cmd, std::uint8_t destination,
                           std::string_view body) {
  engine::Bytes expected = {0x08};
  const engine::Bytes id = varint(cmd.msg_id);
  expected.insert(expected.end(), id.begin(), id.end());
  const engine::Bytes rest = hex(body);
  expected.insert(expected.end(), rest.begin(), rest.end());
  EXPECT_EQ(payload_of(cmd, destination), expected);
}

}  // namespace solvane::testing
