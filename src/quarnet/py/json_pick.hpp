#pragma once
// JSON text read as loads() reads it without building the whole value: for long stored texts of
// which a reader needs only a check or a few members.
#include <cstddef>
#include <functional>
#include <span>
#include <string_view>

#include "quarnet/py/json.hpp"

namespace quarnet::py {

// Reads text as loads() does, raising what it raises, without building the value: whether that
// value is an object.
bool loads_is_object(std::string_view text);
// The members of the object loads(text) gives whose keys are among `keys`, the others walked
// without being built: fn(index of the key in `keys`, value) for each in the text's order, a
// repeated key handed again each time (the last is the one loads keeps). Returns false, calling
// nothing, when the text holds a value other than an object. Throws what loads() throws, possibly
// after some calls.
bool pick_members(std::string_view text, std::span<const std::string_view> keys,
                  const std::function<void(std::size_t, Json&&)>& fn);

}  // namespace quarnet::py
