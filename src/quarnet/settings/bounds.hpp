#pragma once
// How large a settings document may grow. Every reader of the settings (each request of the
// screens, each job) reads and lays the whole file over the defaults, so its size is paid again
// and again: a save that would pass these bounds is refused, and a file beyond them (left by an
// older build, which checked nothing) is cut to them where it is read.
//
// Sizes are bytes of a value's compact JSON text (texts written as they are, escapes counted as
// written; a real number counted as 24 bytes); levels count the document itself as the first.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "quarnet/py/json.hpp"

namespace quarnet::settings {

inline constexpr std::size_t kMaxDocumentBytes = 1 << 20;  // the file as written
inline constexpr int kMaxLevels = 8;
// A key whose default is not an object: a text (a path, an address), a number, a flag.
inline constexpr std::size_t kMaxValueBytes = 4096;
// Keys no rule names, at the top level: how many, and the bytes of each (key and value).
inline constexpr std::size_t kMaxOtherKeys = 64;
inline constexpr std::size_t kMaxOtherBytes = 4096;
// The column presets of the results grid.
inline constexpr std::size_t kMaxPresets = 256;

// The bounds of a map (name -> short value) and of a section (an object of named members).
struct MapBounds {
  std::size_t entries;
  std::size_t key_chars;    // a name, in characters
  std::size_t value_chars;  // a value: null, a flag, a number or a text of at most this many characters
  std::size_t bytes;        // the whole map
};
inline constexpr MapBounds kAssetColors{4096, 64, 64, 256 * 1024};
inline constexpr MapBounds kTerminalAliases{256, 1024, 1024, 64 * 1024};
inline constexpr MapBounds kReleaseKeys{64, 64, 256, 16 * 1024};
inline constexpr std::size_t kMaxSectionBytes = 16 * 1024;  // mining, memory, appearance
inline constexpr std::size_t kMaxGridBytes = 128 * 1024;    // grade_colunas

// Throws i18n::ErroDeTela with status 422, naming the key (dotted below the top level), for the
// first bound `doc` passes; a member of another type than its default is not judged here (only its
// size). Costs time in proportion to the bounds, whatever the size of `doc`.
void check_bounds(const py::Json& doc);
// Cuts `doc` (an object) to the bounds: entries, members and keys beyond them dropped, the first
// ones in the document's order kept. Returns one line per key cut, saying what was dropped; empty
// when `doc` was within the bounds (it is then left untouched). With a `reserve`, every section is
// cut to that many bytes below its bound (room for the members a save adds to it).
std::vector<std::string> cut_to_bounds(py::Json& doc, std::size_t reserve = 0);
// Throws as check_bounds for a written document of `bytes` bytes beyond kMaxDocumentBytes, naming
// the largest key of `doc`.
void check_written_size(const py::Json& doc, std::size_t bytes);

// The bounds of another document the program keeps from a request (a factory's configuration, a
// name or a note, a style): its compact JSON text, its levels (the document itself the first), the
// members of any one object or elements of any one array, and the characters of any one text or key.
struct DocumentBounds {
  std::size_t bytes;
  int levels;
  std::size_t entries;
  std::size_t text_chars;
};
// Throws i18n::ErroDeTela with status 422 for the first bound `doc` passes, naming where: `name`
// followed by the keys that lead to the object, array or text at fault, dotted; `whole` when the
// fault is the document itself and `name` is empty (a document kept under no key). Costs time in
// proportion to the bounds, whatever the size of `doc`.
void check_document(const py::Json& doc, std::string_view name, const DocumentBounds& b,
                    std::string_view whole = {});

}  // namespace quarnet::settings
