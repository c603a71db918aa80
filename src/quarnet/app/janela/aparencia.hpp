#pragma once
// The window's look: initial size, title-bar themes and their painting, reduced animations and
// the loading page shown until the server answers. Each turns its own failures into a fixed fallback.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "quarnet/py/json.hpp"
#include "quarnet/web_embutido/web_embutido.hpp"

namespace quarnet::app::janela {

inline constexpr std::string_view TITULO = "Vorlith Factory";
inline constexpr std::string_view ID_DO_APP = "Vorlith.Factory";
inline constexpr std::pair<int, int> TAMANHO_MAX{1440, 900};
inline constexpr std::pair<int, int> TAMANHO_MIN{1024, 640};
inline constexpr std::string_view FUNDO = "#0a0e18";
inline constexpr std::string_view TEMA_PADRAO = "vorlith";

struct TemaDaBarra {
  std::string_view nome;
  std::string_view barra;  // caption colour
  std::string_view texto;  // caption text colour
  bool escuro;
};
inline constexpr std::array<TemaDaBarra, 3> TEMAS_DA_BARRA{{
    {"vorlith", "#0a0e18", "#e6ecf7", true},
    {"dark", "#0b0d10", "#e9ecf1", true},
    {"light", "#dfe4ec", "#1b2432", false},
}};

// Width and height: 90 % of the work area (logical pixels), within TAMANHO_MIN..TAMANHO_MAX, the
// minimum applied last; TAMANHO_MAX when the area is unknown.
std::pair<int, int> tamanho_inicial(const std::optional<std::pair<int, int>>& area);
// The theme name when `tema` is exactly one of TEMAS_DA_BARRA's names, else absent.
std::optional<std::string> tema_valido(const py::Json& tema);
// The saved theme (appearance.theme), TEMA_PADRAO when none is usable.
std::string tema_salvo();
// "#rrggbb" -> 0x00BBGGRR
std::uint32_t colorref(std::string_view cor);

// Sets one title-bar attribute of a window: 0 accepted, anything else refused.
using Atributo = std::function<int(std::uint64_t hwnd, int qual, std::uint32_t valor)>;
// Paints the title bar of `hwnd` in `tema`: dark flag (20, else 19), caption and text colours, then
// a frame redraw when asked. True when the dark flag took. A failing setter counts as a refusal.
bool pintar_barra(std::uint64_t hwnd, const py::Json& tema, bool redesenhar, const Atributo& atributo,
                  const std::function<void(std::uint64_t)>& redesenhar_moldura = {});

// The window icon's file name, in the front-end folder's "marca" and in the data folder's "janela".
inline constexpr std::string_view ICONE = "vorlith-factory.ico";
// The window icon file: the loose icon of the front-end folder beside the program when it is a
// regular file; else a copy of the packed icon in the data folder's "janela", written in place when
// missing or different. Absent when there is neither, or on any failure on the way to the copy.
std::optional<std::string> icone();
// The rule itself: `solto` the loose icon's path, `embutidos` the packed files (null: none),
// `pasta` gives the data folder.
std::optional<std::string> icone(const std::filesystem::path& solto, const web_embutido::Arquivos* embutidos,
                                 const std::function<std::string()>& pasta);

// appearance.reduzir_animacoes by its truth value; false on any failure.
bool reduzir_animacoes();
// The loading page: one HTML document with the "janela.carregando" text in `lang`.
std::string pagina_de_espera(const std::string& lang, std::optional<bool> reduz = std::nullopt);

}  // namespace quarnet::app::janela
