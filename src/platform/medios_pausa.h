#pragma once
// Pausing and resuming whatever other media player the desktop gives its media keys to.
// Linux: MPRIS through `playerctl`; the player's status is asked first, so that a
// player that is already paused is never started by the Play/Pause toggle.
#include <stdexcept>
#include <string>

namespace kelo::platform {

// The media control could not be used at all (tool missing, bus unreachable).
class ErrorMedios : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Pauses the media player if one is playing. True when a pause was sent; false when
// nothing was playing. Throws ErrorMedios when the control failed.
bool pausar_reproductor_medios();

// Resumes a player that is paused. True when the player is playing again or there is
// nothing left to resume (it was resumed by hand, stopped or closed). Throws ErrorMedios
// when the control failed.
bool reanudar_reproductor_medios();

}  // namespace kelo::platform
