/*
 * Opens the desktop window and carries events between it, the local server and the title bar.
 * abrir_janela obtains a motor, builds a Controle whose dialogs and painting go through it, gives
 * the window handlers that call back into that Controle, and stays in rodar while the window runs.
 * With a server of its own the window starts on a waiting page, which quando_abrir replaces with
 * the front-end or closes; without one it starts at the base address. The flags sem_perguntar and
 * nao_subiu carry the outcome of those closing paths to ao_fechar and to the exit code.
 */
#include "quarnet/app/janela/controle.hpp"

#include <cstdlib>
#include <filesystem>

#include "platform/filhos.hpp"
#include "platform/instancia.hpp"
#include "platform/system.hpp"
#include "quarnet/app/atualizar/registro.hpp"
#include "quarnet/app/i18n.hpp"
#include "quarnet/app/janela/aparencia.hpp"
#include "quarnet/app/janela/inicio.hpp"
#include "quarnet/app/janela/politica.hpp"
#include "quarnet/erros/erros.hpp"
#include "quarnet/settings/settings.hpp"

namespace quarnet::app::janela {

namespace fs = std::filesystem;

namespace {

// nome is the key looked up in the jobs object; frase and trabalho are translation keys, the first
// for the whole question when this kind runs alone, the second for its entry in a list of several.
struct Tipo {
  const char* nome;
  const char* frase;
  const char* trabalho;
};
constexpr Tipo TIPOS[] = {
    {"mineracao", "janela.fechar.mineracao", "janela.trabalho.mineracao"},
    {"robustez", "janela.fechar.robustez", "janela.trabalho.robustez"},
    {"criador", "janela.fechar.criador", "janela.trabalho.criador"},
};

}  // namespace

// With {"mineracao": true, "robustez": 0, "criador": 2} two kinds run, so their texts are joined
// with ", " in the order of TIPOS and put into janela.fechar.varios. Keys outside TIPOS are
// ignored.
std::string mensagem_de_fechar(const std::optional<py::Json>& trabalhos, const std::string& lang) {
  if (!trabalhos || !trabalhos->is_object() || trabalhos->empty()) return "";
  std::vector<const Tipo*> rodando;
  for (const Tipo& t : TIPOS) {
    const auto it = trabalhos->find(t.nome);
    if (it != trabalhos->end() && py::truthy(*it)) rodando.push_back(&t);
  }
  if (rodando.empty()) return "";
  if (rodando.size() == 1) return i18n::t(rodando[0]->frase, py::Json::object(), lang);
  std::string lista;
  for (const Tipo* t : rodando) {
    if (!lista.empty()) lista += ", ";
    lista += i18n::t(t->trabalho, py::Json::object(), lang);
  }
  return i18n::t("janela.fechar.varios", {{"lista", lista}}, lang);
}

Controle::Controle(std::string base_, Servidor* servidor_, std::string lang_, Pergunta pergunta_, Confirma confirma_,
                   Avisa avisa_, const py::Json& tema_, Pinta pinta_)
    : base(std::move(base_)),
      servidor(servidor_),
      lang(std::move(lang_)),
      pergunta(std::move(pergunta_)),
      confirma(std::move(confirma_)),
      avisa(std::move(avisa_)),
      tema(tema_valido(tema_).value_or(std::string(TEMA_PADRAO))),
      pinta(std::move(pinta_)) {
  // An empty pergunta is legal and means the real request; abrir_janela relies on this by passing
  // {}.
  if (!pergunta) pergunta = [](const std::string& b, const std::string& c) { return perguntar(b, c); };
}

// Until this stores the handle, hwnd is 0 and definir_titulo just remembers the theme. A painting
// failure is logged and goes no further, so it cannot stop the window from showing.
void Controle::antes_de_mostrar() {
  try {
    hwnd = janela ? janela->hwnd() : 0;
    repintar_barra();
  } catch (...) {
    erros::anotar("janela", "a barra de titulo no tema", std::current_exception());
  }
}

void Controle::repintar_barra() {
  if (pinta) (void)pinta(hwnd, tema, false);
}

// False has three causes: an unknown theme, which leaves the old one in place; no handle yet,
// though the theme is kept; or a painter that is absent or refuses.
bool Controle::definir_titulo(const py::Json& tema_pedido) {
  const auto valido = tema_valido(tema_pedido);
  if (!valido) return false;
  // Held through the painting too, so two page calls at once cannot leave the bar in one theme and
  // the field in the other.
  std::lock_guard<std::mutex> g(trava_da_barra_);
  tema = *valido;
  if (hwnd == 0) return false;  // kept: antes_de_mostrar paints it
  return pinta && pinta(hwnd, tema, true);
}

// Asks over the base address first and turns to the server object when that gives nothing. If both
// fail the result is absent, which mensagem_de_fechar turns into "", and the window closes without
// a question.
std::optional<py::Json> Controle::trabalhos() {
  auto r = trabalhos_rodando(base, pergunta);
  if (!r && servidor) {
    try {
      r = servidor->trabalhos();
    } catch (...) {
      erros::anotar("janela", "os trabalhos do servidor", std::current_exception());
      r.reset();
    }
  }
  return r;
}

// True lets the window close. A window without its own server never asks, because closing it does
// not stop that server's jobs.
bool Controle::ao_fechar() {
  if (sem_perguntar || !servidor) return true;
  const std::string msg = mensagem_de_fechar(trabalhos(), lang);
  if (msg.empty()) return true;
  return confirma(i18n::t("janela.fechar.titulo", py::Json::object(), lang), msg, janela ? janela->hwnd() : 0);
}

void Controle::fechar_para_atualizar() {
  // Set before destruir, so that a close event raised by the destruction finds it and does not
  // ask.
  sem_perguntar = true;
  if (janela) janela->destruir();
}

void Controle::quando_abrir() {
  Servidor* s = servidor;
  // Lets the wait tell a server that has stopped from one that is slow; with no server object
  // there is nothing to check, so it counts as alive.
  const std::function<bool()> vivo = [s] { return s == nullptr || s->vivo(); };
  const bool ok = esperar([this] { return responde(base, pergunta); }, espera_subida_s, *relogio, vivo);
  if (!ok) {
    erros::anotar("janela", "o servidor nao respondeu a tempo");
    avisa(i18n::t("janela.nao_subiu", {{"pasta", erros::pasta()}}, lang));
    // Both flags go up before destruir: abrir_janela reads this one after the loop ends and
    // returns 1.
    nao_subiu = true;
    sem_perguntar = true;
    if (janela) janela->destruir();
    return;
  }
  // Without an own server the window was already created on base, so there is nothing to replace.
  if (servidor && janela) janela->carregar(base);
}

namespace {

// The module is loaded once per process, and a failed load is remembered as well: later calls get
// the same null and the same error text. erro_guardado is declared first because the loading
// lambda writes to it.
platform::janela::Motor* motor_do_modulo(std::string& erro) {
  static std::string erro_guardado;
  static platform::janela::Motor* const motor = [] {
    const std::string caminho = (platform::executable_dir() / MODULO_DA_JANELA).string();
    return platform::janela::carregar_modulo(caminho, erro_guardado);
  }();
  erro = erro_guardado;
  return motor;
}

}  // namespace

platform::janela::Motor* motor_da_janela() {
  const char* x = std::getenv("DISPLAY");
  const char* w = std::getenv("WAYLAND_DISPLAY");
  // A variable set to an empty string counts as no display.
  if (!(x && *x) && !(w && *w)) return nullptr;
  std::string erro;
  return motor_do_modulo(erro);
}

int abrir_janela(const std::string& base, Servidor* servidor, const std::string& lang,
                 platform::janela::Motor* motor) {
  namespace pj = platform::janela;
  std::string erro;
  if (!motor) motor = motor_do_modulo(erro);
  if (!motor) {
    try {
      // Thrown just to be caught below, so that the log entry gets an exception carrying the load
      // error.
      throw std::runtime_error(erro);
    } catch (...) {
      erros::anotar("janela", "a janela nao abriu (pywebview)", std::current_exception());
    }
    std::fprintf(stderr, "%s\n", i18n::t("janela.nao_subiu", {{"pasta", erros::pasta()}}, lang).c_str());
    return 1;
  }
  if (!motor->tem_navegador()) {
    motor->aviso(i18n::t("janela.sem_webview2", py::Json::object(), lang), std::string(TITULO));
    return 1;
  }
  const auto [largura, altura] = tamanho_inicial(motor->area_de_trabalho());
  // Declared before the window and therefore destroyed after it, which the handlers below need, as
  // they hold references to it.
  Controle c(
      base, servidor, lang, {},
      [motor](const std::string& titulo, const std::string& texto, std::uint64_t dono) {
        return motor->confirmar(titulo, texto, dono);
      },
      [motor](const std::string& texto) { motor->aviso(texto, std::string(TITULO)); }, tema_salvo(),
      [motor](std::uint64_t h, const std::string& tema, bool redesenhar) {
        return pintar_barra(
            h, tema, redesenhar, [motor](std::uint64_t w, int q, std::uint32_t v) { return motor->atributo(w, q, v); },
            [motor](std::uint64_t w) { motor->redesenhar_moldura(w); });
      });

  pj::Opcoes o;
  o.titulo = TITULO;
  if (servidor)
    o.html = pagina_de_espera(lang);
  else
    o.url = base;
  o.largura = largura;
  o.altura = altura;
  o.largura_min = TAMANHO_MIN.first;
  o.altura_min = TAMANHO_MIN.second;
  o.fundo = FUNDO;
  o.maximizada = true;
  o.perfil = (fs::path(settings::pasta()) / "janela").string();
  o.base = base;
  o.devtools = devtools_de_desenvolvimento();
  o.id_do_app = ID_DO_APP;
  o.icone = icone().value_or("");

  pj::Eventos ev;
  ev.antes_de_mostrar = [&c] { c.antes_de_mostrar(); };
  ev.ao_fechar = [&c] { return c.ao_fechar(); };
  ev.quando_abrir = [&c] { c.quando_abrir(); };
  ev.tema_do_sistema_mudou = [&c] { c.repintar_barra(); };
  ev.rota = [base](const std::string& url) { return rota_do_link(url, base); };
  ev.abrir_fora = [](const std::string& url) { return abrir_fora(url); };
  ev.permissao = [base](const std::string& tipo, const std::string& url) { return decidir_permissao(tipo, url, base); };
  ev.itens_a_tirar = [](const std::vector<std::pair<std::string, std::string>>& itens) { return itens_a_tirar(itens); };
  ev.expostas["definirTitulo"] = [&c](const std::string& argumentos) {
    const py::Json a = py::loads(argumentos);
    // The page's arguments arrive as a JSON array. Anything else, or an empty array, becomes a
    // null theme, which tema_valido refuses, so the answer is "false".
    return c.definir_titulo(a.is_array() && !a.empty() ? a[0] : py::Json()) ? std::string("true")
                                                                               : std::string("false");
  };

  // An existing folder is fine; one that cannot be made throws out of this function before any
  // window exists.
  fs::create_directories(o.perfil);
  auto janela = motor->criar(o, std::move(ev));
  c.janela = janela.get();
  // Only a window with a server of its own closes for an update: another process's server stays.
  if (servidor) atualizar::registrar_fechamento([&c] { c.fechar_para_atualizar(); }, platform::filhos_fora_do_job);
  // The copy that holds the single-instance lock answers later launches by showing its window.
  std::unique_ptr<platform::Campainha> campainha;
  if (segura_a_trava()) {
    try {
      campainha = std::make_unique<platform::Campainha>(caminho_da_campainha(), [j = janela.get()] {
        j->trazer_pra_frente();
        return true;
      });
    } catch (const std::exception&) {
      // Without it a later launch waits for its time limit and then probes the port.
    }
  }
  motor->rodar(*janela);
  // Dropped while the window still exists, because its callback holds a bare pointer to it.
  campainha.reset();
  // The controller goes with this call: the updater must not reach it any more.
  if (servidor) atualizar::registrar_fechamento({}, platform::filhos_fora_do_job);
  // The window is destroyed before the controller on return; a handler that runs during that finds
  // null and leaves it alone.
  c.janela = nullptr;
  return c.nao_subiu ? 1 : 0;
}

}  // namespace quarnet::app::janela
