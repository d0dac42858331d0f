#pragma once
// Command lines for Windows programs. A Windows process receives one command line, which
// the program itself splits into arguments (CommandLineToArgvW and the C runtime follow
// the same rules: white space separates, double quotes group, backslashes escape a quote
// only when they stand right before one). Building the line here lets every child get
// exactly the argv it was given, whatever quotes, blanks or trailing backslashes a path
// holds. Pure text: usable and testable on any system.
#include <string>
#include <string_view>
#include <vector>

namespace kelo::util {

// One argument as it must appear on the line: unchanged when it needs no quoting, else
// in double quotes with inner quotes and the backslashes before them escaped.
std::string citar_argumento_windows(std::string_view argumento);

// The whole line for argv (the program first). Empty for an empty argv.
std::string linea_ordenes_windows(const std::vector<std::string>& argv);

}  // namespace kelo::util
