// What a host-driven device reports about itself: whether its hardware and its host link are up.
#pragma once

class PWRemoteDevice {
 public:
  virtual ~PWRemoteDevice() = default;

  virtual bool DeviceConnected() = 0;
  virtual bool HelperConnected() = 0;
};
