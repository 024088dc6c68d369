// The values vell-export's options and --dialog actions take, read from
// their text. Each answers false, leaving `value` as it was, for empty
// text, text left over after the value, or a number out of range.
#pragma once

#include <string>

namespace VellExport {

// A decimal whole number from `min` to `max`.
bool parseWhole(const std::string& text, long long min, long long max, long long& value);

// A decimal real number that a float holds (no infinity, no NaN).
bool parseReal(const std::string& text, float& value);

// on, yes or 1; off, no or 0.
bool parseSwitch(const std::string& text, bool& value);

// "animated", "static", "splice", "animation" (0 to 3) or any 32-bit whole
// number, which the exporter itself answers for.
bool parseExportType(const std::string& text, int& type);

} // namespace VellExport
