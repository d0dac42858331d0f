/*
 * Common base for fake HTTP servers that record what clients send them. capture() turns an httplib
 * request into a Request, and record() stores it, rewrites the log and wakes waiters. Tests then
 * read the list through the query methods, or over HTTP through the /__fake/ endpoints. Subclasses
 * plug in through routes(), extra_state(), apply_script() and stopping(). Handlers run on server
 * threads, so requests_ and log_file_ are used only under mtx_.
 */
#include "fakes/comun.h"

#include <httplib.h>
#include <openssl/evp.h>

#include <stdexcept>

#include "util/texto.h"

namespace kelo::fakes {

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

std::string base64_encode(std::string_view bytes) {
  // Every started group of 3 bytes takes 4 characters, so 4 bytes need 8. EVP_EncodeBlock also
  // writes a NUL, which lands on the string's own terminator.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

// Bad input gives an empty string, the same as empty input, so callers cannot tell them apart.
std::string base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return {};
  // EVP_DecodeBlock tolerates whitespace around the text, so this check is what makes the decoder
  // strict.
  for (char c : text)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || c == '=')) return {};
  std::string out(3 * text.size() / 4, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return {};
  // EVP_DecodeBlock counts padding as decoded zero bytes: "TQ==" returns 3, and removing 2 leaves
  // the single byte "M".
  size_t relleno = 0;
  if (!text.empty() && text.back() == '=') ++relleno;
  if (text.size() > 1 && text[text.size() - 2] == '=') ++relleno;
  out.resize(static_cast<size_t>(n) - relleno);
  return out;
}

// Code points above 0xFFFF take a surrogate pair, so U+1F600 counts as 2 and "a" as 1.
size_t utf16_length(std::string_view text) {
  size_t n = 0;
  for (char32_t cp : kelo::util::a_u32(text)) n += cp > 0xFFFF ? 2 : 1;
  return n;
}

// ---------------------------------------------------------------- Request

const Part* Request::part(const std::string& name) const {
  // The first part with the name wins. The pointer refers into parts and is valid only while that
  // vector is unchanged.
  for (const auto& p : parts)
    if (p.name == name) return &p;
  return nullptr;
}

// The name must already be lower case, as capture() stores the keys that way. A missing header and
// an empty one look alike.
std::string Request::header(const std::string& lower_name) const {
  auto it = headers.find(lower_name);
  return it == headers.end() ? std::string() : it->second;
}

// Looks in the JSON body, then multipart parts, form fields and the query, so a body value hides a
// query value of the same name. Non-string JSON comes back as its text: true gives "true", and a
// null gives "null" rather than an absent value.
std::optional<std::string> Request::param(const std::string& name) const {
  if (json_body && json_body->is_object() && json_body->contains(name)) {
    const json& v = (*json_body)[name];
    if (v.is_string()) return v.get<std::string>();
    return v.dump();
  }
  if (const Part* p = part(name)) return p->content;
  if (auto it = form.find(name); it != form.end()) return it->second;
  if (auto it = query.find(name); it != query.end()) return it->second;
  return std::nullopt;
}

json Request::to_json() const {
  json j = json::object();
  j["method"] = method;
  j["path"] = path;
  j["query"] = json(query);
  j["headers"] = json(headers);
  j["status"] = status;
  if (!error.empty()) j["error"] = error;
  // Only one view of the body is written, the most structured one available; raw text is the last
  // choice.
  if (json_body) {
    j["json"] = *json_body;
  } else if (!form.empty()) {
    j["form"] = json(form);
  } else if (!parts.empty()) {
    json ps = json::array();
    for (const auto& p : parts) {
      json o = {{"name", p.name}};
      if (p.is_file()) {
        o["filename"] = p.filename;
        o["content_type"] = p.content_type;
        o["size"] = p.content.size();
        // JSON strings cannot carry arbitrary bytes, hence base64 for files.
        o["base64"] = base64_encode(p.content);
      } else {
        o["value"] = p.content;
      }
      ps.push_back(o);
    }
    j["parts"] = ps;
  } else if (!body.empty()) {
    j["body"] = kelo::util::utf8_valido(body);
  }
  return j;
}

// ---------------------------------------------------------------- FakeServer

FakeServer::FakeServer() : srv_(std::make_unique<httplib::Server>()) {}

// A std::thread destroyed while joinable terminates the program. stopping() is not called here
// because the subclass part is already gone.
FakeServer::~FakeServer() {
  // Subclasses call stop() in their destructors; this is the last resort.
  if (thread_.joinable()) {
    srv_->stop();
    thread_.join();
  }
}

void FakeServer::start(int port) {
  // A second call while running changes nothing, even with another port.
  if (thread_.joinable()) return;
  srv_->set_keep_alive_timeout(1);
  srv_->set_read_timeout(5, 0);
  srv_->Get("/__fake/requests", [this](const httplib::Request&, httplib::Response& res) {
    json out = json::object();
    json lista = json::array();
    {
      std::lock_guard<std::mutex> lk(mtx_);
      for (const auto& r : requests_) lista.push_back(r.to_json());
    }
    out["requests"] = lista;
    // Called after mtx_ is released, so a subclass may use requests() here without deadlock. Its
    // keys are merged last and replace equal ones.
    json extra = extra_state();
    for (auto& [k, v] : extra.items()) out[k] = v;
    res.set_content(kelo::util::dump_python(out), "application/json");
  });
  srv_->Post("/__fake/script", [this](const httplib::Request& req, httplib::Response& res) {
    auto parsed = kelo::util::parsear_json(req.body);
    // An empty string from apply_script() means success; any other text is sent back with status
    // 400.
    std::string err = parsed ? apply_script(*parsed.valor) : "invalid JSON: " + parsed.error;
    if (!err.empty()) {
      res.status = 400;
      res.set_content(kelo::util::dump_python(json{{"ok", false}, {"error", err}}), "application/json");
      return;
    }
    res.set_content("{\"ok\": true}", "application/json");
  });
  srv_->Post("/__fake/clear", [this](const httplib::Request&, httplib::Response& res) {
    clear_requests();
    res.set_content("{\"ok\": true}", "application/json");
  });
  // httplib uses the first matching handler, so registering these after the /__fake/ endpoints
  // keeps a subclass catch-all from hiding them.
  routes();
  // Port 0 picks a free one. Binding happens before the thread starts, so port_ is known and a
  // failure is thrown to the caller.
  if (port == 0) {
    port_ = srv_->bind_to_any_port("127.0.0.1");
  } else {
    port_ = srv_->bind_to_port("127.0.0.1", port) ? port : -1;
  }
  if (port_ <= 0) throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(port));
  thread_ = std::thread([this] { srv_->listen_after_bind(); });
  // stop() does nothing until the server loop runs, so never hand back a server that a
  // quick stop() could not end.
  for (int i = 0; i < 500 && !srv_->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// stopping() runs while handlers may still be active. The join waits for them to finish, so a
// handler must not call stop() itself: it would wait for its own end.
void FakeServer::stop() {
  if (!thread_.joinable()) return;
  stopping();
  srv_->stop();
  thread_.join();
}

bool FakeServer::running() const { return thread_.joinable(); }

Request FakeServer::capture(const httplib::Request& req) const {
  Request r;
  r.method = req.method;
  r.path = req.path;
  r.when = std::chrono::system_clock::now();
  // Repeated headers collapse to the last value.
  for (const auto& [k, v] : req.headers) r.headers[kelo::util::minusculas(k)] = v;
  r.content_type = req.get_header_value("Content-Type");
  // httplib folds urlencoded bodies into params; tell them apart from the query.
  std::map<std::string, std::string> de_query;
  {
    // The query is parsed again from the raw target; "?a=1&a=2" leaves a=2.
    auto q = req.target.find('?');
    if (q != std::string::npos) {
      httplib::Params ps;
      httplib::detail::parse_query_text(req.target.substr(q + 1), ps);
      for (const auto& [k, v] : ps) de_query[k] = v;
    }
  }
  r.query = de_query;
  // Comparing only the prefix lets suffixes such as "; charset=utf-8" through.
  bool es_form = r.content_type.rfind("application/x-www-form-urlencoded", 0) == 0;
  bool es_multipart = r.content_type.rfind("multipart/form-data", 0) == 0;
  if (es_form) {
    httplib::Params ps;
    httplib::detail::parse_query_text(req.body, ps);
    for (const auto& [k, v] : ps) r.form[k] = v;
    r.body = req.body;
  } else if (es_multipart) {
    // httplib keeps files in a multimap by name, so parts arrive sorted by name, not in the order
    // sent. The raw body stays empty.
    for (const auto& [k, f] : req.files) r.parts.push_back({f.name, f.filename, f.content_type, f.content});
  } else {
    r.body = req.body;
    if (!req.body.empty()) {
      // JSON is tried whatever the content type; if parsing fails, only the raw body is kept.
      auto p = kelo::util::parsear_json(req.body);
      if (p) r.json_body = *p.valor;
    }
  }
  return r;
}

// For handlers that receive a content reader, where the body has not been read yet. It is
// collected into a copy, which then goes through the other capture().
Request FakeServer::capture(const httplib::Request& req, const httplib::ContentReader& reader) const {
  httplib::Request copia = req;
  if (req.is_multipart_form_data()) {
    // Points at the part being received; data chunks are appended to it until the next part header
    // moves it on.
    auto actual = copia.files.end();
    reader(
        [&](const httplib::MultipartFormData& f) {
          actual = copia.files.emplace(f.name, f);
          return true;
        },
        [&](const char* data, size_t n) {
          if (actual == copia.files.end()) return false;
          actual->second.content.append(data, n);
          return true;
        });
  } else {
    reader([&](const char* data, size_t n) {
      copia.body.append(data, n);
      return true;
    });
  }
  return capture(copia);
}

// The log is written before the lock is released, so a waiter that sees the request also finds it
// in the file.
void FakeServer::record(Request r) {
  {
    std::lock_guard<std::mutex> lk(mtx_);
    requests_.push_back(std::move(r));
    write_log_locked();
  }
  cv_.notify_all();
}

// The caller must hold mtx_. The whole list is rewritten each time, and an empty path turns
// logging off.
void FakeServer::write_log_locked() const {
  if (log_file_.empty()) return;
  json lista = json::array();
  for (const auto& r : requests_) lista.push_back(r.to_json());
  kelo::util::guardar_json(log_file_, lista, 2);
}

void FakeServer::set_log_file(const std::filesystem::path& path) {
  std::lock_guard<std::mutex> lk(mtx_);
  log_file_ = path;
  // Writes at once, so requests recorded earlier are in the new file too.
  write_log_locked();
}

std::vector<Request> FakeServer::requests() const {
  std::lock_guard<std::mutex> lk(mtx_);
  return requests_;
}

// The suffix "/audio/speech" matches "/v1/audio/speech"; an empty suffix matches everything.
std::vector<Request> FakeServer::requests(const std::string& suffix) const {
  std::lock_guard<std::mutex> lk(mtx_);
  std::vector<Request> out;
  for (const auto& r : requests_)
    if (ends_with(r.path, suffix)) out.push_back(r);
  return out;
}

size_t FakeServer::count(const std::string& suffix) const { return requests(suffix).size(); }

// capture() leaves error empty, so a handler has to set it before calling record() for the request
// to appear here.
std::vector<Request> FakeServer::rejected() const {
  std::lock_guard<std::mutex> lk(mtx_);
  std::vector<Request> out;
  for (const auto& r : requests_)
    if (!r.error.empty()) out.push_back(r);
  return out;
}

// Requests already recorded count, so this can return at once. The result is false if fewer than n
// have arrived when the timeout ends.
bool FakeServer::wait_for_requests(const std::string& suffix, size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lk(mtx_);
  return cv_.wait_for(lk, timeout, [&] {
    size_t k = 0;
    for (const auto& r : requests_)
      if (ends_with(r.path, suffix)) ++k;
    return k >= n;
  });
}

// Waiters need no wake-up, since clearing can only lower their count. The log file is emptied to
// match.
void FakeServer::clear_requests() {
  std::lock_guard<std::mutex> lk(mtx_);
  requests_.clear();
  write_log_locked();
}

}  // namespace kelo::fakes
