// Helpers shared by the framework's source files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/errors/errors.h"

namespace drovan::cli::internal {

// Go's strconv.ParseInt(s, 0, 64) and strconv.ParseBool, with their error texts.
Result<int64_t> ParseInt(const std::string& s);
// Go's strconv.ParseInt(s, 10, 64), with its error texts: an optional sign
// and decimal digits, leading zeros included ("08" is 8, "010" is 10).
Result<int64_t> ParseDecimalInt(const std::string& s);
Result<bool> ParseBool(const std::string& s);
// One record of encoding/csv with the default settings, as pflag reads a
// string-list value; the error texts are Go's.
Result<std::vector<std::string>> ReadCSVRecord(const std::string& s);
// The fields of every record of `s`, one record after the other, with the
// same error texts; no record (the text holds only line breaks) is no field.
Result<std::vector<std::string>> ReadCSVRecords(const std::string& s);
// encoding/csv's writer for one record, without the final line break.
std::string WriteCSVRecord(const std::vector<std::string>& fields);

// %q of a single byte, as Go prints it ('x').
std::string GoQuoteRune(uint32_t r);
// %#q of a list of texts: [`a` `b`].
std::string GoBackquoteList(const std::vector<std::string>& items);

// strings.TrimRightFunc(s, unicode.IsSpace) for ASCII white space.
std::string TrimTrailingSpace(const std::string& s);

// The sentinel returned when help was asked for.
const Error& ErrHelp();

}  // namespace drovan::cli::internal
