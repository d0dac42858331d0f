#pragma once
// Windows only: the stop request as an event handle (see util/parada.h).
namespace kelo::util {

// A manual-reset event (a HANDLE) that is set once the stop is raised, for
// WaitForMultipleObjects beside the handles a thread waits on. Never reset or close it.
void* evento_parada_windows();

}  // namespace kelo::util
