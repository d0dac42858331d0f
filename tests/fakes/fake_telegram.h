#pragma once
// An in-process fake of the Telegram Bot API on 127.0.0.1: getUpdates long polling
// (offset confirms, timeout waits), getFile and file downloads, and a record of every
// message and upload the bot sends. Parameters are accepted from the query string,
// urlencoded forms, JSON and multipart bodies, as the real API does.
//
//   kelo::fakes::FakeTelegram tg("123456:ABC");
//   tg.start();
//   setenv("KELO_TELEGRAM_API_URL", tg.base_url().c_str(), 1);   // http://127.0.0.1:PORT
//   tg.push_text(42, "¿qué hora es?");
//   tg.wait_for_sent(1);
//   EXPECT_EQ(tg.sent()[0].text, "Son las diez.");
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fakes/comun.h"

namespace kelo::fakes {

// Something the bot sent (sendMessage, sendAudio, sendPhoto, sendDocument, sendVoice ...).
struct SentMessage {
  std::string method;   // as called, e.g. "sendMessage"
  std::string chat_id;  // as text
  std::string text;     // sendMessage
  std::string caption;
  std::optional<Part> file;                   // the uploaded file part (audio/photo/document/voice)
  std::string file_ref;                       // a file_id or URL sent instead of an upload
  std::map<std::string, std::string> fields;  // every plain parameter as text
  json result;                                // the Message the fake answered
};

struct TelegramUser {
  int64_t id = 123456789;
  std::string first_name = "Ana";
  std::string username = "ana_g";
};

class FakeTelegram : public FakeServer {
 public:
  explicit FakeTelegram(std::string token = "123456789:AAF-fake_token_for_tests");
  ~FakeTelegram() override;

  // "http://127.0.0.1:PORT" (methods live at base_url()/bot<token>/<method>).
  std::string base_url() const;
  const std::string& token() const { return token_; }

  // ---- incoming updates (update_id assigned in order; returns it)
  int64_t push_update(json update);  // a whole Update; "update_id" is added when missing
  int64_t push_text(int64_t chat_id, const std::string& text, const TelegramUser& from = {});
  int64_t push_edited_text(int64_t chat_id, const std::string& text, const TelegramUser& from = {});
  // A photo message with four sizes; the largest one downloads as `bytes`.
  int64_t push_photo(int64_t chat_id, const std::string& bytes, const std::string& caption = "",
                     const TelegramUser& from = {});
  int64_t push_voice(int64_t chat_id, const std::string& ogg_bytes, int duration_s = 3, const TelegramUser& from = {});
  int64_t push_audio(int64_t chat_id, const std::string& bytes, const std::string& file_name,
                     const std::string& mime_type = "audio/mpeg", const TelegramUser& from = {});
  int64_t push_document(int64_t chat_id, const std::string& bytes, const std::string& file_name,
                        const std::string& mime_type, const std::string& caption = "", const TelegramUser& from = {});

  // ---- files for getFile / download. Returns the file_id.
  std::string add_file(const std::string& bytes, const std::string& file_path);
  // getFile answers without file_path (not downloadable).
  std::string add_file_without_path(const std::string& bytes);
  // getFile answers 400 "Bad Request: file is too big".
  std::string add_too_big_file();
  // From now on getFile leaves `file_size` out of its answer (the API marks it optional),
  // so only the download itself tells how large a file is.
  void set_getfile_hides_size(bool hides);

  // ---- scripted failures: the next call of `method` ("*" = any) answers
  // {"ok":false,"error_code":code,"description":...} (+ parameters.retry_after).
  void push_error(const std::string& method, int error_code, const std::string& description,
                  std::optional<int> retry_after = std::nullopt);
  // The next call of `method` answers a 502 HTML page.
  void push_html_error(const std::string& method, int status = 502);
  // The next `times` calls of `method` answer HTTP 200 with this JSON text as it is, e.g.
  // a reply the real service should never give. clear_replies() forgets what is left of
  // these and of the scripted errors.
  void push_reply(const std::string& method, const std::string& body, size_t times = 1);
  void clear_replies();
  // Chats the bot may write to; when not empty, others get 400 "Bad Request: chat not found".
  void set_known_chats(std::vector<int64_t> chats);

  // ---- what the bot did
  std::vector<SentMessage> sent() const;
  std::vector<SentMessage> sent(const std::string& method) const;
  bool wait_for_sent(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  // Waits until at least `n` calls of `method` (e.g. "sendAudio") were accepted.
  bool wait_for_sent(const std::string& method, size_t n,
                     std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  // Highest offset the bot confirmed (0 before any), updates still queued, getUpdates calls.
  int64_t confirmed_offset() const;
  size_t pending_updates() const;
  size_t get_updates_calls() const;

 protected:
  void routes() override;
  std::string apply_script(const json& script) override;
  json extra_state() const override;
  void stopping() override;

 private:
  struct Archivo {
    std::string bytes;
    std::string path;  // empty: no file_path
    bool too_big = false;
  };
  struct ErrorGuion {
    int status;
    std::string body;
    std::string content_type;
  };
  void atender(const httplib::Request& req, Request r, httplib::Response& res);
  json mensaje_base(int64_t chat_id, const TelegramUser& from);
  std::string nuevo_archivo(const std::string& bytes, const std::string& carpeta, const std::string& ext);

  std::string token_;
  std::deque<json> updates_;
  int64_t next_update_id_ = 804513201;
  int64_t confirmed_ = 0;
  int64_t message_id_ = 1200;
  int next_file_ = 1;
  std::map<std::string, Archivo> files_;
  std::map<std::string, std::deque<ErrorGuion>> errors_;
  std::vector<int64_t> known_chats_;
  std::vector<SentMessage> sent_;
  size_t polls_ = 0;
  uint64_t poll_generation_ = 0;
  bool stopping_ = false;
  bool hides_size_ = false;
};

}  // namespace kelo::fakes
