#include "quarnet/app/perguntar.hpp"

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "platform/sockets.hpp"

namespace quarnet::app {
namespace {

class Servidor : public ::testing::Test {
 protected:
  void SetUp() override {
    srv.Get("/ok", [this](const httplib::Request& req, httplib::Response& res) {
      accept = req.get_header_value("Accept");
      res.set_content(R"({"ok": true, "q": ")" + req.get_param_value("nonce") + R"("})", "application/json");
    });
    srv.Get("/erro", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("nada aqui", "text/plain");
    });
    srv.Get("/lento", [](const httplib::Request&, httplib::Response& res) {
      std::this_thread::sleep_for(std::chrono::milliseconds(600));
      res.set_content("{}", "application/json");
    });
    porta = srv.bind_to_any_port("127.0.0.1");
    ASSERT_GT(porta, 0);
    th = std::thread([this] { srv.listen_after_bind(); });
    while (!srv.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    base = "http://127.0.0.1:" + std::to_string(porta);
  }
  void TearDown() override {
    srv.stop();
    th.join();
  }
  httplib::Server srv;
  std::thread th;
  int porta = 0;
  std::string base;
  std::string accept;
};

TEST_F(Servidor, ReturnsStatusAndBody) {
  const auto [status, corpo] = perguntar(base, "/ok?nonce=abc");
  EXPECT_EQ(status, 200);
  EXPECT_EQ(corpo, R"({"ok": true, "q": "abc"})");
  EXPECT_EQ(accept, "application/json");
}

TEST_F(Servidor, ErrorStatusComesBackWithEmptyBody) {
  const auto [status, corpo] = perguntar(base, "/erro");
  EXPECT_EQ(status, 404);
  EXPECT_EQ(corpo, "");
}

TEST_F(Servidor, TimeOutThrows) { EXPECT_THROW(perguntar(base, "/lento", 0.2), std::runtime_error); }

TEST(Perguntar, TransportFailuresThrow) {
  // A port that nothing listens on: bound once, then released.
  const int livre = platform::free_loopback_port();
  ASSERT_GT(livre, 0);
  EXPECT_THROW(perguntar("http://127.0.0.1:" + std::to_string(livre), "/x", 0.5), std::runtime_error);
  EXPECT_THROW(perguntar("nada://", "/x", 0.5), std::runtime_error);
}

}  // namespace
}  // namespace quarnet::app
