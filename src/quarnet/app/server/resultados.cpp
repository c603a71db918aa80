#include "quarnet/app/server/resultados.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <deque>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <filesystem>
#include <functional>
#include <span>
#include <map>
#include <set>

#include "platform/logging.hpp"
#include "quarnet/app/remedida/remedida.hpp"
#include "quarnet/app/server/constantes.hpp"
#include "quarnet/app/server/fabricas_do_ativo.hpp"
#include "quarnet/app/server/resultados_comum.hpp"
#include "quarnet/app/server/internos.hpp"
#include "quarnet/app/server/lugar_das_fatias.hpp"
#include "quarnet/app/server/manipuladores.hpp"
#include "quarnet/app/server/metricas.hpp"
#include "quarnet/app/server/modelos.hpp"
#include "quarnet/app/server/registros.hpp"
#include "quarnet/app/server/traducao.hpp"
#include "quarnet/erros/erros.hpp"
#include "quarnet/factory/backtest/records.hpp"
#include "quarnet/factory/backtest/tier2.hpp"
#include "quarnet/factory/bank/hub/central.hpp"
#include "quarnet/factory/bank/store.hpp"
#include "quarnet/factory/catalog/presets.hpp"
#include "quarnet/factory/codegen/mql5/emitter.hpp"
#include "quarnet/factory/codegen/regra.hpp"
#include "quarnet/factory/data/assets.hpp"
#include "quarnet/factory/data/instrument.hpp"
#include "quarnet/factory/data/series.hpp"
#include "quarnet/factory/data/windows.hpp"
#include "quarnet/factory/eval/foto.hpp"
#include "quarnet/factory/funnel/crossmarket.hpp"
#include "quarnet/factory/funnel/multitf.hpp"
#include "quarnet/factory/genome/mirror.hpp"
#include "quarnet/factory/genome/serialize.hpp"
#include "quarnet/factory/medidas/janelas.hpp"
#include "quarnet/factory/medidas/remedir.hpp"
#include "quarnet/factory/medidas/vizinho.hpp"
#include "quarnet/factory/studio/refine.hpp"
#include "quarnet/factory/studio/reteste.hpp"
#include "quarnet/factory/studio/surface.hpp"
#include "quarnet/i18n/fmt.hpp"
#include "quarnet/i18n/frases.hpp"
#include "quarnet/i18n/i18n.hpp"
#include "quarnet/py/json_pick.hpp"
#include "quarnet/py/json_writer.hpp"
#include "quarnet/py/number.hpp"
#include "quarnet/py/text.hpp"
#include "quarnet/py/time.hpp"
#include "quarnet/py/value.hpp"

namespace quarnet::app::server {
namespace medidas = factory::medidas;

namespace bank = factory::bank;
using namespace resultados_comum;

// ---- handlers --------------------------------------------------------------------------------

struct Resultados {
  Aplicacao& app;
  std::shared_ptr<remedida::Remedidas> remedidas;

  std::unique_ptr<bank::Databank> abrir() const { return app.bank(); }

  // Rows carry no stored phrase of their own (the skip reason starts with its stage key), so they
  // go out as built: rendering would only re-read every JSON column of thousands of rows. A row
  // whose stored record cannot be read (logged once) goes out as unreadable: its id, factory, hash
  // and status, "ilegivel" and the sentence that says so; the rest are answered.
  Json linha(LinhasDaFabrica& fabrica, bank::StrategyListRow r) const {
    if (legivel_na_lista(r)) return fabrica.linha(std::move(r));
    return ilegivel(r);
  }

  // linha()'s text written with `w`.
  void escrever_linha(py::JsonWriter& w, LinhasDaFabrica& fabrica, const bank::StrategyListRow& r) const {
    if (legivel_na_lista(r)) return fabrica.escrever(w, r);
    w.value(ilegivel(r));
  }

  // Whether a list can type the row: a readable record whose origin (the number the list shows it
  // by) reads as a number. One that does not is logged once and listed as unreadable.
  bool legivel_na_lista(const bank::StrategyListRow& r) const {
    if (bank::avisar_se_ilegivel(r, app.db_path())) return false;
    const auto motivo = origem_ilegivel(r.guardado(&bank::StrategyRow::origem_sid));
    if (!motivo) return true;
    const Json& id = campo(r.columns, "id");
    bank::avisar_ilegivel(id.is_number_integer() ? std::to_string(id.get<int64_t>()) : py::dumps(id), *motivo,
                          app.db_path());
    return false;
  }

  static Json ilegivel(const bank::StrategyListRow& r) {
    const Json& id = campo(r.columns, "id");
    return Json{{"id", id},
                {"run_id", r.guardado(&bank::StrategyRow::run_id)},
                {"hash", campo(r.columns, "hash")},
                {"status", r.guardado(&bank::StrategyRow::status_guardado)},
                {"numero", id},
                {"ilegivel", true},
                {"ilegivel_texto", i18n::t("erro.estrategia_ilegivel_na_lista", Json{{"id", id}})}};
  }

  Json linhas(bank::StrategyListRows rows, const Json& run) const {
    LinhasDaFabrica fabrica(run);
    Json out = Json::array();
    out.get_ref<Json::array_t&>().reserve(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) out.push_back(linha(fabrica, rows.take(i)));
    return out;
  }

  // A factory's list as one value: every row read, then turned into the list's rows.
  Json lista_de_uma_vez(int64_t run_id, const std::string& status, const std::string& order_by) const {
    bank::StrategyListRows rows;
    Json run;
    {
      auto b = abrir();
      rows = b->strategy_list_rows(run_id, status_ou_nada(status), order_by);
      run = b->get_run(run_id);
    }
    return linhas(std::move(rows), run);
  }

  // A factory's list being written: the order read first (ids and the order column), then the
  // whole rows a slice at a time.
  struct ListaEmEscrita {
    std::unique_ptr<bank::Databank> b;
    std::vector<int64_t> ids;
    Json run;
    std::size_t de = 0;    // the next slice starts at this id
    bool escrita = false;  // a row was written
    std::unique_ptr<LugarDasFatias> lugar;  // the slices' room in the answer's memory (none: not counted)
  };
  static constexpr std::size_t kPorLeitura = 400;  // rows read per statement

  ListaEmEscrita comecar_lista(int64_t run_id, const std::string& status, const std::string& order_by) const {
    ListaEmEscrita e;
    e.b = abrir();
    e.ids = e.b->list_strategy_ids(run_id, status_ou_nada(status), order_by);
    e.run = e.b->get_run(run_id);
    return e;
  }

  // A factory's list written as it is read (comecar_lista, escrever_fatias, terminar_lista), so
  // that neither the rows nor the list are ever held whole as values.
  template <class Fatia>
  void escrever_lista(int64_t run_id, const std::string& status, const std::string& order_by,
                      const std::function<Fatia(std::string&&, bool)>& fechar,
                      const std::function<void(Fatia&&)>& entregar) const {
    ListaEmEscrita e = comecar_lista(run_id, status, order_by);
    escrever_fatias(e, fechar, entregar, e.ids.size());
    terminar_lista(e, fechar, entregar);
  }

  // The closing bracket (the whole list "[]" when no row was written), the last piece.
  template <class Fatia>
  static void terminar_lista(const ListaEmEscrita& e, const std::function<Fatia(std::string&&, bool)>& fechar,
                             const std::function<void(Fatia&&)>& entregar) {
    entregar(fechar(std::string(e.escrita ? "]" : "[]"), true));
  }

  // The list's slices from `e.de` up to the id `ate`. This thread reads the slices; a few others
  // turn each slice's rows into list rows and write them, and `fechar` makes the slice's result
  // of that text (the closing bracket's last, with `ultimo`). `entregar` receives each slice's
  // result in the list's order, on this thread. The texts in a row are json()'s text for the value.
  template <class Fatia>
  void escrever_fatias(ListaEmEscrita& e, const std::function<Fatia(std::string&&, bool)>& fechar,
                       const std::function<void(Fatia&&)>& entregar, std::size_t ate) const {
    static constexpr std::size_t kEmCurso = 6;  // slices being written while the next is read
    auto& b = e.b;
    const std::vector<int64_t>& ids = e.ids;
    const Json& run = e.run;
    ate = std::min(ate, ids.size());
    std::deque<std::future<Fatia>> em_curso;
    const auto colher = [&] {
      Fatia f = em_curso.front().get();
      em_curso.pop_front();
      entregar(std::move(f));
      if (e.lugar) e.lugar->entregue();
    };
    bool& escrita = e.escrita;  // a row was written before this slice
    try {
      for (std::size_t& de = e.de; de < ate; de += kPorLeitura) {
        const std::span<const int64_t> fatia(ids.data() + de, std::min(kPorLeitura, ids.size() - de));
        std::shared_ptr<LugarDasFatias::Fatia> lugar;  // its room, taken before its rows are read
        while (e.lugar && !(lugar = e.lugar->para_mais_uma(!em_curso.empty()))) colher();
        auto rows = std::make_shared<bank::StrategyListRows>(b->strategy_list_rows_by_ids(fatia));
        if (rows->empty()) {
          if (e.lugar) e.lugar->desfazer();
          continue;
        }
        const char abre = escrita ? ',' : '[';
        escrita = true;
        const auto escrever = [this, rows, abre, &run, &fechar, lugar, medir = e.lugar.get()] {
          // What each row's context gives is worked out again per slice: the memo is the slice's.
          LinhasDaFabrica fabrica(run);
          std::string texto(1, abre);
          py::JsonWriter w(texto, py::DumpOptions{.ensure_ascii = false, .compact = true}, true);
          // The rows were allocated by the reading thread: freed together once the slice is
          // written, not one by one as they go, they hold that thread up less at its allocator.
          std::vector<bank::StrategyListRow> escritas;
          escritas.reserve(rows->size());
          for (std::size_t i = 0; i < rows->size(); ++i) {
            if (i) texto.push_back(',');
            escritas.push_back(rows->take(i));
            escrever_linha(w, fabrica, escritas.back());
          }
          escritas.clear();
          *rows = {};
          const std::size_t bytes = texto.size();
          Fatia f = fechar(std::move(texto), false);
          if (lugar) medir->feita(*lugar, bytes, LugarDasFatias::tamanho(f));
          return f;
        };
        while (em_curso.size() >= kEmCurso) colher();
        try {
          em_curso.push_back(std::async(std::launch::async, escrever));
        } catch (const std::system_error&) {
          std::promise<Fatia> agora;  // no thread to spare: the slice is written here
          agora.set_value(escrever());
          em_curso.push_back(agora.get_future());
        }
      }
      while (!em_curso.empty()) colher();
    } catch (...) {
      // They read `run` and `fechar`; the one whose result raised was taken already.
      for (auto& f : em_curso)
        if (f.valid()) f.wait();
      throw;
    }
  }

  // The list's text, whole.
  std::string texto_da_lista(int64_t run_id, const std::string& status, const std::string& order_by) const {
    std::string texto;
    escrever_lista<std::string>(
        run_id, status, order_by, [](std::string&& t, bool) { return std::move(t); },
        [&texto](std::string&& t) { texto += t; });
    return texto;
  }

  // The list's text in gzip form, each slice compressed on its writer's thread; absent when zlib
  // failed.
  std::optional<std::string> gzip_da_lista(int64_t run_id, const std::string& status,
                                           const std::string& order_by) const {
    GzipAosPedacos z;
    escrever_lista<GzipAosPedacos::Pedaco>(
        run_id, status, order_by,
        // Every piece ends on a sync flush; terminar ends the stream after the closing bracket.
        [](std::string&& t, bool) { return GzipAosPedacos::comprimir(t, false); },
        [&z](GzipAosPedacos::Pedaco&& p) { z.juntar(std::move(p)); });
    std::string nada;
    return z.terminar(nada);
  }

  // The list as an answer that holds a few slices at a time: the first slice written here (so
  // that a list the memory cannot hold a slice of is refused before any byte goes), the rest while
  // the answer goes out; a list of one slice goes whole. `fechar` makes each slice's piece (on the
  // writers' threads), `em_bytes` the piece's bytes, in order, and `fim` (when given) the bytes
  // that end the body. Bytes that cannot be made leave the answer unmade before its first byte,
  // and cut its body after it. In gzip form the bytes are the gzip stream's, gzip_da_lista's. The
  // slices take their room in `memoria` (LugarDasFatias).
  template <class Fatia>
  std::optional<Resposta> aos_pedacos(int64_t run_id, const std::string& status, const std::string& order_by,
                                      bool gzip, std::function<Fatia(std::string&&, bool)> fechar,
                                      std::function<std::optional<std::string>(Fatia&&)> em_bytes,
                                      std::function<std::optional<std::string>()> fim,
                                      const std::shared_ptr<MemoriaDaResposta>& memoria) const {
    using Entrega = std::function<void(Fatia&&)>;
    struct SemBytes {};
    auto e = std::make_shared<ListaEmEscrita>(comecar_lista(run_id, status, order_by));
    if (memoria) e->lugar = std::make_unique<LugarDasFatias>(memoria);
    Resposta r;
    std::string& corpo = gzip ? r.corpo_gzip : r.corpo;
    const auto juntar = [&corpo](std::optional<std::string> b) {
      if (!b) throw SemBytes{};
      corpo += *b;
    };
    const Entrega no_corpo = [&](Fatia&& f) { juntar(em_bytes(std::move(f))); };
    try {
      escrever_fatias(*e, fechar, no_corpo, kPorLeitura);
      if (e->de >= e->ids.size()) {
        terminar_lista(*e, fechar, no_corpo);
        if (fim) juntar(fim());
        return r;
      }
    } catch (const SemBytes&) {
      return std::nullopt;
    }
    r.resto_em_gzip = gzip;
    r.resto_do_corpo = [this, e, fechar, em_bytes, fim](const std::function<bool(std::string&&)>& mandar) {
      const auto adiante = [&mandar](std::optional<std::string> b) {
        if (!b) throw std::runtime_error("the list's gzip form failed after its head");
        if (!mandar(std::move(*b))) throw ClienteSaiu{};
      };
      const Entrega entregar = [&](Fatia&& f) { adiante(em_bytes(std::move(f))); };
      if (e->lugar) e->lugar->depois_da_cabeca();
      try {
        escrever_fatias(*e, fechar, entregar, e->ids.size());
        terminar_lista(*e, fechar, entregar);
        if (fim) adiante(fim());
      } catch (const ClienteSaiu&) {
        // the client is gone: nothing more to make
      }
      e->b.reset();
    };
    return r;
  }

  // The list's text in pieces.
  Resposta lista_aos_pedacos(int64_t run_id, const std::string& status, const std::string& order_by,
                             const std::shared_ptr<MemoriaDaResposta>& memoria) const {
    return *aos_pedacos<std::string>(
        run_id, status, order_by, false, [](std::string&& t, bool) { return std::move(t); },
        [](std::string&& t) { return std::optional<std::string>(std::move(t)); }, nullptr, memoria);
  }

  // The list's gzip form in pieces, each slice compressed on its writer's thread and ended on a
  // sync flush, the stream ended after the closing bracket; absent when zlib failed on the first.
  std::optional<Resposta> gzip_aos_pedacos(int64_t run_id, const std::string& status,
                                           const std::string& order_by,
                                           const std::shared_ptr<MemoriaDaResposta>& memoria) const {
    using Pedaco = GzipAosPedacos::Pedaco;
    auto z = std::make_shared<GzipEmFluxo>();
    return aos_pedacos<Pedaco>(
        run_id, status, order_by, true,
        [](std::string&& t, bool) { return GzipAosPedacos::comprimir(t, false); },
        [z](Pedaco&& p) { return z->seguir(std::move(p)); },
        [z] { return z->terminar(GzipAosPedacos::comprimir({}, true)); }, memoria);
  }

  Resposta listar(Chamada& c) const {
    const int64_t run_id = c.path["run_id"].get<int64_t>();
    const Json& st = c.query["status"];
    const std::string status = st.is_string() ? st.get<std::string>() : "";
    const std::string& order_by = c.query["order_by"].get_ref<const std::string&>();
    Resposta r;
    // A client that takes gzip gets the list compressed as it is written and goes out: neither the
    // text nor its gzip form is ever whole in memory. A range or a client without gzip gets the text.
    const Pedido& p = c.pedido;
    try {
      if (p.metodo == "GET" && !p.cabecalho("Range") && aceita_gzip(p)) {
        if (auto z = gzip_aos_pedacos(run_id, status, order_by, p.memoria)) return std::move(*z);
      }
      // A client without gzip gets the text as it is written, a few slices held at a time.
      if (p.metodo == "GET" && !p.cabecalho("Range"))
        return lista_aos_pedacos(run_id, status, order_by, p.memoria);
      r.corpo = texto_da_lista(run_id, status, order_by);
    } catch (const std::bad_alloc&) {
      // Short of memory for the answer: said in words, the bank untouched.
      throw i18n::ErroDeTela("erro.lista_sem_memoria", Json::object(), 503);
    } catch (const sqlite::DatabaseError& e) {
      // The same want of memory met by SQLite while it read the rows.
      if (e.code() == SQLITE_NOMEM) throw i18n::ErroDeTela("erro.lista_sem_memoria", Json::object(), 503);
      throw;
    }
    return r;
  }

  Resposta arquivadas(Chamada& c) const {
    const int64_t run_id = c.path["run_id"].get<int64_t>();
    bank::StrategyListRows rows;
    Json run;
    {
      auto b = abrir();
      rows = b->arquivada_list_rows(run_id, c.query["order_by"].get<std::string>());
      run = b->get_run(run_id);
    }
    return json(linhas(std::move(rows), run));
  }

  Resposta detalhe_da_estrategia(Chamada& c) const {
    const int64_t sid = c.path["sid"].get<int64_t>();
    std::optional<bank::StrategyRow> linha;
    Json run;
    {
      auto b = abrir();
      linha = b->strategy_row_como_guardada(sid);
      if (linha) run = b->get_run(bank::as_int(linha->run_id));
    }
    if (!linha) throw i18n::ErroDeTela("erro.estrategia", Json::object(), 404);
    const factory::genome::GenomePtr g = genoma_legivel(*linha, app.db_path());
    exigir_colunas_em_json(*linha, app.db_path());
    const Json ctx = bank::contexto_da_estrategia(*linha, run);
    // The answer is the row as it stands, completed.
    Json s = std::move(linha->columns);
    s["rule"] = regra_no_idioma(*linha, ctx, c.query["lang"].get<std::string>(), g.get());
    if (const auto m = bank::read_json(s["metrics_json"]); m && py::member(*m, "origem") == "refino")
      s["origem_regra"] = regra_da_mae_no_idioma(*m, ctx, c.query["lang"].get<std::string>());
    Json falta = Json::array();
    for (const std::string& u : factory::codegen::mql5::unsupported(*g)) falta.push_back(u);
    s["exportable"] = falta.empty();
    s["unsupported"] = std::move(falta);
    for (const char* k : {"symbol", "timeframe", "date_from", "date_to"}) s[k] = texto_ou_vazio(campo(ctx, k));
    s["contexto_presumido"] = py::truthy(campo(ctx, "presumido"));
    return json(i18n::traduzir_frases(pf_so_em_dolar(std::move(s))));
  }

  Resposta impacto(Chamada& c) const {
    ImpactoIn in;
    in.preencher(c.corpo);
    Json itens = Json::array();
    std::vector<int64_t> alvo;
    int64_t n_central = 0, n_colecao = 0, n_portfolio = 0;
    {
      auto b = abrir();
      if (!in.ids.empty()) {
        alvo = in.ids;
      } else if (in.run_id && (in.all || !in.status.empty())) {
        alvo = b->list_strategy_ids(*in.run_id, status_ou_nada(in.status));
      }
      const Referencias ref(*b, alvo);
      for (int64_t sid : alvo) {
        const auto s = ref.estrategias.find(sid);
        if (s != ref.estrategias.end() && ref.centrais.count(s->second.run_id)) ++n_central;
        Json colecoes = Json::array();
        if (auto it = ref.colecoes.find(sid); it != ref.colecoes.end())
          for (const auto& [id, nome] : it->second)
            if (texto_ou_vazio(nome) != bank::Databank::MASTER) colecoes.push_back(Json{{"id", id}, {"name", nome}});
        Json portfolios = Json::array();
        if (auto it = ref.portfolios.find(sid); it != ref.portfolios.end())
          for (const auto& [pid, nome] : it->second) portfolios.push_back(Json{{"id", pid}, {"name", nome}});
        if (colecoes.empty() && portfolios.empty()) continue;
        n_colecao += !colecoes.empty();
        n_portfolio += !portfolios.empty();
        const bool com_origem = s != ref.estrategias.end() && s->second.origem_sid != 0;
        itens.push_back(Json{{"id", sid},
                             {"numero", com_origem ? s->second.origem_sid : sid},
                             {"colecoes", std::move(colecoes)},
                             {"portfolios", std::move(portfolios)}});
      }
    }
    const int64_t n = static_cast<int64_t>(alvo.size());
    const int64_t n_ref = static_cast<int64_t>(itens.size());
    return json(Json{{"itens", std::move(itens)},
                     {"central", n > 0 && n_central == n},
                     {"n_alvo", n},
                     {"n_referenciadas", n_ref},
                     {"n_em_colecao", n_colecao},
                     {"n_em_portfolio", n_portfolio}});
  }

  // Deletes each target in its own commit; a target whose deletion fails is skipped uncounted.
  // The rows really deleted: ids the bank does not hold, and repeats, count nothing.
  static int64_t apagar_cada(bank::Databank& b, const std::vector<int64_t>& alvo,
                             std::vector<int64_t>* portfolios = nullptr) {
    return static_cast<int64_t>(b.delete_strategies(alvo, portfolios).size());
  }

  Resposta apagar_da_fabrica(Chamada& c) const {
    const int64_t run_id = c.path["run_id"].get<int64_t>();
    DeleteIn in;
    in.preencher(c.corpo);
    auto b = abrir();
    std::vector<int64_t> alvo;
    if (!in.ids.empty()) {
      alvo = in.ids;
    } else if (in.all || !in.status.empty()) {
      const auto status = in.all ? std::nullopt : status_ou_nada(in.status);
      alvo = b->list_strategy_ids(run_id, status);
    }
    // A failed copy refuses the request (409) before anything is deleted.
    const std::string aviso = alvo.empty() ? "" : app.backup_antes("antes-limpar-banco");
    Json out;
    out["deleted"] = apagar_cada(*b, alvo);
    out["remaining"] = b->count_strategies(run_id);
    out["arquivadas"] = b->count_arquivadas(run_id);
    if (!aviso.empty()) out["aviso_backup"] = aviso;
    return json(out);
  }

  Resposta apagar_global(Chamada& c) const {
    DeleteIn in;
    in.preencher(c.corpo);
    const std::vector<int64_t>& alvo = in.ids;
    const std::string aviso = alvo.empty() ? "" : app.backup_antes("antes-apagar-estrategias");
    std::vector<int64_t> afetados_em_ordem;
    int64_t feitas = 0;
    {
      auto b = abrir();
      feitas = apagar_cada(*b, alvo, &afetados_em_ordem);
    }
    // The portfolios that lost members are computed again, once the bank is closed.
    app.metricas()->enfileirar(afetados_em_ordem);
    Json out{{"deleted", feitas}, {"portfolios_afetados", json_de_lista(afetados_em_ordem)}};
    if (!aviso.empty()) out["aviso_backup"] = aviso;
    return json(out);
  }

  Resposta arquivar(Chamada& c, bool arquivar) const {
    ArquivarIn in;
    in.preencher(c.corpo);
    auto b = abrir();
    const Json ids = json_de_lista(in.ids);
    if (arquivar) return json(Json{{"arquivadas", b->arquivar(ids)}});
    return json(Json{{"desarquivadas", b->desarquivar(ids)}});
  }

  Resposta previa(Chamada& c) const {
    const Json run_id = c.query["run_id"];
    auto b = abrir();
    const std::vector<int64_t> alvo = b->arquivaveis(run_id);
    int64_t n_ativas = 0;
    // Strategies not in use among those n_ativas counts: without a factory the Central's own
    // archivable copies are left out, so that the difference counts strategies of one scope.
    int64_t n_livres_no_escopo = static_cast<int64_t>(alvo.size());
    if (!run_id.is_null()) {
      n_ativas = b->count_strategies(run_id.get<int64_t>());
    } else if (bank::hub::tem_coluna(*b, "runs", "hub")) {
      // The active strategies of the factories the factory list shows (the Central is not one).
      n_ativas = bank::as_int(b->con()
                                  .execute("SELECT COUNT(*) FROM strategies WHERE run_id IN "
                                           "(SELECT id FROM runs WHERE COALESCE(hub, 0) = 0)" +
                                           b->so_ativas())
                                  .scalar());
      std::vector<int64_t> da_central = b->con().column_integers(
          "SELECT id FROM strategies WHERE run_id IN (" + std::string(bank::hub::SO_DA_CENTRAL) + ")", 0);
      std::sort(da_central.begin(), da_central.end());
      for (int64_t sid : alvo) n_livres_no_escopo -= std::binary_search(da_central.begin(), da_central.end(), sid);
    } else {
      n_ativas = bank::as_int(
          b->con().execute("SELECT COUNT(*) FROM strategies WHERE run_id IN (SELECT id FROM runs)" + b->so_ativas()).scalar());
    }
    const int64_t n_arquivadas = b->count_arquivadas(run_id);
    return json(Json{{"n_arquivaveis", static_cast<int64_t>(alvo.size())},
                     {"n_ativas", n_ativas},
                     {"n_em_uso", n_ativas - n_livres_no_escopo},
                     {"n_arquivadas", n_arquivadas}});
  }

  // The trades of `tr`'s basket (`tr` alone when it is not a basket step), in the run's order.
  static std::vector<const factory::backtest::Trade*> trades_da_cesta(
      const std::vector<factory::backtest::Trade>& trades, const factory::backtest::Trade& tr) {
    std::vector<const factory::backtest::Trade*> cesta_trades;
    if (tr.cesta_id != 0) {
      for (const auto& t : trades)
        if (t.cesta_id == tr.cesta_id) cesta_trades.push_back(&t);
    } else {
      cesta_trades.push_back(&tr);
    }
    return cesta_trades;
  }

  // The candles from bar `a` to bar `z`, prices at the tick's decimals, those the trade held marked.
  static Json velas_do_trade(const factory::data::OhlcvView& v, const factory::backtest::Trade& tr, int64_t a,
                             int64_t z, int casas) {
    auto preco = [casas](double x) { return py::round(x, casas); };
    Json bars = Json::array();
    for (int64_t k = a; k <= z; ++k) {
      const auto u = static_cast<std::size_t>(k);
      const std::string t = v.time ? py::format_naive_stamp((*v.time)[u]).substr(0, 16) : "";
      bars.push_back(Json{{"o", preco(v.open[u])},
                          {"h", preco(v.high[u])},
                          {"l", preco(v.low[u])},
                          {"c", preco(v.close[u])},
                          {"t", t},
                          {"dentro", tr.entry_idx <= k && k <= tr.exit_idx}});
    }
    return bars;
  }

  // A basket step's basket: its steps by entry (bars counted from `a`), its mode and levels as the
  // run recorded them (`cestas`).
  static Json cesta_do_trade(const Json& cestas, const factory::backtest::Trade& tr,
                             const std::vector<const factory::backtest::Trade*>& cesta_trades, int64_t a, int casas) {
    auto preco = [casas](double x) { return py::round(x, casas); };
    const Json& rec = campo(cestas, std::to_string(tr.cesta_id));
    std::vector<const factory::backtest::Trade*> degraus = cesta_trades;
    std::stable_sort(degraus.begin(), degraus.end(),
                     [](const auto* x, const auto* y) { return x->entry_idx < y->entry_idx; });
    Json lista = Json::array();
    for (const auto* d : degraus) lista.push_back(Json{{"i", d->entry_idx - a}, {"preco", preco(d->entry_price)}});
    auto nivel = [&](std::string_view k) -> Json {
      const Json& x = campo(rec, k);
      return x.is_number() ? Json(preco(x.get<double>())) : Json(nullptr);
    };
    const Json& modo = campo(rec, "modo");
    return Json{{"id", tr.cesta_id},
                {"modo", modo.is_string() ? modo : Json("")},
                {"degraus", std::move(lista)},
                {"pico", nivel("pico")},
                {"gatilho", nivel("gatilho")}};
  }

  // The candles around one trade of a re-run on the strategy's birth data, with the lines, marks
  // and verdict of its rules and, for a basket step, the whole basket.
  Resposta barras_do_trade(Chamada& c) const {
    const int64_t sid = c.path["sid"].get<int64_t>();
    const auto [s, run] = estrategia_e_fabrica(*abrir(), sid);
    const Json rc = bank::contexto_da_estrategia(s, run);
    const std::string csv = arquivo_de_precos(rc);
    const auto g = factory::genome::genome_from_dict(py::loads(s.genome_json));
    const medidas::Serie completa = factory::data::load_series(csv);
    const medidas::Serie serie = medidas::slice_ohlcv(completa, texto_ou_vazio(campo(rc, "date_from")),
                                                      texto_ou_vazio(campo(rc, "date_to")));
    const Json& exec_guardado = campo(rc, "exec");
    const auto cfg = medidas::exec_cfg_do_contexto(py::truthy(exec_guardado) ? exec_guardado : Json(nullptr));
    const factory::funnel::PeerSeries peer = vizinho_ou_409(rc, *g, serie->view());
    const factory::data::OhlcvView v = serie->view();
    factory::indicators::IndicatorCache cache =
        peer ? factory::indicators::IndicatorCache(v, peer->view()) : factory::indicators::IndicatorCache(v);
    const factory::backtest::BacktestRun r = factory::backtest::backtest_tier2(*g, cache, cfg);
    const auto& trades = r.trades;
    const int64_t i = c.query["i"].get<int64_t>();
    if (i < 0 || i >= static_cast<int64_t>(trades.size()))
      throw i18n::ErroDeTela("erro.trade", Json{{"i", i18n::n(i)}, {"total", i18n::n(static_cast<int64_t>(trades.size()))}},
                             404);
    const auto& tr = trades[static_cast<std::size_t>(i)];
    const int64_t folga = std::max<int64_t>(0, std::min<int64_t>(60, c.query["folga"].get<int64_t>()));

    const std::vector<const factory::backtest::Trade*> cesta_trades = trades_da_cesta(trades, tr);
    int64_t primeira = tr.entry_idx;
    for (const auto* t : cesta_trades) primeira = std::min(primeira, t->entry_idx);
    const int64_t n = static_cast<int64_t>(v.close.size());
    const int64_t a = std::max<int64_t>(0, primeira - folga);
    const int64_t z = std::min<int64_t>(n - 1, tr.exit_idx + folga);
    const int casas = factory::data::casas_do_tick(cfg.tick_size);
    auto preco = [casas](double x) { return py::round(x, casas); };
    Json bars = velas_do_trade(v, tr, a, z, casas);

    const bool espelhada = tr.side == -1 && g->direction == "both";
    const factory::genome::NodePtr regra = factory::eval::regra_do_lado(*g, tr.side);
    std::vector<factory::genome::NodePtr> regras{regra};
    if (g->exit_rule) regras.push_back(espelhada ? factory::genome::mirror(g->exit_rule) : g->exit_rule);
    auto [niveis, gatilhos] = factory::eval::niveis_e_gatilhos(regras, cache, a, z);
    const int64_t i_sinal = factory::eval::barra_do_sinal(regra, cache, tr.entry_idx);
    std::string lang = c.query["lang"].get<std::string>();
    if (std::find(i18n::LANGS.begin(), i18n::LANGS.end(), lang) == i18n::LANGS.end()) lang = i18n::idioma_atual();
    Json veredito = factory::eval::veredito(regra, cache, i_sinal, lang, espelhada);
    veredito["barra"] = i_sinal - a;

    Json cesta = tr.cesta_id != 0 ? cesta_do_trade(r.cestas, tr, cesta_trades, a, casas) : Json(nullptr);
    const bool com_alvo = tr.tp_price > 0;  // false for NaN too
    return json(Json{{"bars", std::move(bars)},
                     {"niveis", std::move(niveis)},
                     {"gatilhos", std::move(gatilhos)},
                     {"veredito", std::move(veredito)},
                     {"entry_i", tr.entry_idx - a},
                     {"exit_i", tr.exit_idx - a},
                     {"side", tr.side == 1 ? "long" : "short"},
                     {"entry", preco(tr.entry_price)},
                     {"exit", preco(tr.exit_price)},
                     {"sl", preco(tr.sl_price)},
                     {"tp", com_alvo ? Json(preco(tr.tp_price)) : Json(nullptr)},
                     {"casas", casas},
                     {"cesta", std::move(cesta)},
                     {"pnl", py::round(tr.pnl_money, 2)},
                     {"reason", tr.exit_reason},
                     {"bars_held", tr.bars},
                     {"mae_r", py::round(tr.mae_r, 3)},
                     {"mfe_r", py::round(tr.mfe_r, 3)}});
  }

  Resposta arquivar_nao_usadas(Chamada& c) const {
    ArquivarLoteIn in;
    in.preencher(c.corpo);
    auto b = abrir();
    const Json run_id = in.run_id ? Json(*in.run_id) : Json(nullptr);
    const Json alvo = json_de_lista(b->arquivaveis(run_id));
    const int64_t n = b->arquivar(alvo);
    return json(Json{{"arquivadas", n}, {"ids", alvo}});
  }
};

std::shared_ptr<const Resultados> criar_resultados(Aplicacao& app) {
  return std::make_shared<const Resultados>(Resultados{app, app.remedidas()});
}

std::string texto_da_lista(Aplicacao& app, int64_t run_id, const std::string& status, const std::string& order_by) {
  return Resultados{app, nullptr}.texto_da_lista(run_id, status, order_by);
}

std::optional<std::string> gzip_da_lista(Aplicacao& app, int64_t run_id, const std::string& status,
                                         const std::string& order_by) {
  return Resultados{app, nullptr}.gzip_da_lista(run_id, status, order_by);
}

Json test_lista_de_uma_vez(Aplicacao& app, int64_t run_id, const std::string& status, const std::string& order_by) {
  return Resultados{app, nullptr}.lista_de_uma_vez(run_id, status, order_by);
}

Resposta list_strategies(const Resultados& r, Chamada& c) { return r.listar(c); }
Resposta list_arquivadas(const Resultados& r, Chamada& c) { return r.arquivadas(c); }
Resposta strategy(const Resultados& r, Chamada& c) { return r.detalhe_da_estrategia(c); }
Resposta impacto_de_apagar(const Resultados& r, Chamada& c) { return r.impacto(c); }
Resposta delete_strategies(const Resultados& r, Chamada& c) { return r.apagar_da_fabrica(c); }
Resposta delete_strategies_global(const Resultados& r, Chamada& c) { return r.apagar_global(c); }
Resposta arquivar_estrategias(const Resultados& r, Chamada& c) { return r.arquivar(c, true); }
Resposta desarquivar_estrategias(const Resultados& r, Chamada& c) { return r.arquivar(c, false); }
Resposta previa_nao_usadas(const Resultados& r, Chamada& c) { return r.previa(c); }
Resposta arquivar_nao_usadas(const Resultados& r, Chamada& c) { return r.arquivar_nao_usadas(c); }
Resposta strategy_trade_bars(const Resultados& r, Chamada& c) { return r.barras_do_trade(c); }
Resposta strategy_report(const Resultados& r, Chamada& c) {
  Resposta resposta;
  resposta.corpo = texto_do_relatorio(r.app, c.path["sid"].get<int64_t>(), c.query["tf"].get<std::string>(),
                                      c.query["lang"].get<std::string>());
  return resposta;
}
Resposta strategy_funnel(const Resultados& r, Chamada& c) {
  return json(remedir_uma(r.app.db_path(), c.path["sid"].get<int64_t>()));
}
Resposta strategy_vizinhos(const Resultados& r, Chamada& c) {
  return json(rerodar_vizinhos(r.app.db_path(), c.path["sid"].get<int64_t>()));
}
Resposta strategy_studio(const Resultados& r, Chamada& c) {
  return json(estudio_da_estrategia(r.app, c.path["sid"].get<int64_t>(), c.query["refinar"].get<bool>(),
                                    c.query["axes"].get<std::string>()));
}
Resposta remedidas_iniciar(const Resultados& r, Chamada& c) { return lote_iniciar(*r.remedidas, c); }
Resposta remedidas_vivo(const Resultados& r, Chamada&) { return lote_vivo(*r.remedidas); }
Resposta remedidas_estado(const Resultados& r, Chamada& c) { return lote_estado(*r.remedidas, c); }
Resposta remedidas_parar(const Resultados& r, Chamada& c) { return lote_parar(*r.remedidas, c); }

// The strategy on its asset's data from the start of its mining window up to the newest bar, the
// window's trades against the later ones. The asset store first (it follows the terminal's
// history), else the price file the strategy was mined on. "ativo" names the stored asset that gave
// the bars and where they came from ("fonte": "csv" for an imported file, which only a new import
// can lengthen, "mt5" for the terminal's), or is null for the mined price file.
Resposta strategy_reteste(const Aplicacao& app, Chamada& c) {
  const auto [s, run] = estrategia_e_fabrica(*app.bank(), c.path["sid"].get<int64_t>());
  const Json ctx = bank::contexto_da_estrategia(s, run);
  const std::string ate = py::str_or_empty(py::member(ctx, "date_to"));
  if (ate.empty()) throw i18n::ErroDeTela("erro.reteste_sem_janela", Json::object(), 409);

  const std::string simbolo = py::str_or_empty(py::member(ctx, "symbol"));
  const std::string corretora = py::str_or_empty(py::member(ctx, "broker"));
  std::string caminho;
  Json ativo = nullptr;
  if (!simbolo.empty() && !corretora.empty()) {
    try {
      caminho = factory::data::resolve(simbolo, corretora, py::upper(py::str_or_empty(py::member(ctx, "timeframe"))))
                    .string();
    } catch (const i18n::ErroDeTela&) {
      caminho.clear();
    }
    if (!caminho.empty()) {
      const Json man = factory::data::read_manifest(factory::data::asset_dir(simbolo, corretora));
      ativo = Json{{"simbolo", simbolo}, {"corretora", corretora}, {"fonte", py::str_or_empty(py::member(man, "source"))}};
    }
  }
  if (caminho.empty())
    caminho = exigir_arquivo_de_precos(py::str_or_empty(py::member(ctx, "csv_path")),
                                       "erro.dados_originais_relatorio");

  const medidas::Serie tudo = factory::data::load_series(caminho);
  const std::string de = py::str_or_empty(py::member(ctx, "date_from"));
  const auto n_janela = static_cast<int64_t>(medidas::slice_ohlcv(tudo, de, ate)->size());
  const medidas::Serie ate_hoje = medidas::slice_ohlcv(tudo, de, "");
  if (ate_hoje->empty()) throw i18n::ErroDeTela("erro.dados_originais_relatorio", Json::object(), 409);

  // The genome column as stored, read as this route always read it: str() of a value that is not
  // empty; one that does not read is refused in words, as the other routes on one strategy do.
  const auto g = genoma_do_texto(py::str_or_empty(py::member(s.columns, "genome_json")), s.id, app.db_path());
  const Json& exec = py::member(ctx, "exec");
  std::optional<factory::backtest::ExecConfig> cfg;
  if (exec.is_object() && !exec.empty()) cfg = exec_cfg_from(exec);
  const auto peer = vizinho_ou_409(ctx, *g, *ate_hoje);
  std::optional<factory::data::OhlcvView> par;
  if (peer) par = peer->view();
  Json out = factory::studio::reteste(*g, *ate_hoje, n_janela, cfg, ate.substr(0, 10), par);
  out["ativo"] = std::move(ativo);
  return json(out);
}

}  // namespace quarnet::app::server