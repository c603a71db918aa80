#pragma once
// The refusal of an export: a strategy or its context cannot be written as an expert advisor. It
// carries only its message, the finished translated text shown to the user.
#include <exception>
#include <string>
#include <utility>

namespace quarnet::factory::codegen::mql5 {

// The exporter's one refusal; what() is the translated message.
class UnsupportedIndicator : public std::exception {
 public:
  explicit UnsupportedIndicator(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& message() const noexcept { return message_; }

 private:
  std::string message_;
};

}  // namespace quarnet::factory::codegen::mql5
