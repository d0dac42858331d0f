#pragma once
// A real mosquitto broker on a free 127.0.0.1 port with a throwaway configuration, and a
// small MQTT client (libmosquitto) that tests use to publish and to watch topics.
//
//   kelo::fakes::Mosquitto broker;
//   ASSERT_TRUE(broker.start()) << broker.error();
//   kelo::fakes::MqttTestClient mqtt(broker.host(), broker.port());
//   ASSERT_TRUE(mqtt.connect());
//   ASSERT_TRUE(mqtt.subscribe("kelo/casa/#"));
//   mqtt.publish("kelo/casa/cmd/texto", "qué hora es");
//   auto m = mqtt.wait_for_topic("kelo/casa/response", std::chrono::seconds(5));
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct mosquitto;
struct mosquitto_message;

namespace kelo::fakes {

class Mosquitto {
 public:
  struct Options {
    // When set, anonymous clients are refused and only this user/password may connect.
    std::optional<std::pair<std::string, std::string>> user_password;
  };
  Mosquitto() = default;
  ~Mosquitto();
  Mosquitto(const Mosquitto&) = delete;
  Mosquitto& operator=(const Mosquitto&) = delete;

  // Starts the broker and waits (up to 10 s) until it accepts connections.
  bool start(Options options = {});
  // Stops the broker (SIGTERM, then SIGKILL after 5 s). The port stays reserved for restart().
  void stop();
  // Starts it again on the same port (clients reconnect to it).
  bool restart();
  // Picks the port and the options without starting the broker: restart() starts it
  // there later (for a program that has to find no broker at first).
  void reserve(Options options = {});
  // Lets one more user in (with user_password set), without a restart: the running broker
  // reloads its password file. Waits (up to 10 s) until it has. Until then that user is
  // refused (CONNACK 5): a client kept waiting so, as one that finds no broker, holds back
  // what it publishes until it gets in.
  bool admit(const std::string& user, const std::string& password);
  bool running() const { return pid_ > 0; }
  std::string host() const { return "127.0.0.1"; }
  int port() const { return port_; }
  const std::string& error() const { return error_; }
  // What the broker wrote on stderr (connections, subscriptions, refusals).
  std::string log() const;
  // How many times `texto` stands in that log.
  size_t contar_en_log(const std::string& texto) const;
  // Waits until `texto` stands there at least `n` times (the broker writes its log to a
  // file, which is looked at every 10 ms); false at the time-out.
  bool esperar_en_log(const std::string& texto, size_t n, std::chrono::milliseconds timeout) const;

 private:
  bool lanzar();
  void crear_carpeta();
  Options options_;
  std::filesystem::path dir_;
  int port_ = 0;
  int pid_ = -1;
  std::string error_;
};

struct MqttMessage {
  std::string topic;
  std::string payload;
  bool retain = false;
  int qos = 0;
};

class MqttTestClient {
 public:
  MqttTestClient(std::string host, int port, std::string user = "", std::string password = "");
  ~MqttTestClient();
  MqttTestClient(const MqttTestClient&) = delete;
  MqttTestClient& operator=(const MqttTestClient&) = delete;

  // Connects and waits for the CONNACK. False (with connack_code()) when refused or
  // unreachable within the timeout.
  bool connect(std::chrono::milliseconds timeout = std::chrono::seconds(5));
  void disconnect();
  // Subscribes and waits for the SUBACK.
  bool subscribe(const std::string& filter, int qos = 0, std::chrono::milliseconds timeout = std::chrono::seconds(5));
  bool publish(const std::string& topic, const std::string& payload, bool retain = false, int qos = 0);

  std::vector<MqttMessage> messages() const;
  void clear();
  // The first message (already received or arriving within the timeout) that matches.
  std::optional<MqttMessage> wait_for(const std::function<bool(const MqttMessage&)>& pred,
                                      std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // Waits until `n` messages (already received or arriving within the timeout) match;
  // false on time-out.
  bool wait_for_count(const std::function<bool(const MqttMessage&)>& pred, size_t n,
                      std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // Waits until `pred` holds of every message received so far, in order; false on time-out.
  bool wait_until(const std::function<bool(const std::vector<MqttMessage>&)>& pred,
                  std::chrono::milliseconds timeout = std::chrono::seconds(5));
  std::optional<MqttMessage> wait_for_topic(const std::string& topic,
                                            std::chrono::milliseconds timeout = std::chrono::seconds(5));
  int connack_code() const;

 private:
  static void on_connect(struct mosquitto*, void* obj, int rc);
  static void on_subscribe(struct mosquitto*, void* obj, int mid, int qos_count, const int* granted);
  static void on_message(struct mosquitto*, void* obj, const struct mosquitto_message* msg);
  std::string host_;
  int port_;
  struct mosquitto* m_ = nullptr;
  mutable std::mutex mtx_;
  std::condition_variable cv_;
  std::vector<MqttMessage> messages_;
  std::vector<int> subacks_;
  int connack_ = -1;
  bool loop_ = false;
};

}  // namespace kelo::fakes
