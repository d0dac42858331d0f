#pragma once
namespace kelo::reminders {

// Installs the reminders into the core: the date, administration, confirmation and
// creation handlers, and the service that loads the file and starts the scheduler.
void instalar();

}  // namespace kelo::reminders
