#pragma once
// CSV import into the price-data folder: a file sent through the data screen or picked on this
// computer is staged in the target folder, checked, read, optionally resampled and written anew in
// the program's bar layout as "<SYMBOL>_<TF>.csv". Also the guards on names and paths that other
// parts of the program reuse.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "quarnet/factory/data/datafolder.hpp"
#include "quarnet/py/json.hpp"

namespace quarnet::factory::data {

// Largest upload accepted (bytes). The upload route should refuse longer bodies before reading them
// (check_upload_size with the announced length); save_upload checks again.
inline constexpr std::uint64_t UPLOAD_MAX_BYTES = 512ull * 1024 * 1024;
// ErroDeTela "erro.upload_grande" {limite_mb}, status 413, when `size` exceeds the limit.
void check_upload_size(std::uint64_t size, std::uint64_t max_bytes = UPLOAD_MAX_BYTES);

// Price files the folder holds: an import that would add one more is refused (ErroDeTela 422
// "dados.limite.arquivos" {max}, the staged file removed); one that replaces a file goes on.
inline constexpr std::size_t ARQUIVOS_DE_PRECOS_MAX = 2000;

// What an import answers: the file it wrote (its name without ".csv"), written by to_json.
using ImportResult = SourceFile;

// Bytes of an uploaded file named `filename` (a client's name: only its last component counts).
// `root` empty: the price-data folder. Failures: see import_staged.
ImportResult save_upload(std::string_view filename, std::string_view raw, const std::filesystem::path& root = {},
                         std::string_view target_tf = {}, std::string_view symbol = {});

// The same for an upload read in pieces as it arrives (the route's body reader): `next` appends the
// next piece to `chunk` (cleared before each call) and returns false when there is none left. The
// size cap is checked as the pieces come, so an oversized body is never held whole; on any failure
// the staged file is removed.
using UploadChunks = std::function<bool(std::string& chunk)>;
ImportResult save_upload_stream(std::string_view filename, const UploadChunks& next,
                                const std::filesystem::path& root = {}, std::string_view target_tf = {},
                                std::string_view symbol = {}, std::uint64_t max_bytes = UPLOAD_MAX_BYTES);

// A file on this computer. ErroDeTela "erro.arquivo" {caminho} when nothing exists at `src_path`.
ImportResult import_from_path(const std::filesystem::path& src_path, std::string_view target_tf = {},
                              std::string_view symbol = {}, const std::filesystem::path& root = {});

// The import of a staged file: `source_name` is the safe name of the file as the user gave it (it
// supplies the symbol and timeframe when they are not given). The staged file is removed whatever
// happens. Failures:
//   unsupported target_tf            -> ErroDeTela "erro.reamostra_tf" {tf, suportados}
//   header unreadable / no prices    -> py::ValueError with the rendered "erro.ler" / "erro.colunas_ohlc"
//   final name outside the folder    -> ErroDeTela "erro.nome_de_arquivo" {nome}
//   reading, resampling, writing     -> passed on (e.g. a file without readable times cannot be written)
ImportResult import_staged(const std::filesystem::path& staged, std::string_view source_name, std::string_view symbol,
                           std::string_view target_tf);

// (true, "ok"), or (false, frozen phrase "erro.ler" {erro} / "erro.colunas_ohlc" {colunas}).
std::pair<bool, std::string> validate_csv(const std::filesystem::path& path);

// Empty passes; otherwise one of M1..D1 exactly, else ErroDeTela "erro.reamostra_tf".
void conferir_tf(std::string_view target_tf);

// The text with control characters and \ / : * ? " < > | each replaced by "_".
std::string nome_de_arquivo_seguro(std::string_view nome);
// Only the Unicode letters and digits of the trimmed text; "x" when none.
std::string rotulo_seguro(std::string_view s);
// Whether `caminho` lies directly in the folder `raiz` (both made absolute and normalised).
bool arquivo_na_pasta(const std::filesystem::path& raiz, const std::filesystem::path& caminho);
// Deletes a file, ignoring every error.
void apagar(const std::filesystem::path& caminho);
// Whether some part of the path names a Windows device (CON, NUL, COM1, LPT², ...).
bool tem_nome_de_dispositivo(std::string_view caminho);

}  // namespace quarnet::factory::data
