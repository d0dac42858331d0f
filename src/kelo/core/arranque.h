#pragma once
// Start-up and the main loop.
namespace kelo::core {

// Runs the assistant: start-up steps in order, then the main loop for the life of the
// process. Returns only when start-up gives up (no API key and no window).
int main_kelo();

}  // namespace kelo::core
