/*
 * Checks how a JSON request body becomes a typed record, or a list of errors when a value is
 * refused. The first test feeds one-field tables to checar; the others call validar on real record
 * types, which gives a result with ok(), erros and valor. Values are written as JSON text and
 * parsed with py::loads, so each expectation covers the conversion from the parsed value on. Error
 * entries are compared by type, path, message, input and limit, because their exact shape is part
 * of what is tested. The later tests cover nested records, defaults and the dictionary form of
 * MineIn.
 */
#include "quarnet/app/server/validacao.hpp"

#include <gtest/gtest.h>

#include "quarnet/app/server/modelos.hpp"
#include "quarnet/py/json.hpp"

namespace quarnet::app::server {
namespace {

using py::Json;

// One field of each kind, checked through a one-field table.
struct Caso {
  const char* nome;
  // Each row carries its own copy of the field, so the loop can build a fresh table for it.
  Campo campo;
  const char* entrada;   // JSON of the member's value
  const char* esperado;  // JSON of the cleaned value, or nullptr when refused
  // Read only when esperado is nullptr; accepted rows leave it empty.
  const char* tipo_do_erro = "";
};

// Runs one value through one field per row. The refusal type tells how far the conversion got: for
// an integer, [1] is the wrong kind (int_type), "60.5" is text that does not read as an integer
// (int_parsing), and the number 60.5 would lose its fraction (int_from_float).
TEST(Validacao, ConversaoLaxaPorTipo) {
  const Campo inteiro{.nome = "v", .tipo = Tipo::inteiro, .obrigatorio = true};
  const Campo real{.nome = "v", .tipo = Tipo::real, .obrigatorio = true};
  const Campo booleano{.nome = "v", .tipo = Tipo::booleano, .obrigatorio = true};
  const Campo texto{.nome = "v", .tipo = Tipo::texto, .obrigatorio = true};
  // The limit counts code points: "ção" has 3 and passes with max_length 3, although it takes 5
  // bytes in UTF-8.
  const Campo curto{.nome = "v", .tipo = Tipo::texto, .padrao = "", .max_length = 3, .estrito = true};
  // The rows always supply "v", so the default of 100000 never enters; only the lower bound is
  // tested, with 100 accepted and 99 refused.
  const Campo barras{.nome = "v", .tipo = Tipo::inteiro, .padrao = 100000, .ge = 100};
  const Campo nulavel{.nome = "v", .tipo = Tipo::inteiro, .nulo = true};
  const Campo ids{.nome = "v", .tipo = Tipo::lista, .elemento = Tipo::inteiro, .padrao = Json::array()};
  // The rows share the field constants above; what changes is the JSON text of the value and its
  // expected outcome.
  const Caso casos[] = {
      {"int", inteiro, "60", "60"},
      {"int de real inteiro", inteiro, "60.0", "60"},
      {"int de texto", inteiro, "\" 60 \"", "60"},
      {"int de texto 60.0", inteiro, "\"60.0\"", "60"},
      {"int de true", inteiro, "true", "1"},
      {"int de real fracionario", inteiro, "60.5", nullptr, "int_from_float"},
      {"int de texto fracionario", inteiro, "\"60.5\"", nullptr, "int_parsing"},
      {"int de texto vazio", inteiro, "\"\"", nullptr, "int_parsing"},
      {"int de lista", inteiro, "[1]", nullptr, "int_type"},
      {"int de null", inteiro, "null", nullptr, "int_type"},
      {"int de infinito", inteiro, "Infinity", nullptr, "finite_number"},
      {"real de texto", real, "\"55.5\"", "55.5"},
      {"real de inf", real, "\"inf\"", "Infinity"},
      {"real de false", real, "false", "0.0"},
      {"real de texto ruim", real, "\"abc\"", nullptr, "float_parsing"},
      {"real de objeto", real, "{}", nullptr, "float_type"},
      {"bool de 1", booleano, "1", "true"},
      {"bool de OFF", booleano, "\"OFF\"", "false"},
      {"bool de y", booleano, "\"y\"", "true"},
      {"bool de 2", booleano, "2", nullptr, "bool_parsing"},
      {"bool de talvez", booleano, "\"talvez\"", nullptr, "bool_parsing"},
      {"bool de lista", booleano, "[]", nullptr, "bool_type"},
      {"texto", texto, "\"abc\"", "\"abc\""},
      {"texto de numero", texto, "3", nullptr, "string_type"},
      {"texto curto no limite (pontos de codigo)", curto, "\"ção\"", "\"ção\""},
      {"texto curto longo demais", curto, "\"abcd\"", nullptr, "string_too_long"},
      {"ge no limite", barras, "100", "100"},
      {"ge abaixo", barras, "99", nullptr, "greater_than_equal"},
      {"nulo aceito", nulavel, "null", "null"},
      {"lista com texto e real inteiro", ids, "[\"3\", 3.0]", "[3,3]"},
      {"lista com fracionario", ids, "[1, 1.5]", nullptr, "int_from_float"},
      {"numero no lugar da lista", ids, "3", nullptr, "list_type"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(std::string(c.nome) + ": " + c.entrada);
    Tabela t{"T", {c.campo}};
    Json saida;
    // py::loads is used for the value because a row contains Infinity, which standard JSON does
    // not allow.
    const Json entrada = Json{{"v", py::loads(c.entrada)}};
    // The last argument is the start of the error path; checar adds the field name to it, and the
    // index for a list element.
    Erros e = checar(t, entrada, saida, Json::array({"body"}));
    if (c.esperado) {
      ASSERT_TRUE(e.empty()) << py::dumps(e);
      // Comparing the dumped text tells 60 from 60.0, which a numeric comparison would take as
      // equal. This is what proves that "60.0" came out as an integer and false as the real 0.0.
      EXPECT_EQ(py::dumps(saida["v"], {.compact = true}), py::dumps(py::loads(c.esperado), {.compact = true}));
    } else {
      // A refused value yields exactly one error, even for a list.
      ASSERT_EQ(e.size(), 1u);
      EXPECT_EQ(e[0]["type"], c.tipo_do_erro);
      EXPECT_EQ(e[0]["loc"][0], "body");
      // When the value is a list, the path and the input point at the element and not at the whole
      // list. In [1, 1.5] the element at index 1 fails, so the path ends in 1 and the input is
      // 1.5. A plain 3 given for a list fails as a whole and takes the other branch.
      if (c.campo.tipo == Tipo::lista && entrada["v"].is_array()) {
        EXPECT_EQ(e[0]["loc"], Json::parse(R"(["body","v",1])"));  // the element that failed
        EXPECT_EQ(e[0]["input"], entrada["v"][1]);
      } else {
        EXPECT_EQ(e[0]["input"], entrada["v"]);
      }
    }
  }
}

TEST(Validacao, ErrosTrazemLocalTipoMensagemEntradaELimite) {
  // One body with three separate problems shows that checking goes on after the first failure.
  auto v = validar<Mt5In>(py::loads(R"({"bars": 99, "timeframe": 5})"));
  ASSERT_FALSE(v.ok());
  // One entry per failed member, in field order: symbol missing, timeframe not text, bars too small.
  ASSERT_EQ(v.erros.size(), 3u);
  // A missing member has no value of its own to show, so input holds the whole object it was
  // expected in.
  EXPECT_EQ(py::dumps(v.erros[0], {.compact = true}),
            R"({"type":"missing","loc":["body","symbol"],"msg":"Field required","input":{"bars":99,"timeframe":5}})");
  EXPECT_EQ(v.erros[1]["loc"], Json::parse(R"(["body","timeframe"])"));
  // ctx repeats the limit as data, next to the message that already contains it in words.
  EXPECT_EQ(py::dumps(v.erros[2], {.compact = true}),
            R"({"type":"greater_than_equal","loc":["body","bars"],"msg":"Input should be greater than or equal to 100","input":99,"ctx":{"ge":100}})");

  // A body that is not an object gives a single error about the body, not one per required member.
  auto nao_objeto = validar<RunIn>(Json::array());
  ASSERT_EQ(nao_objeto.erros.size(), 1u);
  EXPECT_EQ(nao_objeto.erros[0]["type"], "model_attributes_type");
}

TEST(Validacao, RegistrosAninhadosEListasDeRegistros) {
  // The path of a nested error passes through the outer member: destino is present and only its
  // tipo is missing.
  auto sem_tipo = validar<ColarIn>(py::loads(R"({"destino": {"id": 3}})"));
  ASSERT_EQ(sem_tipo.erros.size(), 1u);
  EXPECT_EQ(sem_tipo.erros[0]["loc"], Json::parse(R"(["body","destino","tipo"])"));

  // A non-object inside a record is reported as model_type with the record's class name, unlike
  // the model_attributes_type given for the body itself.
  auto nao_objeto = validar<ColarIn>(py::loads(R"({"destino": "hub"})"));
  ASSERT_EQ(nao_objeto.erros.size(), 1u);
  EXPECT_EQ(nao_objeto.erros[0]["type"], "model_type");
  EXPECT_EQ(nao_objeto.erros[0]["ctx"]["class_name"], "LugarIn");

  // The id left out of destino stays without a value, while the text "4" in recortar_de is
  // converted to the integer 4.
  auto ok = validar<ColarIn>(py::loads(R"({"destino": {"tipo": "aba"}, "recortar_de": {"tipo": "banco", "id": "4"}})"));
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok.valor->destino.tipo, "aba");
  EXPECT_FALSE(ok.valor->destino.id);
  ASSERT_TRUE(ok.valor->recortar_de);
  EXPECT_EQ(ok.valor->recortar_de->id, 4);

  // The first filter is accepted and the second, at index 1, is not an object, so only that one is
  // reported.
  auto filtros = validar<CriadorIn>(py::loads(R"({"collection_id": 1, "filters": [{"metric": "pf"}, 3]})"));
  ASSERT_EQ(filtros.erros.size(), 1u);
  EXPECT_EQ(filtros.erros[0]["loc"], Json::parse(R"(["body","filters",1])"));
}

TEST(Validacao, PadroesDosRegistros) {
  // Only the required member is sent; the other values come from the table. A member without a
  // default, such as max_corr, stays without a value.
  auto criador = validar<CriadorIn>(py::loads(R"({"collection_id": 7})"));
  ASSERT_TRUE(criador.ok());
  EXPECT_EQ(criador.valor->kmin, 2);
  EXPECT_EQ(criador.valor->kmax, 5);
  EXPECT_EQ(criador.valor->teto_guardados, 100);
  EXPECT_FALSE(criador.valor->max_corr);

  auto medico = validar<MedicoIn>(py::loads(R"({"symbol": "EURUSD"})"));
  ASSERT_TRUE(medico.ok());
  EXPECT_EQ(medico.valor->timeframe, "M15");
  EXPECT_EQ(medico.valor->is_pct, 60.0);
  EXPECT_EQ(medico.valor->oos2_pct, 20.0);
  EXPECT_TRUE(medico.valor->builder.is_object());
  // The same null is treated differently by two records: MedicoIn refuses it for builder, MineIn
  // accepts it.
  EXPECT_FALSE(validar<MedicoIn>(py::loads(R"({"symbol": "X", "builder": null})")).ok());
  EXPECT_TRUE(validar<MineIn>(py::loads(R"({"builder": null})")).ok());

  auto sanity = validar<SanityIn>(py::loads(R"({"csv_path": "a.csv"})"));
  ASSERT_TRUE(sanity.ok());
  EXPECT_EQ(sanity.valor->lot, 0.01);
  EXPECT_EQ(sanity.valor->stop_points, 100.0);

  auto contas = validar<LerContasIn>(py::loads(R"({})"));
  ASSERT_TRUE(contas.ok());
  EXPECT_FALSE(contas.valor->terminais);

  // Lower limits and required members of other records: an empty name, a single portfolio id and a
  // symbol on its own are each refused.
  EXPECT_FALSE(validar<PortfolioIn>(py::loads(R"({"name": ""})")).ok());
  EXPECT_FALSE(validar<MergeIn>(py::loads(R"({"portfolio_ids": [1]})")).ok());
  EXPECT_FALSE(validar<AssetRefIn>(py::loads(R"({"symbol": "X"})")).ok());
  auto comissao = validar<ComissaoIn>(py::loads(R"({"symbol": "X", "broker": "B", "conta": "1", "comissao": "2.5"})"));
  ASSERT_TRUE(comissao.ok());
  EXPECT_EQ(comissao.valor->comissao, 2.5);
}

TEST(Validacao, ListasPadraoNuncaSaoCompartilhadas) {
  // Two records are built from the same defaults and one is changed. Neither the other record nor
  // the default held by the last field of the table may see the change.
  auto a = validar<MineIn>(Json::object());
  auto b = validar<MineIn>(Json::object());
  ASSERT_TRUE(a.ok() && b.ok());
  a.valor->robustez_ids.push_back(1);
  EXPECT_TRUE(b.valor->robustez_ids.empty());
  EXPECT_TRUE(MineIn::tabela().campos.back().padrao.empty());
}

TEST(Validacao, FormaDeDicionarioDoMineIn) {
  // The sent values need conversion on purpose, so the dictionary must show the cleaned ones: "60"
  // and 60.0 both become 60, and "2" becomes 2.
  auto v = validar<MineIn>(py::loads(R"({"is_pct": "60", "seed": 60.0, "filters": [1], "robustez_ids": ["2"]})"));
  ASSERT_TRUE(v.ok());
  const Json d = v.valor->as_dict();
  std::vector<std::string> chaves;
  for (auto it = d.begin(); it != d.end(); ++it) chaves.push_back(it.key());
  std::vector<std::string> campos;
  for (const auto& c : MineIn::tabela().campos) campos.emplace_back(c.nome);
  // The keys must follow the table's field order exactly; comparing vectors catches a missing,
  // extra or misplaced key.
  EXPECT_EQ(chaves, campos);
  EXPECT_EQ(d["is_pct"], 60);
  // A member that was not sent and has no default still appears, with null as its value.
  EXPECT_TRUE(d["oos2_pct"].is_null());
  EXPECT_EQ(d["seed"], 60);
  EXPECT_EQ(d["wf_mode"], "standard");
  EXPECT_EQ(d["continuous"], true);
  EXPECT_FALSE(d.contains("filters"));  // result filters count only inside builder
  EXPECT_EQ(d["robustez_ids"], Json::parse("[2]"));
}

TEST(Validacao, LoginRemotoEstritoComLimites) {
  // The limits are 64 characters for senha, 12 for codigo and 20 for aparelho. All three are
  // accepted together at the limit, then each is tried one character over it.
  const std::string s64(64, 's'), s65(65, 's');
  EXPECT_TRUE(validar<RemotoEntrarIn>(Json{{"senha", s64}, {"codigo", std::string(12, '1')},
                                             {"aparelho", std::string(20, 'a')}})
                  .ok());
  EXPECT_FALSE(validar<RemotoEntrarIn>(Json{{"senha", s65}}).ok());
  EXPECT_FALSE(validar<RemotoEntrarIn>(Json{{"codigo", std::string(13, '1')}}).ok());
  EXPECT_FALSE(validar<RemotoEntrarIn>(Json{{"aparelho", std::string(21, 'a')}}).ok());
  // Strict text: a number is refused and not turned into its digits.
  EXPECT_FALSE(validar<RemotoEntrarIn>(Json{{"senha", 123456}}).ok());
}

}  // namespace
}  // namespace quarnet::app::server
