// Signed envelopes and the announcement they carry.
#include <gtest/gtest.h>

#include "anuncio_fixture.hpp"
#include "quarnet/anuncio/versao.hpp"
#include "quarnet/py/text.hpp"

namespace quarnet::anuncio::teste {
namespace {

std::string razao(const Json& env, const Chaves& chaves) {
  try {
    ler(env, chaves);
    return "ok";
  } catch (const VersaoInvalida& e) {
    return e.what();
  }
}

TEST(Base64Url, EscritaSemPreenchimentoELeituraLeniente) {
  EXPECT_EQ(b64e("AB"), "QUI");
  struct Caso {
    const char* texto;
    const char* bytes;
  } casos[] = {{"QUI", "AB"}, {"QUI=", "AB"}, {"QUJD", "ABC"}, {"-_-_", "\xfb\xff\xbf"}, {"+/+/", "\xfb\xff\xbf"},
               {"Q U\nI", "AB"}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.texto);
    EXPECT_EQ(b64d(c.texto), c.bytes);
  }
  for (const char* ruim : {"Q", "QUJDR", "QU\xc3\xa9"}) {
    SCOPED_TRACE(ruim);
    EXPECT_THROW(b64d(ruim), py::ValueError);
  }
}

TEST_F(ComChave, EnvelopeRecusadoPelaFormaPelaChaveOuPelaAssinatura) {
  const std::string payload = payload_valido().dump();
  const Json bom = envelope_texto(payload);
  ASSERT_EQ(razao(bom, chaves), "ok");

  auto com = [&](const char* membro, Json valor) {
    Json e = bom;
    e[membro] = std::move(valor);
    return e;
  };
  auto sem = [&](const char* membro) {
    Json e = bom;
    e.erase(membro);
    return e;
  };
  quarnet::testing::ChaveDeTeste outra(chave.kid());
  const Json assinado_por_outra = Json::parse(outra.envelope(payload).dump());
  // The same payload laid out differently: only the exact bytes are signed.
  Json outra_forma = bom;
  outra_forma["payload"] = b64e(payload_valido().dump(2));
  Json payload_alterado = bom;
  {
    std::string p = payload;
    p[p.find("2.2.0")] = '3';
    payload_alterado["payload"] = b64e(p);
  }
  const struct Caso {
    const char* nome;
    Json env;
    const char* razao;
  } casos[] = {
      {"lista", Json::array(), "formato"},
      {"texto", Json("x"), "formato"},
      {"nulo", Json(), "formato"},
      {"sem assinatura", sem("assinatura"), "formato"},
      {"sem kid", sem("kid"), "formato"},
      {"kid desconhecido com payload fora do ASCII", Json{{"kid", "nada"}, {"payload", "\xc3\xa9"}, {"assinatura", bom["assinatura"]}}, "formato"},
      {"payload com um caractere alem de um multiplo de 4",
       com("payload", bom["payload"].get<std::string>().substr(0, bom["payload"].get<std::string>().size() / 4 * 4) + "A"),
       "formato"},
      {"kid desconhecido", com("kid", "nada"), "kid"},
      {"kid desconhecido, payload que nao e JSON", Json::parse(Json{{"kid", "nada"}, {"payload", b64e("{{")}, {"assinatura", bom["assinatura"]}}.dump()), "kid"},
      {"kid de outro tipo", com("kid", 7), "kid"},
      {"payload como objeto", com("payload", Json::parse(payload)), "formato"},
      {"assinada por outra chave", assinado_por_outra, "assinatura"},
      {"payload alterado", payload_alterado, "assinatura"},
      {"mesmo JSON com outra forma", outra_forma, "assinatura"},
      {"assinatura curta", com("assinatura", b64e(std::string(63, 'x'))), "assinatura"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    EXPECT_EQ(razao(c.env, chaves), c.razao);
  }
  // A key that is not a valid public key refuses the signature.
  EXPECT_EQ(razao(bom, Chaves{{chave.kid(), std::string(31, 'k')}}), "assinatura");
  // The program's own table trusts no test key.
  EXPECT_THROW(corpo_assinado(bom), EnvelopeRecusado);
}

TEST_F(ComChave, PreenchimentoEAlfabetoPadraoLidosIgual) {
  const std::string payload = payload_valido().dump();
  const Json bom = envelope_texto(payload);
  const std::string p = bom["payload"], a = bom["assinatura"];
  auto padrao = [](std::string s) {
    for (auto& c : s) c = c == '-' ? '+' : c == '_' ? '/' : c;
    return s;
  };
  auto preenchido = [](std::string s) { return s + std::string((4 - s.size() % 4) % 4, '='); };
  for (const auto& [pp, aa] : std::vector<std::pair<std::string, std::string>>{
           {preenchido(p), preenchido(a)}, {padrao(p), padrao(a)}, {padrao(preenchido(p)), a}}) {
    SCOPED_TRACE(pp);
    Json e = bom;
    e["payload"] = pp;
    e["assinatura"] = aa;
    EXPECT_EQ(corpo_assinado(e, &chaves), payload);
  }
}

TEST_F(ComChave, PayloadMembroAMembro) {
  auto com = [](const char* membro, Json valor) {
    Json p = Json::parse(payload_valido().dump());
    if (valor.is_discarded()) {
      p.erase(membro);
    } else {
      p[membro] = std::move(valor);
    }
    return p.dump();
  };
  const Json fora = Json(Json::value_t::discarded);
  const struct Caso {
    const char* nome;
    std::string payload;
    const char* razao;
  } casos[] = {
      {"valido", payload_valido().dump(), "ok"},
      {"vazio", "", "json"},
      {"nao e JSON", "{\"tipo\":", "json"},
      {"lista", "[1]", "objeto"},
      {"UTF-16 com BOM", std::string("\xff\xfe[\0]\0", 6), "objeto"},
      {"sem tipo, tudo errado", R"({"produto":1,"versao":"x","data":"x","url":"x","sha256":"x","tamanho":0})", "tipo"},
      {"tipo errado", com("tipo", "Versao"), "tipo"},
      {"produto errado", com("produto", "fabrica"), "produto"},
      {"versao 0002.001.0001", com("versao", "0002.001.0001"), "ok"},
      {"versao 2.1", com("versao", "2.1"), "versao"},
      {"versao 2.1.1.0", com("versao", "2.1.1.0"), "versao"},
      {"versao v2.1.1", com("versao", "v2.1.1"), "versao"},
      {"versao 12345.1.1", com("versao", "12345.1.1"), "versao"},
      {"versao numero", com("versao", 2), "versao"},
      {"data 29 fev 2024", com("data", "2024-02-29"), "ok"},
      {"data 29 fev 2025", com("data", "2025-02-29"), "data"},
      {"data mes 13", com("data", "2024-13-01"), "data"},
      {"data ano 0000", com("data", "0000-01-01"), "data"},
      {"data mes de um digito", com("data", "2024-1-01"), "data"},
      {"url http fora do laco", com("url", "http://example.com/a.exe"), "url"},
      {"url http no laco", com("url", "http://127.0.0.1:9/a.exe"), "ok"},
      {"url com espaco", com("url", "https://ex ample.com/a.exe"), "url"},
      {"url com tab", com("url", "https://example.com/a\t.exe"), "url"},
      {"url com espaco rigido", com("url", "https://example.com/a\u00a0.exe"), "url"},
      {"sha256 maiusculo", com("sha256", std::string(64, 'A')), "sha256"},
      {"sha256 curto", com("sha256", std::string(63, 'a')), "sha256"},
      {"tamanho minimo", com("tamanho", TAMANHO_MIN), "ok"},
      {"tamanho maximo", com("tamanho", TAMANHO_MAX), "ok"},
      {"tamanho abaixo", com("tamanho", TAMANHO_MIN - 1), "tamanho"},
      {"tamanho acima", com("tamanho", TAMANHO_MAX + 1), "tamanho"},
      {"tamanho true", com("tamanho", true), "tamanho"},
      {"tamanho real", R"({"tipo":"versao","produto":"factory","versao":"2.2.0","data":"2026-12-20","url":"https://a.b/c","sha256":")" + std::string(64, 'a') + R"(","tamanho":2000000.0})", "tamanho"},
      {"tamanho texto", com("tamanho", "2000000"), "tamanho"},
      {"tamanho ausente", com("tamanho", fora), "tamanho"},
      {"membro repetido vale o ultimo", R"({"tipo":"x","tipo":"versao","produto":"factory","versao":"1.0.0","data":"2026-12-20","url":"https://a.b/c","sha256":")" + std::string(64, 'a') + R"(","tamanho":2000000})", "ok"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    EXPECT_EQ(razao(envelope_texto(c.payload), chaves), c.razao);
  }
}

TEST_F(ComChave, RegistroLidoENotas) {
  Json p = Json::parse(payload_valido().dump());
  p["versao"] = "0002.001.0001";
  p["notas"] = Json{{"fr", "Nouveau"}, {"en", "   "}, {"pt", "  Novidades \u00e9 \n"}};
  VersaoNova v = anuncio::ler(envelope_texto(p.dump()), chaves);
  EXPECT_EQ(v.versao, "0002.001.0001");
  EXPECT_EQ(v.data, (Data{2026, 12, 20}));
  EXPECT_EQ(v.tamanho, 2000000);
  ASSERT_EQ(v.notas.size(), 1u);
  EXPECT_EQ(v.notas[0].second, "Novidades \u00e9");
  EXPECT_EQ(v.notas_em("en"), "Novidades \u00e9");
  EXPECT_EQ(v.notas_em("de"), "Novidades \u00e9");

  // A long note is cut by characters after trimming.
  std::string longa = " ";
  for (int i = 0; i < 2500; ++i) longa += "\u00e9";
  p["notas"] = Json{{"pt", longa}, {"en", "News"}};
  v = anuncio::ler(envelope_texto(p.dump()), chaves);
  EXPECT_EQ(py::len(v.notas_em("pt")), NOTAS_MAX);
  EXPECT_EQ(v.notas_em("en"), "News");

  for (const Json& n : {Json("texto"), Json::array({"pt", "x"}), Json()}) {
    SCOPED_TRACE(n.dump());
    p["notas"] = n;
    v = anuncio::ler(envelope_texto(p.dump()), chaves);
    EXPECT_TRUE(v.notas.empty());
    EXPECT_EQ(v.notas_em("pt"), "");
  }
  p["notas"] = Json{{"en", "Only en"}};
  EXPECT_EQ(anuncio::ler(envelope_texto(p.dump()), chaves).notas_em("pt"), "Only en");
}

TEST(UrlValida, Tabela) {
  const struct Caso {
    Json url;
    bool ok;
  } casos[] = {
      {"https://a.example/x.exe", true},   {"HTTPS://A.example/x", true},     {"https:///x", false},
      {"http://localhost:8/x", true},      {"http://[::1]:8/x", true},        {"http://127.0.0.2/x", false},
      {"http://localhost./x", false},      {"ftp://a.example/x", false},      {"a.example/x", false},
      {"https://[::1/x", false},           {"", false},                       {Json(3), false},
      {Json(), false},                     {"https://a.example/\x7f", true}, {"https://a.example/\x1f", false},
      {"https://a.example/\u2028", false}, {"https://a.example/\u200b", true},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.url.dump());
    EXPECT_EQ(url_valida(c.url), c.ok);
  }
}

}  // namespace
}  // namespace quarnet::anuncio::teste
