#pragma once
// The handlers of the server's routes, by the file that holds them. The route table (rotas.cpp)
// binds each one on its row; a handler's name is its row's name.
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "quarnet/app/server/app.hpp"

namespace quarnet::app::server {

// A handler that reads the application (its bank, its jobs, its backups) and the call.
using ManipuladorDaApp = Resposta (*)(const Aplicacao&, Chamada&);

// ---- fabricas.cpp: factory records and their jobs ----------------------------------------------
Resposta create_run(const Aplicacao& app, Chamada& c);
Resposta list_runs(const Aplicacao& app, Chamada& c);
Resposta get_run(const Aplicacao& app, Chamada& c);
Resposta rename_run(const Aplicacao& app, Chamada& c);
Resposta duplicate_run(const Aplicacao& app, Chamada& c);
Resposta arquivar_run(const Aplicacao& app, Chamada& c);
Resposta corrigir_ideia_base(const Aplicacao& app, Chamada& c);
Resposta salvar_config(const Aplicacao& app, Chamada& c);
Resposta ajustar_config(const Aplicacao& app, Chamada& c);
Resposta delete_run(const Aplicacao& app, Chamada& c);
Resposta job_status(const Aplicacao& app, Chamada& c);
Resposta stop_job(const Aplicacao& app, Chamada& c);
Resposta resumo_da_fabrica(const Aplicacao& app, Chamada& c);
Resposta medico_prevoo(const Aplicacao& app, Chamada& c);

// ---- vocabulario.cpp: the wizard's vocabularies ------------------------------------------------
Resposta presets(const Aplicacao& app, Chamada& c);
Resposta catalogo(const Aplicacao& app, Chamada& c);
Resposta filters_catalog(const Aplicacao& app, Chamada& c);
Resposta neighbours(const Aplicacao& app, Chamada& c);

// ---- mineracao.cpp -----------------------------------------------------------------------------
Resposta start_mining(const Aplicacao& app, Chamada& c);

// ---- criador_inicio.cpp: the portfolio creator's start -----------------------------------------
Resposta criador_start(const Aplicacao& app, Chamada& c);

// ---- dados.cpp: market data, assets and the terminal -------------------------------------------
Resposta instruments(const Aplicacao& app, Chamada& c);
Resposta detect_instrument(const Aplicacao& app, Chamada& c);
Resposta instrument_atr(const Aplicacao& app, Chamada& c);
Resposta escada_cabe(const Aplicacao& app, Chamada& c);
Resposta frequency_scan(const Aplicacao& app, Chamada& c);
Resposta data_sanity(const Aplicacao& app, Chamada& c);
Resposta data_sources(const Aplicacao& app, Chamada& c);
Resposta data_symbols(const Aplicacao& app, Chamada& c);
Resposta data_upload(const Aplicacao& app, Chamada& c);
Resposta data_import(const Aplicacao& app, Chamada& c);
Resposta data_preview(const Aplicacao& app, Chamada& c);
Resposta data_analyze(const Aplicacao& app, Chamada& c);
Resposta assets_upload(const Aplicacao& app, Chamada& c);
Resposta assets_import_csv(const Aplicacao& app, Chamada& c);
Resposta assets_comissao(const Aplicacao& app, Chamada& c);
Resposta assets_fuso(const Aplicacao& app, Chamada& c);
Resposta assets_remove(const Aplicacao& app, Chamada& c);
Resposta assets_fabricas(const Aplicacao& app, Chamada& c);
Resposta mt5_terminals(const Aplicacao& app, Chamada& c);
Resposta mt5_status(const Aplicacao& app, Chamada& c);
Resposta mt5_ler_contas(const Aplicacao& app, Chamada& c);
Resposta mt5_import(const Aplicacao& app, Chamada& c);
Resposta mt5_symbols(const Aplicacao& app, Chamada& c);
Resposta assets_activate(const Aplicacao& app, Chamada& c);
Resposta assets_ligar(const Aplicacao& app, Chamada& c);
Resposta assets_update(const Aplicacao& app, Chamada& c);
Resposta assets_backfill(const Aplicacao& app, Chamada& c);

// ---- exportacao.cpp: the downloads of one banked strategy --------------------------------------
Resposta export_mq5(const Aplicacao& app, Chamada& c);
Resposta export_trades_csv(const Aplicacao& app, Chamada& c);
Resposta export_pacote(Aplicacao& app, Chamada& c);

// ---- resultados.cpp: a factory's strategies and the re-measures --------------------------------
// What the results routes share: the application and its batch re-measure service, which must be
// made (Aplicacao::remedidas) before this is.
struct Resultados;
std::shared_ptr<const Resultados> criar_resultados(Aplicacao& app);
using ManipuladorDeResultados = Resposta (*)(const Resultados&, Chamada&);

Resposta list_strategies(const Resultados& r, Chamada& c);
Resposta list_arquivadas(const Resultados& r, Chamada& c);
Resposta strategy(const Resultados& r, Chamada& c);
Resposta impacto_de_apagar(const Resultados& r, Chamada& c);
Resposta delete_strategies(const Resultados& r, Chamada& c);
Resposta delete_strategies_global(const Resultados& r, Chamada& c);
Resposta arquivar_estrategias(const Resultados& r, Chamada& c);
Resposta desarquivar_estrategias(const Resultados& r, Chamada& c);
Resposta previa_nao_usadas(const Resultados& r, Chamada& c);
Resposta arquivar_nao_usadas(const Resultados& r, Chamada& c);
Resposta strategy_trade_bars(const Resultados& r, Chamada& c);
Resposta strategy_report(const Resultados& r, Chamada& c);
Resposta strategy_funnel(const Resultados& r, Chamada& c);
Resposta strategy_reteste(const Aplicacao& app, Chamada& c);
Resposta strategy_remocao(const Aplicacao& app, Chamada& c);
Resposta strategy_vizinhos(const Resultados& r, Chamada& c);
Resposta strategy_studio(const Resultados& r, Chamada& c);
Resposta remedidas_iniciar(const Resultados& r, Chamada& c);
Resposta remedidas_vivo(const Resultados& r, Chamada& c);
Resposta remedidas_estado(const Resultados& r, Chamada& c);
Resposta remedidas_parar(const Resultados& r, Chamada& c);

// ---- portfolio_relatorio.cpp: one portfolio shown, every factory's portfolios, correlation ------
Resposta get_portfolio(const Aplicacao& app, Chamada& c);
Resposta portfolio_report(const Aplicacao& app, Chamada& c);
Resposta portfolio_gestao(const Aplicacao& app, Chamada& c);
Resposta portfolio_metricas(const Aplicacao& app, Chamada& c);
Resposta all_portfolios(const Aplicacao& app, Chamada& c);
Resposta correlation(const Aplicacao& app, Chamada& c);

// ---- bancos.cpp: portfolios, banks, the Master and the Central's copies ------------------------
Resposta create_portfolio(const Aplicacao& app, Chamada& c);
Resposta list_portfolios(const Aplicacao& app, Chamada& c);
Resposta rename_portfolio(const Aplicacao& app, Chamada& c);
Resposta split_portfolio(const Aplicacao& app, Chamada& c);
Resposta portfolio_delete(const Aplicacao& app, Chamada& c);
Resposta merge_portfolios(const Aplicacao& app, Chamada& c);
Resposta master_preview(const Aplicacao& app, Chamada& c);
Resposta master_save(const Aplicacao& app, Chamada& c);
Resposta master_bank(const Aplicacao& app, Chamada& c);
Resposta master_bank_add(const Aplicacao& app, Chamada& c);
Resposta master_bank_remove(const Aplicacao& app, Chamada& c);
Resposta hub_apagar(const Aplicacao& app, Chamada& c);
Resposta tirar_do_portfolio(const Aplicacao& app, Chamada& c);
Resposta list_collections(const Aplicacao& app, Chamada& c);
Resposta create_collection(const Aplicacao& app, Chamada& c);
Resposta get_collection(const Aplicacao& app, Chamada& c);
Resposta rename_collection(const Aplicacao& app, Chamada& c);
Resposta delete_collection(const Aplicacao& app, Chamada& c);
Resposta add_collection_items(const Aplicacao& app, Chamada& c);
Resposta remove_collection_items(const Aplicacao& app, Chamada& c);
Resposta colar(const Aplicacao& app, Chamada& c);

// ---- remoto.cpp: remote login and logout, and the gate of network requests -------------------
Resposta remoto_pagina_entrar(const Aplicacao& app, Chamada& c);
Resposta remoto_pagina_par(const Aplicacao& app, Chamada& c);
Resposta remoto_entrar(const Aplicacao& app, Chamada& c);
Resposta remoto_sair(const Aplicacao& app, Chamada& c);
Resposta remoto_eu(const Aplicacao& app, Chamada& c);
// The remote-access gate in the server's terms, reading the session on `relogio`: the application's
// default `Opcoes::porteiro`.
Decisao porteiro_remoto(const Pedido& p, const platform::Clock& relogio, bool em_teste);
// Remote-access administration, answered only on this computer.
Resposta remoto_estado(const Aplicacao& app, Chamada& c);
Resposta remoto_ligar(Aplicacao& app, Chamada& c);
Resposta remoto_desligar(const Aplicacao& app, Chamada& c);
Resposta remoto_senha(const Aplicacao& app, Chamada& c);
Resposta remoto_qr(const Aplicacao& app, Chamada& c);
Resposta remoto_codigo(const Aplicacao& app, Chamada& c);
Resposta remoto_desconectar(const Aplicacao& app, Chamada& c);
Resposta remoto_desconectar_todos(const Aplicacao& app, Chamada& c);
Resposta remoto_avisos(const Aplicacao& app, Chamada& c);
// The open listeners in display order: by the position of their address in `ordem` (addresses
// missing from it last), then address, then port.
std::vector<std::pair<std::string, int>> escutando_em_ordem(const std::set<std::pair<std::string, int>>& abertos,
                                                            const std::vector<std::string>& ordem);
// Why no listener is open although access is on: nothing, "porta_ocupada", "rede_nao_lida",
// "abrindo" or "sem_rede" (the first that applies).
std::optional<std::string> motivo_sem_porta(bool ligado, bool algum_aberto, bool houve_falhas, bool leitura_ok,
                                            bool tem_interfaces);
// "https://" + the address (IPv6 in brackets) + ":" + port.
std::string endereco_https(const std::string& ip, int porta);

}  // namespace quarnet::app::server
