/*
 * Builds the exact reply lists that a scan or a listing is compared with, and cuts a live stream
 * of replies back into such lists. The scan builders all end with "DeviceDisconnected", and
 * ReadUntilDelayReply relies on that reply to tell where one scan stops and the next may start.
 * Nothing is shared between calls except constants.
 */
#include "expected_replies.h"

namespace e2e {

Replies NoCableScan() {
  return {"NoDeviceFound", "DeviceDisconnected"};
}

Replies ReadErrorScan() {
  return {"DeviceConnected", std::string("SerialNumber ") + scenario::kCableSerial, "ReadError",
          "DeviceDisconnected"};
}

Replies ChangedScan(const std::string& values, bool withSensorSerial) {
  Replies replies = {"DeviceConnected", std::string("SerialNumber ") + scenario::kCableSerial};
  if (withSensorSerial) {
    replies.push_back(std::string("SensorSerial ") + scenario::kSensorSerial);
  }
  replies.push_back("ScanData " + values);
  replies.push_back("DeviceDisconnected");
  return replies;
}

Replies UnchangedScan(bool withSensorSerial) {
  Replies replies = {"DeviceConnected", std::string("SerialNumber ") + scenario::kCableSerial};
  if (withSensorSerial) {
    replies.push_back(std::string("SensorSerial ") + scenario::kSensorSerial);
  }
  replies.push_back("DeviceDisconnected");
  return replies;
}

Replies DelayCommands(int count) {
  Replies commands;
  for (int command = 0; command < count; ++command) {
    // DelayCommands(3) gives the periods 100000, 100001 and 100002, so a lost or swapped reply
    // shows in a comparison.
    commands.push_back("Delay " + std::to_string(100000 + command));
  }
  return commands;
}

Replies HelpListing() {
  return {
      "Help ListCommands() \t Lists the available commands",
      "Help Initialize() As Boolean \t Starts helper application and establishes Socket communication",
      "Help StopHelper() As Boolean \t Stops the helper application, quits communication.",
      "Help Quit() \t Quits helper app execution.",
      "Help ScanData() \t Connects to RHT sensor, queries Serial and value and reports if values have "
      "changed.",
      "Help Delay(optional milliseconds as Integer) As Integer \t Reads or sets the update delay.",
  };
}

ScansAndDelay ReadUntilDelayReply(CommandChannel& channel) {
  static const std::string kScanStarts[] = {"NoDeviceFound", "DeviceConnected"};
  ScansAndDelay result;
  Replies scan;
  while (auto reply = channel.NextReply()) {
    // Ends the loop only between scans: a "Delay" reply inside one is kept in that scan, where the
    // comparison shows it. "Delay 300" leaves "300", the text after six characters.
    if (scan.empty() && reply->rfind("Delay ", 0) == 0) {
      result.delay = reply->substr(6);
      break;
    }
    if (!scan.empty() || *reply == kScanStarts[0] || *reply == kScanStarts[1]) {
      scan.push_back(*reply);
      if (*reply == "DeviceDisconnected") {
        result.scans.push_back(std::move(scan));
        // A moved-from vector has no promised content, and an empty `scan` is what marks the gap
        // between scans.
        scan.clear();
      }
    } else {
      result.others.push_back(*reply);
    }
  }
  if (!scan.empty()) {
    result.scans.push_back(std::move(scan));  // cut short: the comparison shows it
  }
  return result;
}

}  // namespace e2e
