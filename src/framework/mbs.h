// The plug-in pack's utility functions that the program calls.
#pragma once

#include <cstdint>
#include <string_view>

// CRC-16 of the Modbus protocol: initial value 0xFFFF, reflected polynomial 0xA001.
uint16_t CRC16MBS(std::string_view bytes);
// Blocking pauses of the calling thread, given in seconds.
void SleepMBS(double seconds);
void DelayMBS(double seconds);
