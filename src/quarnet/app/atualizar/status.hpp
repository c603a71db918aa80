#pragma once
// The update screen's record: running and announced version, how fresh the last release check is,
// the announced release's date, size and notes, and the download and installation state as the
// screen must see it (a view fitted to the announcement; the record itself is never changed here).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/clock.hpp"
#include "quarnet/anuncio/versao.hpp"
#include "quarnet/py/json.hpp"
#include "quarnet/py/time.hpp"
#include "quarnet/py/value.hpp"

namespace quarnet::app::atualizar {

inline constexpr int64_t RECENTE_S = 24 * 3600;
inline constexpr int64_t FOLGA_DO_RELOGIO_S = 5 * 60;

// Whether the finished installer of that release lies in the update folder with its size.
bool pronto_no_disco(const anuncio::VersaoNova& v);

// (recent, whole days) of the last check at `agora`: (false, none) without a check or with one more
// than 5 minutes ahead; (true, 0) under 24 hours; else (false, days rounded down, at least 1).
std::pair<bool, std::optional<int64_t>> frescor(const std::optional<py::IsoDateTime>& conferido_em, py::TimeNs agora);
// The readable local date and the local "%H:%M" of a moment; both "" without one.
std::pair<std::string, std::string> data_e_hora(const std::optional<py::IsoDateTime>& quando);
// Nanoseconds since the epoch (UTC) of a time with its offset.
py::TimeNs ns_de(const py::IsoDateTime& t);
// ISO 8601 text of a time with its offset ("2024-05-01T10:00:00.250000+00:00").
std::string isoformat(const py::IsoDateTime& t);

// The record. `aqui`: the request comes from this computer; `minerando`: a background job runs;
// `relogio`: the monotonic clock the installation wait started on.
py::Json status(bool aqui, bool minerando, const platform::Clock& relogio);

}  // namespace quarnet::app::atualizar
