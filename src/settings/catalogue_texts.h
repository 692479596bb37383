// The built-in IC catalogue texts, compiled into the tool and found by
// their resource number (resource type "ICINI").
#pragma once

#include <string_view>

namespace settings {

// The catalogue text of resource `number`; empty when there is none.
std::string_view FindCatalogueResource(int number);

}  // namespace settings
