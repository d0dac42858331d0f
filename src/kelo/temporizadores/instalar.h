#pragma once
namespace kelo::temporizadores {

// Installs timers and alarms into the core: the skill that sets, tells, lists and cancels
// them, the short reply that stops one ringing, and the service that loads the file,
// starts the scheduler and lets a press stop what rings.
void instalar();

}  // namespace kelo::temporizadores
