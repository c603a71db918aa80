/*
 * Covers the life of a login session in the store: creation, admission, refresh, eviction, listing
 * and ending. Logging in returns a random token and writes sessoes.json with a member named by the
 * token's digest; later calls find the session by digesting the token again. Many tests write that
 * file themselves with instants placed around the fake clock, call an operation, then compare both
 * the answer and the file left behind. The last ones use threads to check the lock, and a swapped
 * file to check that a kept reading does not outlive its file.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "quarnet/remoto/cofre.hpp"
#include "quarnet/remoto/segredos.hpp"
#include "remoto_fixture.hpp"

namespace quarnet::remoto::teste {
namespace {

using py::Json;
namespace c = cofre;
namespace fs = std::filesystem;

constexpr std::int64_t S = 1'000'000;
constexpr std::int64_t DIA = 86'400 * S;

class Sessoes : public ComCofre {
 protected:
  // The text is relative to the clock at the time of the call, so after agora_us moves forward
  // em(0) names a later instant than before.
  std::string em(std::int64_t delta_us) { return c::texto_de(c::Quando{agora_us + delta_us, 0}); }
  // A stored session under the digest of `token`.
  Json registro(const std::string& criada, const Json& vista) {
    Json r = Json::object();
    r["aparelho"] = "iphone";
    r["ip"] = "10.0.0.5";
    r["criada"] = criada;
    if (!vista.is_null()) r["vista"] = vista;
    return r;
  }
  void guardar(const Json& m) { escrever("sessoes.json", m.dump()); }
  fs::file_time_type mudou() { return fs::last_write_time(arquivo("sessoes.json")); }
};

TEST_F(Sessoes, LoginKeepsOnlyTheDigestAndTheViewCarriesTheId) {
  const std::string token = c::criar_sessao("android", "192.168.0.9", relogio);
  EXPECT_EQ(token.size(), 43u);
  const std::string texto = ler("sessoes.json");
  EXPECT_EQ(texto.find(token), std::string::npos);
  const std::string chave = segredos::resumo(token);
  EXPECT_EQ(texto, "{\"" + chave + "\": {\"aparelho\": \"android\", \"ip\": \"192.168.0.9\", \"criada\": \"" + em(0) +
                       "\", \"vista\": \"" + em(0) + "\"}}");
  Json m = json("sessoes.json");
  m[chave]["id"] = "mine";
  m[chave]["extra"] = 1;
  guardar(m);
  const auto v = c::sessao(token, relogio);
  ASSERT_TRUE(v);
  // The id comes from the first 12 digits of the digest and wins over the stored "mine", while the
  // other added member passes through.
  EXPECT_EQ((*v)["id"], chave.substr(0, 12));
  EXPECT_EQ((*v)["extra"], 1);
  EXPECT_FALSE(c::sessao(Json("nope"), relogio));
  EXPECT_FALSE(c::sessao(Json(""), relogio));
  EXPECT_FALSE(c::sessao(Json(), relogio));
}

TEST_F(Sessoes, LifeRunsFromCreation) {
  // Admission and removal are separate: a criada out of range gets the session refused and
  // deleted, but one that cannot be read as an instant with an offset gets it refused and left in
  // place. Limits are inclusive, so 30 days exactly passes and one microsecond more does not. For
  // an admitted session, vista is rewritten only when it is more than 60 seconds old, missing or
  // unreadable.
  struct Caso {
    const char* nome;
    Json criada;
    Json vista;
    bool admite;
    bool fica;          // member left in the file
    bool vista_nova;    // vista set to now
  } casos[] = {
      {"30 days exactly", em(-30 * DIA), em(-30 * DIA), true, true, true},
      {"past 30 days", em(-30 * DIA - 1), em(0), false, false, false},
      {"one day ahead", em(DIA), em(DIA), true, true, false},  // a vista ahead is left alone
      {"more than a day ahead", em(DIA + 1), em(0), false, false, false},
      {"no offset", Json("2026-03-01T12:00:00"), em(-5 * S), false, true, false},
      {"not a date", Json(7), em(-5 * S), false, true, false},
      {"vista one minute old", em(-DIA), em(-60 * S), true, true, false},
      {"vista older", em(-DIA), em(-60 * S - 1), true, true, true},
      {"vista missing", em(-DIA), Json(), true, true, true},
      {"vista unreadable", em(-DIA), Json("x"), true, true, true},
  };
  for (const auto& k : casos) {
    SCOPED_TRACE(k.nome);
    const std::string token = segredos::token_sessao();
    Json m = Json::object();
    // registro takes criada as text only, so a value of another type goes in as empty text and the
    // next line puts the real one in its place.
    m[segredos::resumo(token)] = registro(k.criada.is_string() ? k.criada.get<std::string>() : "", k.vista);
    m[segredos::resumo(token)]["criada"] = k.criada;
    guardar(m);
    const std::string antes = ler("sessoes.json");
    const auto v = c::sessao(token, relogio);
    EXPECT_EQ(v.has_value(), k.admite);
    const Json depois = json("sessoes.json");
    EXPECT_EQ(depois.contains(segredos::resumo(token)), k.fica);
    if (k.fica) {
      const Json vista = depois[segredos::resumo(token)].value("vista", Json());
      EXPECT_EQ(vista == Json(em(0)), k.vista_nova);
      if (!k.vista_nova) EXPECT_EQ(ler("sessoes.json"), antes);
    }
    if (v) EXPECT_EQ((*v)["vista"], depois[segredos::resumo(token)]["vista"]);
  }
}

TEST_F(Sessoes, TheFileIsReadWholeWhateverItsForm) {
  const std::string token = c::criar_sessao("pc", "10.0.0.1", relogio);
  const std::string chave = segredos::resumo(token);
  const std::string escrito = ler("sessoes.json");
  // The same key again, created 40 days back: the last duplicate wins, so the live session before
  // it is refused.
  const std::string morto = "\"" + chave + "\": {\"criada\": \"" + em(-40 * DIA) + "\"}";
  // Cutting one character from the end of the written text removes the outer brace, so a row can
  // add a member beside the session; cutting two also opens the session's own record.
  struct Caso {
    const char* nome;
    std::string texto;
    bool admite;
  } casos[] = {
      {"as written", escrito, true},
      {"byte-order mark and blanks", "\xEF\xBB\xBF \n" + escrito + "\n", true},
      {"an escape elsewhere", escrito.substr(0, escrito.size() - 1) + ", \"x\": \"a\\u00e9\"}", true},
      {"a number in the record", escrito.substr(0, escrito.size() - 2) + ", \"n\": 1}}", true},
      {"NaN elsewhere", escrito.substr(0, escrito.size() - 1) + ", \"x\": NaN}", true},
      {"trailing text", escrito + "x", false},
      {"truncated", escrito.substr(0, escrito.size() - 1), false},
      {"a later dead duplicate", escrito.substr(0, escrito.size() - 1) + ", " + morto + "}", false},
      {"deep nesting elsewhere",
       escrito.substr(0, escrito.size() - 1) + ", \"x\": " + std::string(2000, '[') + std::string(2000, ']') + "}",
       false},
  };
  for (const auto& k : casos) {
    SCOPED_TRACE(k.nome);
    escrever("sessoes.json", k.texto);
    EXPECT_EQ(c::sessao(token, relogio).has_value(), k.admite);
  }
}

TEST_F(Sessoes, ARefreshThatCannotBeWrittenStillAnswers) {
  const std::string token = c::criar_sessao("pc", "", relogio);
  // Two minutes is past the 60 seconds after which vista is refreshed, so the next call has to try
  // a write.
  agora_us += 2 * 60 * S;
  negar_gravacoes();
  const auto v = c::sessao(token, relogio, escrita);
  liberar_gravacoes();
  ASSERT_TRUE(v);
  EXPECT_EQ((*v)["vista"], em(0));
  EXPECT_EQ(json("sessoes.json").begin()->at("vista"), em(-2 * 60 * S));  // the refresh was not written
}

TEST_F(Sessoes, EvictionDropsTheLeastRecentlySeen) {
  Json m = Json::object();
  m["dead" + std::string(60, '0')] = registro(em(-31 * DIA), em(0));
  m["nota" + std::string(60, '0')] = Json("not a session");
  for (int i = 0; i < 200; ++i) {
    // Sessions 0 and 1 share the oldest activity; 2 has an unreadable vista and an old criada.
    const std::int64_t vista = i < 2 ? -10 * DIA : -i * S;
    m[fmt::format("{:064d}", i)] = registro(em(-20 * DIA), i == 2 ? Json("x") : Json(em(vista)));
  }
  // At 5 days this session ranks after 0 and 1, seen 10 days ago, and before the rest, seen within
  // minutes. The 20 days the others have would have made it the first to go.
  m[fmt::format("{:064d}", 2)]["criada"] = em(-5 * DIA);
  guardar(m);
  c::criar_sessao("pc", "10.0.0.1", relogio);
  Json d = json("sessoes.json");
  // The 202 stored members and the new one leave 200, so three went, the dead one and session 0
  // among them.
  EXPECT_EQ(d.size(), 200u);
  EXPECT_FALSE(d.contains(fmt::format("{:064d}", 0)));  // tie: the first stored goes
  EXPECT_TRUE(d.contains(fmt::format("{:064d}", 1)));
  EXPECT_FALSE(d.contains("dead" + std::string(60, '0')));
  c::criar_sessao("pc", "10.0.0.1", relogio);
  d = json("sessoes.json");
  EXPECT_FALSE(d.contains(fmt::format("{:064d}", 1)));
  c::criar_sessao("pc", "10.0.0.1", relogio);
  d = json("sessoes.json");
  EXPECT_FALSE(d.contains(fmt::format("{:064d}", 2)));  // unreadable vista competes with its criada
  EXPECT_EQ(d.size(), 200u);
}

TEST_F(Sessoes, LoginOverDamagedOrUnreadableFiles) {
  escrever("sessoes.json", "[1, 2]");
  const std::string token = c::criar_sessao("pc", "", relogio);
  EXPECT_EQ(json("sessoes.json").size(), 1u);
  negar_gravacoes();
  // A login that cannot be stored throws, so the caller gets no token that later calls would fail
  // to find.
  EXPECT_THROW(c::criar_sessao("pc", "", relogio, escrita), std::system_error);
  EXPECT_THROW(c::desconectar_todos(relogio, escrita), std::system_error);
  liberar_gravacoes();
  EXPECT_TRUE(c::sessao(token, relogio));
}

TEST_F(Sessoes, ListNewestFirstWithoutAddresses) {
  Json m = Json::object();
  m["aaaaaaaaaaaa" + std::string(52, '1')] = registro(em(-DIA), em(-3 * S));
  m["bbbbbbbbbbbb" + std::string(52, '1')] = registro(em(-DIA), Json());
  m["cccccccccccc" + std::string(52, '1')] = registro(em(-DIA), em(-1 * S));
  m["cccccccccccc" + std::string(52, '1')]["aparelho"] = false;
  m["dddddddddddd" + std::string(52, '1')] = registro(em(-DIA), em(-3 * S));
  m["dddddddddddd" + std::string(52, '1')]["aparelho"] = 5;
  guardar(m);
  const std::string antes = ler("sessoes.json");
  // The first and last stored sessions share a vista and keep their stored order; a missing vista
  // is shown as empty text and sorts last. A device of false is shown as "outro" and 5 as its
  // digits.
  const Json lista = c::aparelhos(relogio);
  EXPECT_EQ(lista, Json::parse(R"([
    {"id": "cccccccccccc", "aparelho": "outro", "vista": ")" + em(-S) + R"(", "criada": ")" + em(-DIA) + R"("},
    {"id": "aaaaaaaaaaaa", "aparelho": "iphone", "vista": ")" + em(-3 * S) + R"(", "criada": ")" + em(-DIA) + R"("},
    {"id": "dddddddddddd", "aparelho": "5", "vista": ")" + em(-3 * S) + R"(", "criada": ")" + em(-DIA) + R"("},
    {"id": "bbbbbbbbbbbb", "aparelho": "iphone", "vista": "", "criada": ")" + em(-DIA) + R"("}])",
                               nullptr, true, false)
                       .get<Json>());
  EXPECT_EQ(ler("sessoes.json"), antes);  // nothing dropped, nothing written
  m["eeeeeeeeeeee" + std::string(52, '1')] = registro("2026-03-01T12:00:00", Json());
  guardar(m);
  // A criada without an offset is left out of the list and, unlike in sessao, its member is
  // deleted, so the file goes from five members to four.
  EXPECT_EQ(c::aparelhos(relogio).size(), 4u);
  EXPECT_EQ(json("sessoes.json").size(), 4u);
}

TEST_F(Sessoes, EndingSessions) {
  Json m = Json::object();
  m["abcdefabcdef" + std::string(52, '1')] = registro(em(-40 * DIA), em(0));  // dead, still ended
  m["abcdefabcdef" + std::string(52, '2')] = registro(em(0), em(0));
  m["ffffffffffff" + std::string(52, '3')] = registro(em(0), em(0));
  guardar(m);
  const std::string antes = ler("sessoes.json");
  // Only the exact 12-digit id counts. The 13-digit form is a true prefix of one stored digest and
  // is still refused.
  for (const Json& id : {Json("abcdefabcde"), Json("abcdefabcdef1"), Json("ABCDEFABCDEF"), Json(""), Json(3)}) {
    SCOPED_TRACE(id.dump());
    EXPECT_FALSE(c::desconectar(id, relogio));
  }
  EXPECT_EQ(ler("sessoes.json"), antes);
  EXPECT_TRUE(c::desconectar("abcdefabcdef", relogio));
  // Both digests that begin with these 12 digits went in the one call, leaving only the third.
  EXPECT_EQ(json("sessoes.json").size(), 1u);

  const std::string token = c::criar_sessao("pc", "", relogio);
  const std::string depois = ler("sessoes.json");
  c::desconectar_token(Json("unknown"), relogio);
  EXPECT_EQ(ler("sessoes.json"), depois);
  c::desconectar_token(Json(token), relogio);
  EXPECT_FALSE(c::sessao(token, relogio));
  EXPECT_EQ(json("sessoes.json").size(), 1u);

  fs::remove(arquivo("sessoes.json"));
  c::desconectar_todos(relogio);
  EXPECT_EQ(ler("sessoes.json"), "{}");
}

TEST_F(Sessoes, SimultaneousLoginsKeepEverySession) {
  std::vector<std::string> tokens(8);
  std::vector<std::thread> ts;
  for (int i = 0; i < 8; ++i)
    ts.emplace_back([&, i] {
      // Each thread writes only its own element, so the vector needs no lock; it ends up holding
      // the last of the thread's five tokens.
      for (int k = 0; k < 5; ++k) tokens[i] = c::criar_sessao("pc", "10.0.0." + std::to_string(i), relogio);
    });
  for (auto& t : ts) t.join();
  // 8 threads times 5 logins. Two logins that both read the file before either wrote it would lose
  // one session and leave fewer.
  EXPECT_EQ(json("sessoes.json").size(), 40u);
  for (const auto& t : tokens) EXPECT_TRUE(c::sessao(t, relogio));
}

TEST_F(Sessoes, AKnownSessionIsAnsweredWhileAnotherCallHoldsTheLock) {
  const std::string token = c::criar_sessao("pc", "10.0.0.1", relogio);
  std::promise<void> preso, solto;
  std::thread dono([&] {
    std::lock_guard g(c::_trava());
    preso.set_value();
    solto.get_future().wait();
  });
  // Waits until the other thread has the lock; otherwise the call below could finish before it is
  // taken and prove nothing.
  preso.get_future().wait();
  auto resposta = std::async(std::launch::async, [&] { return c::sessao(token, relogio).has_value(); });
  const bool sem_esperar = resposta.wait_for(std::chrono::seconds(60)) == std::future_status::ready;  // guard only
  // Released before the checks and whatever the result, so a call stuck on the lock can finish and
  // both threads can end.
  solto.set_value();
  dono.join();
  EXPECT_TRUE(sem_esperar);
  EXPECT_TRUE(resposta.get());
}

TEST_F(Sessoes, EndedSessionsStayEndedWhenReadingsAreKept) {
  // Makes a stale answer possible; without kept readings the checks below could pass simply
  // because the file was read again.
  guardar_leituras();
  const std::string a = c::criar_sessao("pc", "10.0.0.1", relogio),
                    b = c::criar_sessao("pc", "10.0.0.2", relogio);
  EXPECT_TRUE(c::sessao(a, relogio));
  EXPECT_TRUE(c::sessao(b, relogio));
  c::desconectar_token(Json(a), relogio);
  EXPECT_FALSE(c::sessao(a, relogio));
  EXPECT_TRUE(c::sessao(b, relogio));
  // Replaced by hand with a file of the same size and times where b's digest differs by one letter.
  std::string texto = ler("sessoes.json");
  const std::string chave = segredos::resumo(b);
  const auto pos = texto.find(chave);
  ASSERT_NE(pos, std::string::npos);
  texto[pos] = texto[pos] == 'a' ? 'b' : 'a';
  const auto hora = fs::last_write_time(arquivo("sessoes.json"));
  escrever("novo.json", texto);
  // The time is set before the rename, which preserves it, so neither size nor modification time
  // gives the change away and the store must notice the replacement by other means.
  fs::last_write_time(arquivo("novo.json"), hora);
  fs::rename(arquivo("novo.json"), arquivo("sessoes.json"));
  EXPECT_FALSE(c::sessao(b, relogio));
}

}  // namespace
}  // namespace quarnet::remoto::teste
