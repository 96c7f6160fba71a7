// The renderer of concise summaries: the short, tool-independent answer form of the service.
#pragma once

#include <string>
#include <string_view>

namespace json {
class Value;
}

namespace tessolvane {

class output;

// Whether an answer (raw JSON; empty reads as null) is a concise summary: an object whose
// "response" is "summary" and whose "summary_version" is an integer above 0.
bool conciseAnswer(std::string_view data);

// Prints a summary as text on standard output. False, with nothing printed, when the data does
// not read as a summary or has no headline.
bool renderConcise(const output& out, std::string_view data);

// Prints the first two non-empty lists of objects among the answer's other members, in key order.
void printRowLists(const output& out, std::string_view data);

// One row as "key=value" pairs: the usual identifying keys first, then the rest in key order.
std::string rowLine(const json::Value& row);

// A decoded value as the summary prints it: numbers in shortest form (exponent from 1e+06 on),
// "<nil>", "[a b]", "map[k:v]".
std::string formatValue(const json::Value& v);

}  // namespace tessolvane
