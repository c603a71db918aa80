#pragma once
// Portfolio reports and the rows the screens list portfolios by: the report of a set of member
// strategies merged on one shared account, the saved portfolio's report with its cache and stored
// metrics, the metrics queue's task, and the shaping of the bank's portfolio rows.
//
// A route hands in the bank connection it opened, so that a request opens the bank once; the
// metrics queue's task opens one by the bank's path, as it runs without the application.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quarnet/app/server/metricas.hpp"
#include "quarnet/py/json.hpp"

namespace quarnet::factory::bank {
class Databank;
}  // namespace quarnet::factory::bank

namespace quarnet::app::server {

// ---- rows ----------------------------------------------------------------------------------------

// Completes a bank portfolio row in place for the lists and returns it: `portfolio` true, `numero`
// (origem_pid when set and not 0, else id), `symbol`, `timeframe` and `contexto` from context_json
// (empty when missing or unreadable), `rule` (the member-count phrase) and a readable
// `metrics_erro`. Other keys pass through.
py::Json& linha_portfolio(py::Json& p);

// Offers the rows in state "pendente" to the metrics queue (one offer, in list order) and marks
// those the queue then holds "calculando". Reads only `id` and `metricas_estado`; returns `linhas`.
py::Json& acompanhar(FilaDeMetricas& fila, py::Json& linhas);

// ---- reports -------------------------------------------------------------------------------------

// The report of the members (strategy rows as the bank's portfolio_members gives them) on one
// shared account over their common window (`janela_longa`: from the first start to the last end),
// with the management rules `gestao` (null or {}: none). Reads the members' factories on `b` and
// writes nothing.
// 409 (ErroHttp) when the members share no period of 30 days or more; 409 erro.dados_originais for a
// price file that is gone; 400 erro.janela_sem_barra when the window holds no bar of a member;
// 409 erro.vizinho_sem_dado for a missing peer series.
py::Json relatorio_de_membros(factory::bank::Databank& b, const std::vector<py::Json>& members,
                              const std::string& name, std::optional<int64_t> pid, bool janela_longa = false,
                              const py::Json& gestao = nullptr);

// The text json() writes of relatorio_de_membros' value with the members of `depois` (a mapping)
// added after its own, written from the rows and curves the merge holds.
std::string texto_de_membros(factory::bank::Databank& b, const std::vector<py::Json>& members,
                             const std::string& name, std::optional<int64_t> pid, const py::Json& depois);

// {n_trades, pf, win} of a portfolio report, the figures a grid row shows.
py::Json resumo_grade(const py::Json& rep);

// The report of saved portfolio `pid`, on `b`. The default view (common window, no rules) is served
// from the bank's cache while its members and price files are unchanged, and is stored with the
// portfolio's metrics when computed; other views are computed and stored nowhere. 404
// erro.portfolio_vazio for a portfolio without members (or none); the failures of
// relatorio_de_membros otherwise.
py::Json montar_portfolio(factory::bank::Databank& b, int64_t pid, bool janela_longa = false,
                          const py::Json& gestao = nullptr);

// ---- the metrics queue's work --------------------------------------------------------------------

// Computes and stores one portfolio's metrics (montar_portfolio). A portfolio deleted meanwhile is
// skipped. A failed computation stores its reason (anotar_erro): a screen error's frozen phrase, an
// HTTP error's detail, or the failure's kind and message (also logged). Failures to open or read the
// bank reach the caller.
void tarefa_metricas(const std::string& db, int64_t pid);

// Stores a failed computation's reason on the portfolio; never fails.
void anotar_erro(const std::string& db, int64_t pid, const std::string& motivo);

}  // namespace quarnet::app::server
