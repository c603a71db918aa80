#pragma once
// The desktop window behind a small interface: a browser view in a native window, with its events,
// the functions the page may call, and the native facilities the shell needs around it (notices,
// questions, the work area, the title-bar attributes). One implementation lives in a shared module
// loaded at run time, so a process that never opens a window never loads a toolkit.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quarnet::platform::janela {

// Title-bar attributes understood by `Motor::atributo` (the numbers of the desktop window manager
// attributes they stand for).
inline constexpr int ATRIBUTO_ESCURO = 20;         // dark title bar: 1 or 0
inline constexpr int ATRIBUTO_ESCURO_ANTIGO = 19;  // older number of the same attribute
inline constexpr int ATRIBUTO_COR_DA_BARRA = 35;   // caption colour, 0x00BBGGRR
inline constexpr int ATRIBUTO_COR_DO_TEXTO = 36;   // caption text colour, 0x00BBGGRR

struct Opcoes {
  std::string titulo;
  std::string url;   // first page (empty: `html` is shown)
  std::string html;  // an inline first page
  int largura = 0, altura = 0;
  int largura_min = 0, altura_min = 0;
  std::string fundo;  // "#rrggbb" before the page paints
  bool maximizada = false;
  bool selecionar_texto = true;
  bool zoom = true;
  std::string perfil;  // folder of the browser view's persistent profile
  std::string icone;   // icon file (empty: none)
  std::string base;    // origin of the pages that get the bridge and may download
  bool devtools = false;
  std::string id_do_app;  // the desktop's application identity
};

// What the window asks of its owner. Every member may be empty.
struct Eventos {
  std::function<void()> antes_de_mostrar;  // once, when the native window exists, before it shows
  std::function<bool()> ao_fechar;          // false keeps the window open
  std::function<void()> quando_abrir;       // on a thread of its own, once the loop runs
  // Replaces the toolkit's own title-bar handling when the system's light/dark preference changes.
  std::function<void()> tema_do_sistema_mudou;
  // "dentro" (load here), "fora" (hand to `abrir_fora`) or "recusa", for navigations and new windows.
  std::function<std::string(const std::string& url)> rota;
  std::function<bool(const std::string& url)> abrir_fora;
  // Whether a permission request of `tipo` from `url` is granted.
  std::function<bool(const std::string& tipo, const std::string& url)> permissao;
  // Positions to remove from a context menu given as (name, kind) entries.
  std::function<std::vector<int>(const std::vector<std::pair<std::string, std::string>>&)> itens_a_tirar;
  // Functions the page calls through `window.pywebview.api.<name>(...)`: JSON array of the
  // arguments in, JSON text of the result out.
  std::map<std::string, std::function<std::string(const std::string& argumentos_json)>> expostas;
};

class Janela {
 public:
  virtual ~Janela() = default;
  // Loads an address in the window. Any thread.
  virtual void carregar(const std::string& url) = 0;
  // Closes the window as a user's close would (ao_fechar is asked). Any thread.
  virtual void destruir() = 0;
  // The native handle, 0 until the native window exists.
  virtual std::uint64_t hwnd() const = 0;
  // Restores the window when minimised and brings it to the front. Any thread.
  virtual void trazer_pra_frente() = 0;
};

class Motor {
 public:
  virtual ~Motor() = default;
  // Whether the browser engine is usable at all.
  virtual bool tem_navegador() const = 0;
  virtual std::unique_ptr<Janela> criar(const Opcoes& opcoes, Eventos eventos) = 0;
  // Runs the window loop on this thread until the window is gone.
  virtual void rodar(Janela& janela) = 0;
  // An error notice; blocks until closed. Fails silently.
  virtual void aviso(const std::string& texto, const std::string& titulo) = 0;
  // A yes/no question, No by default; true for Yes. True when it cannot be shown.
  virtual bool confirmar(const std::string& titulo, const std::string& texto, std::uint64_t dono) = 0;
  // The primary monitor's work area in logical pixels; absent when unknown.
  virtual std::optional<std::pair<int, int>> area_de_trabalho() = 0;
  // Sets one title-bar attribute of a window: 0 when accepted, anything else when refused.
  virtual int atributo(std::uint64_t hwnd, int qual, std::uint32_t valor) = 0;
  // Repaints the window's frame.
  virtual void redesenhar_moldura(std::uint64_t hwnd) = 0;
};

// The entry point a window module exports (extern "C"): a motor that lives until the process ends,
// or null when the toolkit cannot start (no display).
inline constexpr const char* ENTRADA_DO_MODULO = "qn_motor_da_janela";
using EntradaDoModulo = Motor* (*)();

// Loads the window module `caminho` and returns its motor; absent with the reason in `erro` when
// the module or its entry point cannot be loaded.
Motor* carregar_modulo(const std::string& caminho, std::string& erro);

}  // namespace quarnet::platform::janela
