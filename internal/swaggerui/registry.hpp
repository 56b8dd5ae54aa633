#pragma once
// The document registry: one slot for the provider of the API document, filled once at program
// start (during static initialisation) and only read afterwards.

#include <string>
#include <string_view>

#include "error/error.hpp"

namespace swaggerui {

// Gives the API document as text; rendered anew on every call.
class DocProvider {
 public:
  virtual ~DocProvider() = default;
  virtual std::string ReadDoc() const = 0;
};

// Puts `provider` (which must live as long as the program) into the slot under `name`. Registering
// no provider, or registering when the slot is taken, is a programming error: a fatal log entry.
void Register(std::string_view name, const DocProvider* provider);

// The registered provider's document, or an error when none is registered.
error::Result<std::string> ReadDoc();

}  // namespace swaggerui
