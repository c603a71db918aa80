#pragma once
// Everything a job needs to measure and judge a run, in one include:
//   janelas.hpp  - date window, in-sample cut, span in days, trade frequency, data range
//   dinheiro.hpp - money, report and extra metrics, sparklines
//   fatias.hpp   - per-slice metrics, in-sample/out-of-sample verdict and numbers, broker check
//   filtros.hpp  - result filters: alias table, cleaning, check, tally, deaths with filters
//   vizinho.hpp  - peer asset, backtest data with the peer, settings and report of a stored strategy
//   remedir.hpp  - re-measure of a banked strategy and its plateau
#include "quarnet/factory/medidas/dinheiro.hpp"
#include "quarnet/factory/medidas/fatias.hpp"
#include "quarnet/factory/medidas/filtros.hpp"
#include "quarnet/factory/medidas/janelas.hpp"
#include "quarnet/factory/medidas/remedir.hpp"
#include "quarnet/factory/medidas/vizinho.hpp"
