/*
 * Plays the Telegram Bot API over local HTTP so that a bot client can be tested against it. Tests
 * put incoming updates, files and failures into queues, and routes() sends each method call to
 * atender(), which checks the token, uses up a scripted reply if one is waiting, and otherwise
 * acts on the method. getUpdates hands out the queued updates and drops them once a later offset
 * confirms them; accepted sends are kept in sent_ for the test to inspect. The queues, files and
 * counters are shared between test threads and HTTP handlers under mtx_, and cv_ wakes long polls.
 */
#include "fakes/fake_telegram.h"

#include <httplib.h>

#include <algorithm>

#include "util/texto.h"

namespace kelo::fakes {
namespace {

using util::dump_python;

// Builds the error body of the Bot API. retry_after goes inside "parameters", and without it that
// object is left out altogether. The callers here use the same number as HTTP status and
// error_code.
std::string fallo(int code, const std::string& description, std::optional<int> retry_after = std::nullopt) {
  json j = {{"ok", false}, {"error_code", code}, {"description", description}};
  if (retry_after) j["parameters"] = {{"retry_after", *retry_after}};
  return dump_python(j);
}
std::string exito(const json& result) { return dump_python(json{{"ok", true}, {"result", result}}); }

// Maps a media method to the request field that carries its file. The keys are lowercase because
// atender() looks them up with the lowercased method name, and a method listed here is thereby
// also accepted as a send.
const std::map<std::string, std::string>& campo_de_archivo() {
  static const std::map<std::string, std::string> m = {{"sendaudio", "audio"},       {"sendphoto", "photo"},
                                                       {"senddocument", "document"}, {"sendvoice", "voice"},
                                                       {"sendvideo", "video"},       {"sendanimation", "animation"}};
  return m;
}

}  // namespace

FakeTelegram::FakeTelegram(std::string token) : token_(std::move(token)) {}
// The handlers capture this and use the queues and cv_, so the server is stopped here, before
// those members are destroyed.
FakeTelegram::~FakeTelegram() { stop(); }

std::string FakeTelegram::base_url() const { return "http://127.0.0.1:" + std::to_string(port()); }

// Ends a getUpdates call that is still waiting. The flag is set under mtx_ so that a poll cannot
// test it, miss the notification and then sleep for its whole timeout.
void FakeTelegram::stopping() {
  {
    std::lock_guard<std::mutex> lk(mtx_);
    stopping_ = true;
  }
  cv_.notify_all();
}

// Builds the fields common to incoming and sent messages. The caller must hold mtx_, because
// message_id_ is one counter for all chats and both directions.
json FakeTelegram::mensaje_base(int64_t chat_id, const TelegramUser& from) {
  json m = json::object();
  m["message_id"] = ++message_id_;
  m["from"] = {{"id", from.id},
               {"is_bot", false},
               {"first_name", from.first_name},
               {"username", from.username},
               {"language_code", "es"}};
  // Negative ids stand for groups, so -100 gives a supergroup with a title, while zero and
  // positive ids give a private chat named after the sender.
  if (chat_id < 0) {
    m["chat"] = {{"id", chat_id}, {"title", "Grupo"}, {"type", "supergroup"}};
  } else {
    m["chat"] = {{"id", chat_id}, {"first_name", from.first_name}, {"username", from.username}, {"type", "private"}};
  }
  m["date"] = static_cast<int64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  return m;
}

// Stores a downloadable file and returns its id; the caller must hold mtx_. With n = 7, "photos"
// and "jpg" the path is "photos/file_7.jpg", which getFile reports and the download route looks
// up.
std::string FakeTelegram::nuevo_archivo(const std::string& bytes, const std::string& carpeta, const std::string& ext) {
  int n = next_file_++;
  // The prefix is exactly 8 characters, and the callers rely on it: substr(8, 4) takes the number
  // and what follows as the unique id, "7AgA" for file 7. A different prefix length would break
  // that, and from five digits on the unique ids start to repeat.
  std::string id = "FAKEFILE" + std::to_string(n) + "AgADbxMAAvbHgVI";
  files_[id] = {bytes, carpeta + "/file_" + std::to_string(n) + "." + ext, false};
  return id;
}

// Queues an update and wakes waiting polls. It takes mtx_ itself, so callers must have released
// it.
int64_t FakeTelegram::push_update(json update) {
  int64_t id;
  {
    std::lock_guard<std::mutex> lk(mtx_);
    if (update.contains("update_id")) {
      id = update["update_id"].get<int64_t>();
      // A test may choose its own id, and later automatic ids continue after the highest one: with
      // 5 next, pushing 10 makes 11 next, while pushing 3 leaves 5.
      next_update_id_ = std::max(next_update_id_, id + 1);
    } else {
      id = next_update_id_++;
      // The object is rebuilt so that update_id is inserted ahead of the caller's fields.
      json u = {{"update_id", id}};
      for (auto& [k, v] : update.items()) u[k] = v;
      update = std::move(u);
    }
    updates_.push_back(std::move(update));
  }
  cv_.notify_all();
  return id;
}

// The message is built under the lock, which is released before push_update() because that locks
// the same non-recursive mutex. The other push functions for messages follow the same pattern.
int64_t FakeTelegram::push_text(int64_t chat_id, const std::string& text, const TelegramUser& from) {
  json m;
  {
    std::lock_guard<std::mutex> lk(mtx_);
    m = mensaje_base(chat_id, from);
  }
  m["text"] = text;
  return push_update(json{{"message", m}});
}

int64_t FakeTelegram::push_edited_text(int64_t chat_id, const std::string& text, const TelegramUser& from) {
  json m;
  {
    std::lock_guard<std::mutex> lk(mtx_);
    m = mensaje_base(chat_id, from);
  }
  // The edit is dated 60 seconds after the message. The message id is a fresh one, so the edit
  // does not point back to a text pushed earlier.
  m["edit_date"] = m["date"].get<int64_t>() + 60;
  m["text"] = text;
  return push_update(json{{"edited_message", m}});
}

// Offers the photo in four sizes, smallest first, each with its own file id, so a client has to
// pick the last entry to download the real bytes.
int64_t FakeTelegram::push_photo(int64_t chat_id, const std::string& bytes, const std::string& caption,
                                 const TelegramUser& from) {
  json m;
  {
    std::lock_guard<std::mutex> lk(mtx_);
    m = mensaje_base(chat_id, from);
    json sizes = json::array();
    const int dims[4][2] = {{90, 68}, {320, 240}, {800, 600}, {1280, 960}};
    // The divisor 8 >> i is 8, 4 and 2 for the first three sizes: a photo of 1000 bytes gives
    // files of 125, 250, 500 and 1000 bytes. The widths and heights are fixed and do not come from
    // the image.
    for (int i = 0; i < 4; ++i) {
      // Only the largest size holds the real bytes; the others are smaller stand-ins.
      std::string b = i == 3 ? bytes : bytes.substr(0, bytes.size() / static_cast<size_t>(8 >> i));
      std::string id = nuevo_archivo(b, "photos", "jpg");
      sizes.push_back({{"file_id", id},
                       {"file_unique_id", "AQAD" + id.substr(8, 4)},
                       {"file_size", b.size()},
                       {"width", dims[i][0]},
                       {"height", dims[i][1]}});
    }
    m["photo"] = sizes;
  }
  if (!caption.empty()) m["caption"] = caption;
  return push_update(json{{"message", m}});
}

int64_t FakeTelegram::push_voice(int64_t chat_id, const std::string& ogg_bytes, int duration_s,
                                 const TelegramUser& from) {
  json m;
  {
    std::lock_guard<std::mutex> lk(mtx_);
    m = mensaje_base(chat_id, from);
    std::string id = nuevo_archivo(ogg_bytes, "voice", "oga");
    m["voice"] = {{"duration", duration_s},
                  {"mime_type", "audio/ogg"},
                  {"file_id", id},
                  {"file_unique_id", "AgAD" + id.substr(8, 4)},
                  {"file_size", ogg_bytes.size()}};
  }
  return push_update(json{{"message", m}});
}

int64_t FakeTelegram::push_audio(int64_t chat_id, const std::string& bytes, const std::string& file_name,
                                 const std::string& mime_type, const TelegramUser& from) {
  json m;
  {
    std::lock_guard<std::mutex> lk(mtx_);
    m = mensaje_base(chat_id, from);
    // The stored path takes its extension from the last dot, so "a.b.flac" gives "flac". A name
    // without a dot gets "mp3".
    auto punto = file_name.rfind('.');
    std::string id = nuevo_archivo(bytes, "music", punto == std::string::npos ? "mp3" : file_name.substr(punto + 1));
    m["audio"] = {{"duration", 3},
                  {"file_name", file_name},
                  {"mime_type", mime_type},
                  {"file_id", id},
                  {"file_unique_id", "AgAD" + id.substr(8, 4)},
                  {"file_size", bytes.size()}};
  }
  return push_update(json{{"message", m}});
}

int64_t FakeTelegram::push_document(int64_t chat_id, const std::string& bytes, const std::string& file_name,
                                    const std::string& mime_type, const std::string& caption,
                                    const TelegramUser& from) {
  json m;
  {
    std::lock_guard<std::mutex> lk(mtx_);
    m = mensaje_base(chat_id, from);
    // Same rule as for audio, but a name without a dot gets "bin".
    auto punto = file_name.rfind('.');
    std::string id =
        nuevo_archivo(bytes, "documents", punto == std::string::npos ? "bin" : file_name.substr(punto + 1));
    m["document"] = {{"file_name", file_name},
                     {"mime_type", mime_type},
                     {"file_id", id},
                     {"file_unique_id", "AgAD" + id.substr(8, 4)},
                     {"file_size", bytes.size()}};
  }
  if (!caption.empty()) m["caption"] = caption;
  return push_update(json{{"message", m}});
}

// Registers a file under a path the test chooses, without queueing an update. The test passes the
// returned id on itself.
std::string FakeTelegram::add_file(const std::string& bytes, const std::string& file_path) {
  std::lock_guard<std::mutex> lk(mtx_);
  std::string id = "FAKEFILE" + std::to_string(next_file_++) + "AgADcBMAAvbHgVI";
  files_[id] = {bytes, file_path, false};
  return id;
}

// The empty path makes getFile leave out file_path, and the download route skips such entries, so
// the file is known but cannot be fetched.
std::string FakeTelegram::add_file_without_path(const std::string& bytes) {
  std::lock_guard<std::mutex> lk(mtx_);
  std::string id = "FAKEFILE" + std::to_string(next_file_++) + "NoPath";
  files_[id] = {bytes, "", false};
  return id;
}

// Only the flag matters here: getFile answers 400 for this id before it looks at size or path.
std::string FakeTelegram::add_too_big_file() {
  std::lock_guard<std::mutex> lk(mtx_);
  std::string id = "FAKEFILE" + std::to_string(next_file_++) + "TooBig";
  files_[id] = {"", "", true};
  return id;
}

void FakeTelegram::set_getfile_hides_size(bool hides) {
  std::lock_guard<std::mutex> lk(mtx_);
  hides_size_ = hides;
}

// Queues one failure for the next call of the method, or of any method with "*". The name is
// lowercased because atender() searches by the lowercased name.
void FakeTelegram::push_error(const std::string& method, int error_code, const std::string& description,
                              std::optional<int> retry_after) {
  std::lock_guard<std::mutex> lk(mtx_);
  errors_[util::minusculas(method)].push_back(
      {error_code, fallo(error_code, description, retry_after), "application/json"});
}

// Imitates a proxy's error page, to see how a client copes with a body that is not JSON. The page
// text says 502 whatever status is passed.
void FakeTelegram::push_html_error(const std::string& method, int status) {
  std::lock_guard<std::mutex> lk(mtx_);
  errors_[util::minusculas(method)].push_back(
      {status,
       "<html>\r\n<head><title>502 Bad Gateway</title></head>\r\n<body>\r\n<center><h1>502 Bad "
       "Gateway</h1></center>\r\n</body>\r\n</html>\r\n",
       "text/html"});
}

// Queues a 200 answer with any body, malformed ones included. It shares the queue with the errors,
// so replies and errors for one method come out in the order they were pushed.
void FakeTelegram::push_reply(const std::string& method, const std::string& body, size_t times) {
  std::lock_guard<std::mutex> lk(mtx_);
  auto& cola = errors_[util::minusculas(method)];
  for (size_t i = 0; i < times; ++i) cola.push_back({200, body, "application/json"});
}

void FakeTelegram::clear_replies() {
  std::lock_guard<std::mutex> lk(mtx_);
  errors_.clear();
}

// Limits the chats that accept messages. An empty list lifts the limit, and then any numeric chat
// id is accepted.
void FakeTelegram::set_known_chats(std::vector<int64_t> chats) {
  std::lock_guard<std::mutex> lk(mtx_);
  known_chats_ = std::move(chats);
}

std::vector<SentMessage> FakeTelegram::sent() const {
  std::lock_guard<std::mutex> lk(mtx_);
  return sent_;
}

// Method names are compared without regard to case, because sent_ keeps the spelling the client
// used.
std::vector<SentMessage> FakeTelegram::sent(const std::string& method) const {
  std::lock_guard<std::mutex> lk(mtx_);
  std::vector<SentMessage> out;
  for (const auto& s : sent_)
    if (util::minusculas(s.method) == util::minusculas(method)) out.push_back(s);
  return out;
}

// Blocks until n messages have been accepted and returns false on timeout. mtx_ is released while
// waiting, so handlers can go on adding to sent_; rejected sends do not count.
bool FakeTelegram::wait_for_sent(size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lk(mtx_);
  return cv_.wait_for(lk, timeout, [&] { return sent_.size() >= n; });
}

bool FakeTelegram::wait_for_sent(const std::string& method, size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lk(mtx_);
  return cv_.wait_for(lk, timeout, [&] {
    return static_cast<size_t>(std::count_if(sent_.begin(), sent_.end(), [&](const SentMessage& m) {
             return util::minusculas(m.method) == util::minusculas(method);
           })) >= n;
  });
}

// The highest positive offset a poll has sent; a later poll with a lower one does not reduce it.
int64_t FakeTelegram::confirmed_offset() const {
  std::lock_guard<std::mutex> lk(mtx_);
  return confirmed_;
}
// Counts updates not yet dropped by an offset, including those already delivered but not
// confirmed.
size_t FakeTelegram::pending_updates() const {
  std::lock_guard<std::mutex> lk(mtx_);
  return updates_.size();
}
// Counts polls that reached the method itself. Those answered with 401 or from the scripted
// replies are not included, while one that ends in 409 is.
size_t FakeTelegram::get_updates_calls() const {
  std::lock_guard<std::mutex> lk(mtx_);
  return polls_;
}

void FakeTelegram::routes() {
  // stopping() leaves this flag set; if it stayed true, getUpdates would answer at once instead of
  // waiting.
  stopping_ = false;
  server().Get(R"(/bot([^/]*)/([A-Za-z]+))",
               [this](const httplib::Request& q, httplib::Response& s) { atender(q, capture(q), s); });
  // With a content reader httplib leaves the body unread, so capture() gets the reader to fetch
  // it.
  server().Post(R"(/bot([^/]*)/([A-Za-z]+))",
                [this](const httplib::Request& q, httplib::Response& s, const httplib::ContentReader& lector) {
                  atender(q, capture(q, lector), s);
                });
  // Serves the path that getFile returned. The pattern (.+) lets the path contain slashes, as in
  // "voice/file_3.oga".
  server().Get(R"(/file/bot([^/]*)/(.+))", [this](const httplib::Request& q, httplib::Response& s) {
    Request r = capture(q);
    std::string tok = q.matches[1];
    std::string ruta = q.matches[2];
    bool hallado = false;
    {
      // The lock covers set_content() as well, because f.bytes refers into files_, which a test
      // may be changing.
      std::lock_guard<std::mutex> lk(mtx_);
      if (tok == token_) {
        for (const auto& [id, f] : files_)
          if (!f.path.empty() && f.path == ruta) {
            s.set_content(f.bytes, "application/octet-stream");
            hallado = true;
          }
      }
    }
    if (tok != token_) {
      s.status = 401;
      s.set_content(fallo(401, "Unauthorized"), "application/json");
      r.error = "wrong token";
    } else if (!hallado) {
      s.status = 404;
      s.set_content(fallo(404, "Not Found"), "application/json");
      r.error = "no such file";
    }
    r.status = s.status;
    record(std::move(r));
  });
  auto desconocida = [this](const httplib::Request& q, httplib::Response& s) {
    Request r = capture(q);
    s.status = 404;
    s.set_content(fallo(404, "Not Found"), "application/json");
    r.status = 404;
    r.error = "unknown path";
    record(std::move(r));
  };
  // httplib takes the first handler that matches, so these catch-all routes must be registered
  // last or they would hide the ones above.
  server().Get(".*", desconocida);
  server().Post(".*", desconocida);
}

// Handles one method call. The checks run in a fixed order: unreadable JSON, token, scripted reply
// for the method, scripted reply for "*", then the method itself. A call rejected by the first two
// therefore leaves the scripted replies for the next one.
void FakeTelegram::atender(const httplib::Request& q, Request r, httplib::Response& s) {
  std::string tok = q.matches[1];
  std::string metodo = q.matches[2];
  std::string m = util::minusculas(metodo);
  int status = 200;
  std::string cuerpo;
  std::string tipo = "application/json";
  // Sets the reply and r.error together. Later steps test r.error to see whether the call was
  // refused, so a refusal must go through here.
  auto rechazar = [&](int code, const std::string& desc) {
    status = code;
    cuerpo = fallo(code, desc);
    r.error = desc;
  };

  // Every plain parameter as text, whatever the encoding.
  std::map<std::string, std::string> campos;
  // Later sources overwrite earlier ones, in the order query, form, multipart, JSON.
  for (const auto& [k, v] : r.query) campos[k] = v;
  for (const auto& [k, v] : r.form) campos[k] = v;
  for (const auto& p : r.parts)
    if (!p.is_file()) campos[p.name] = p.content;
  // JSON strings lose their quotes and other values are dumped, so 42 and "42" both arrive as 42,
  // and a nested object arrives as its JSON text.
  if (r.json_body && r.json_body->is_object())
    for (auto& [k, v] : r.json_body->items()) campos[k] = v.is_string() ? v.get<std::string>() : v.dump();
  if (!r.body.empty() && !r.json_body && r.content_type.rfind("application/json", 0) == 0) {
    rechazar(400, "Bad Request: can't parse JSON");
  }

  std::unique_lock<std::mutex> lk(mtx_);
  if (!r.error.empty()) {
    // already rejected
  } else if (tok != token_) {
    rechazar(401, "Unauthorized");
  } else if (auto it = errors_.find(m); it != errors_.end() && !it->second.empty()) {
    auto e = it->second.front();
    it->second.pop_front();
    status = e.status;
    cuerpo = e.body;
    tipo = e.content_type;
  } else if (auto it2 = errors_.find("*"); it2 != errors_.end() && !it2->second.empty()) {
    auto e = it2->second.front();
    it2->second.pop_front();
    status = e.status;
    cuerpo = e.body;
    tipo = e.content_type;
  } else if (m == "getupdates") {
    ++polls_;
    // Each poll takes a new number, and one that wakes to find a higher number has been replaced.
    // If poll 4 is waiting when poll 5 arrives, poll 4 answers 409 and poll 5 carries on.
    uint64_t gen = ++poll_generation_;
    cv_.notify_all();  // an older poll still waiting ends with 409
    int64_t offset = 0;
    int limit = 100, timeout = 0;
    try {
      if (campos.count("offset")) offset = std::stoll(campos["offset"]);
      // Out-of-range limits are adjusted, not refused: 0 becomes 1 and 500 becomes 100. Text that
      // is not a number throws and gives 400.
      if (campos.count("limit")) limit = std::clamp(std::stoi(campos["limit"]), 1, 100);
      if (campos.count("timeout")) timeout = std::max(0, std::stoi(campos["timeout"]));
    } catch (const std::exception&) {
      rechazar(400, "Bad Request: wrong parameter value");
    }
    if (r.error.empty()) {
      // A positive offset confirms all earlier updates: with 9, 10 and 11 queued, offset 11 leaves
      // only 11. A negative one keeps that many from the end, so -1 leaves the newest, without
      // changing confirmed_. Zero drops nothing.
      if (offset > 0) {
        while (!updates_.empty() && updates_.front()["update_id"].get<int64_t>() < offset) updates_.pop_front();
        confirmed_ = std::max(confirmed_, offset);
      } else if (offset < 0) {
        while (static_cast<int64_t>(updates_.size()) > -offset) updates_.pop_front();
      }
      // The wait releases mtx_, which lets push_update(), stopping() or a newer poll get in. With
      // updates already queued it returns at once, and on timeout the answer is an empty list.
      cv_.wait_for(lk, std::chrono::seconds(timeout),
                   [&] { return stopping_ || gen != poll_generation_ || !updates_.empty(); });
      if (gen != poll_generation_) {
        rechazar(409,
                 "Conflict: terminated by other getUpdates request; make sure that only one bot instance is running");
      } else {
        json res = json::array();
        // Updates are copied and stay queued, so a client that does not advance its offset
        // receives them again.
        for (const auto& u : updates_) {
          if (static_cast<int>(res.size()) >= limit) break;
          res.push_back(u);
        }
        cuerpo = exito(res);
      }
    }
  } else if (m == "getme") {
    // The id and user name must match the sender that the send branch below puts into its
    // messages.
    cuerpo = exito({{"id", 7012345678LL}, {"is_bot", true}, {"first_name", "Kelo"}, {"username", "kelo_casa_bot"}});
  } else if (m == "deletewebhook" || m == "setmycommands" || m == "sendchataction" || m == "setwebhook") {
    cuerpo = exito(true);
  } else if (m == "getfile") {
    auto archivo = files_.find(campos["file_id"]);
    if (campos["file_id"].empty()) {
      rechazar(400, "Bad Request: file_id not specified");
    } else if (archivo == files_.end()) {
      rechazar(400, "Bad Request: invalid file_id");
    } else if (archivo->second.too_big) {
      rechazar(400, "Bad Request: file is too big");
    } else {
      json f = {{"file_id", archivo->first}, {"file_unique_id", "AgAD" + archivo->first.substr(8, 4)}};
      // The size and path are optional in the answer, so tests can check a client that finds
      // either one missing.
      if (!hides_size_) f["file_size"] = archivo->second.bytes.size();
      if (!archivo->second.path.empty()) f["file_path"] = archivo->second.path;
      cuerpo = exito(f);
    }
  } else if (m == "sendmessage" || campo_de_archivo().count(m)) {
    SentMessage sm;
    sm.method = metodo;
    sm.chat_id = campos["chat_id"];
    sm.text = campos["text"];
    sm.caption = campos["caption"];
    sm.fields = campos;
    int64_t chat = 0;
    bool chat_ok = !sm.chat_id.empty();
    try {
      if (chat_ok) chat = std::stoll(sm.chat_id);
    } catch (const std::exception&) {
      // A chat id that is not a number passes only as an "@name". The variable chat then stays 0,
      // so the reply shows chat id 0, and a list of known chats refuses it unless it contains 0.
      chat_ok = sm.chat_id[0] == '@';
    }
    if (sm.chat_id.empty()) {
      rechazar(400, "Bad Request: chat_id is empty");
    } else if (!chat_ok || (!known_chats_.empty() &&
                            std::find(known_chats_.begin(), known_chats_.end(), chat) == known_chats_.end())) {
      rechazar(400, "Bad Request: chat not found");
    } else if (m == "sendmessage" && sm.text.empty()) {
      // The length limits are inclusive and use utf16_length(), not bytes: a text of 4096 units
      // passes and 4097 is refused.
      rechazar(400, "Bad Request: message text is empty");
    } else if (m == "sendmessage" && utf16_length(sm.text) > 4096) {
      rechazar(400, "Bad Request: message is too long");
    } else if (utf16_length(sm.caption) > 1024) {
      rechazar(400, "Bad Request: message caption is too long");
    } else {
      // The message id is taken before the file checks, so a send refused below still leaves a gap
      // in the numbering.
      json msg = mensaje_base(chat, TelegramUser{7012345678LL, "Kelo", "kelo_casa_bot"});
      msg["from"]["is_bot"] = true;
      if (m == "sendmessage") {
        msg["text"] = sm.text;
      } else {
        const std::string campo = campo_de_archivo().at(m);
        // An uploaded part wins over a plain value. The plain value is kept as a reference and is
        // not checked against files_.
        if (const Part* p = r.part(campo); p && p->is_file()) {
          sm.file = *p;
        } else if (campos.count(campo) && !campos[campo].empty()) {
          sm.file_ref = campos[campo];
        }
        if (!sm.file && sm.file_ref.empty()) {
          // Photos may have up to 10 MiB (10485760 bytes) and other files 50 MiB, with the exact
          // limit still accepted.
          rechazar(400, "Bad Request: there is no " + campo + " in the request");
        } else if (sm.file && sm.file->content.size() > (campo == "photo" ? 10u : 50u) * 1024 * 1024) {
          rechazar(413, "Request Entity Too Large");
        } else {
          // A file sent by reference has no bytes here, so its new entry is empty and reports
          // file_size 0.
          std::string bytes = sm.file ? sm.file->content : "";
          std::string id = nuevo_archivo(bytes,
                                         campo == "photo"   ? "photos"
                                         : campo == "voice" ? "voice"
                                         : campo == "audio" ? "music"
                                                            : "documents",
                                         campo == "photo"   ? "jpg"
                                         : campo == "voice" ? "oga"
                                                            : "bin");
          json f = {{"file_id", id}, {"file_unique_id", "AgAD" + id.substr(8, 4)}, {"file_size", bytes.size()}};
          if (sm.file) {
            if (campo != "photo") f["file_name"] = sm.file->filename;
            if (campo != "photo") f["mime_type"] = sm.file->content_type;
          }
          if (campo == "photo") {
            f["width"] = 800;
            f["height"] = 600;
            // A photo is returned as an array of sizes, here with a single one, while the other
            // kinds are one object under their field name.
            msg["photo"] = json::array({f});
          } else {
            if (campo == "audio" || campo == "voice") f["duration"] = 1;
            msg[campo] = f;
          }
          if (!sm.caption.empty()) msg["caption"] = sm.caption;
        }
      }
      // Only accepted sends reach sent_, together with the message the client was given.
      if (r.error.empty()) {
        sm.result = msg;
        cuerpo = exito(msg);
        sent_.push_back(std::move(sm));
      }
    }
  } else {
    rechazar(404, "Not Found");
  }
  // The shared state is no longer needed, and record() is called without mtx_ held, as in the file
  // route.
  lk.unlock();
  s.status = status;
  s.set_content(cuerpo, tipo);
  r.status = status;
  record(std::move(r));
}

// Gives the accepted sends and update counters as JSON. Empty optional fields are left out, and
// file contents are in base64 because raw bytes need not be valid JSON text.
json FakeTelegram::extra_state() const {
  std::lock_guard<std::mutex> lk(mtx_);
  json lista = json::array();
  for (const auto& s : sent_) {
    json o = {{"method", s.method}, {"chat_id", s.chat_id}, {"fields", json(s.fields)}};
    if (!s.text.empty()) o["text"] = s.text;
    if (!s.caption.empty()) o["caption"] = s.caption;
    if (s.file)
      o["file"] = {{"field", s.file->name},
                   {"filename", s.file->filename},
                   {"content_type", s.file->content_type},
                   {"size", s.file->content.size()},
                   {"base64", base64_encode(s.file->content)}};
    if (!s.file_ref.empty()) o["file_ref"] = s.file_ref;
    lista.push_back(o);
  }
  return json{{"sent", lista}, {"confirmed_offset", confirmed_}, {"pending_updates", updates_.size()}};
}

// Applies a JSON script through the push functions and returns an empty string, or the reason it
// stopped. Entries before a bad one stay in effect. The push functions lock mtx_, so it must not
// be held here.
std::string FakeTelegram::apply_script(const json& s) {
  if (!s.is_object()) return "script must be an object";
  try {
    for (const auto& u : s.value("updates", json::array())) {
      int64_t chat = u.value("chat_id", int64_t{123456789});
      TelegramUser from;
      if (u.contains("from_id")) from.id = u["from_id"].get<int64_t>();
      // The first key found decides the kind of entry, so "update" wins over "text". A raw update
      // is queued as given, and chat_id and from_id are ignored for it.
      if (u.contains("update")) {
        push_update(u["update"]);
      } else if (u.contains("text")) {
        if (u.value("edited", false)) {
          push_edited_text(chat, u["text"], from);
        } else {
          push_text(chat, u["text"], from);
        }
      } else if (u.contains("voice_base64")) {
        push_voice(chat, base64_decode(u["voice_base64"].get<std::string>()), u.value("duration", 3), from);
      } else if (u.contains("photo_base64")) {
        push_photo(chat, base64_decode(u["photo_base64"].get<std::string>()), u.value("caption", ""), from);
      } else if (u.contains("document_base64")) {
        push_document(chat, base64_decode(u["document_base64"].get<std::string>()), u.value("file_name", "doc.bin"),
                      u.value("mime_type", "application/octet-stream"), u.value("caption", ""), from);
      } else {
        return "unknown update entry: " + u.dump();
      }
    }
    // Without a method the failure goes to "*" and hits whichever call comes next. HTML entries
    // use only the method and the status, not description or retry_after.
    for (const auto& e : s.value("errors", json::array())) {
      if (e.value("html", false)) {
        push_html_error(e.value("method", "*"), e.value("error_code", 502));
      } else {
        std::optional<int> ra;
        if (e.contains("retry_after")) ra = e["retry_after"].get<int>();
        push_error(e.value("method", "*"), e.value("error_code", 400), e.value("description", "Bad Request"), ra);
      }
    }
    if (s.contains("known_chats")) set_known_chats(s["known_chats"].get<std::vector<int64_t>>());
  } catch (const std::exception& e) {
    // Wrong types and missing conversions throw inside the JSON library, and the caller receives
    // that text as the error.
    return e.what();
  }
  return "";
}

}  // namespace kelo::fakes
