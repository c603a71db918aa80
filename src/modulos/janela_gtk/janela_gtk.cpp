// The window module on GTK 3 and WebKitGTK 4.1: loaded at run time by the shell, so only a process
// that opens a window ever loads the toolkit. Every toolkit call runs on the GTK main thread; calls
// from other threads are handed over with g_idle_add.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/janela.hpp"

namespace {

namespace pj = quarnet::platform::janela;
using Json = nlohmann::json;

// Written once, when qn_motor_da_janela first succeeds in starting GTK. A default-constructed id
// matches no running thread, so before that no_principal would queue its work instead of running
// it directly.
std::thread::id g_principal;

// Runs `fn` on the GTK main thread and waits for it.
void no_principal(const std::function<void()>& fn) {
  // On the main thread itself the work must run here: queued, it would wait for a loop that this
  // very thread is holding up.
  if (std::this_thread::get_id() == g_principal) {
    fn();
    return;
  }
  struct Pedido {
    std::function<void()> fn;
    std::promise<void> feito;
  };
  auto* p = new Pedido{fn, {}};
  // The future is taken before the request is queued, because the callback may run and delete p
  // before g_idle_add even returns. The caller blocks until then, so fn may capture the caller's
  // locals by reference.
  auto fut = p->feito.get_future();
  g_idle_add(
      [](gpointer d) -> gboolean {
        auto* p = static_cast<Pedido*>(d);
        p->fn();
        p->feito.set_value();
        delete p;
        return G_SOURCE_REMOVE;
      },
      p);
  fut.wait();
}

// Runs `fn` on the GTK main thread later.
void depois(std::function<void()> fn) {
  // The function moves to the heap because the caller returns before it runs, so closures must
  // hold copies of their data. Work is queued even when called from the main thread.
  auto* p = new std::function<void()>(std::move(fn));
  g_idle_add(
      [](gpointer d) -> gboolean {
        auto* f = static_cast<std::function<void()>*>(d);
        (*f)();
        delete f;
        // One run only: the source is removed, so the deleted function is not called again.
        return G_SOURCE_REMOVE;
      },
      p);
}

std::string hex(std::uint32_t colorref) {
  // Red sits in the low byte and blue in the third: 0x180e0a becomes "#0a0e18". Eight bytes hold
  // the hash, six digits and the terminator.
  char b[8];
  std::snprintf(b, sizeof b, "#%02x%02x%02x", colorref & 0xff, (colorref >> 8) & 0xff, (colorref >> 16) & 0xff);
  return b;
}

// The bridge: window.pywebview.api with one Promise-returning function per exposed name, answered
// through the "qn" message handler; "pywebviewready" once the page has loaded.
std::string script_da_ponte(const pj::Eventos& ev, const std::string& base) {
  // Only the names reach the page. Dumped as JSON they are also a valid JavaScript array, quoting
  // included. Each call gets an id counted from 1, and p keeps its resolve and reject functions
  // until __qnResolver takes them out.
  Json nomes = Json::array();
  for (const auto& [nome, fn] : ev.expostas) nomes.push_back(nome);
  // The engine's match patterns carry no port: the origin is checked here, exactly.
  return "(function(){if(location.origin!==" + Json(base).dump() + ")return;var n=0,p={};"
         "Object.defineProperty(window,'__qnResolver',{value:function(id,ok,v){var c=p[id];if(!c)return;"
         "delete p[id];ok?c[0](v):c[1](new Error(v));}});"
         "var api={};" +
         nomes.dump() +
         ".forEach(function(nm){api[nm]=function(){var a=Array.prototype.slice.call(arguments);"
         "return new Promise(function(r,j){var id=++n;p[id]=[r,j];"
         "window.webkit.messageHandlers.qn.postMessage(JSON.stringify({id:id,nome:nm,args:a}));});};});"
         "window.pywebview={api:api};"
         "function pronto(){window.dispatchEvent(new Event('pywebviewready'));}"
         "if(document.readyState==='complete')pronto();else window.addEventListener('load',pronto,{once:true});"
         "})();";
}

const char* nome_da_acao(WebKitContextMenuAction a) {
  switch (a) {
    case WEBKIT_CONTEXT_MENU_ACTION_COPY: return "copy";
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD: return "copyLinkLocation";
    case WEBKIT_CONTEXT_MENU_ACTION_CUT: return "cut";
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE: return "paste";
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT: return "pasteAndMatchStyle";
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL: return "selectAll";
    default: return "other";
  }
}

// Signal handlers and queued closures hold a raw pointer to this object, and hwnd() gives out its
// address as the handle, so it must stay at one address and outlive them.
class JanelaGtk : public pj::Janela {
 public:
  // Builds the whole window without showing it; rodar does that. It has to run on the GTK main
  // thread, which MotorGtk::criar ensures.
  JanelaGtk(const pj::Opcoes& o, pj::Eventos ev) : opcoes_(o), ev_(std::move(ev)) {
    janela_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(janela_, o.titulo.c_str());
    // Only the width is tested: zero or less leaves the toolkit's default size, and the height is
    // then ignored too.
    if (o.largura > 0) gtk_window_set_default_size(janela_, o.largura, o.altura);
    if (o.largura_min > 0) gtk_widget_set_size_request(GTK_WIDGET(janela_), o.largura_min, o.altura_min);
    // With no error pointer passed, an icon that cannot be loaded is ignored and the window opens
    // without it.
    if (!o.icone.empty()) gtk_window_set_icon_from_file(janela_, o.icone.c_str(), nullptr);
    barra_ = gtk_header_bar_new();
    gtk_header_bar_set_title(GTK_HEADER_BAR(barra_), o.titulo.c_str());
    gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(barra_), TRUE);
    gtk_window_set_titlebar(janela_, barra_);
    css_ = gtk_css_provider_new();
    gtk_style_context_add_provider(gtk_widget_get_style_context(barra_), GTK_STYLE_PROVIDER(css_),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);

    WebKitWebsiteDataManager* dados = webkit_website_data_manager_new(
        "base-data-directory", o.perfil.c_str(), "base-cache-directory", (o.perfil + "/cache").c_str(), nullptr);
    WebKitWebContext* ctx = webkit_web_context_new_with_website_data_manager(dados);
    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler(ucm, "qn");
    g_signal_connect(ucm, "script-message-received::qn", G_CALLBACK(&JanelaGtk::ao_chamar), this);
    const std::string ponte = script_da_ponte(ev_, o.base);
    std::string origem = o.base;
    if (const auto dois = origem.find(':', origem.find("//")); dois != std::string::npos) origem.erase(dois);
    origem += "/*";
    const gchar* permitidas[] = {origem.c_str(), nullptr};
    // Injected at document start, so window.pywebview exists before the page's own scripts run,
    // and in the top frame only, so embedded frames get no bridge.
    WebKitUserScript* us = webkit_user_script_new(ponte.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, permitidas, nullptr);
    webkit_user_content_manager_add_script(ucm, us);
    webkit_user_script_unref(us);
    // The context and the content manager can only be given while the view is being constructed,
    // hence g_object_new with properties.
    vista_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "user-content-manager", ucm, nullptr));
    g_object_unref(dados);
    WebKitSettings* s = webkit_web_view_get_settings(vista_);
    webkit_settings_set_enable_developer_extras(s, o.devtools);
    webkit_settings_set_allow_file_access_from_file_urls(s, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(s, FALSE);
    GdkRGBA fundo;
    // A colour that does not parse leaves the view's default background.
    if (gdk_rgba_parse(&fundo, o.fundo.c_str())) webkit_web_view_set_background_color(vista_, &fundo);
    g_signal_connect(vista_, "decide-policy", G_CALLBACK(&JanelaGtk::ao_decidir), this);
    g_signal_connect(vista_, "permission-request", G_CALLBACK(&JanelaGtk::ao_pedir_permissao), this);
    g_signal_connect(vista_, "context-menu", G_CALLBACK(&JanelaGtk::ao_pedir_menu), this);
    g_signal_connect(janela_, "delete-event", G_CALLBACK(&JanelaGtk::ao_fechar), this);
    // Destroying the window is what makes gtk_main return in rodar.
    g_signal_connect(janela_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { gtk_main_quit(); }), nullptr);
    gtk_container_add(GTK_CONTAINER(janela_), GTK_WIDGET(vista_));
    if (!o.url.empty())
      webkit_web_view_load_uri(vista_, o.url.c_str());
    else
      webkit_web_view_load_html(vista_, o.html.c_str(), nullptr);
    if (o.maximizada) gtk_window_maximize(janela_);
  }

  void carregar(const std::string& url) override {
    depois([this, url] { webkit_web_view_load_uri(vista_, url.c_str()); });
  }
  void destruir() override {
    // This is a request to close, not a destruction: it passes through delete-event, so
    // ev_.ao_fechar can still refuse it.
    depois([this] { gtk_window_close(janela_); });
  }
  void trazer_pra_frente() override {
    depois([this] {
      gtk_window_deiconify(janela_);
      gtk_window_present(janela_);
    });
  }
  // Zero before rodar realizes the window and again after its loop ends; atributo answers -1 to a
  // zero handle and redesenhar_moldura ignores it.
  std::uint64_t hwnd() const override { return realizada_ ? reinterpret_cast<std::uint64_t>(this) : 0; }

  void rodar() {
    // Realized before it is shown, so antes_de_mostrar already sees a non-zero hwnd() and can set
    // the bar's colours before the window appears.
    gtk_widget_realize(GTK_WIDGET(janela_));
    realizada_ = true;
    if (ev_.antes_de_mostrar) ev_.antes_de_mostrar();
    gtk_widget_show_all(GTK_WIDGET(janela_));
    std::thread inicio;
    // A separate thread, because the callback may call no_principal, which needs the loop below to
    // be running.
    if (ev_.quando_abrir) inicio = std::thread(ev_.quando_abrir);
    gtk_main();
    realizada_ = false;
    // The controller's start thread works on this window; it ends with its wait.
    if (inicio.joinable()) inicio.join();
  }

  void pintar(bool escuro_definido, bool escuro, const std::string& barra, const std::string& texto) {
    if (escuro_definido) escuro_ = escuro;
    // An empty string keeps the colour already stored, so a call that changes only the bar
    // rebuilds the stylesheet with the current text colour.
    if (!barra.empty()) cor_barra_ = barra;
    if (!texto.empty()) cor_texto_ = texto;
    const std::string css = "headerbar{background:" + cor_barra_ + ";color:" + cor_texto_ +
                            ";border:none;box-shadow:none}headerbar *{color:" + cor_texto_ + "}";
    // Loading replaces the provider's previous rules, so repeated calls do not pile up; -1 means
    // the text ends at its terminator.
    gtk_css_provider_load_from_data(css_, css.c_str(), -1, nullptr);
  }
  void redesenhar() { gtk_widget_queue_draw(barra_); }

 private:
  static void ao_chamar(WebKitUserContentManager*, WebKitJavascriptResult* r, JanelaGtk* self) {
    JSCValue* v = webkit_javascript_result_get_js_value(r);
    gchar* texto = jsc_value_to_string(v);
    // With exceptions turned off, malformed text yields a discarded value, which is not an object
    // and is dropped on the next check.
    Json pedido = Json::parse(texto, nullptr, false);
    g_free(texto);
    if (!pedido.is_object()) return;
    // A missing id becomes 0, which the page never hands out, so an answer to it finds no promise
    // and does nothing.
    const auto id = pedido.value("id", 0);
    const auto nome = pedido.value("nome", std::string());
    // The arguments travel as JSON text: a page call with "a" and 2 hands the function ["a",2].
    const auto args = pedido.value("args", Json::array()).dump();
    // The lookup stays on the main thread and the function is copied into the worker. An unknown
    // name gives an empty function, which rejects the promise below.
    const auto it = self->ev_.expostas.find(nome);
    // Each call runs on a thread of its own; its answer resolves the page's promise on this thread.
    std::thread([self, id, fn = it == self->ev_.expostas.end() ? nullptr : it->second, args, nome] {
      bool ok = true;
      std::string resultado;
      try {
        if (!fn) throw std::runtime_error("no function " + nome);
        resultado = fn(args);
      } catch (const std::exception& e) {
        ok = false;
        // The text is pasted into a script as an expression, so the message is dumped as a quoted
        // JSON string; a function's own result must likewise be valid JSON.
        resultado = Json(e.what()).dump();
      }
      // For id 3 and an unknown name x this gives window.__qnResolver(3,false,"no function x").
      const std::string js = "window.__qnResolver(" + std::to_string(id) + "," + (ok ? "true" : "false") + "," +
                             resultado + ")";
      depois([self, js] { webkit_web_view_run_javascript(self->vista_, js.c_str(), nullptr, nullptr, nullptr); });
    }).detach();
  }

  // Returning TRUE means the decision was made here; FALSE leaves it to the engine, which happens
  // only for responses the view can display.
  static gboolean ao_decidir(WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType tipo, JanelaGtk* self) {
    if (tipo == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
      auto* r = WEBKIT_RESPONSE_POLICY_DECISION(d);
      if (webkit_response_policy_decision_is_mime_type_supported(r)) return FALSE;
      // Not shown by the view: a download, allowed only from the base's own pages.
      const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(r));
      // Without a permissao callback nothing is downloaded.
      const bool pode = self->ev_.permissao && self->ev_.permissao("MultipleAutomaticDownloads", uri ? uri : "");
      pode ? webkit_policy_decision_download(d) : webkit_policy_decision_ignore(d);
      return TRUE;
    }
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(d);
    WebKitNavigationAction* acao = webkit_navigation_policy_decision_get_navigation_action(nav);
    const char* u = webkit_uri_request_get_uri(webkit_navigation_action_get_request(acao));
    const std::string url = u ? u : "";
    // Without a rota callback every address counts as "dentro" and loads in the view.
    const std::string rota = self->ev_.rota ? self->ev_.rota(url) : "dentro";
    if (tipo == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      // No second view is ever opened: unless the route is "recusa", the address goes to
      // abrir_fora, even when it is "dentro".
      webkit_policy_decision_ignore(d);
      if (rota != "recusa" && self->ev_.abrir_fora) self->ev_.abrir_fora(url);
      return TRUE;
    }
    if (rota == "dentro") {
      webkit_policy_decision_use(d);
      return TRUE;
    }
    // Anything but "dentro" stays out of the view; "fora" is handed to abrir_fora and other values
    // are dropped.
    webkit_policy_decision_ignore(d);
    if (rota == "fora" && self->ev_.abrir_fora) self->ev_.abrir_fora(url);
    return TRUE;
  }

  static gboolean ao_pedir_permissao(WebKitWebView*, WebKitPermissionRequest* p, JanelaGtk*) {
    // No permission kind of this engine is one the window grants.
    webkit_permission_request_deny(p);
    return TRUE;
  }

  static gboolean ao_pedir_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                                JanelaGtk* self) {
    // Filled in menu order, separators included, so an index in this list is also the item's
    // position in the menu.
    std::vector<std::pair<std::string, std::string>> itens;
    for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next) {
      auto* item = static_cast<WebKitContextMenuItem*>(l->data);
      if (webkit_context_menu_item_is_separator(item))
        itens.emplace_back("separator", "Separator");
      else
        itens.emplace_back(nome_da_acao(webkit_context_menu_item_get_stock_action(item)),
                           webkit_context_menu_item_get_submenu(item) ? "Submenu" : "Command");
    }
    const auto tirar = self->ev_.itens_a_tirar ? self->ev_.itens_a_tirar(itens) : std::vector<int>{};
    // Removal goes from the last index to the first, so earlier positions stay valid: for 1 and 3,
    // item 3 goes first, whereas removing 1 first would shift it to 2. This relies on
    // itens_a_tirar returning ascending indexes.
    for (auto it = tirar.rbegin(); it != tirar.rend(); ++it)
      webkit_context_menu_remove(menu, webkit_context_menu_get_item_at_position(menu, static_cast<guint>(*it)));
    // TRUE suppresses the menu, so one left without items is not shown.
    return webkit_context_menu_get_n_items(menu) == 0;
  }

  static gboolean ao_fechar(GtkWidget*, GdkEvent*, JanelaGtk* self) {
    // TRUE keeps the window open. With no callback, or one that returns true, GTK goes on to
    // destroy it.
    return self->ev_.ao_fechar && !self->ev_.ao_fechar();
  }

  pj::Opcoes opcoes_;
  pj::Eventos ev_;
  GtkWindow* janela_ = nullptr;
  GtkWidget* barra_ = nullptr;
  GtkCssProvider* css_ = nullptr;
  WebKitWebView* vista_ = nullptr;
  std::atomic<bool> realizada_{false};
  bool escuro_ = true;
  std::string cor_barra_ = "#0a0e18", cor_texto_ = "#e6ecf7";
};

class MotorGtk : public pj::Motor {
 public:
  bool tem_navegador() const override { return true; }
  std::unique_ptr<pj::Janela> criar(const pj::Opcoes& o, pj::Eventos e) override {
    // Set before the window is built, because GTK uses the program name to identify new windows to
    // the desktop.
    if (!o.id_do_app.empty()) g_set_prgname(o.id_do_app.c_str());
    std::unique_ptr<pj::Janela> j;
    no_principal([&] { j = std::make_unique<JanelaGtk>(o, std::move(e)); });
    return j;
  }
  // Blocks in the GTK loop on the calling thread, which must be the main one. The cast is
  // unchecked, so j must come from criar.
  void rodar(pj::Janela& j) override { static_cast<JanelaGtk&>(j).rodar(); }
  void aviso(const std::string& texto, const std::string& titulo) override {
    no_principal([&] {
      // The "%s" format keeps percent signs in the message from being read as directives.
      GtkWidget* d = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s",
                                            texto.c_str());
      gtk_window_set_title(GTK_WINDOW(d), titulo.c_str());
      gtk_window_set_keep_above(GTK_WINDOW(d), TRUE);
      gtk_dialog_run(GTK_DIALOG(d));
      gtk_widget_destroy(d);
    });
  }
  bool confirmar(const std::string& titulo, const std::string& texto, std::uint64_t) override {
    bool sim = true;
    no_principal([&] {
      GtkWidget* d = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING, GTK_BUTTONS_YES_NO, "%s",
                                            texto.c_str());
      gtk_window_set_title(GTK_WINDOW(d), titulo.c_str());
      gtk_dialog_set_default_response(GTK_DIALOG(d), GTK_RESPONSE_NO);
      // Only the Yes button counts as consent; closing the dialog gives another response and so
      // returns false.
      sim = gtk_dialog_run(GTK_DIALOG(d)) == GTK_RESPONSE_YES;
      gtk_widget_destroy(d);
    });
    return sim;
  }
  std::optional<std::pair<int, int>> area_de_trabalho() override {
    std::optional<std::pair<int, int>> r;
    no_principal([&] {
      GdkDisplay* d = gdk_display_get_default();
      GdkMonitor* m = d ? gdk_display_get_primary_monitor(d) : nullptr;
      // Some displays report no primary monitor; the first one is used then. With no display or
      // monitor the result stays empty.
      if (!m && d && gdk_display_get_n_monitors(d) > 0) m = gdk_display_get_monitor(d, 0);
      if (!m) return;
      GdkRectangle a;
      gdk_monitor_get_workarea(m, &a);  // logical pixels
      if (a.width > 0 && a.height > 0) r = std::pair{a.width, a.height};
    });
    return r;
  }
  int atributo(std::uint64_t hwnd, int qual, std::uint32_t valor) override {
    if (hwnd == 0) return -1;
    // The handle is the address given by JanelaGtk::hwnd(), so it is valid only while that window
    // exists.
    auto* j = reinterpret_cast<JanelaGtk*>(hwnd);
    int r = 0;
    no_principal([&] {
      switch (qual) {
        case pj::ATRIBUTO_ESCURO:
        case pj::ATRIBUTO_ESCURO_ANTIGO: j->pintar(true, valor != 0, "", ""); break;
        case pj::ATRIBUTO_COR_DA_BARRA: j->pintar(false, false, hex(valor), ""); break;
        case pj::ATRIBUTO_COR_DO_TEXTO: j->pintar(false, false, "", hex(valor)); break;
        // An unknown attribute changes nothing and returns -1; the handled ones return 0.
        default: r = -1;
      }
    });
    return r;
  }
  void redesenhar_moldura(std::uint64_t hwnd) override {
    if (hwnd) depois([j = reinterpret_cast<JanelaGtk*>(hwnd)] { j->redesenhar(); });
  }
};

}  // namespace

extern "C" __attribute__((visibility("default"))) pj::Motor* qn_motor_da_janela() {
  // The first call settles everything: its thread becomes the GTK main thread, and if GTK cannot
  // start, later calls get null as well without trying again.
  static MotorGtk* motor = [] () -> MotorGtk* {
    if (!gtk_init_check(nullptr, nullptr)) return nullptr;
    g_principal = std::this_thread::get_id();
    return new MotorGtk;
  }();
  return motor;
}
