// The Telegram fake: long polling, files and a record of what the bot sends.
#include <gtest/gtest.h>

#include <thread>

#include "fakes/fake_telegram.h"
#include "util/http.h"

namespace kelo::fakes {
namespace {

using util::ParteMultipart;

// Runs a FakeTelegram inside the test process and talks to it over HTTP as a bot would, while the
// tests use the same object directly to queue updates, files and failures and to read back what it
// recorded. The fixture starts a new one for each test, so queues, counters and scripted errors do
// not carry over. Where a poll has to be open while something else happens, a second thread makes
// one of the two moves and is joined before any result is checked.
class Telegram : public ::testing::Test {
 protected:
  void SetUp() override { tg_.start(); }
  std::string url(const std::string& metodo) const { return tg_.base_url() + "/bot" + tg_.token() + "/" + metodo; }
  static json cuerpo(const util::HttpRespuesta& r) { return json::parse(r.body); }
  // For polls that should succeed. A failed call marks the test as failed and gives back an empty
  // json, with no attempt to parse the body. timeout_ms is the client's limit in milliseconds and
  // must exceed the "timeout" parameter, which Telegram counts in seconds; otherwise the client
  // gives up before the poll ends.
  json get_updates(const util::Campos& params, long timeout_ms = 10000) {
    util::HttpOpciones op;
    op.timeout_ms = timeout_ms;
    auto r = util::http_get(url("getUpdates"), params, op);
    EXPECT_TRUE(r.ok()) << r.error << r.body;
    return r.ok() ? cuerpo(r) : json();
  }
  FakeTelegram tg_;
};

TEST_F(Telegram, WrongTokenAndUnknownMethod) {
  auto r = util::http_get(tg_.base_url() + "/bot999:otro/getUpdates");
  EXPECT_EQ(r.status, 401);
  // Compared as raw text, so the blanks and the order of the keys count too.
  EXPECT_EQ(r.body, R"({"ok": false, "error_code": 401, "description": "Unauthorized"})");
  // The download route checks the token as well: a wrong one gives 401, not the 404 of a missing
  // file.
  auto f = util::http_get(tg_.base_url() + "/file/bot999:otro/voice/file_1.oga");
  EXPECT_EQ(f.status, 401);
  auto m = util::http_get(url("sendTelepathy"));
  EXPECT_EQ(m.status, 404);
  EXPECT_EQ(cuerpo(m)["description"], "Not Found");
  // Method names are case-insensitive.
  EXPECT_TRUE(util::http_get(url("GETME")).ok());
}

TEST_F(Telegram, GetUpdatesHonoursOffsetAndOrder) {
  int64_t a = tg_.push_text(42, "¿Qué tengo mañana?");
  // New messages, edits and voice notes draw from one id sequence. The edit arrives under
  // "edited_message", and its -100... chat id makes the chat a supergroup.
  int64_t b = tg_.push_edited_text(-1001234567890, "enciende el compresor");
  int64_t c = tg_.push_voice(42, "OggS-voz", 3);
  EXPECT_EQ(b, a + 1);
  json r = get_updates({{"timeout", "0"}});
  ASSERT_EQ(r["result"].size(), 3u);
  EXPECT_EQ(r["result"][0]["update_id"], a);
  EXPECT_EQ(r["result"][0]["message"]["text"], "¿Qué tengo mañana?");
  EXPECT_EQ(r["result"][0]["message"]["chat"]["id"], 42);
  EXPECT_EQ(r["result"][1]["edited_message"]["chat"]["type"], "supergroup");
  EXPECT_EQ(r["result"][2]["message"]["voice"]["mime_type"], "audio/ogg");

  // Without a new offset the same updates come again.
  EXPECT_EQ(get_updates({{"timeout", "0"}, {"limit", "1"}})["result"].size(), 1u);
  // offset = last + 1 confirms everything before it.
  json r2 = get_updates({{"offset", std::to_string(b + 1)}, {"timeout", "0"}});
  // Offset b + 1 drops a and b, leaving only c.
  ASSERT_EQ(r2["result"].size(), 1u);
  EXPECT_EQ(r2["result"][0]["update_id"], c);
  EXPECT_EQ(tg_.confirmed_offset(), b + 1);
  // c + 1 confirms the last update. With nothing queued, the poll runs out its second and answers
  // with an empty list, not an error.
  EXPECT_TRUE(get_updates({{"offset", std::to_string(c + 1)}, {"timeout", "1"}})["result"].empty());
  EXPECT_EQ(tg_.pending_updates(), 0u);

  // The same parameters as a form and as JSON.
  int64_t d = tg_.push_text(42, "hola");
  // Form values arrive as text and JSON values as numbers; offset and timeout must work as either.
  // d is still unconfirmed here, and the JSON call then confirms it with d + 1.
  auto form = util::http_post_form(url("getUpdates"), {{"offset", std::to_string(d)}, {"timeout", "0"}});
  EXPECT_EQ(cuerpo(form)["result"][0]["update_id"], d);
  auto js = util::http_post_json(url("getUpdates"), json{{"offset", d + 1}, {"timeout", 0}}.dump());
  EXPECT_TRUE(cuerpo(js)["result"].empty());
  // Four polls through get_updates, one form and one JSON call.
  EXPECT_EQ(tg_.get_updates_calls(), 6u);
}

TEST_F(Telegram, LongPollWakesOnANewUpdate) {
  // The delay lets the poll below open first, so the push has a waiting request to wake.
  std::thread t([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    tg_.push_text(7, "despierta");
  });
  auto t0 = std::chrono::steady_clock::now();
  json r = get_updates({{"timeout", "20"}}, 30000);
  // Join before the first ASSERT: a failed one returns from the test, and destroying a thread that
  // is still joinable ends the whole program.
  t.join();
  ASSERT_EQ(r["result"].size(), 1u);
  EXPECT_EQ(r["result"][0]["message"]["text"], "despierta");
  // Well below the 20 s poll, so passing means that the push ended the wait and not the timeout.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(15));
}

TEST_F(Telegram, SecondPollerEndsTheFirstWithConflict) {
  util::HttpRespuesta primera;
  // primera is written by the thread, so it may be read only after the join.
  std::thread t([&] { primera = util::http_get(url("getUpdates"), {{"timeout", "10"}}); });
  // Wait up to 500 * 10 ms = 5 s until the fake has counted the first poll. Otherwise the second
  // could arrive first, and there would be no open poll to end.
  for (int i = 0; i < 500 && tg_.get_updates_calls() < 1; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  auto segunda = util::http_get(url("getUpdates"), {{"timeout", "0"}});
  t.join();
  // The older poll gets the 409, while the newer one is answered normally.
  EXPECT_EQ(primera.status, 409);
  EXPECT_NE(cuerpo(primera)["description"].get<std::string>().find("Conflict"), std::string::npos);
  EXPECT_TRUE(segunda.ok());
}

TEST_F(Telegram, GetFileAndDownload) {
  // The length is needed because the data holds a zero byte: 4 + 1 + 1 + 3 = 9. Built from the
  // literal alone, the string would stop after "OggS".
  tg_.push_voice(42, std::string("OggS\0\x01voz", 9));
  tg_.push_photo(42, std::string(4000, 'J'), "factura de la luz");
  json ups = get_updates({});
  std::string voz_id = ups["result"][0]["message"]["voice"]["file_id"];
  json fotos = ups["result"][1]["message"]["photo"];
  // One photo gives four sizes with the widest last; the file id of that last one must return the
  // full 4000 bytes.
  ASSERT_EQ(fotos.size(), 4u);
  EXPECT_LT(fotos[0]["width"].get<int>(), fotos[3]["width"].get<int>());
  EXPECT_EQ(ups["result"][1]["message"]["caption"], "factura de la luz");

  for (auto [id, bytes] : {std::pair<std::string, std::string>{voz_id, std::string("OggS\0\x01voz", 9)},
                           {fotos[3]["file_id"].get<std::string>(), std::string(4000, 'J')}}) {
    // A download takes two steps: getFile turns the id into a relative file_path, which then goes
    // after /file/bot and the token.
    auto gf = util::http_get(url("getFile"), {{"file_id", id}});
    ASSERT_TRUE(gf.ok()) << gf.body;
    std::string ruta = cuerpo(gf)["result"]["file_path"];
    auto d = util::http_get(tg_.base_url() + "/file/bot" + tg_.token() + "/" + ruta);
    ASSERT_TRUE(d.ok());
    EXPECT_EQ(d.body, bytes);
  }
  EXPECT_EQ(util::http_get(tg_.base_url() + "/file/bot" + tg_.token() + "/voice/nada.oga").status, 404);

  // Here getFile succeeds but has no file_path, so "ok" alone does not mean that a file can be
  // downloaded. A file that is too big already fails at getFile.
  std::string sin_ruta = tg_.add_file_without_path("x");
  json gf = cuerpo(util::http_get(url("getFile"), {{"file_id", sin_ruta}}));
  EXPECT_TRUE(gf["ok"].get<bool>());
  EXPECT_FALSE(gf["result"].contains("file_path"));
  auto grande = util::http_get(url("getFile"), {{"file_id", tg_.add_too_big_file()}});
  EXPECT_EQ(grande.status, 400);
  EXPECT_EQ(cuerpo(grande)["description"], "Bad Request: file is too big");
  std::string propio = tg_.add_file("contenido", "documents/file_9.pdf");
  EXPECT_EQ(cuerpo(util::http_get(url("getFile"), {{"file_id", propio}}))["result"]["file_path"],
            "documents/file_9.pdf");
}

TEST_F(Telegram, RecordsMessagesAndUploads) {
  ASSERT_TRUE(util::http_post_form(url("sendMessage"), {{"chat_id", "42"}, {"text", "Son las diez y cuarto."}}).ok());
  ASSERT_TRUE(util::http_post_json(url("sendMessage"), R"({"chat_id": 42, "text": "JSON también"})").ok());
  auto doc = util::http_post_multipart(
      url("sendDocument"),
      {ParteMultipart::campo("chat_id", "42"), ParteMultipart::campo("caption", "Aquí tienes el informe"),
       ParteMultipart::datos("document", "%PDF-1.4 ...", "informe_agosto.pdf", "application/pdf")});
  ASSERT_TRUE(doc.ok()) << doc.body;
  EXPECT_EQ(cuerpo(doc)["result"]["document"]["file_name"], "informe_agosto.pdf");
  auto audio = util::http_post_multipart(url("sendAudio"),
                                         {ParteMultipart::campo("chat_id", "42"),
                                          ParteMultipart::datos("audio", "ID3...", "respuesta.mp3", "audio/mpeg")});
  ASSERT_TRUE(audio.ok());
  // Wait for all four before reading the record. The requests went out one after another, so the
  // indexes below follow the order of sending.
  ASSERT_TRUE(tg_.wait_for_sent(4));
  auto s = tg_.sent();
  ASSERT_EQ(s.size(), 4u);
  EXPECT_EQ(s[0].method, "sendMessage");
  EXPECT_EQ(s[0].chat_id, "42");
  EXPECT_EQ(s[0].text, "Son las diez y cuarto.");
  EXPECT_EQ(s[1].text, "JSON también");
  EXPECT_EQ(s[2].caption, "Aquí tienes el informe");
  // Must hold before the lines below dereference file. In it, name is the form field and filename
  // is the name given to the upload.
  ASSERT_TRUE(s[2].file);
  EXPECT_EQ(s[2].file->name, "document");
  EXPECT_EQ(s[2].file->filename, "informe_agosto.pdf");
  EXPECT_EQ(s[2].file->content, "%PDF-1.4 ...");
  // The lower-case filter must find what was sent as sendAudio.
  EXPECT_EQ(tg_.sent("sendaudio").at(0).file->content_type, "audio/mpeg");
}

TEST_F(Telegram, RejectsWhatTheRealApiRejects) {
  struct Caso {
    std::string metodo;
    std::vector<ParteMultipart> partes;
    std::string descripcion;
  };
  const std::string emoji = "😀";  // two UTF-16 code units
  std::string justo, pasado;
  // 2048 emoji are 4096 UTF-16 units, which is the limit, and one more letter makes 4097. Counting
  // bytes would refuse justo (8192), and counting code points would let pasado through (2049).
  for (int i = 0; i < 2048; ++i) justo += emoji;
  pasado = justo + "a";
  // Each case breaks one rule. The sendAudio one does carry a file, but in the field "document",
  // and the photo caption is one character over Telegram's 1024.
  const std::vector<Caso> casos = {
      {"sendMessage", {ParteMultipart::campo("chat_id", "42")}, "Bad Request: message text is empty"},
      {"sendMessage", {ParteMultipart::campo("text", "hola")}, "Bad Request: chat_id is empty"},
      {"sendMessage",
       {ParteMultipart::campo("chat_id", "42"), ParteMultipart::campo("text", pasado)},
       "Bad Request: message is too long"},
      {"sendAudio",
       {ParteMultipart::campo("chat_id", "42"), ParteMultipart::datos("document", "ID3", "a.mp3", "audio/mpeg")},
       "Bad Request: there is no audio in the request"},
      {"sendPhoto",
       {ParteMultipart::campo("chat_id", "42"), ParteMultipart::campo("caption", std::string(1025, 'c')),
        ParteMultipart::datos("photo", "JPG", "a.jpg", "image/jpeg")},
       "Bad Request: message caption is too long"},
  };
  for (const auto& c : casos) {
    auto r = util::http_post_multipart(url(c.metodo), c.partes);
    EXPECT_EQ(r.status, 400) << c.descripcion;
    EXPECT_EQ(cuerpo(r)["description"], c.descripcion);
    EXPECT_FALSE(cuerpo(r)["ok"].get<bool>());
  }
  auto cabe = util::http_post_form(url("sendMessage"), {{"chat_id", "42"}, {"text", justo}});
  EXPECT_TRUE(cabe.ok()) << cabe.status << " " << cabe.error << " " << cabe.body.substr(0, 200);
  // Set only now: until a list of chats is given, the sends above are not refused for their chat.
  // From here on 43 is unknown.
  tg_.set_known_chats({42});
  EXPECT_EQ(cuerpo(util::http_post_form(url("sendMessage"), {{"chat_id", "43"}, {"text", "x"}}))["description"],
            "Bad Request: chat not found");
  // Only justo was accepted. The five cases and the unknown chat make 5 + 1 = 6 rejected calls,
  // which are kept apart from the sent ones.
  EXPECT_EQ(tg_.sent().size(), 1u);
  EXPECT_EQ(tg_.rejected().size(), casos.size() + 1);
}

TEST_F(Telegram, ScriptedFailures) {
  // Failures are queued by method and each serves one call: the second sendMessage below succeeds,
  // and the error for getUpdates does not touch sendMessage.
  tg_.push_error("sendMessage", 429, "Too Many Requests: retry after 3", 3);
  tg_.push_html_error("getUpdates");
  auto r = util::http_post_form(url("sendMessage"), {{"chat_id", "42"}, {"text", "hola"}});
  EXPECT_EQ(r.status, 429);
  EXPECT_EQ(cuerpo(r)["parameters"]["retry_after"], 3);
  auto h = util::http_get(url("getUpdates"));
  EXPECT_EQ(h.status, 502);
  // This body is HTML, so it is searched as text; parsing it as JSON would throw.
  EXPECT_NE(h.body.find("<html>"), std::string::npos);
  EXPECT_TRUE(util::http_post_form(url("sendMessage"), {{"chat_id", "42"}, {"text", "hola"}}).ok());
  // The send answered with 429 is not recorded as sent.
  EXPECT_EQ(tg_.sent().size(), 1u);
}

}  // namespace
}  // namespace kelo::fakes
