/*
 * Exercises the thread helpers and the lookup of the program's own paths. The thread tests pass
 * items, a signal or a lock between real threads and check the order and state that result. The
 * path tests share a fixture that points PATH and BASE_DIR at a temporary tree, fills it with
 * small fake executables and puts both back afterwards. Since both settings are process-wide,
 * these tests cannot run in parallel within one process.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "support/carpeta_temporal.h"
#include "support/estado_base.h"
#include "util/rutas.h"
#include "util/sync.h"

namespace kelo::util {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Must run before anything in this process moves BASE_DIR.
TEST(Rutas, BaseDirIsTheExecutableFolder) { EXPECT_EQ(BASE_DIR(), fs::read_symlink("/proc/self/exe").parent_path()); }

TEST(Sync, ColaSeguraKeepsEveryItemInOrderPerProducer) {
  ColaSegura<std::pair<int, int>> cola;
  EXPECT_FALSE(cola.get_nowait());
  std::vector<std::thread> hilos;
  for (int p = 0; p < 4; ++p)
    hilos.emplace_back([&, p] {
      for (int i = 0; i < 2000; ++i) cola.put({p, i});
    });
  for (auto& h : hilos) h.join();
  EXPECT_EQ(cola.size(), 8000u);
  std::vector<int> siguiente(4, 0);
  while (auto v = cola.get_nowait()) {
    // siguiente[p] is the number expected next from producer p, so a lost, doubled or reordered
    // item fails here; how the four producers interleave does not matter.
    EXPECT_EQ(v->second, siguiente[v->first]);
    siguiente[v->first] = v->second + 1;
  }
  EXPECT_EQ(siguiente, (std::vector<int>{2000, 2000, 2000, 2000}));
  EXPECT_TRUE(cola.empty());
  cola.put({1, 1});
  cola.clear();
  EXPECT_TRUE(cola.empty());
}

TEST(Sync, EventoWaitTimesOutAndWakesOnSet) {
  Evento e;
  EXPECT_FALSE(e.is_set());
  EXPECT_FALSE(e.wait(20ms));
  EXPECT_FALSE(e.wait_s(0.02));
  std::thread t([&] {
    std::this_thread::sleep_for(50ms);
    e.set();
  });
  // The 30 s is only a ceiling: set() comes after about 50 ms and wakes the wait.
  EXPECT_TRUE(e.wait(30s));
  t.join();
  EXPECT_TRUE(e.is_set());
  EXPECT_TRUE(e.wait());
  e.clear();
  EXPECT_FALSE(e.wait(1ms));
}

TEST(Sync, CerrojoMayBeReleasedByAnotherThread) {
  Cerrojo c;
  c.lock();
  EXPECT_FALSE(c.try_lock());
  EXPECT_FALSE(c.try_lock_for(20ms));
  // A std::mutex may only be unlocked by the thread that locked it; Cerrojo drops that rule, and
  // here another thread does the release.
  std::thread t([&] { c.unlock(); });
  t.join();
  EXPECT_TRUE(c.try_lock_for(5s));
  c.unlock();
  EXPECT_TRUE(c.try_lock());
  c.unlock();
}

class RutasTemporales : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(base_ / "base");
    fs::create_directories(base_ / "path");
    antes_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (base_ / "path").c_str(), 1);
    ::unsetenv("KELO_RESOURCE_DIR");
    fijar_base_dir(base_ / "base");
  }
  void TearDown() override {
    ::setenv("PATH", antes_path_.c_str(), 1);
    ::unsetenv("KELO_RESOURCE_DIR");
  }
  static void ejecutable(const fs::path& p, bool x = true) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "#!/bin/sh\n";
    ::chmod(p.c_str(), x ? 0755 : 0644);
  }
  test::EstadoBaseGuardado estado_;  // BASE_DIR comes back
  test::CarpetaTemporal tmp_{"kelo-rutas"};
  fs::path base_ = tmp_.ruta();
  std::string antes_path_;
};

TEST_F(RutasTemporales, BuscarFfmpegCandidatesInOrder) {
  fs::path b = base_ / "base";
  EXPECT_FALSE(_buscar_ffmpeg());  // nothing anywhere (PATH holds only an empty folder)

  // From here to the removal below, candidates are created from the weakest to the strongest with
  // the earlier ones left in place, so each check proves that the new one wins over the rest.
  ejecutable(base_ / "path" / "ffmpeg");
  EXPECT_EQ(_buscar_ffmpeg(), base_ / "path" / "ffmpeg");

  ::setenv("KELO_RESOURCE_DIR", (base_ / "recursos").c_str(), 1);
  ejecutable(base_ / "recursos" / "ffmpeg" / "bin" / "ffmpeg");
  EXPECT_EQ(_buscar_ffmpeg(), base_ / "recursos" / "ffmpeg" / "bin" / "ffmpeg");

  ejecutable(b / "ffmpeg" / "bin" / "ffmpeg");
  EXPECT_EQ(_buscar_ffmpeg(), b / "ffmpeg" / "bin" / "ffmpeg");
  ejecutable(b / "ffmpeg" / "ffmpeg");
  EXPECT_EQ(_buscar_ffmpeg(), b / "ffmpeg" / "ffmpeg");

  // A file cannot take the name of an existing folder, so the folder goes first. The PATH and
  // resource copies stay and must lose to the new file.
  fs::remove_all(b / "ffmpeg");
  ejecutable(b / "ffmpeg");
  EXPECT_EQ(_buscar_ffmpeg(), b / "ffmpeg");
  // A resource in the resource folder only is found there; missing everywhere, the path
  // under BASE_DIR.
  fs::create_directories(base_ / "recursos" / "sonidos");
  std::ofstream(base_ / "recursos" / "sonidos" / "campana.mp3") << "x";
  EXPECT_EQ(_resolver_recurso("sonidos/campana.mp3"), base_ / "recursos" / "sonidos" / "campana.mp3");
  ::unsetenv("KELO_RESOURCE_DIR");
  EXPECT_EQ(_resolver_recurso("sonidos/campana.mp3"), b / "sonidos" / "campana.mp3");
}

TEST_F(RutasTemporales, BuscarEnPathLikeShutilWhich) {
  ejecutable(base_ / "path" / "lp", false);  // not executable: skipped
  EXPECT_FALSE(buscar_en_path("lp"));
  fs::create_directories(base_ / "otro");
  ejecutable(base_ / "otro" / "lp");
  ::setenv("PATH", ((base_ / "path").string() + "::" + (base_ / "otro").string()).c_str(), 1);
  // "path" holds only the non-executable copy, so the search must go past it and past the empty
  // entry between the colons.
  EXPECT_EQ(buscar_en_path("lp"), base_ / "otro" / "lp");
  EXPECT_EQ(buscar_en_path((base_ / "otro" / "lp").string()), base_ / "otro" / "lp");
  EXPECT_FALSE(buscar_en_path((base_ / "path" / "lp").string()));
  // Folders usually carry execute bits too, so that bit alone must not be enough for a match.
  fs::create_directories(base_ / "path" / "dir_no");
  EXPECT_FALSE(buscar_en_path("dir_no"));
}

}  // namespace
}  // namespace kelo::util
