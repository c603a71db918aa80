/*
 * Decides how the window looks: its first size, title-bar colours, icon file and the page shown
 * while the program loads. Theme and reduced animations come from the "appearance" settings, and
 * unreadable settings lead to defaults instead of an error. Painting reaches the system only
 * through the functions passed in, so the code here settles just the values and their order. The
 * icon is a loose file when there is one, else a copy of the embedded bytes kept in the settings
 * folder.
 */
#include "quarnet/app/janela/aparencia.hpp"

#include <fstream>
#include <iterator>

#include "quarnet/app/i18n.hpp"
#include "quarnet/app/server/constantes.hpp"
#include "quarnet/erros/erros.hpp"
#include "quarnet/py/json.hpp"
#include "quarnet/py/text.hpp"
#include "quarnet/settings/settings.hpp"

namespace quarnet::app::janela {

namespace {

// The name must match exactly, letter case included; the pointer leads into the table itself, so
// callers do not free it.
const TemaDaBarra* achar(std::string_view nome) {
  for (const auto& t : TEMAS_DA_BARRA)
    if (t.nome == nome) return &t;
  return nullptr;
}

// The settings' "appearance" member; an empty mapping when missing, null or empty.
py::Json aparencia() {
  const py::Json s = settings::load();
  const auto it = s.find("appearance");
  if (it == s.end() || !it->is_object()) return py::Json::object();
  return *it;
}

std::string escapar_html(std::string_view s) { return py::html_escape(s); }

}  // namespace

std::pair<int, int> tamanho_inicial(const std::optional<std::pair<int, int>>& area) {
  if (!area) return TAMANHO_MAX;
  // The product is truncated toward zero, then held in the bounds with the minimum last.
  const int w = static_cast<int>(static_cast<double>(area->first) * 0.9);
  const int h = static_cast<int>(static_cast<double>(area->second) * 0.9);
  // An area smaller than the minimum still gives TAMANHO_MIN, even though the window is then
  // larger than the area.
  return {std::max(TAMANHO_MIN.first, std::min(TAMANHO_MAX.first, w)),
          std::max(TAMANHO_MIN.second, std::min(TAMANHO_MAX.second, h))};
}

// Takes any JSON value, so a raw setting can be passed in: null, a number or an unknown name is
// absent.
std::optional<std::string> tema_valido(const py::Json& tema) {
  if (!tema.is_string()) return std::nullopt;
  const auto& s = tema.get_ref<const std::string&>();
  if (!achar(s)) return std::nullopt;
  return s;
}

std::string tema_salvo() {
  // Stays null when the setting is missing; tema_valido refuses null, so that case also ends at
  // TEMA_PADRAO.
  py::Json tema;
  try {
    const py::Json a = aparencia();
    if (const auto it = a.find("theme"); it != a.end()) tema = *it;
  } catch (...) {
    tema = nullptr;  // unreadable appearance settings: the default theme
  }
  return tema_valido(tema).value_or(std::string(TEMA_PADRAO));
}

// Turns "#rrggbb" into the Windows COLORREF order, red in the lowest byte: "#102030" gives
// 0x302010. The first character is skipped unchecked, and six hexadecimal digits must follow it.
std::uint32_t colorref(std::string_view cor) {
  auto hex = [&](std::size_t i) { return static_cast<std::uint32_t>(std::stoul(std::string(cor.substr(i, 2)), nullptr, 16)); };
  return hex(1) | (hex(3) << 8) | (hex(5) << 16);
}

bool pintar_barra(std::uint64_t hwnd, const py::Json& tema_dado, bool redesenhar, const Atributo& atributo,
                  const std::function<void(std::uint64_t)>& redesenhar_moldura) {
  const auto tema = tema_valido(tema_dado);
  if (hwnd == 0 || !tema || !atributo) return false;
  // achar cannot return null here, because tema_valido has just found the same name.
  const TemaDaBarra& t = *achar(*tema);
  auto tenta = [&](int qual, std::uint32_t valor) {
    try {
      return atributo(hwnd, qual, valor) == 0;
    } catch (...) {
      return false;  // the system refused the attribute: the bar keeps its own colours
    }
  };
  bool ok = tenta(20, t.escuro ? 1 : 0);
  // Attribute 19 gets the same dark flag, but only when 20 was refused.
  if (!ok) ok = tenta(19, t.escuro ? 1 : 0);
  // The results of both colours are ignored: the function's answer tells only whether the dark
  // flag was accepted.
  tenta(35, colorref(t.barra));
  tenta(36, colorref(t.texto));
  // The redraw comes after the attributes so that the frame is drawn with them. It runs even when
  // they were refused, and its failure is noted without changing the result.
  if (redesenhar && redesenhar_moldura) {
    try {
      redesenhar_moldura(hwnd);
    } catch (...) {
      erros::anotar("janela", "redesenhar a moldura no tema", std::current_exception());
    }
  }
  return ok;
}

std::optional<std::string> icone(const std::filesystem::path& solto, const web_embutido::Arquivos* embutidos,
                                 const std::function<std::string()>& pasta) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // A loose file wins, and then no copy is written and `pasta` is not called.
  if (fs::is_regular_file(solto, ec)) return solto.string();
  try {
    if (!embutidos) return std::nullopt;
    const auto it = embutidos->find("/web/marca/" + std::string(ICONE));
    if (it == embutidos->end()) return std::nullopt;
    const std::string& bytes = it->second.first;
    const fs::path alvo = fs::path(pasta()) / "janela" / ICONE;
    bool igual = false;
    // symlink_status does not follow links, so a link to nowhere counts as existing, fails the
    // regular-file test below and gives no icon instead of being written through.
    if (fs::exists(fs::symlink_status(alvo))) {
      if (!fs::is_regular_file(alvo)) return std::nullopt;
      std::ifstream f(alvo, std::ios::binary);
      if (!f) return std::nullopt;
      const std::string atual((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
      if (f.bad()) return std::nullopt;
      // The whole content is compared, so a changed embedded icon replaces the old copy and an
      // equal one is not rewritten.
      igual = atual == bytes;
    }
    if (!igual) {
      // Written in place: a copy left half-written differs from the packed bytes and is redone.
      fs::create_directories(alvo.parent_path());
      std::ofstream f(alvo, std::ios::binary | std::ios::trunc);
      f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      // Closing flushes the buffer, so a write error such as a full disk shows in the test that
      // follows.
      f.close();
      if (!f) return std::nullopt;
    }
    return alvo.string();
  } catch (...) {
    return std::nullopt;  // no icon file could be written: the window goes without
  }
}

std::optional<std::string> icone() {
  try {
    // The owner stays in this local because get() hands over a plain pointer that must remain
    // valid through the call.
    const auto embutidos = web_embutido::arquivos();
    return icone(server::STATIC_DIR() / "marca" / ICONE, embutidos.get(), [] { return settings::pasta(); });
  } catch (...) {
    return std::nullopt;  // as above: no icon
  }
}

bool reduzir_animacoes() {
  try {
    const py::Json a = aparencia();
    const auto it = a.find("reduzir_animacoes");
    // Any truthy value counts, not just true; a missing member means false.
    return it != a.end() && py::truthy(*it);
  } catch (...) {
    return false;  // unreadable appearance settings: animations as by default
  }
}

// A given `reduz` wins, and the settings are read only without one. The styles are inline, so the
// page needs no further file. The bar stands still through the class set here or through the
// system's own reduced-motion preference.
std::string pagina_de_espera(const std::string& lang, std::optional<bool> reduz) {
  const bool r = reduz ? *reduz : reduzir_animacoes();
  std::string p = "<!doctype html><html";
  if (r) p += " class='reduz'";
  p += "><head><meta charset='utf-8'><style>html,body{margin:0;height:100%;background:";
  p += FUNDO;
  p += ";color:#c9d2e3;font:15px 'Segoe UI',system-ui,sans-serif}body{display:grid;place-items:center}"
       ".c{display:flex;flex-direction:column;align-items:center;gap:18px}.m{width:56px;height:56px;"
       "border-radius:14px;background:#f0a12e}.b{width:160px;height:3px;border-radius:2px;background:#1c2436;"
       "overflow:hidden}.b i{display:block;width:40%;height:100%;background:#f0a12e;animation:a 1.1s "
       "ease-in-out infinite alternate}@keyframes a{from{transform:translateX(-10%)}to{transform:"
       "translateX(160%)}}@media (prefers-reduced-motion:reduce){.b i{animation:none}}html.reduz .b "
       "i{animation:none}</style></head><body><div class='c'><div class='m'></div><div>";
  // The translation is text, so it is escaped before it enters the markup.
  p += escapar_html(i18n::t("janela.carregando", py::Json::object(), lang));
  p += "</div><div class='b'><i></i></div></div></body></html>";
  return p;
}

}  // namespace quarnet::app::janela
