#pragma once
// Test support of the logging editors: the files they must write, spelled out.
#include <string>

namespace velmora::configure::loggingtest {

// The qzr.ini of an installation at <install>: thirteen lines, none after the last.
inline std::string qzrIni(const std::string& install) {
  return "Msgbus.AvailableChannels = 0xFFFFFFFF\n"
         "Debug.LogMode = 1\n"
         "Debug.LogFileName = \"" +
         install +
         "/var/log/qzrlog.dat\"\n"
         "Debug.LogToFile = true\n"
         "Debug.LoggingLevel = \"default:debug\"\n"
         "Debug.EventsSavePath = \"" +
         install +
         "/var/log/events\"\n"
         "Debug.SaveEVENT = true\n"
         "Debug.SaveALERT = true\n"
         "Debug.SaveRCA = true\n"
         "Rca.EnableProcessDelay = false\n"
         "Record.Enable = true\n"
         "Record.FileName = \"" +
         install +
         "/var/log/records.db\"\n"
         "Record.AppendToExistingRecord = true";
}

}  // namespace velmora::configure::loggingtest
