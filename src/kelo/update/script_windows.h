#pragma once
// The PowerShell script that replaces the executable on Windows. It waits for the running
// program to end, copies the new executable beside the old one under a temporary name and
// then puts it in the old one's place in one step ([System.IO.File]::Replace, which keeps
// the old file's security settings), so that an interrupted copy never leaves a half
// written executable; the old file stays until the new one is complete. A file still held
// open for a moment after the program ended is tried again for a few seconds. Every path
// is a literal string of the shell. Pure text: usable and testable on any system.
#include <filesystem>
#include <string>
#include <string_view>

namespace kelo::update {

// `texto` as a literal string of PowerShell: in single quotation marks, with every single
// quotation mark inside doubled. PowerShell also reads the typographic marks U+2018,
// U+2019, U+201A and U+201B as single quotation marks: those are doubled too (a folder
// named "O’Brien" must not end the string).
std::string comillas_powershell(std::string_view texto);

// The script (UTF-8, no byte-order mark, each line ended by "\n") that waits for process
// `pid`, replaces `dest` by `src`, removes `src` and itself, and appends its progress to
// `log`; on an error it logs "ERROR: ...", removes its temporary copy and exits with 1,
// leaving `dest` as it was.
std::string texto_script_reemplazo_windows(const std::filesystem::path& src, const std::filesystem::path& dest,
                                           long pid, const std::filesystem::path& log);

}  // namespace kelo::update
