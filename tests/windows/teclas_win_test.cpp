// The global keys on Windows: the keys' thread with its message-only window, the hot-key
// messages it dispatches, and the keyboard-hook fallback fed with injected key presses.
#include "kelo/window/win/teclas_win.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace kelo::window {
namespace {

// The presses the callback received, with a wait for the next one.
class Pulsaciones {
 public:
  TeclasGlobalesWin::AlPulsar callback() {
    return [this](const std::string& t) {
      {
        std::lock_guard<std::mutex> lk(m_);
        q_.push_back(t);
      }
      cv_.notify_all();
    };
  }
  // The next press, or "" when none comes in time (the limit only bounds a failing run).
  std::string siguiente() {
    std::unique_lock<std::mutex> lk(m_);
    if (!cv_.wait_for(lk, std::chrono::seconds(30), [&] { return !q_.empty(); })) return "";
    std::string t = q_.front();
    q_.pop_front();
    return t;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::string> q_;
};

TEST(TeclasWindows, HotKeyMessagesReachTheCallbackInOrder) {
  Pulsaciones p;
  TeclasGlobalesWin teclas;
  std::string error = teclas.iniciar(p.callback(), 30.0);
  ASSERT_EQ(error, "");
  ASSERT_TRUE(teclas.activo());
  auto hwnd = static_cast<HWND>(teclas.ventana());
  ASSERT_NE(hwnd, nullptr);
  if (teclas.via() == TeclasGlobalesWin::Via::registro) {
    EXPECT_EQ(teclas.teclas_activas(), "F8 F9");
  }
  // What the system posts for a registered hot key: WM_HOTKEY with the id, the
  // modifiers and the virtual key. An id that is not ours is ignored.
  PostMessageW(hwnd, WM_HOTKEY, TeclasGlobalesWin::kIdF8, MAKELPARAM(0, VK_F8));
  PostMessageW(hwnd, WM_HOTKEY, 7, MAKELPARAM(0, VK_F10));
  PostMessageW(hwnd, WM_HOTKEY, TeclasGlobalesWin::kIdF9, MAKELPARAM(0, VK_F9));
  PostMessageW(hwnd, WM_HOTKEY, TeclasGlobalesWin::kIdF8, MAKELPARAM(0, VK_F8));
  EXPECT_EQ(p.siguiente(), "F8");
  EXPECT_EQ(p.siguiente(), "F9");
  EXPECT_EQ(p.siguiente(), "F8");
  teclas.detener();
  EXPECT_FALSE(teclas.activo());
  EXPECT_FALSE(IsWindow(hwnd));
}

TEST(TeclasWindows, StartsAgainAfterAStop) {
  Pulsaciones p;
  TeclasGlobalesWin teclas;
  for (int vez = 0; vez < 2; ++vez) {
    ASSERT_EQ(teclas.iniciar(p.callback(), 30.0), "") << vez;
    PostMessageW(static_cast<HWND>(teclas.ventana()), WM_HOTKEY, TeclasGlobalesWin::kIdF9, MAKELPARAM(0, VK_F9));
    EXPECT_EQ(p.siguiente(), "F9") << vez;
    teclas.detener();
  }
}

// The fallback: a low-level keyboard hook sees the presses of the whole desktop.
// SendInput injects them as a keyboard would; a held key (auto-repeat) counts once.
TEST(TeclasWindows, KeyboardHookFallbackSeesInjectedPresses) {
  Pulsaciones p;
  TeclasGlobalesWin teclas;
  ASSERT_EQ(teclas.iniciar(p.callback(), 30.0, /*registrar=*/false), "");
  ASSERT_EQ(teclas.via(), TeclasGlobalesWin::Via::gancho);
  EXPECT_EQ(teclas.teclas_activas(), "F8 F9");
  auto tecla = [](WORD vk, bool arriba) {
    INPUT ev{};
    ev.type = INPUT_KEYBOARD;
    ev.ki.wVk = vk;
    ev.ki.dwFlags = arriba ? KEYEVENTF_KEYUP : 0;
    return ev;
  };
  INPUT eventos[] = {tecla(VK_F9, false), tecla(VK_F9, false), tecla(VK_F9, true), tecla('A', false),
                     tecla('A', true),    tecla(VK_F8, false), tecla(VK_F8, true)};
  ASSERT_EQ(SendInput(static_cast<UINT>(std::size(eventos)), eventos, sizeof(INPUT)), std::size(eventos));
  EXPECT_EQ(p.siguiente(), "F9");
  EXPECT_EQ(p.siguiente(), "F8");
  teclas.detener();
  // Only one hook at a time; after the stop a new one can be installed.
  TeclasGlobalesWin otra;
  EXPECT_EQ(otra.iniciar(p.callback(), 30.0, false), "");
}

}  // namespace
}  // namespace kelo::window
