// kelo_fakes_server as an end-to-end test would use it: ports on the first line, scripts
// and request log over HTTP, a log file, and an exit when stdin closes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/carpeta_temporal.h"
#include "util/http.h"
#include "util/json_archivo.h"
#include "util/regex.h"

// Starts the server binary as a child process with pipes on its stdin and stdout, then drives it
// only over its loopback HTTP ports. The first line of its output supplies the two ports. Scripts
// posted to /__fake/script decide later answers, and /__fake/requests and the JSON files in the
// log folder show what the server received. The parent's write end of the stdin pipe has to stay
// open while requests are made, since closing it is what ends the child.
extern char** environ;

namespace {
namespace fs = std::filesystem;
using kelo::util::json;

TEST(FakesServer, PortsScriptsLogAndExit) {
  kelo::test::CarpetaTemporal carpeta("kelo-fakes-server");
  const fs::path dir = carpeta.ruta() / "log";
  int in[2], out[2];
  ASSERT_EQ(::pipe(in), 0);
  ASSERT_EQ(::pipe(out), 0);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  // A pipe reports end of file only when its last write end is closed. If the child kept in[1],
  // its own stdin would never end and the final wait would run out.
  posix_spawn_file_actions_addclose(&fa, in[1]);
  posix_spawn_file_actions_addclose(&fa, out[0]);
  std::vector<std::string> args = {KELO_FAKES_SERVER, "--openai-key", "sk-e2e-1234", "--telegram-token",
                                   "42:TOKEN-e2e",    "--log-dir",    dir.string()};
  // argv points into the strings of args, so args must stay unchanged until the spawn call has
  // returned.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  ASSERT_EQ(::posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&fa);
  ::close(in[0]);
  ::close(out[1]);

  std::string linea;
  char c;
  // Each byte may take up to 10 s. Reading one at a time stops right after the newline; a timeout
  // or end of file leaves a partial line, which the pattern below refuses.
  pollfd p{out[0], POLLIN, 0};
  while (linea.find('\n') == std::string::npos && ::poll(&p, 1, 10000) > 0 && ::read(out[0], &c, 1) == 1) linea += c;
  auto m = kelo::util::re::fullmatch(R"(OPENAI_PORT=(\d+) TELEGRAM_PORT=(\d+)\n)", linea);
  ASSERT_TRUE(m) << linea;
  std::string openai = "http://127.0.0.1:" + m->group(1);
  std::string telegram = "http://127.0.0.1:" + m->group(2);

  auto guion = kelo::util::http_post_json(openai + "/__fake/script", R"({"chat": ["Hola desde el guion"]})");
  ASSERT_TRUE(guion.ok()) << guion.body;
  // A reply must be a string, not a number. The refused script leaves the first one in place, as
  // the chat call below still gets its text.
  EXPECT_EQ(kelo::util::http_post_json(openai + "/__fake/script", R"({"chat": [1]})").status, 400);
  kelo::util::HttpOpciones op;
  op.cabeceras = {{"Authorization", "Bearer sk-e2e-1234"}};
  auto chat =
      kelo::util::http_post_json(openai + "/v1/chat/completions",
                                 R"({"model": "gpt-4o-mini", "messages": [{"role": "user", "content": "hola"}]})", op);
  ASSERT_TRUE(chat.ok()) << chat.body;
  EXPECT_EQ(json::parse(chat.body)["choices"][0]["message"]["content"], "Hola desde el guion");

  ASSERT_TRUE(
      kelo::util::http_post_json(telegram + "/__fake/script", R"({"updates": [{"chat_id": 42, "text": "¿hora?"}]})")
          .ok());
  auto ups = kelo::util::http_get(telegram + "/bot42:TOKEN-e2e/getUpdates", {{"timeout", "1"}});
  ASSERT_TRUE(ups.ok()) << ups.status << " " << ups.error << " " << ups.body;
  EXPECT_EQ(json::parse(ups.body)["result"][0]["message"]["text"], "¿hora?");
  ASSERT_TRUE(
      kelo::util::http_post_form(telegram + "/bot42:TOKEN-e2e/sendMessage", {{"chat_id", "42"}, {"text", "Las diez."}})
          .ok());

  auto est = kelo::util::http_get(telegram + "/__fake/requests");
  ASSERT_TRUE(est.ok()) << est.status << " " << est.error << " " << est.body;
  json estado = json::parse(est.body);
  EXPECT_EQ(estado["sent"][0]["text"], "Las diez.");
  // getUpdates and sendMessage; calls to /__fake/ paths are not counted.
  EXPECT_EQ(estado["requests"].size(), 2u);
  json reqs = json::parse(kelo::util::http_get(openai + "/__fake/requests").body)["requests"];
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0]["json"]["messages"][0]["content"], "hola");

  // Read while the server is still running, so the log cannot be something written only at exit.
  auto log = kelo::util::cargar_json(dir / "openai_requests.json");
  ASSERT_TRUE(log) << log.error;
  EXPECT_EQ((*log.valor)[0]["path"], "/v1/chat/completions");
  EXPECT_TRUE(kelo::util::cargar_json(dir / "telegram_requests.json"));

  ::close(in[1]);  // the server ends when its stdin closes
  int st = 0;
  pid_t w = 0;
  // WNOHANG gives 0 while the child runs, so this waits about 500 * 20 ms = 10 s.
  for (int i = 0; i < 500 && (w = ::waitpid(pid, &st, WNOHANG)) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Kill and reap a child that did not stop. w stays 0, so the check against pid still fails.
  if (w == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &st, 0);
  }
  EXPECT_EQ(w, pid);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  ::close(out[0]);
}

}  // namespace
