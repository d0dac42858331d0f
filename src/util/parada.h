#pragma once
// The process-wide stop request. The program's orderly stop raises it once and it is never
// lowered. Waits deep inside the libraries, which no thread owner can reach (HTTP
// transfers, the retry pauses of the serial link, console reads), watch it, so that none
// of them outlives the stop.
#include <stop_token>

namespace kelo::util {

// Raises the stop request (any thread; later calls do nothing).
void levantar_parada();
bool parada_pedida();
// A token that reports the request (for condition variables and stop callbacks).
std::stop_token token_parada();
// A descriptor that becomes readable once the stop is raised, for poll() beside the
// descriptors a thread waits on. Never read it.
int fd_parada();
// Sleeps up to `segundos`; true, at once, when the stop is or gets raised.
bool dormir_o_parar(double segundos);
// The same for a thread's own stop token (a service thread's).
bool dormir_o_parar(const std::stop_token& token, double segundos);

}  // namespace kelo::util
