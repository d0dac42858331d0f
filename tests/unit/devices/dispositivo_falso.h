#pragma once
// A Wi-Fi relay board stand-in: an HTTP server on a loopback address, port 80 (the
// port the device command uses), that records every GET /kelo and answers with a chosen
// status. Each instance takes its own random 127.x.y.z address so that tests may run in
// parallel.
#include <httplib.h>

#include <chrono>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace kelo::test {

class DispositivoFalso {
 public:
  struct Peticion {
    std::string path;
    std::multimap<std::string, std::string> query;
    std::string cmd() const { return valor("cmd"); }
    std::string ch() const { return valor("ch"); }
    bool tiene_ch() const { return query.count("ch") > 0; }
    std::string valor(const std::string& k) const {
      auto it = query.find(k);
      return it == query.end() ? "" : it->second;
    }
  };

  DispositivoFalso() {
    srv_.Get("/kelo", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard<std::mutex> lk(m_);
      peticiones_.push_back({req.path, {req.params.begin(), req.params.end()}});
      res.status = estado_;
      res.set_content("ok", "text/plain");
    });
  }
  ~DispositivoFalso() { parar(); }

  // Binds a random loopback address on port 80; false when that is not allowed.
  bool iniciar() {
    std::random_device rd;
    for (int intento = 0; intento < 20; ++intento) {
      ip_ = "127." + std::to_string(1 + rd() % 250) + "." + std::to_string(rd() % 250) + "." +
            std::to_string(1 + rd() % 250);
      if (srv_.bind_to_port(ip_.c_str(), 80)) {
        hilo_ = std::thread([this] { srv_.listen_after_bind(); });
        // stop() is a no-op until the server runs: wait for it, so that parar() never hangs.
        while (!srv_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return true;
      }
    }
    return false;
  }
  void parar() {
    srv_.stop();
    if (hilo_.joinable()) hilo_.join();
  }

  const std::string& ip() const { return ip_; }
  void responder_con(int estado) {
    std::lock_guard<std::mutex> lk(m_);
    estado_ = estado;
  }
  std::vector<Peticion> peticiones() {
    std::lock_guard<std::mutex> lk(m_);
    return peticiones_;
  }

 private:
  httplib::Server srv_;
  std::thread hilo_;
  std::string ip_;
  std::mutex m_;
  int estado_ = 200;
  std::vector<Peticion> peticiones_;
};

}  // namespace kelo::test
