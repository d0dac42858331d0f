#pragma once
// Which system the update library is built for (set by its CMakeLists for its own sources
// only): the file name of a download and the replacement script depend on it.
#ifndef KELO_UPDATE_WINDOWS
#define KELO_UPDATE_WINDOWS 0
#endif

namespace kelo::update {

constexpr bool kWindows = KELO_UPDATE_WINDOWS != 0;

}  // namespace kelo::update
