// kelo_fakes_server: the OpenAI and Telegram fakes in one process, for end-to-end tests
// of the real binary.
//
//   kelo_fakes_server [--openai-key KEY] [--telegram-token TOKEN] [--openai-port N]
//                     [--telegram-port N] [--log-dir DIR]
//
// First line on stdout: "OPENAI_PORT=<port> TELEGRAM_PORT=<port>". Each fake serves
// GET /__fake/requests (its request log; Telegram adds "sent"), POST /__fake/script
// (scripted replies, see FakeOpenAI/FakeTelegram::apply_script) and POST /__fake/clear.
// With --log-dir, openai_requests.json and telegram_requests.json are kept up to date.
// Ends on SIGTERM/SIGINT or when stdin closes.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>

#include "fakes/fake_openai.h"
#include "fakes/fake_telegram.h"

namespace {
std::atomic<bool> g_fin{false};
void al_terminar(int) { g_fin = true; }
}  // namespace

int main(int argc, char** argv) {
  std::string key = "sk-test-kelo-0123456789";
  std::string token = "123456789:AAF-fake_token_for_tests";
  int openai_port = 0, telegram_port = 0;
  std::string log_dir;
  bool vigilar_stdin = true;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto valor = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::cerr << "missing value for " << a << "\n";
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--openai-key")
      key = valor();
    else if (a == "--telegram-token")
      token = valor();
    else if (a == "--openai-port")
      openai_port = std::stoi(valor());
    else if (a == "--telegram-port")
      telegram_port = std::stoi(valor());
    else if (a == "--log-dir")
      log_dir = valor();
    else if (a == "--ignore-stdin")
      vigilar_stdin = false;
    else {
      std::cerr << "unknown option " << a << "\n";
      return 2;
    }
  }
  struct sigaction sa {};
  sa.sa_handler = al_terminar;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);

  kelo::fakes::FakeOpenAI openai(key);
  kelo::fakes::FakeTelegram telegram(token);
  try {
    openai.start(openai_port);
    telegram.start(telegram_port);
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
  if (!log_dir.empty()) {
    std::filesystem::create_directories(log_dir);
    openai.set_log_file(std::filesystem::path(log_dir) / "openai_requests.json");
    telegram.set_log_file(std::filesystem::path(log_dir) / "telegram_requests.json");
  }
  std::printf("OPENAI_PORT=%d TELEGRAM_PORT=%d\n", openai.port(), telegram.port());
  std::fflush(stdout);

  while (!g_fin) {
    if (vigilar_stdin) {
      pollfd p{0, POLLIN, 0};
      if (::poll(&p, 1, 200) > 0) {
        char buf[256];
        ssize_t n = ::read(0, buf, sizeof buf);
        if (n <= 0) break;  // the test that started us is gone
      }
    } else {
      ::usleep(200000);
    }
  }
  telegram.stop();
  openai.stop();
  return 0;
}
