// The throwaway broker and the MQTT test client.
#include "fakes/mosquitto.h"

#include <gtest/gtest.h>

namespace kelo::fakes {
namespace {
using namespace std::chrono_literals;

TEST(Mosquitto, PublishSubscribeAndRetainedMessages) {
  Mosquitto broker;
  ASSERT_TRUE(broker.start()) << broker.error();
  EXPECT_GT(broker.port(), 0);

  MqttTestClient sub(broker.host(), broker.port());
  MqttTestClient pub(broker.host(), broker.port());
  ASSERT_TRUE(sub.connect());
  ASSERT_TRUE(pub.connect());
  ASSERT_TRUE(sub.subscribe("kelo/casa/#"));
  ASSERT_TRUE(pub.publish("kelo/casa/status", "hola ñ"));
  auto m = sub.wait_for_topic("kelo/casa/status");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->payload, "hola ñ");
  EXPECT_FALSE(m->retain);
  EXPECT_FALSE(sub.wait_for_topic("otra/cosa", 100ms));

  ASSERT_TRUE(pub.publish("kelo/casa/state", "online", true));
  ASSERT_TRUE(sub.wait_for_topic("kelo/casa/state"));
  MqttTestClient tarde(broker.host(), broker.port());
  ASSERT_TRUE(tarde.connect());
  ASSERT_TRUE(tarde.subscribe("kelo/casa/state"));
  auto r = tarde.wait_for_topic("kelo/casa/state");
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->retain);
  EXPECT_EQ(r->payload, "online");
  EXPECT_NE(broker.log().find("New client connected"), std::string::npos);

  // After a restart on the same port a new client gets in again.
  ASSERT_TRUE(broker.restart()) << broker.error();
  MqttTestClient otra(broker.host(), broker.port());
  EXPECT_TRUE(otra.connect());
}

TEST(Mosquitto, PasswordProtectedBroker) {
  Mosquitto broker;
  Mosquitto::Options op;
  op.user_password = std::make_pair(std::string("kelo"), std::string("secreto"));
  ASSERT_TRUE(broker.start(op)) << broker.error();
  MqttTestClient anonimo(broker.host(), broker.port());
  EXPECT_FALSE(anonimo.connect(3s));
  EXPECT_EQ(anonimo.connack_code(), 5);
  MqttTestClient mala(broker.host(), broker.port(), "kelo", "otra");
  EXPECT_FALSE(mala.connect(3s));
  MqttTestClient buena(broker.host(), broker.port(), "kelo", "secreto");
  EXPECT_TRUE(buena.connect());
}

}  // namespace
}  // namespace kelo::fakes
