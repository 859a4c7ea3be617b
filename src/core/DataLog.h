#pragma once
// Daily data logs: ProgramDir()/data/<prefix>-YYYY-MM-DD.txt, one per prefix
// and local day. Each entry is the caller's text followed by CR LF, nothing
// else (no time stamp). The console never reads them back; they are for the
// plant's IT staff to replay failed statements and check label uploads.

#include <filesystem>
#include <string_view>

#include "platform/Clock.h"

namespace taviro {

// Prefixes in use.
inline constexpr char DATALOG_WORK_REPORT[] = "eDATAPAGE";  // failed work_report statements
inline constexpr char DATALOG_PROJECT[] = "ePROJECT";       // failed project statements
inline constexpr char DATALOG_MEMBER[] = "eMEMBER";         // failed member statements
inline constexpr char DATALOG_LABEL[] = "Lable";  // command blocks sent to the label printer

// The day's file of a prefix: <folder>/<prefix>-YYYY-MM-DD.txt.
std::filesystem::path DataLogFile(const std::filesystem::path& folder, std::string_view prefix,
                                  const LocalDate& date);

// Appends `text` and CR LF to today's file of `prefix` (date from
// Clock::Today()), creating the data folder and the file when missing. An
// entry is written with one append, so entries from several threads never mix.
// Any thread. An entry that cannot be written is lost without a report.
void AppendDataLog(std::string_view prefix, std::string_view text);

}  // namespace taviro
