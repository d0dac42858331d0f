// The spoken relay against the Telegram fake: what reaches the contact is the message
// as the user said it, accents and capitals kept, while the command is still read on
// the folded text.
#include "kelo/telegram/relay.h"

#include "unit/telegram/servicios.h"

namespace kelo::telegram {
namespace {

class Relay : public test_tg::ConServicios {
 protected:
  void SetUp() override {
    ConServicios::SetUp();
    _reiniciar_relay();
    test_tg::ajustes(tg.token(), "999", "42", "ana=111,josé=222");
  }
  void TearDown() override {
    _reiniciar_relay();
    ConServicios::TearDown();
  }
};

TEST_F(Relay, ElMensajeLlegaConSusAcentosYMayusculas) {
  struct C {
    const char* dicho;
    const char* chat;
    const char* llega;
  };
  const std::vector<C> casos = {
      {"dile a Ana que mañana paso", "111", "mañana paso"},
      {"Dile a Ana que Mañana Llego A LAS 5", "111", "Mañana Llego A LAS 5"},
      {"por favor dile a Ana, que compre café y piñones", "111", "compre café y piñones"},
      {"avísale a José que ya salí de la reunión", "222", "ya salí de la reunión"},
      {"comunícate con Ana y dile que el niño está bien", "111", "el niño está bien"},
      {"Kelo, dile a ramiro que ¿cenamos juntos?", "999", "¿cenamos juntos?"},
      // a name in a full command is one word: the rest is the message, as said
      {"Dile a Ana Pérez que ya voy", "111", "Pérez que ya voy"},
  };
  for (const auto& c : casos) {
    const size_t antes = textos_enviados().size();
    ASSERT_TRUE(manejar_mensaje_telegram_local(c.dicho)) << c.dicho;
    auto enviados = textos_enviados(c.chat);
    ASSERT_EQ(textos_enviados().size(), antes + 1) << c.dicho;
    EXPECT_EQ(enviados.back(), c.llega) << c.dicho;
  }
}

TEST_F(Relay, UnMensajeSinDestinatarioGuardaSuFormaOriginal) {
  EXPECT_EQ(manejar_mensaje_telegram_local("Dile que llegaré tarde, ¡perdón!"), "Ok, ¿a quién envío el mensaje?");
  EXPECT_EQ(manejar_mensaje_telegram_local("a Ana"), "Listo. Le envié el mensaje a Ana.");
  EXPECT_EQ(textos_enviados("111"), std::vector<std::string>{"llegaré tarde, ¡perdón!"});
  // The folded reading of the command is unchanged.
  EXPECT_EQ(_extraer_comando_mensaje_telegram("dile a Ana que mañana paso"),
            std::make_pair(std::optional<std::string>("ana"), std::string("manana paso")));
  EXPECT_EQ(_extraer_comando_mensaje_telegram_original("dile a Ana que mañana paso"),
            std::make_pair(std::optional<std::string>("ana"), std::string("mañana paso")));
  // Letters that fold to more than one, or decomposed accents, still line up.
  EXPECT_EQ(_extraer_comando_mensaje_telegram_original("dile a Ana que Cafe\u0301 ﬁno"),
            std::make_pair(std::optional<std::string>("ana"), std::string("Cafe\u0301 ﬁno")));
  EXPECT_EQ(_extraer_comando_mensaje_telegram_original("¿qué hora es?"), std::nullopt);
}

}  // namespace
}  // namespace kelo::telegram
