#pragma once
// Pieces shared by the in-process HTTP fakes: the record of one request and a small
// server on 127.0.0.1 with an ephemeral port, a request log and control endpoints
// (GET /__fake/requests, POST /__fake/script) for tests that drive a separate process.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "util/json_archivo.h"

namespace httplib {
class Server;
class ContentReader;
struct Request;
struct Response;
}  // namespace httplib

namespace kelo::fakes {

using json = kelo::util::json;

// One part of a multipart/form-data body (a plain field has an empty filename).
struct Part {
  std::string name;
  std::string filename;
  std::string content_type;
  std::string content;
  bool is_file() const { return !filename.empty(); }
};

// One request as the fake received it, and what it answered.
struct Request {
  std::string method;
  std::string path;                            // without the query
  std::map<std::string, std::string> query;    // query-string parameters
  std::map<std::string, std::string> headers;  // names in lower case
  std::string content_type;                    // the Content-Type header
  std::string body;                            // raw body (empty for multipart)
  std::optional<json> json_body;               // the body when it parsed as JSON
  std::map<std::string, std::string> form;     // urlencoded body fields
  std::vector<Part> parts;                     // multipart parts, sorted by field name
  int status = 0;                              // status the fake answered
  std::string error;                           // why the fake rejected it, if it did
  std::chrono::system_clock::time_point when;

  const Part* part(const std::string& name) const;
  std::string header(const std::string& lower_name) const;
  // A parameter from JSON body, multipart field, form body or query (in that order),
  // as text (JSON strings unquoted, other JSON values dumped).
  std::optional<std::string> param(const std::string& name) const;
  // Summary for logs: bytes of file parts are given as size and base64.
  json to_json() const;
};

// The HTTP server under every fake.
class FakeServer {
 public:
  FakeServer();
  virtual ~FakeServer();
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  // Listens on 127.0.0.1:`port` (0 = an ephemeral port). Throws std::runtime_error
  // when it cannot bind.
  void start(int port = 0);
  void stop();
  bool running() const;
  int port() const { return port_; }

  // Every request received (control endpoints excluded), oldest first.
  std::vector<Request> requests() const;
  // Requests whose path ends with `suffix` (e.g. "/chat/completions", "/sendMessage").
  std::vector<Request> requests(const std::string& suffix) const;
  size_t count(const std::string& suffix) const;
  // Requests the fake rejected because they did not match the documented wire format.
  std::vector<Request> rejected() const;
  // Waits until at least `n` requests with that path suffix arrived.
  bool wait_for_requests(const std::string& suffix, size_t n,
                         std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  void clear_requests();
  // Also keep the whole request log as a JSON array in this file (rewritten atomically
  // after every request).
  void set_log_file(const std::filesystem::path& path);

 protected:
  httplib::Server& server() { return *srv_; }
  // Subclasses register their routes here (called once by start()).
  virtual void routes() = 0;
  // Applies a scripted-reply document posted to /__fake/script. Returns an error text.
  virtual std::string apply_script(const json& script) = 0;
  // Extra data for GET /__fake/requests.
  virtual json extra_state() const { return json::object(); }
  // Called by stop() before the server stops, to end long polls.
  virtual void stopping() {}

  Request capture(const httplib::Request& req) const;
  // For POST routes registered with a content reader: reads the body itself, so that
  // urlencoded forms of any size are accepted (the real APIs take long forms).
  Request capture(const httplib::Request& req, const httplib::ContentReader& reader) const;
  void record(Request r);
  mutable std::mutex mtx_;
  mutable std::condition_variable cv_;

 private:
  void write_log_locked() const;
  std::unique_ptr<httplib::Server> srv_;
  std::thread thread_;
  int port_ = 0;
  std::vector<Request> requests_;
  std::filesystem::path log_file_;
};

std::string base64_encode(std::string_view bytes);
std::string base64_decode(std::string_view text);  // empty on bad input
// Number of UTF-16 code units of a UTF-8 text.
size_t utf16_length(std::string_view text);
bool ends_with(std::string_view s, std::string_view suffix);

}  // namespace kelo::fakes
