#pragma once
// Dictionary form of strategies (what the strategy bank stores as JSON) and their identity hash.
#include <string>

#include "quarnet/factory/genome/nodes.hpp"
#include "quarnet/py/json.hpp"

namespace quarnet::factory::genome {

// The dictionary form of a Genome or any node: a fresh JSON tree, keys in written order, numbers
// in the kind the record holds them. Throws py::TypeError "nó não serializável: <type>" for an
// absent node where one is required.
py::Json to_dict(const Node& node);
py::Json to_dict(const NodePtr& node);

// Reads a dictionary form back into records. Throws py::KeyError naming a missing key,
// py::TypeError "tipo desconhecido: <t>" for an unknown kind and py::TypeError for a value whose
// JSON type cannot go where it was found.
NodePtr from_dict(const py::Json& d);
// The same, for a form that must be a Genome (py::TypeError otherwise).
GenomePtr genome_from_dict(const py::Json& d);

// The canonical text of a record: its dictionary form as compact JSON with sorted keys and
// ASCII-only escapes (byte for byte what py::dumps_compact_sorted(to_dict(node)) gives), written
// straight from the records without building the dictionary form.
std::string canonical_text(const Node& node);
// Appends the canonical text to `out`.
void write_canonical(const Node& node, std::string& out);

// Identity: 40 lowercase hex digits of the SHA-1 of the canonical text.
std::string struct_hash(const Node& node);
std::string struct_hash(const NodePtr& node);

// Readers of stored JSON forms shared by the genome and the catalogue: the value as a Number (integer
// or real, kept) or a text; any other JSON type raises py::TypeError "'<key>': <wanted> esperado, não
// <python type>".
[[noreturn]] void wrong_type(const char* key, const char* wanted, const py::Json& j);
Number json_number(const py::Json& j, const char* key);
std::string json_text(const py::Json& j, const char* key);

}  // namespace quarnet::factory::genome
