// Records and enums described once: the texts read both ways from either form of table, and a
// record's JSON the same bytes whether written as text or built as a value.
#include "quarnet/py/described.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace py = quarnet::py;

namespace exemplo {

// The numeric value is the position in COR_TEXTS, so both must keep the same order: Azul is 0,
// Verde is 1. Other is 2, one past the end, and so has no text.
enum class Cor : uint8_t { Azul, Verde, Other };
inline constexpr std::array<std::string_view, 2> COR_TEXTS = {"azul", "verde"};
// The parameter has no name because its type alone picks this overload; the value passed is
// ignored.
constexpr const auto& texts_of(Cor) { return COR_TEXTS; }

enum class Lado { Compra, Venda, Nenhum };
// Each row names its enumerator, so the order may differ from the enum's, as it does here. Nenhum
// has no row.
inline constexpr std::array<std::pair<Lado, std::string_view>, 2> LADO_TEXTS{{
    {Lado::Venda, "venda"},
    {Lado::Compra, "compra"},
}};

struct Ponto {
  int64_t x = 0;
  double y = 0.0;
};
// The pointer only selects the overload by type and is not read. The tuple's order is the order of
// the keys in the JSON.
constexpr auto json_members(const Ponto*) { return std::tuple{py::member("x", &Ponto::x), py::member("y", &Ponto::y)}; }

struct Registro {
  std::string nome;
  bool ativo = false;
  Cor cor = Cor::Azul;
  std::optional<int64_t> n;
  std::vector<Ponto> pontos;
  std::optional<std::string> etapa;
  py::Json extra = py::Json::object();
};
constexpr auto json_members(const Registro*) {
  // An empty n leaves its key out through member_when, while an empty etapa is written as null.
  // The key tamanho has no field behind it: it is worked out from pontos, so two points give 2.
  return std::tuple{py::member("nome", &Registro::nome),
                    py::member("ativo", &Registro::ativo),
                    py::member("cor", &Registro::cor),
                    py::member_when("n", &Registro::n, [](const Registro& r) { return r.n.has_value(); }),
                    py::member("pontos", &Registro::pontos),
                    py::computed("tamanho", [](const Registro& r) { return static_cast<int64_t>(r.pontos.size()); }),
                    py::member("etapa", &Registro::etapa),
                    py::member("extra", &Registro::extra)};
}

}  // namespace exemplo

TEST(Described, EnumTextsFromEitherTable) {
  using exemplo::Cor;
  using exemplo::Lado;
  // Checked while compiling, so both lookups must stay usable in constant expressions.
  static_assert(py::enum_text(exemplo::COR_TEXTS, Cor::Verde) == "verde");
  static_assert(py::parse_enum(exemplo::COR_TEXTS, "azul", Cor::Other) == Cor::Azul);
  // Position 2 is outside the two texts, and the answer is an empty text.
  EXPECT_EQ(py::enum_text(exemplo::COR_TEXTS, Cor::Other), "");
  EXPECT_EQ(py::parse_enum(exemplo::COR_TEXTS, "Azul", Cor::Other), Cor::Other);  // texts are exact
  EXPECT_EQ(py::parse_enum(exemplo::COR_TEXTS, "", Cor::Other), Cor::Other);
  // A table of pairs needs no order.
  EXPECT_EQ(py::enum_text(exemplo::LADO_TEXTS, Lado::Compra), "compra");
  EXPECT_EQ(py::enum_text(exemplo::LADO_TEXTS, Lado::Nenhum), "");
  EXPECT_EQ(py::parse_enum(exemplo::LADO_TEXTS, "venda", Lado::Nenhum), Lado::Venda);
  EXPECT_EQ(py::parse_enum(exemplo::LADO_TEXTS, "vende", Lado::Nenhum), Lado::Nenhum);
}

TEST(Described, RecordWrittenAsTextIsTheValuesDumps) {
  exemplo::Registro cheio{"a \"b\" ç", true, exemplo::Cor::Verde, 7, {{1, 0.1}, {-2, 1e300}}, "oos2",
                          py::Json{{"k", py::Json::array({1, 2.5})}}};
  exemplo::Registro vazio;
  // The record is held by reference, so cheio and vazio must outlive the cases.
  struct Case {
    const char* nome;
    const exemplo::Registro& r;
    const char* json;
  };
  const Case cases[] = {
      {"full", cheio,
       R"({"nome": "a \"b\" \u00e7", "ativo": true, "cor": "verde", "n": 7, "pontos": [{"x": 1, "y": 0.1}, )"
       R"({"x": -2, "y": 1e+300}], "tamanho": 2, "etapa": "oos2", "extra": {"k": [1, 2.5]}})"},
      {"empty", vazio,
       R"({"nome": "", "ativo": false, "cor": "azul", "pontos": [], "tamanho": 0, "etapa": null, "extra": {}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nome);
    // Both routes are held to the same literal: first the built value through dumps(), then the
    // text written directly.
    const py::Json v = py::record_json(c.r);
    EXPECT_EQ(py::dumps(v), c.json);
    std::string texto;
    py::JsonWriter w(texto, py::DumpOptions{});
    py::write_record(w, c.r);
    EXPECT_EQ(texto, c.json);
  }
}
